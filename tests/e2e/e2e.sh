#!/usr/bin/env bash
# The real program on a private virtual X display, driven as a clerk would drive it.
#
#   e2e.sh startup-error no-alias|no-model   start-up fails: exactly one "Application Error" box with the error's
#                                            class and message, never a "Form1" window, exit status 1 after OK
#   e2e.sh close                             with demo tables "Form1" opens, without PostgreSQL's client library;
#                                            its close box ends the program with 0
#   e2e.sh edit                              one stock line added through the window is in the table at once, and
#                                            gone once deleted after the question; one still being added when the
#                                            window closes is not stored, and nothing asks
#   e2e.sh postgresql                        on a PostgreSQL alias: a line added in the window is in the server's
#                                            table at once; another clerk's save shows in the window by itself; the
#                                            server's password is in no output or file of ours
#   e2e.sh postgresql-answer-lost            on a PostgreSQL alias reached through a proxy that cuts the link once
#                                            the server has committed the new line, and then refuses connections: the
#                                            save is in doubt (one box), the clerk's second Запомнить finds it saved
#                                            (one box saying so), and the server holds the line once
#   e2e.sh refusal                           after the box that refuses too large a quantity, the quantity typed
#                                            next is taken when the editor is left: moving to another line saves it
#   e2e.sh size                              "Form1" stands at 192, 114 and measures 696 × 480 outside, a window
#                                            manager's frame included (on a bare display its client area does); the
#                                            Удалить button at its stored place asks, in a box whose caption names
#                                            its type in the program's language
#
# Environment: VELMO_PROGRAM, VELMO_ADMIN, VELMO_XTOOLS (see lib.sh); CTest sets them. VELMO_E2E_LOCALE is the
# program's locale (C.UTF-8 unless set); VELMO_E2E_WM=openbox runs a window manager on the display (none unless set).
set -euo pipefail
# shellcheck source=tests/e2e/lib.sh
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

  e2e_start_display 1024x768x24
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
  e2e_start_display 1024x768x24
  e2e_start_watch
  e2e_start_program
  local form
  form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"
  [ "$(wc -l <<<"$form")" -eq 1 ] || e2e_fail "more than one window Form1: $form"
  # A SQLite stock needs nothing of PostgreSQL's client library, nor of the TLS and Kerberos libraries it brings.
  if grep -q 'libpq\.so' "/proc/$E2E_PROGRAM_PID/maps"; then
    e2e_fail "the window on a SQLite stock has loaded libpq"
  fi

  "$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT after closing Form1, expected 0"
  [ "$(e2e_mapped_count "Application Error")" -eq 0 ] || e2e_fail "an error box was shown"
  # Opening and closing leaves the tables as the program found them: still fit to open.
  "$VELMO_ADMIN" check VELMO >"$E2E_TMP/check.log" 2>&1 || e2e_fail "the tables no longer pass the check"
}

# Centres of the controls, in the window's client area, from the window's stored layout.
INSERT_BUTTON=(61 420)
POST_BUTTON=(237 420)
DELETE_BUTTON=(413 420)
MODEL_EDITOR=(298 382)
EDIT_BUTTON=(149 420)
CANCEL_BUTTON=(325 420)
QUANTITY_EDITOR=(484 382)
SECOND_STOCK_LINE=(48 286)

# add_and_save_line FORM: Добавить, then model "Test-1", quantity 7 and price 100 by the tab order, then the product
# selector, where Down chooses a product, which the program announces in a box; the box closed, Запомнить. The
# notice's text is left in NOTICE. (The typed texts are Latin: xdotool types characters missing from the keymap by
# remapping a key, which races with the program reading the keymap.)
add_and_save_line() {
  local form=$1 box
  e2e_click "$form" "${INSERT_BUTTON[@]}"
  e2e_click "$form" "${MODEL_EDITOR[@]}"
  xdotool type --delay 30 "Test-1"
  xdotool key Tab && xdotool type 7
  xdotool key Tab && xdotool type 100
  xdotool key Tab Down
  box=$(e2e_wait_other_window "$form" 30) || e2e_fail "choosing a product showed no notice"
  NOTICE=$(e2e_box_text "$box") || e2e_fail "could not copy the notice's text"
  [[ $NOTICE == "Вы выбрали "?* ]] || e2e_fail "the notice says '$NOTICE'"
  xdotool key Return
  e2e_wait_closed "$box" 30
  e2e_click "$form" "${POST_BUTTON[@]}"
}

