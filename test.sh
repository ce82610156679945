#!/usr/bin/env bash
# Installs what is missing, builds everything (program, admin tool, tests, benchmarks) into ./build with Ninja and
# runs every test in parallel: the GUI tests on Qt's offscreen platform, the real program on private virtual X
# displays (label e2e). Then the same under the sanitizers, with short fuzz runs, in ./build-asan. Any failing test
# makes this fail.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
source scripts/setup.sh

velmo_ensure_packages "${VELMO_RUN_PACKAGES[@]}" "${VELMO_TEST_PACKAGES[@]}"
velmo_ensure_locales "${VELMO_TEST_LOCALES[@]}"
velmo_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_TESTS=ON -DVELMO_BUILD_BENCH=ON
# Listing the GoogleTest cases runs each test program at build time; no display is needed or wanted for that.
QT_QPA_PLATFORM=offscreen cmake --build build -j"$(nproc)"
cd build
# Tests that set no TIMEOUT of their own get five minutes, so one that hangs cannot eat the whole CI budget.
ctest --output-on-failure -j"$(nproc)" --timeout 300
cd ..

# The same suite once more, built by clang with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan
# (preset asan in CMakePresets.json, which also sets the sanitizers' options), so a memory fault or undefined
# behaviour fails the run; that build also holds the fuzz targets, each run here for a few seconds (label fuzz).
cmake --preset asan
QT_QPA_PLATFORM=offscreen cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)"
