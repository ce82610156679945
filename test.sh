#!/usr/bin/env bash
# Installs what is missing, builds everything (program, admin tool, tests, benchmarks) into ./build and runs every
# test: the GUI tests on Qt's offscreen platform, the real program on private virtual X displays.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
source scripts/setup.sh

velmo_ensure_packages "${VELMO_RUN_PACKAGES[@]}" "${VELMO_TEST_PACKAGES[@]}"
velmo_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_TESTS=ON -DVELMO_BUILD_BENCH=ON
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)"
