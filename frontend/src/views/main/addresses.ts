// The maker's help and download pages, set for the front-end build by the
// CMake settings CORVOLIN_HELP_URL and CORVOLIN_DOWNLOAD_URL.

const env = import.meta.env as Record<string, string | undefined>;

export const HELP_URL = env.VITE_CORVOLIN_HELP_URL || "https://corvolin.app/help";
export const DOWNLOAD_URL = env.VITE_CORVOLIN_DOWNLOAD_URL || "https://corvolin.app/download";