stock_lines() {
  sqlite3 "$E2E_TMP/data/NALICH.DB" "SELECT Naim, Kolvo, Zena FROM NALICH WHERE Model = '$1'"
}

edit_round() {
  e2e_demo_alias
  e2e_start_display 1024x768x24
  e2e_start_watch
  e2e_start_program
  local form box notice question
  form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"
  add_and_save_line "$form"
  notice=$NOTICE

  # The saved line is in the file while the program still runs: every post is committed at once.
  local i saved=
  for ((i = 0; i < 100; i++)); do
    saved=$(stock_lines Test-1)
    [ -n "$saved" ] && break
    sleep 0.1
  done
  [ "$saved" = "${notice#Вы выбрали }|7|100" ] || e2e_fail "the saved line is '$saved', expected the chosen product, 7, 100"

  # The saved line is the current one: Удалить asks (Yes is the default button) and the line leaves the file.
  e2e_click "$form" "${DELETE_BUTTON[@]}"
  box=$(e2e_wait_other_window "$form" 30) || e2e_fail "Удалить asked nothing"
  question=$(e2e_box_text "$box") || e2e_fail "could not copy the question's text"
  [ "$question" = "Вы действительно хотите удалить запись?" ] || e2e_fail "the question says '$question'"
  xdotool key Return
  for ((i = 0; i < 100; i++)); do
    [ -z "$(stock_lines Test-1)" ] && break
    sleep 0.1
  done
  [ -z "$(stock_lines Test-1)" ] || e2e_fail "the deleted line is still in the file"

  # A second line, left unsaved when the window closes, is discarded without a question.
  e2e_click "$form" "${INSERT_BUTTON[@]}"
  e2e_click "$form" "${MODEL_EDITOR[@]}"
  xdotool type --delay 30 "Draft"
  "$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT after closing Form1 during an insert, expected 0"
  [ -z "$(stock_lines Draft)" ] || e2e_fail "the unsaved line was stored"
  [ "$(grep -c '^map ' "$E2E_TMP/watch.log")" -eq 3 ] ||
    e2e_fail "windows other than Form1, the notice and the question were shown"
}

refusal() {
  e2e_demo_alias
  e2e_start_display 1024x768x24
  e2e_start_watch
  e2e_start_program
  local form box text i saved=
  form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"
  # The window opens on the first line in name order, the demo's Диван (model Уют), 2 pieces.
  [ "$(stock_lines Уют)" = "Диван|2|18990" ] || e2e_fail "the demo's first line is '$(stock_lines Уют)'"

  # Изменить, then too large a quantity, twice: each time leaving the editor hands the text over, so each time the
  # box refuses it and sends the focus back to the quantity editor (which shows the stored 2 again).
  e2e_click "$form" "${EDIT_BUTTON[@]}"
  e2e_click "$form" "${QUANTITY_EDITOR[@]}"
  local attempt
  for attempt in 1 2; do
    xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace
    xdotool type 40000
    xdotool key Tab
    box=$(e2e_wait_other_window "$form" 10) || e2e_fail "too large a quantity showed no box (attempt $attempt)"
    text=$(e2e_box_text "$box") || e2e_fail "could not copy the box's text"
    [ "$text" = "Слишком большое значение" ] || e2e_fail "the box says '$text'"
    xdotool key Return
    e2e_wait_closed "$box" 30
  done

  # The clerk types the quantity meant and leaves the editor; clicking another line saves the changed one.
  xdotool key End BackSpace BackSpace BackSpace BackSpace BackSpace
  xdotool type 6
  xdotool key Tab
  e2e_click "$form" "${SECOND_STOCK_LINE[@]}"
  for ((i = 0; i < 50; i++)); do
    saved=$(stock_lines Уют)
    [ "$saved" = "Диван|6|18990" ] && break
    sleep 0.1
  done
  [ "$saved" = "Диван|6|18990" ] || e2e_fail "the line holds '$saved' after leaving the editor with 6 and moving on"

  "$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT, expected 0"
  [ "$(grep -c '^map ' "$E2E_TMP/watch.log")" -eq 3 ] || e2e_fail "windows other than Form1 and the two boxes were shown"
}

# e2e_outer WINDOW: sets OUTER to "LEFT TOP WIDTH HEIGHT" of the window with the frame a window manager drew
# around it (_NET_FRAME_EXTENTS: left, right, top, bottom); without one, of its client area.
e2e_outer() {
  local X Y WIDTH HEIGHT l=0 r=0 t=0 b=0 extents
  e2e_geometry "$1" || e2e_fail "no window $1"
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/^_NET_FRAME_EXTENTS(CARDINAL) = //p')
  [ -n "$extents" ] && IFS=', ' read -r l r t b <<<"$extents"
  OUTER="$((X - l)) $((Y - t)) $((WIDTH + l + r)) $((HEIGHT + t + b))"
}

