#!/usr/bin/env bash
# The launcher `velmo` on a private virtual X display, each run with a fresh HOME and no alias file, as on a first
# start from the menu:
#
#   launcher.sh new        the default button: empty tables in ~/.local/share/velmo/stock, VELMO in the user's alias
#                          file naming that folder, then the window; closing it is the launcher's exit status 0
#   launcher.sh folder     a folder that holds the tables, chosen in the folder chooser
#   launcher.sh refused    a folder without the tables: the check's message in a box, the dialog stays; Cancel then
#                          defines nothing and leaves the folder empty
#   launcher.sh occupied   the new stock's folder holds a stock already: the refusal in a box, the tables as they
#                          were, nothing defined
#   launcher.sh demo       the demo tables with their rows in ~/.local/share/velmo/demo
#   launcher.sh shared     a shared stock on the tests' PostgreSQL cluster, by the libpq service typed in; the
#                          password stays in libpq's file
#   launcher.sh cancel     Cancel: exit status 1, no alias file, no stock folder
#   launcher.sh defined    VELMO defined already: no dialog, the program runs at once and its exit status is the
#                          launcher's (1 after its start-up error box, 0 after closing the window)
#
# Environment: VELMO_LAUNCHER, VELMO_PROGRAM, VELMO_ADMIN, VELMO_XTOOLS (see lib.sh); CTest sets them.
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# The user's own alias file, as on a clerk's machine; a system file would be read instead of it and change what a
# first start is.
unset VELMO_ALIASES XDG_CONFIG_HOME XDG_DATA_HOME
if [ -e /etc/velmo/aliases.ini ]; then
  echo "SKIP: this machine has a system alias file, /etc/velmo/aliases.ini"
  exit 77
fi
aliases=$HOME/.config/velmo/aliases.ini
# The launcher finds the program beside itself or on the PATH; in the build tree it is on the PATH.
PATH=$(dirname "$VELMO_PROGRAM"):$PATH
TITLE="Склад Velmo"

start_launcher() {
  "$VELMO_LAUNCHER" >"$E2E_TMP/program.log" 2>&1 &
  E2E_PROGRAM_PID=$!
  E2E_PIDS+=("$E2E_PROGRAM_PID")
}

# admin_at FILE ARGS...: velmo-admin on an alias file of the test's own, never the user's.
admin_at() {
  local file=$1
  shift
  VELMO_ALIASES=$file e2e_admin "$@"
}

# dialog: starts the launcher and waits for its dialog, focused; sets DIALOG.
dialog() {
  e2e_start_display 1024x768x24
  e2e_start_watch
  start_launcher
  DIALOG=$(e2e_wait_window "$TITLE" 60) || e2e_fail "no dialog '$TITLE'"
  timeout 5 xdotool windowfocus --sync "$DIALOG" >/dev/null 2>&1 || true
}

# choose N: activates the dialog's N-th choice (0: new stock, the default; 1: folder; 2: PostgreSQL; 3: demo;
# 4: Cancel) by the keyboard, as the tab order reaches it.
choose() {
  if [ "$1" -eq 0 ]; then
    xdotool key Return
  else
    local i
    for ((i = 0; i < $1; i++)); do xdotool key Tab; done
    xdotool key space
  fi
}

