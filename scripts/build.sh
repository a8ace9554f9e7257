#!/usr/bin/env bash
# Configures and builds everything (the product, its tests and benchmarks) in build/windows.
# This is the development and test build: it trusts the development service's update key
# (VT_TRUST_DEVELOPMENT_KEY), which scripts/test.sh and scripts/run.sh --desktop rely on. A
# release is configured without it, in a build folder of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake --preset windows -DVT_TRUST_DEVELOPMENT_KEY=ON >/dev/null
cmake --build --preset windows -- -j"$(nproc)"