window_size() {
  e2e_demo_alias
  e2e_start_display 1024x768x24
  e2e_start_program
  local form box title expected=Confirmation i
  [[ $LC_ALL == ru_RU* ]] && expected=Подтверждение
  form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"
  # The frame is known once the window manager has framed the window; the client area follows it then.
  for ((i = 0; i < 100; i++)); do
    e2e_outer "$form"
    [ "$OUTER" = "192 114 696 480" ] && break
    sleep 0.1
  done
  [ "$OUTER" = "192 114 696 480" ] || e2e_fail "Form1's place and outer size are '$OUTER', expected 192 114 696 480"

  e2e_click "$form" "${DELETE_BUTTON[@]}"
  box=$(e2e_wait_other_window "$form" 30) || e2e_fail "Удалить asked nothing"
  title=$(xdotool getwindowname "$box")
  [ "$title" = "$expected" ] || e2e_fail "the question is captioned '$title', expected '$expected'"
  xdotool key Escape
  e2e_wait_closed "$box" 30
  "$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT, expected 0"
}

# e2e_editor_text FORM X Y: the text of the editor at (X, Y) of the form's client area, copied as a clerk would (a
# click into it, Ctrl+A, Ctrl+C). The editors take input only while a record is edited, so this runs between
# Изменить and Отменить, which change nothing.
e2e_editor_text() {
  local form=$1 text
  timeout 5 xdotool windowfocus --sync "$form" >/dev/null 2>&1 || true
  e2e_click "$form" "${EDIT_BUTTON[@]}"
  e2e_click "$form" "$2" "$3"
  xdotool key --clearmodifiers ctrl+a ctrl+c
  text=
  for _ in 1 2 3 4 5; do
    text=$("$VELMO_XTOOLS/xcliptext" 2>/dev/null) && [ -n "$text" ] && break
    sleep 0.1
  done
  e2e_click "$form" "${CANCEL_BUTTON[@]}"
  [ -n "$text" ] && printf '%s\n' "$text"
}

# pg_start_proxy: the program's service reaches the server through the tests' cutting proxy (velmo_pg_proxy);
# pg_proxy COMMAND sends it a command and waits until it is in force.
pg_start_proxy() {
  local i
  mkfifo "$E2E_TMP/proxy.cmd"
  "$VELMO_PG_PROXY" "$PG_CLUSTER/sock/.s.PGSQL.5432" "$E2E_TMP/proxy.cmd" >"$E2E_TMP/proxy.out" 2>&1 &
  E2E_PIDS+=("$!")
  for ((i = 0; i < 50; i++)); do
    [ -s "$E2E_TMP/proxy.out" ] && break
    sleep 0.1
  done
  PG_PROXY_DIR=$(head -n 1 "$E2E_TMP/proxy.out")
  [ -d "$PG_PROXY_DIR" ] || e2e_fail "the proxy did not start: $(cat "$E2E_TMP/proxy.out")"
  printf '[velmo_e2e]\nhost=%s\nport=6543\ndbname=%s\nuser=velmo\n' "$PG_PROXY_DIR" "$PG_DB" >"$PGSERVICEFILE.new"
  grep -v '^\[velmo_e2e\]' "$PGSERVICEFILE" | sed -n '/^\[/,$p' >>"$PGSERVICEFILE.new"
  mv "$PGSERVICEFILE.new" "$PGSERVICEFILE"
  PG_PROXY_ACKS=0
}

pg_proxy() {
  local i
  echo "$1" >"$E2E_TMP/proxy.cmd"
  PG_PROXY_ACKS=$((PG_PROXY_ACKS + 1))
  for ((i = 0; i < 50; i++)); do
    [ "$(grep -c '^ok ' "$E2E_TMP/proxy.out")" -ge "$PG_PROXY_ACKS" ] && return 0
    sleep 0.1
  done
  e2e_fail "the proxy did not take '$1'"
}

