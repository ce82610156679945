# shellcheck shell=bash
# What the end-to-end scripts share (sourced): a private virtual X display per run, the real program started on it
# with a private alias file, waiting for its windows by title, and a cleanup that stops only what was started here.
#
# Needs: VELMO_PROGRAM (the program), VELMO_ADMIN (velmo-admin), VELMO_XTOOLS (the folder of xclose, xwatch and
# xcliptext). Sets E2E_TMP (a private folder, removed at exit) and DISPLAY.

E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/velmo-e2e.XXXXXX")
E2E_PIDS=()
E2E_PROGRAM_PID=

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${E2E_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

e2e_fail() {
  echo "FAIL: $*" >&2
  local log
  for log in "$E2E_TMP"/*.log; do
    [ -s "$log" ] && { echo "--- ${log##*/}:" >&2; cat "$log" >&2; }
  done
  exit 1
}

# The program runs as a user's would, but nothing of the real user is reachable: its own alias file, HOME and
# runtime folder. Qt is told to use X, whatever the calling environment says.
export VELMO_ALIASES="$E2E_TMP/aliases.ini"
export HOME="$E2E_TMP/home"
export XDG_RUNTIME_DIR="$E2E_TMP/runtime"
export QT_QPA_PLATFORM=xcb
# The locale is the run's own (VELMO_E2E_LOCALE, C.UTF-8 unless told), whatever the caller's is; so is the list of
# languages a session may name beside it (VELMO_E2E_LANGUAGE, none unless told).
export LC_ALL=${VELMO_E2E_LOCALE:-C.UTF-8}
if [ -n "${VELMO_E2E_LANGUAGE:-}" ]; then export LANGUAGE=$VELMO_E2E_LANGUAGE; else unset LANGUAGE; fi
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"

# e2e_start_display WIDTHxHEIGHTxDEPTH: a new Xvfb on a display number it picks itself (-displayfd), so any
# number of runs can share the machine without racing for a number.
e2e_start_display() {
  local screen=$1 number='' i
  : >"$E2E_TMP/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$E2E_TMP/display" 2>"$E2E_TMP/xvfb.log" &
  E2E_PIDS+=($!)
  for ((i = 0; i < 200; i++)); do
    read -r number <"$E2E_TMP/display" || true
    [[ $number =~ ^[0-9]+$ ]] && break
    kill -0 "${E2E_PIDS[-1]}" 2>/dev/null || e2e_fail "Xvfb did not start"
    sleep 0.05
  done
  [[ $number =~ ^[0-9]+$ ]] || e2e_fail "Xvfb gave no display number in 10 s"
  export DISPLAY=":$number"
  [ "${VELMO_E2E_WM:-none}" = none ] || e2e_start_wm "$VELMO_E2E_WM"
}

# e2e_start_wm openbox: a window manager on the display, as a clerk's desktop has (frames, focus handed back to a
# window when a box over it closes). Waits until it manages the screen (_NET_SUPPORTING_WM_CHECK on the root).
# A display just started may still turn the first clients away while many start at once: a manager that could not
# connect is started again, three times at most.
e2e_start_wm() {
  [ "$1" = openbox ] || e2e_fail "unknown window manager '$1'"
  local attempt i
  for attempt in 1 2 3; do
    openbox --sm-disable --config-file /dev/null >>"$E2E_TMP/wm.log" 2>&1 &
    E2E_PIDS+=($!)
    for ((i = 0; i < 200; i++)); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
      kill -0 "${E2E_PIDS[-1]}" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "${E2E_PIDS[-1]}" 2>/dev/null && e2e_fail "$1 did not take the display within 10 s"
    sleep 0.2
  done
  e2e_fail "$1 did not start"
}

# e2e_start_watch: logs every window mapped from now on to watch.log ("map 0xID TITLE"), so a window shown only
# for a moment is still seen.
e2e_start_watch() {
  local i
  "$VELMO_XTOOLS/xwatch" >"$E2E_TMP/watch.log" 2>"$E2E_TMP/xwatch-errors.log" &
  E2E_PIDS+=($!)
  for ((i = 0; i < 200; i++)); do
    grep -qx ready "$E2E_TMP/watch.log" 2>/dev/null && return 0
    sleep 0.05
  done
  e2e_fail "xwatch did not start"
}

