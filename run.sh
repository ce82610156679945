#!/usr/bin/env bash
# Installs what is missing, builds Velmo into ./build and opens the window. When no alias VELMO is defined yet,
# it first sets one up on a demo folder with a few products and stock lines.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
source scripts/setup.sh

velmo_ensure_packages "${VELMO_RUN_PACKAGES[@]}"

if [ -f build/CMakeCache.txt ]; then
  velmo_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo
else
  # A first build for running only: the tests are built (and their packages installed) by ./test.sh.
  velmo_configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMO_BUILD_TESTS=OFF -DVELMO_BUILD_BENCH=OFF
fi
cmake --build build -j"$(nproc)" --target VelmoProject velmo-admin

admin=build/tools/velmo-admin
aliases=$("$admin" alias list)
if ! cut -f1 <<<"$aliases" | grep -ix VELMO >/dev/null; then
  demo="${XDG_DATA_HOME:-$HOME/.local/share}/velmo/demo"
  mkdir -p "$demo"
  if [ ! -e "$demo/NAIM.db" ] && [ ! -e "$demo/NALICH.DB" ]; then
    # Fill the folder through a private alias first, so VELMO is only defined once its tables are complete.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    VELMO_ALIASES="$scratch/aliases.ini" "$admin" alias set DEMO --driver sqlite --path "$demo" >/dev/null
    VELMO_ALIASES="$scratch/aliases.ini" "$admin" create DEMO
    VELMO_ALIASES="$scratch/aliases.ini" "$admin" demo DEMO
    rm -rf "$scratch"
    trap - EXIT
  fi
  "$admin" alias set VELMO --driver sqlite --path "$demo"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to open the window on (DISPLAY is not set). Run ./run.sh in a desktop session," >&2
  echo "or on a virtual display: xvfb-run -a ./run.sh" >&2
  exit 1
fi
exec build/app/VelmoProject
