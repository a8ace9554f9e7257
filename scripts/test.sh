#!/usr/bin/env bash
# Every test: sets up the machine, builds, prepares the Wine prefix and runs CTest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh
source scripts/wine-env.sh
vt_wine_prefix_ready
# One wineserver for the whole run: Wine processes then start in a fraction of a second.
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --preset windows