# e2e_mapped_count TITLE: how many windows of exactly that title have been mapped since e2e_start_watch.
e2e_mapped_count() {
  grep -c -- "^map 0x[0-9a-f]* $1\$" "$E2E_TMP/watch.log" || true
}

e2e_admin() {
  "$VELMO_ADMIN" "$@" >>"$E2E_TMP/admin.log" 2>&1 || e2e_fail "velmo-admin $* failed"
}

# e2e_demo_alias: alias VELMO on a new folder holding the two tables with the demo rows.
e2e_demo_alias() {
  mkdir -p "$E2E_TMP/data"
  e2e_admin alias set VELMO --driver sqlite --path "$E2E_TMP/data"
  e2e_admin create VELMO
  e2e_admin demo VELMO
}

e2e_start_program() {
  "$VELMO_PROGRAM" >"$E2E_TMP/program.log" 2>&1 &
  E2E_PROGRAM_PID=$!
  E2E_PIDS+=("$E2E_PROGRAM_PID")
}

# e2e_visible_windows TITLE: the ids of the viewable windows with exactly that title, one a line.
e2e_visible_windows() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true
}

# e2e_wait_window TITLE SECONDS: prints the id(s) of the viewable window(s) of that title once there is one;
# fails when the program ends first or the time runs out.
e2e_wait_window() {
  local title=$1 seconds=$2 ids i
  for ((i = 0; i < seconds * 10; i++)); do
    ids=$(e2e_visible_windows "$title")
    [ -n "$ids" ] && { echo "$ids"; return 0; }
    kill -0 "$E2E_PROGRAM_PID" 2>/dev/null || { echo "the program ended before showing '$title'" >&2; return 1; }
    sleep 0.1
  done
  echo "no window '$title' within $seconds s" >&2
  return 1
}

# e2e_wait_closed WINDOW SECONDS: waits until a box is no longer viewable.
e2e_wait_closed() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  e2e_fail "the box $1 is still open after $2 s"
}

# e2e_wait_exit SECONDS: waits for the program to end and sets E2E_EXIT to its exit status.
# shellcheck disable=SC2034  # E2E_EXIT is read by the scripts that source this file
e2e_wait_exit() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    if ! kill -0 "$E2E_PROGRAM_PID" 2>/dev/null; then
      E2E_EXIT=0
      wait "$E2E_PROGRAM_PID" || E2E_EXIT=$?
      return 0
    fi
    sleep 0.1
  done
  e2e_fail "the program did not end within $1 s"
}

# e2e_geometry WINDOW: sets X, Y (the screen place of the window's client area), WIDTH and HEIGHT. (xwininfo
# translates to the root window; Debian 12's xdotool getwindowgeometry counts a window manager's frame twice.)
e2e_geometry() {
  local info
  info=$(xwininfo -id "$1") || return 1
  X=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$info")
  Y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$info")
  WIDTH=$(sed -n 's/^ *Width: *//p' <<<"$info")
  HEIGHT=$(sed -n 's/^ *Height: *//p' <<<"$info")
}

# e2e_click WINDOW X Y: a left click at (X, Y) of the window's client area.
e2e_click() {
  # shellcheck disable=SC2034  # WIDTH and HEIGHT are set by e2e_geometry, unused here
  local X Y WIDTH HEIGHT
  e2e_geometry "$1" || e2e_fail "no window $1"
  xdotool mousemove $((X + $2)) $((Y + $3)) click 1
}

