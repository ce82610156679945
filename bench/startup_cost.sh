#!/usr/bin/env bash
# The stock window's start-up against the bare QSqlTableModel form's, counted in instructions rather than
# milliseconds: on a machine others are building on, velmo_window_bench's first-rows times wander by a third from
# one run to the next, and a change worth a few per cent cannot be told from the noise. Callgrind's counts are the
# same run after run, so a change to what the window does before its first paint shows as a number that moved.
# Each program runs under callgrind on a virtual X server of the script's own for SECONDS (its start, first paint
# and a little idle time), then the script prints the counts of the phases that make up a start:
#
#   bench/startup_cost.sh [BUILD_DIR] [STOCK_FOLDER] [SECONDS]
#       e.g. bench/startup_cost.sh build /tmp/velmo-window-bench/sqlite-1000000 30
#
# STOCK_FOLDER holds NALICH.DB and NAIM.db, as velmo_window_bench caches them. Needs valgrind and Xvfb (Debian:
# valgrind, xvfb). Never run by the tests.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
stock=${2:-/tmp/velmo-window-bench/sqlite-1000000}
seconds=${3:-30}
[[ -f "$stock/NALICH.DB" ]] || { echo "startup_cost.sh: no NALICH.DB in $stock" >&2; exit 2; }

out=$(mktemp -d)
xvfb_pid=
cleanup() { [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$out"; }
trap cleanup EXIT
exec 3>"$out/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -s "$out/display" ]] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$out/display")" QT_QPA_PLATFORM=xcb
printf '[VELMO]\ndriver = sqlite\npath = %s\n' "$stock" >"$out/aliases.ini"

run() { # NAME PROGRAM ARGS...: callgrind's output in $out/NAME.cg
    local name=$1
    shift
    timeout -s INT "$seconds" valgrind --tool=callgrind --callgrind-out-file="$out/$name.cg" "$@" \
        >/dev/null 2>"$out/$name.log" || true
}
VELMO_ALIASES="$out/aliases.ini" run window "$build/app/VelmoProject"
run bare "$build/bench/velmo_bare_form" --sqlite "$stock/NALICH.DB" --grid 8,243,657,120

# Inclusive instruction counts of the functions that mark the phases of a start (millions).
phases=(
    'PROGRAM TOTALS|everything'
    'rtld.c:dl_main|loading the libraries (before main)'
    'populateFontDatabase|the font configuration, on the GUI thread'
    ':FcInit \[|  its files (window: on a worker)'
    'QFontDatabasePrivate::loadEngine\(|loading font faces'
    'QWidgetRepaintManager::paintAndFlush|painting'
    'TForm1::TForm1\(|building the window (ours)'
    'TDataSet::Open\(|opening the tables (ours)'
    'QSqlTableModel::select\(|selecting the rows (bare)'
)
printf '%-40s %12s %12s\n' 'million instructions' 'window' 'bare form'
for entry in "${phases[@]}"; do
    pattern=${entry%%|*}
    label=${entry#*|}
    row=$(printf '%-40s' "$label")
    for name in window bare; do
        n=$(callgrind_annotate --inclusive=yes "$out/$name.cg" 2>/dev/null | grep -E "$pattern" | head -1 |
            awk '{gsub(",", "", $1); print $1}' || true)
        row+=$(printf ' %12s' "$([[ -n "$n" ]] && awk -v n="$n" 'BEGIN { printf "%.1f", n / 1e6 }' || echo -)")
    done
    echo "$row"
done