postgresql() {
  pg_setup
  e2e_admin alias set VELMO --driver postgresql --service velmo_e2e
  e2e_admin create VELMO
  e2e_admin demo VELMO
  e2e_start_display 1024x768x24
  e2e_start_watch
  e2e_start_program
  local form box notice i saved= shown=
  form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"

  # A line added and saved through the window is in the server's table at once.
  add_and_save_line "$form"
  notice=$NOTICE
  for ((i = 0; i < 100; i++)); do
    saved=$(pg_query "SELECT \"Naim\" || '|' || \"Kolvo\" || '|' || \"Zena\" FROM nalich WHERE \"Model\" = 'Test-1'")
    [ -n "$saved" ] && break
    sleep 0.1
  done
  [ "$saved" = "${notice#Вы выбрали }|7|100" ] || e2e_fail "the server holds '$saved', expected the chosen product, 7, 100"

  # Another clerk's save of the current line shows in the window by itself.
  pg_query "UPDATE nalich SET \"Model\" = 'Test-2' WHERE \"Model\" = 'Test-1'"
  for ((i = 0; i < 20; i++)); do
    shown=$(e2e_editor_text "$form" "${MODEL_EDITOR[@]}") || true
    [ "$shown" = "Test-2" ] && break
    sleep 0.2
  done
  [ "$shown" = "Test-2" ] || e2e_fail "the window shows '$shown' after another clerk saved Test-2"

  "$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT, expected 0"
  [ "$(e2e_mapped_count "Application Error")" -eq 0 ] || e2e_fail "an error box was shown"
  # The password lives only in libpq's password file: no output and no file of ours holds it.
  if grep -rqF "$PG_PASSWORD" "$E2E_TMP"; then
    e2e_fail "the server's password appears in $(grep -rlF "$PG_PASSWORD" "$E2E_TMP" | tr '\n' ' ')"
  fi
}

# A save whose answer was lost: never stored twice, and the window says what became of it.
postgresql_answer_lost() {
  pg_setup
  pg_start_proxy
  e2e_admin alias set VELMO --driver postgresql --service velmo_e2e
  e2e_admin create VELMO
  e2e_admin demo VELMO
  e2e_start_display 1024x768x24
  e2e_start_watch
  e2e_start_program
  local form box text
  form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"

  # The server commits the line, the link is cut before its answer comes, and the server is then out of reach.
  pg_proxy "refuse on"
  pg_proxy "drop-after INSERT INTO"
  add_and_save_line "$form"
  box=$(e2e_wait_other_window "$form" 30) || e2e_fail "the lost answer showed no box"
  [ "$(wc -l <<<"$box")" -eq 1 ] || e2e_fail "more than one box for one Запомнить: $box"
  text=$(e2e_box_text "$box") || e2e_fail "could not copy the box's text"
  echo "box text: $text"
  grep -qF "cannot be learned until it answers again" <<<"$text" || e2e_fail "the box does not say the save is in doubt"
  xdotool key Return
  e2e_wait_closed "$box" 30
  [ "$(pg_query "SELECT count(*) FROM nalich WHERE \"Model\" = 'Test-1'")" = 1 ] || e2e_fail "the server does not hold the line"

  # The server is back; the clerk's natural second Запомнить stores nothing twice and says the line was saved.
  pg_proxy "refuse off"
  e2e_click "$form" "${POST_BUTTON[@]}"
  box=$(e2e_wait_other_window "$form" 30) || e2e_fail "the second Запомнить showed no box"
  [ "$(wc -l <<<"$box")" -eq 1 ] || e2e_fail "more than one box for the second Запомнить: $box"
  text=$(e2e_box_text "$box") || e2e_fail "could not copy the box's text"
  echo "box text: $text"
  grep -qF "the record is saved" <<<"$text" || e2e_fail "the box does not say the line was saved"
  xdotool key Return
  e2e_wait_closed "$box" 30
  [ "$(pg_query "SELECT count(*) FROM nalich WHERE \"Model\" = 'Test-1'")" = 1 ] || e2e_fail "the line is stored twice"
  # The window is in Browse on the saved line: Изменить edits it (the editors show it), Отменить changes nothing.
  [ "$(e2e_editor_text "$form" "${MODEL_EDITOR[@]}")" = "Test-1" ] || e2e_fail "the window does not stand on the saved line"

  "$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT, expected 0"
  [ "$(pg_query "SELECT count(*) FROM nalich WHERE \"Model\" = 'Test-1'")" = 1 ] || e2e_fail "the line is stored twice"
}

case ${1:-} in
  postgresql) postgresql ;;
  postgresql-answer-lost) postgresql_answer_lost ;;
  startup-error) startup_error "${2:-}" ;;
  close) close_window ;;
  edit) edit_round ;;
  refusal) refusal ;;
  size) window_size ;;
  *) echo "usage: $0 startup-error no-alias|no-model | close | edit | refusal | size | postgresql | postgresql-answer-lost" >&2; exit 2 ;;
esac
echo PASS