# e2e_wait_other_window KNOWN SECONDS: the id of a viewable, titled window other than KNOWN (a message box over
# the main window) once there is one.
e2e_wait_other_window() {
  local known=$1 seconds=$2 ids i
  for ((i = 0; i < seconds * 10; i++)); do
    ids=$(xdotool search --onlyvisible --name . 2>/dev/null | grep -vx "$known" || true)
    [ -n "$ids" ] && { echo "$ids"; return 0; }
    kill -0 "$E2E_PROGRAM_PID" 2>/dev/null || { echo "the program ended" >&2; return 1; }
    sleep 0.1
  done
  echo "no message box within $seconds s" >&2
  return 1
}

# e2e_box_text WINDOW: the text of a message box, read as a clerk would copy it: click into the text, Ctrl+A,
# Ctrl+C. (Qt copies a whole box on Ctrl+C only on Windows; on X11 the box's label is selectable and takes focus
# on a click, and its text control answers Ctrl+A and Ctrl+C.) The label's place is not known from outside, so
# this clicks down the upper part of the box, well above its buttons, until the clipboard holds the text. The
# clipboard is served by the program itself, so this must run while the box is still open.
e2e_box_text() {
  local X Y WIDTH HEIGHT text dy
  e2e_geometry "$1" || return 1
  timeout 5 xdotool windowfocus --sync "$1" >/dev/null 2>&1 || true
  for ((dy = 12; dy < HEIGHT - 45; dy += 6)); do
    xdotool mousemove $((X + WIDTH / 2)) $((Y + dy)) click 1
    xdotool key --clearmodifiers ctrl+a ctrl+c
    for _ in 1 2 3 4 5; do
      if text=$("$VELMO_XTOOLS/xcliptext" 2>/dev/null) && [ -n "$text" ]; then
        printf '%s\n' "$text"
        return 0
      fi
      sleep 0.1
    done
  done
  return 1
}

# The tests' PostgreSQL cluster (tests/support/PgCluster.h): its folder is in the file $VELMO_TEST_PG names. A
# database of this run's own, a libpq service for it and the cluster's password file; psql plays the second clerk.
pg_setup() {
  local dir psql
  dir=$(cat "${VELMO_TEST_PG:-/nonexistent}" 2>/dev/null) || true
  psql=$(ls /usr/lib/postgresql/*/bin/psql 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$dir" ] || [ ! -f "$dir/data/postmaster.pid" ] || [ -z "$psql" ]; then
    # CTest counts a skip as a pass: in CI, which must run every case, that would hide a server that never started.
    [ -z "${CI:-}" ] || e2e_fail "no PostgreSQL test cluster, and \$CI is set (see the test pg_cluster_start)"
    echo "SKIP: no PostgreSQL test cluster (install Debian's postgresql; CTest starts the cluster)"
    exit 77
  fi
  PG_DB="e2e_$$"
  PG_PSQL=("$psql" -X -q -v ON_ERROR_STOP=1 -At)
  export PGPASSFILE="$dir/pgpass" PGSERVICEFILE="$E2E_TMP/pg_service.conf"
  printf '[velmo_e2e]\nhost=%s\nport=5432\ndbname=%s\nuser=velmo\n' "$dir/sock" "$PG_DB" >"$PGSERVICEFILE"
  printf '[admin]\nhost=%s\nport=5432\ndbname=postgres\nuser=velmo\n' "$dir/sock" >>"$PGSERVICEFILE"
  printf '[velmo_direct]\nhost=%s\nport=5432\ndbname=%s\nuser=velmo\n' "$dir/sock" "$PG_DB" >>"$PGSERVICEFILE"
  PG_CLUSTER=$dir
  PG_PASSWORD=$(cut -d: -f5 "$PGPASSFILE")
  "${PG_PSQL[@]}" "service=admin" -c "CREATE DATABASE $PG_DB" || e2e_fail "could not make the database"
  trap 'pg_drop; e2e_cleanup' EXIT
}

pg_drop() {
  "${PG_PSQL[@]}" "service=admin" -c "DROP DATABASE IF EXISTS $PG_DB WITH (FORCE)" >/dev/null 2>&1 || true
}

pg_query() {
  "${PG_PSQL[@]}" "service=velmo_direct" -c "$1"
}