# expect_alias FOLDER | expect_alias DRIVER KEY VALUE: the user's alias file defines VELMO, and only VELMO, on
# FOLDER (an sqlite alias) or as DRIVER with KEY = VALUE.
expect_alias() {
  [ $# -eq 1 ] && set -- sqlite path "$1"
  [ -f "$aliases" ] || e2e_fail "no alias file $aliases"
  local sections
  sections=$(grep '^\[' "$aliases")
  [ "$sections" = "[VELMO]" ] || e2e_fail "the alias file holds $sections, expected [VELMO] alone"
  [ "$(grep -c ' = ' "$aliases")" -eq 2 ] || e2e_fail "VELMO holds more than its driver and $2: $(cat "$aliases")"
  grep -qxF "driver = $1" "$aliases" || e2e_fail "VELMO's driver is not $1: $(cat "$aliases")"
  grep -qxF "$2 = $3" "$aliases" || e2e_fail "VELMO does not name $2 $3: $(cat "$aliases")"
  # Nothing else is kept in the configuration.
  [ "$(find "$HOME/.config" -type f)" = "$aliases" ] || e2e_fail "more than the alias file in ~/.config: $(find "$HOME/.config")"
}

# window_then_close [ERROR_BOXES]: the program's window appears (once, after the dialog has gone) and its close box
# ends the launcher's process with 0; ERROR_BOXES (0 unless given) start-up error boxes were shown in all.
window_then_close() {
  local form
  form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"
  [ -z "$(e2e_visible_windows "$TITLE")" ] || e2e_fail "the dialog stays beside the window"
  "$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT after closing Form1, expected 0"
  [ "$(e2e_mapped_count Form1)" -eq 1 ] || e2e_fail "Form1 was not shown exactly once"
  [ "$(e2e_mapped_count "Application Error")" -eq "${1:-0}" ] || e2e_fail "an error box was shown"
}

# cancel_dialog KEY...: the keys that cancel the dialog end the launcher with 1; nothing is defined.
cancel_dialog() {
  xdotool key "$@"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 1 ] || e2e_fail "exit status $E2E_EXIT after Cancel, expected 1"
  [ ! -e "$HOME/.config" ] || e2e_fail "Cancel wrote into ~/.config: $(find "$HOME/.config")"
  [ "$(e2e_mapped_count Form1)" -eq 0 ] || e2e_fail "the window was shown after Cancel"
}

# choose_folder DIR: the folder choice, DIR typed into the chooser.
choose_folder() {
  choose 1
  local chooser
  chooser=$(e2e_wait_window "Папка с таблицами NAIM.db и NALICH.DB" 30) || e2e_fail "no folder chooser"
  timeout 5 xdotool windowfocus --sync "$chooser" >/dev/null 2>&1 || true
  # The path is Latin (see e2e.sh: xdotool types missing characters by remapping keys, which races).
  xdotool key ctrl+a && xdotool type --delay 20 "$1"
  xdotool key Return
  e2e_wait_closed "$chooser" 30
}

