#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine (as root).
# Idempotent: packages already present are not fetched again.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# clang-16 with libc++ and its runtimes (libFuzzer, sanitizers) builds the fuzz targets
# (scripts/fuzz.sh): GCC 12's libstdc++ offers std::expected only to compilers with full
# concepts, and libc++ has it from version 16, the newest that Debian 12 offers. The end-to-end
# tests compile the Linux locales that Wine takes Windows' language from (localedef, from the
# sources of the locales package) into the build folder.
packages=(
  cmake make python3
  g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  wine wine64
  xvfb xauth x11-utils xdotool imagemagick fonts-wine
  nlohmann-json3-dev googletest
  wixl msitools python3-cryptography
  osslsigncode openssl
  chromium
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
  locales
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The page tests' npm packages (playwright-core drives Debian's chromium; no browser download).
if [ -f "$root/tests/page/package-lock.json" ]; then
  if [ ! -d "$root/tests/page/node_modules" ] || [ "$root/tests/page/package-lock.json" -nt "$root/tests/page/node_modules" ]; then
    (cd "$root/tests/page" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
    touch "$root/tests/page/node_modules"
  fi
fi
