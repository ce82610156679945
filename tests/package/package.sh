#!/usr/bin/env bash
# The Debian package as a clerk's machine gets it: built by CPack from this build folder (no second build), checked
# by lintian (no errors or warnings), desktop-file-validate and appstreamcli, then unpacked into a private root and
# run from there: velmo-admin --help and --version; the program with no alias VELMO (the "Application Error" box
# says in one line more what to run; exit 1), with VELMO on a folder without tables (the box as always) and with
# demo tables (the window opens, its close box ends the program; exit 0); the launcher velmo on a first start
# through its "new stock" choice.
#
#   package.sh BUILD_DIR VERSION
#
# Environment: VELMO_XTOOLS (xclose, xwatch, xcliptext; see ../e2e/lib.sh), VELMO_CPACK (default: cpack on the
# PATH); CTest sets both.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR VERSION" >&2
  exit 2
fi
build=$1 version=$2

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
root=$E2E_TMP/root
export VELMO_PROGRAM="$root/usr/bin/VelmoProject" VELMO_ADMIN="$root/usr/bin/velmo-admin"

# Building and checking the package.
"${VELMO_CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$E2E_TMP/deb" >"$E2E_TMP/cpack.log" 2>&1 || e2e_fail "cpack failed"
debs=("$E2E_TMP"/deb/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  e2e_fail "cpack made no single .deb: ${debs[*]}"
fi
deb=${debs[0]}
echo "package: ${deb##*/}"
[ "$(dpkg-deb -f "$deb" Package)" = velmo ] || e2e_fail "the package is not named velmo"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || e2e_fail "package version $(dpkg-deb -f "$deb" Version), expected $version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Read from the binaries by dpkg-shlibdeps, so a library dropped or added is seen here (libpq, loaded at run
# time, is named by the package itself).
for library in libqt6core6 libqt6widgets6 libsqlite3-0 libpq5 qt6-qpa-plugins qt6-translations-l10n; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || e2e_fail "Depends lacks $library"
done

lintian --fail-on error,warning --display-info "$deb" >"$E2E_TMP/lintian.log" 2>&1 || e2e_fail "lintian found errors or warnings"

dpkg-deb -x "$deb" "$root"
desktop=$root/usr/share/applications/org.velmo.velmo.desktop
metainfo=$root/usr/share/metainfo/org.velmo.velmo.metainfo.xml
desktop-file-validate "$desktop" >"$E2E_TMP/desktop.log" 2>&1 || e2e_fail "desktop-file-validate refused the menu entry"
appstreamcli validate --pedantic --no-net "$metainfo" >"$E2E_TMP/appstream.log" 2>&1 || e2e_fail "appstreamcli refused the metainfo"
# Pedantic hints do not change appstreamcli's exit status; none is wanted either.
! grep -E '^[EWIP]: ' "$E2E_TMP/appstream.log" || e2e_fail "appstreamcli has remarks on the metainfo"
grep -qF '<url type="homepage">' "$metainfo" && grep -qE '<image type="source">https?://[^<]+\.png</image>' "$metainfo" ||
  e2e_fail "the metainfo names no homepage or no screenshot"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -s "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || e2e_fail "no icon $icon in the hicolor theme"
[ "$(sed -n 's/^Exec=//p' "$desktop")" = velmo ] || e2e_fail "the menu entry does not start the launcher alone"
for page in VelmoProject velmo velmo-admin; do
  [ -s "$root/usr/share/man/man1/$page.1.gz" ] || e2e_fail "no manual page $page(1)"
done
for doc in README.md LICENSE copyright changelog.gz; do
  [ -s "$root/usr/share/doc/velmo/$doc" ] || e2e_fail "no $doc in /usr/share/doc/velmo"
done
# The installed README is the installed program's: it speaks of the launcher and the tool on the PATH, not of a
# source checkout.
readme=$root/usr/share/doc/velmo/README.md
grep -qF 'velmo-admin ' "$readme" && grep -qF '`velmo`' "$readme" || e2e_fail "the installed README does not speak of velmo and velmo-admin"
! grep -nE 'run\.sh|test\.sh|build/' "$readme" || e2e_fail "the installed README speaks of a source checkout"
# The completion is where bash-completion looks for it by the command's name, and defines it when sourced.
completion=$root/usr/share/bash-completion/completions/velmo-admin
[ -s "$completion" ] || e2e_fail "no bash completion for velmo-admin"
bash -c 'source "$1" && complete -p velmo-admin' _ "$completion" >/dev/null || e2e_fail "the bash completion does not load"
# Each release is named the same in the changelog, the AppStream data and the package.
zcat "$root/usr/share/doc/velmo/changelog.gz" | head -1 | grep -qF "velmo ($version) " ||
  e2e_fail "the changelog's latest entry is not $version"
grep -qF "<release version=\"$version\"" "$metainfo" || e2e_fail "the metainfo names no release $version"

# The installed tool.
"$VELMO_ADMIN" --help >"$E2E_TMP/help.log" 2>&1 || e2e_fail "velmo-admin --help failed"
grep -q '^Usage: velmo-admin ' "$E2E_TMP/help.log" || e2e_fail "velmo-admin --help printed no usage"
[ "$("$VELMO_ADMIN" --version)" = "velmo-admin $version" ] || e2e_fail "velmo-admin --version is not $version"
[ "$("$root/usr/bin/velmo" --version)" = "velmo $version" ] || e2e_fail "velmo --version is not $version"
status=0
"$root/usr/bin/velmo" stray >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || e2e_fail "velmo with an argument ended with $status, expected 2"

# error_box LOCALE: starts the installed program, expecting start-up to fail; sets LINES to the lines of its
# "Application Error" box, answers it and checks the exit status 1.
error_box() {
  local box text
  LC_ALL=$1 e2e_start_program
  box=$(e2e_wait_window "Application Error" 60) || e2e_fail "$1: no error box"
  text=$(e2e_box_text "$box") || e2e_fail "$1: could not copy the error box's text"
  printf '%s box:\n%s\n' "$1" "$text"
  mapfile -t LINES <<<"$text"
  [[ ${LINES[0]} =~ ^Exception\ EDBEngineError\ in\ module\ VelmoProject\ at\ [0-9A-F]{16}\.$ ]] ||
    e2e_fail "$1: the box's first line is not the start-up error's"
  xdotool key Return
  e2e_wait_exit 30
  [ "$E2E_EXIT" -eq 1 ] || e2e_fail "$1: exit status $E2E_EXIT after the error box, expected 1"
}

# The installed program, first on a machine where nobody has defined VELMO yet: the box says what to run, in one
# line more. In the Russian locale too when the machine has it, since that line is Russian.
e2e_start_display 1024x768x24
e2e_start_watch
locales=(C.UTF-8)
locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8' && locales+=(ru_RU.UTF-8)
advice="velmo-admin alias set VELMO --driver sqlite --path ПАПКА задаёт VELMO (ПАПКА — папка с таблицами)."
for locale in "${locales[@]}"; do
  error_box "$locale"
  [ "${#LINES[@]}" -eq 3 ] || e2e_fail "$locale: the box has ${#LINES[@]} lines, expected 3"
  [[ ${LINES[1]} == "Alias 'VELMO' is not defined "* ]] || e2e_fail "$locale: the box does not say the alias is undefined"
  [ "${LINES[2]}" = "$advice" ] || e2e_fail "$locale: the box's last line does not say what to run"
done

# Once VELMO is defined, any other start-up failure is shown as it always was: no advice on aliases.
mkdir -p "$E2E_TMP/data"
e2e_admin alias set VELMO --driver sqlite --path "$E2E_TMP/data"
error_box C.UTF-8
[ "${#LINES[@]}" -eq 2 ] || e2e_fail "a missing table file gives ${#LINES[@]} lines, expected 2"
[[ ${LINES[1]} == "Table file "* ]] || e2e_fail "the box does not say the table file is missing"

# Then with the demo tables, made with the installed tool: the window opens and its close box ends the program.
e2e_admin create VELMO
e2e_admin demo VELMO
e2e_start_program
form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1"
"$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
e2e_wait_exit 30
[ "$E2E_EXIT" -eq 0 ] || e2e_fail "exit status $E2E_EXIT after closing Form1, expected 0"
[ "$(e2e_mapped_count Form1)" -eq 1 ] || e2e_fail "Form1 was not shown exactly once"

# The menu entry's command on a first start, with a HOME of its own and no alias file: the dialog's default choice
# makes a new empty stock, defines VELMO on it in the user's file, and the installed program (found beside the
# launcher) opens it.
export HOME=$E2E_TMP/first-home
mkdir -p "$HOME"
unset VELMO_ALIASES XDG_CONFIG_HOME XDG_DATA_HOME
LC_ALL=${locales[-1]} "$root/usr/bin/velmo" >"$E2E_TMP/launcher.log" 2>&1 &
E2E_PROGRAM_PID=$!
E2E_PIDS+=("$E2E_PROGRAM_PID")
dialog=$(e2e_wait_window "Склад Velmo" 60) || e2e_fail "the launcher showed no dialog"
timeout 5 xdotool windowfocus --sync "$dialog" >/dev/null 2>&1 || true
xdotool key Return
form=$(e2e_wait_window Form1 60) || e2e_fail "no window Form1 after the launcher's new stock"
"$VELMO_XTOOLS/xclose" "$form" || e2e_fail "could not ask Form1 to close"
e2e_wait_exit 30
[ "$E2E_EXIT" -eq 0 ] || e2e_fail "the launcher's exit status $E2E_EXIT after closing Form1, expected 0"
grep -qxF "path = $HOME/.local/share/velmo/stock" "$HOME/.config/velmo/aliases.ini" ||
  e2e_fail "the launcher did not define VELMO on the new stock"
e2e_admin check VELMO
echo PASS
