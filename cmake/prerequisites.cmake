# What the build needs before it can start, looked for all at once, so that
# configuring before scripts/setup.sh ran names everything that is missing in
# one message instead of failing on the first package or, later, inside the
# front-end build.

set(corvolin_missing "")

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  list(APPEND corvolin_missing "pkg-config (apt: pkg-config)")
endif()
find_package(Threads REQUIRED)

macro(corvolin_need_package name apt)
  find_package(${name} ${ARGN} QUIET)
  if(NOT ${name}_FOUND)
    list(APPEND corvolin_missing "${name} (apt: ${apt})")
  endif()
endmacro()
corvolin_need_package(nlohmann_json nlohmann-json3-dev 3.10)
corvolin_need_package(CURL libcurl4-openssl-dev)
corvolin_need_package(OpenSSL libssl-dev)
corvolin_need_package(Boost libboost1.81-dev 1.81)
corvolin_need_package(GTest libgtest-dev)
corvolin_need_package(benchmark libbenchmark-dev)

macro(corvolin_need_modules prefix apt)
  if(PKG_CONFIG_FOUND)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${ARGN})
    if(NOT ${prefix}_FOUND)
      list(APPEND corvolin_missing "${ARGN} (apt: ${apt})")
    endif()
  endif()
endmacro()
corvolin_need_modules(BROTLI libbrotli-dev libbrotlienc libbrotlidec)
corvolin_need_modules(SODIUM libsodium-dev libsodium)
# Unpacking update packages (framework/updater_install.cpp).
corvolin_need_modules(ARCHIVE libarchive-dev libarchive)
# X11 screens, pointer and the active window (platform/linux/workspace_x11.cpp);
# xcb-shape lets the GUI tests read a window's input shape back; xcb-xinput
# tells the pointer tracking when the pointer moves.
corvolin_need_modules(XCB "libxcb1-dev libxcb-randr0-dev libxcb-shape0-dev libxcb-xinput-dev"
  xcb xcb-randr xcb-shape xcb-xinput)
# The clipboard's owner changes (XFixes) and synthetic keys (XTest).
corvolin_need_modules(XCB_INPUT "libxcb-xfixes0-dev libxcb-xtest0-dev" xcb-xfixes xcb-xtest)
# The sound server: input devices, capture streams, device events and the
# microphone permission (platform/linux/audio_pulse.cpp, permissions_linux.cpp).
corvolin_need_modules(PULSE libpulse-dev libpulse)
# Other applications' elements, caret and text (platform/linux/ax_atspi.cpp).
corvolin_need_modules(ATSPI libatspi2.0-dev atspi-2)
# The keyboard of the X11 display for hotkey-tap (XInput2).
corvolin_need_modules(XI "libx11-dev libxi-dev" x11 xi)
# The Opus encoder of the upload container (speech/opus.cpp).
corvolin_need_modules(OPUS libopus-dev opus)
corvolin_need_modules(SECRET libsecret-1-dev libsecret-1)
# Unicode properties, case mapping and grapheme clusters (base/unicode.cpp).
corvolin_need_modules(ICU libicu-dev icu-uc icu-i18n)
corvolin_need_modules(WEBKIT "libgtk-3-dev libwebkit2gtk-4.1-dev" gtk+-3.0 webkit2gtk-4.1)

find_program(NPM_EXECUTABLE npm)
if(NOT NPM_EXECUTABLE)
  list(APPEND corvolin_missing "npm (apt: npm)")
endif()
# The front end's packages come from its lock file (npm ci in scripts/setup.sh).
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/frontend/node_modules/.bin/vite)
  list(APPEND corvolin_missing "frontend/node_modules (npm ci in frontend/)")
endif()

if(corvolin_missing)
  list(JOIN corvolin_missing "\n  " listed)
  message(FATAL_ERROR "The build needs what is not installed yet:\n  ${listed}\n"
    "Run scripts/setup.sh first: it installs all of it (apt packages, then npm ci).")
endif()

# Only the end-to-end tests use these: without them the rest still builds.
if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/node_modules)
  message(WARNING "tests/e2e/node_modules is missing: the e2e tests will fail until scripts/setup.sh has run (npm ci in tests/e2e/).")
endif()
