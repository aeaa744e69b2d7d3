#!/usr/bin/env bash
# Builds XARN and runs it on a demo configuration of its own, under demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DXARN_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
export XARN_REGISTRY="$PWD/demo/registry.db"
mkdir -p demo
exec build/bin/xarn "$@"
