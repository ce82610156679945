#!/usr/bin/env bash
# screenshot.sh DIR: a picture of the window as a clerk first sees it. Starts the program with the demo tables on a
# private 1024x768 virtual display, waits for "Form1", saves the window as DIR/form1.png (or DIR/$VELMO_SCREENSHOT_NAME)
# and closes it.
# A tool for looking at the layout, not a test. Uses the binaries of ./build (or $VELMO_BUILD_DIR); needs
# ImageMagick's `import`, installed here when it is missing. The window is shown in C.UTF-8, or in the locale
# VELMO_E2E_LOCALE names (VELMO_E2E_LOCALE=ru_RU.UTF-8 for the one it is made for); VELMO_E2E_WM=openbox puts a
# window manager's frame around it.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
out=$(mkdir -p "$1" && cd "$1" && pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${VELMO_BUILD_DIR:-$repo/build}" && pwd)

export VELMO_PROGRAM="$build/app/VelmoProject"
export VELMO_ADMIN="$build/tools/velmo-admin"
export VELMO_XTOOLS="$build/tests/e2e"
for tool in "$VELMO_PROGRAM" "$VELMO_ADMIN" "$VELMO_XTOOLS/xclose"; do
  [ -x "$tool" ] || { echo "$tool is not built; run ./test.sh first" >&2; exit 1; }
done

(cd "$repo" && source scripts/setup.sh && velmo_ensure_packages imagemagick xvfb xdotool)
# shellcheck source=tests/e2e/lib.sh
source "$repo/tests/e2e/lib.sh"

e2e_demo_alias
e2e_start_display 1024x768x24
e2e_start_program
form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"
sleep 1  # let the first paint finish
picture=$out/${VELMO_SCREENSHOT_NAME:-form1.png}
import -window "$form" "$picture"
"$VELMO_XTOOLS/xclose" "$form"
e2e_wait_exit 30
echo "$picture"