case ${1:-} in
  new)
    dialog
    choose 0
    window_then_close
    expect_alias "$HOME/.local/share/velmo/stock"
    admin_at "$aliases" check VELMO
    [ "$(sqlite3 "$HOME/.local/share/velmo/stock/NAIM.db" 'SELECT count(*) FROM NAIM')" -eq 0 ] ||
      e2e_fail "the new stock is not empty"
    ;;
  folder)
    mkdir -p "$E2E_TMP/shop"
    admin_at "$E2E_TMP/own.ini" alias set SHOP --driver sqlite --path "$E2E_TMP/shop"
    admin_at "$E2E_TMP/own.ini" create SHOP
    admin_at "$E2E_TMP/own.ini" demo SHOP
    dialog
    choose_folder "$E2E_TMP/shop"
    window_then_close
    expect_alias "$E2E_TMP/shop"
    [ ! -e "$HOME/.local/share/velmo" ] || e2e_fail "an opened folder made a stock folder too"
    ;;
  refused)
    mkdir -p "$E2E_TMP/empty"
    dialog
    choose_folder "$E2E_TMP/empty"
    box=$(e2e_wait_other_window "$DIALOG" 30) || e2e_fail "a folder without tables showed no message"
    text=$(e2e_box_text "$box") || e2e_fail "could not copy the message's text"
    printf 'message:\n%s\n' "$text"
    grep -qF "$E2E_TMP/empty" <<<"$text" || e2e_fail "the message does not name the folder"
    grep -qiE 'NAIM|NALICH' <<<"$text" || e2e_fail "the message does not say which table is wrong"
    xdotool key Return
    e2e_wait_closed "$box" 30
    [ -n "$(e2e_visible_windows "$TITLE")" ] || e2e_fail "the dialog closed after the message"
    timeout 5 xdotool windowfocus --sync "$DIALOG" >/dev/null 2>&1 || true
    cancel_dialog Escape
    [ -z "$(ls -A "$E2E_TMP/empty")" ] || e2e_fail "the check wrote into the folder: $(ls -A "$E2E_TMP/empty")"
    ;;
  occupied)
    stock=$HOME/.local/share/velmo/stock
    mkdir -p "$stock"
    admin_at "$E2E_TMP/own.ini" alias set OLD --driver sqlite --path "$stock"
    admin_at "$E2E_TMP/own.ini" create OLD
    admin_at "$E2E_TMP/own.ini" demo OLD
    before=$(sqlite3 "$stock/NALICH.DB" 'SELECT * FROM NALICH ORDER BY 1, 2')
    dialog
    choose 0
    box=$(e2e_wait_other_window "$DIALOG" 30) || e2e_fail "a folder holding a stock showed no message"
    text=$(e2e_box_text "$box") || e2e_fail "could not copy the message's text"
    printf 'message:\n%s\n' "$text"
    grep -qF "Открыть папку с таблицами" <<<"$text" || e2e_fail "the message does not say how to open that stock"
    xdotool key Return
    e2e_wait_closed "$box" 30
    timeout 5 xdotool windowfocus --sync "$DIALOG" >/dev/null 2>&1 || true
    cancel_dialog Escape
    [ "$(sqlite3 "$stock/NALICH.DB" 'SELECT * FROM NALICH ORDER BY 1, 2')" = "$before" ] ||
      e2e_fail "the stock already there was changed"
    ;;
  demo)
    dialog
    choose 3
    window_then_close
    expect_alias "$HOME/.local/share/velmo/demo"
    [ "$(sqlite3 "$HOME/.local/share/velmo/demo/NALICH.DB" 'SELECT count(*) FROM NALICH')" -gt 0 ] ||
      e2e_fail "the demo stock has no stock lines"
    ;;
  shared)
    pg_setup
    admin_at "$E2E_TMP/own.ini" alias set SHARED --driver postgresql --service velmo_e2e
    admin_at "$E2E_TMP/own.ini" create SHARED
    dialog
    choose 2
    ask=$(e2e_wait_window "Общий склад на PostgreSQL" 30) || e2e_fail "no question for the service"
    timeout 5 xdotool windowfocus --sync "$ask" >/dev/null 2>&1 || true
    xdotool type --delay 20 velmo_e2e
    xdotool key Return
    window_then_close
    expect_alias postgresql service velmo_e2e
    ! grep -rqF -- "$PG_PASSWORD" "$HOME" || e2e_fail "the server's password is in a file under HOME"
    ;;
  cancel)
    dialog
    # The Cancel button, last in the tab order.
    cancel_dialog Tab Tab Tab Tab space
    [ ! -e "$HOME/.local/share/velmo" ] || e2e_fail "Cancel made a stock folder"
    ;;
  defined)
    # On a folder without tables: the program's own start-up box, and its exit status.
    mkdir -p "$E2E_TMP/data"
    admin_at "$aliases" alias set VELMO --driver sqlite --path "$E2E_TMP/data"
    before=$(cat "$aliases")
    e2e_start_display 1024x768x24
    e2e_start_watch
    start_launcher
    e2e_wait_window "Application Error" 60 >/dev/null || e2e_fail "no start-up error box"
    xdotool key Return
    e2e_wait_exit 30
    [ "$E2E_EXIT" -eq 1 ] || e2e_fail "exit status $E2E_EXIT after the program's error box, expected 1"
    # With tables: the window, and 0 after its close box.
    admin_at "$aliases" create VELMO
    start_launcher
    window_then_close 1
    [ "$(e2e_mapped_count "$TITLE")" -eq 0 ] || e2e_fail "the dialog was shown though VELMO is defined"
    [ "$(cat "$aliases")" = "$before" ] || e2e_fail "the launcher changed the alias file"
    ;;
  *) echo "usage: $0 new|folder|refused|occupied|demo|shared|cancel|defined" >&2; exit 2 ;;
esac
echo PASS
