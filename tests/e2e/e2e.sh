#!/usr/bin/env bash
# The real program on a private virtual X display, driven as a clerk would drive it.
#
#   e2e.sh startup-error no-alias|no-model   start-up fails: exactly one "Application Error" box with the error's
#                                            class and message, never a "Form1" window, exit status 1 after OK
#   e2e.sh close                             with demo tables "Form1" opens; its close box ends the program with 0
#
# Environment: VELMO_PROGRAM, VELMO_ADMIN, VELMO_XTOOLS (see lib.sh); CTest sets them.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

startup_error() {
  local class message
  case $1 in
    no-alias)
      : >"$VELMO_ALIASES"
      class=EDBEngineError
      message="Alias 'VELMO' is not defined"
      ;;
    no-model)
      # A stock table the engine opens but the program's field definitions refuse.
      e2e_demo_alias
      rm -f "$E2E_TMP"/data/NALICH.DB*
      sqlite3 "$E2E_TMP/data/NALICH.DB" \
        "CREATE TABLE NALICH (Naim VARCHAR(20), Kolvo SMALLINT, Zena MONEY); CREATE INDEX Naim ON NALICH (Naim);"
      class=EDatabaseError
      message="Table2: Field 'Модель' not found"
      ;;
    *) echo "unknown start-up case '$1'" >&2; exit 2 ;;
  esac

  e2e_start_display
  e2e_start_watch
  e2e_start_program
  local boxes text
  boxes=$(e2e_wait_window "Application Error" 60) || e2e_fail "no error box"
  [ "$(wc -l <<<"$boxes")" -eq 1 ] || e2e_fail "more than one error box: $boxes"
  [ -z "$(e2e_visible_windows Form1)" ] || e2e_fail "the window Form1 is shown beside the error box"

  text=$(e2e_box_text "$boxes") || e2e_fail "could not copy the error box's text"
  echo "box text:"
  echo "$text"
  grep -qF "Exception $class in module VelmoProject at " <<<"$text" ||
    e2e_fail "the box does not name $class and the module"
  grep -qF "$message" <<<"$text" || e2e_fail "the box does not say: $message"

  xdotool key Return
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 1 ] || e2e_fail "exit status $E2E_EXIT after the error box, expected 1"
  [ "$(e2e_mapped_count "Application Error")" -eq 1 ] || e2e_fail "the error box was shown more than once"
  [ "$(e2e_mapped_count Form1)" -eq 0 ] || e2e_fail "the window Form1 was shown"
}

close_window() {
  e2e_demo_alias
  e2e_start_display
  e2e_start_watch
  e2e_start_program
  local form
  form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"
  [ "$(wc -l <<<"$form")" -eq 1 ] || e2e_fail "more than one window Form1: $form"

  "$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT after closing Form1, expected 0"
  [ "$(e2e_mapped_count "Application Error")" -eq 0 ] || e2e_fail "an error box was shown"
  # Opening and closing leaves the tables as the program found them: still fit to open.
  "$VELMO_ADMIN" check VELMO >"$E2E_TMP/check.log" 2>&1 || e2e_fail "the tables no longer pass the check"
}

case ${1:-} in
  startup-error) startup_error "${2:-}" ;;
  close) close_window ;;
  *) echo "usage: $0 startup-error no-alias|no-model | close" >&2; exit 2 ;;
esac
echo PASS
