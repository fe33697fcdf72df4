#!/usr/bin/env bash
# Configures and builds into build/ (Release): build/tarvo-server with build/data beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
cmake --build build -j"$(nproc)"
