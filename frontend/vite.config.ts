import { defineConfig, type Plugin } from "vite";

// Font subsets the page does not carry, by family package. The packages'
// weight stylesheets declare every subset they ship; these faces are dropped
// before Vite collects the files they point at.
const UNUSED_FONT_SUBSETS: Record<string, readonly string[]> = {
  "jetbrains-mono": ["cyrillic-ext"],
};

function dropUnusedFontSubsets(): Plugin {
  return {
    name: "corvolin:drop-unused-font-subsets",
    enforce: "pre",
    transform(code, id) {
      const m = /[\\/]@fontsource[\\/]([^\\/]+)[\\/][^\\/]+\.css$/.exec(id);
      const subsets = m ? UNUSED_FONT_SUBSETS[m[1]!] : undefined;
      if (!subsets) return null;
      // Each face is a "/* family-subset-weight-style */" comment and one @font-face block.
      const out = code.replace(
        /\/\*\s*([a-z0-9-]+)\s*\*\/\s*@font-face\s*\{[^}]*\}\s*/g,
        (block, tag: string) =>
          subsets.some((s) => new RegExp(`^${m![1]}-${s}-\\d+-`).test(tag)) ? "" : block,
      );
      return { code: out, map: null };
    },
  };
}

export default defineConfig({
  // The program serves the files under their absolute paths.
  base: "/",
  plugins: [dropUnusedFontSubsets()],
  esbuild: {
    jsx: "automatic",
    jsxImportSource: "preact",
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // One script, one stylesheet; no inline loader script in the page.
    modulePreload: { polyfill: false },
  },
});
