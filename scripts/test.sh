#!/usr/bin/env bash
# Every test: sets up the machine, builds, prepares the Wine prefix and runs CTest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/wine-env.sh
vt_fixed_layout bash "$root/scripts/test.sh" "$@"
bash scripts/setup.sh
bash scripts/build.sh
vt_wine_prefix_ready
# One wineserver for the whole run: Wine processes then start in a fraction of a second.
wineserver -p 2>/dev/null || true  # already running for this prefix is fine
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# The first Wine process of a session starts Wine's own system processes, which inherit its
# standard streams; start them here, detached from any test's output pipes, or CTest would
# wait for those pipes to close.
wine cmd /c exit </dev/null >/dev/null 2>&1 || true
ctest --preset windows
