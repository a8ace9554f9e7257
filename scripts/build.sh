#!/usr/bin/env bash
# Configures and builds everything (the product, its tests and benchmarks) in build/windows.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
cmake --preset windows >/dev/null
cmake --build --preset windows -- -j"$(nproc)"
