#!/usr/bin/env bash
# velmo-admin's bash completion, sourced into bash as bash-completion loads it, its function called the way bash
# calls it (COMP_WORDS, COMP_CWORD): commands, subcommands, each command's own options, driver names, alias names
# from the alias file, libpq services from the service file, folders for folder arguments.
#
#   completion.sh VELMO_ADMIN COMPLETION
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 VELMO_ADMIN COMPLETION" >&2; exit 2; }
admin=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/velmo-completion.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

export VELMO_ALIASES=$tmp/aliases.ini PGSERVICEFILE=$tmp/pg_service.conf
mkdir -p "$tmp/stock" "$tmp/old"
: >"$tmp/stock.pdf"
"$admin" alias set VELMO --driver sqlite --path "$tmp/stock" >/dev/null
"$admin" alias set SHOP --driver sqlite --path "$tmp/old" >/dev/null
"$admin" alias set "My Shop" --driver sqlite --path "$tmp/old" >/dev/null
printf '[velmo]\nhost=/nonexistent\n\n [shared]\ndbname=stock\n' >"$PGSERVICEFILE"

# shellcheck source=packaging/completion/velmo-admin
source "$2"
complete -p velmo-admin | grep -q -- '-F _velmo_admin velmo-admin' || { echo "FAIL: no completion for velmo-admin"; exit 1; }

# Each case: the words on the line (the last one being completed, @ for the tool, % for the test's folder) | the
# completions expected, in order.
cases=(
  "@ ''|alias create demo check reorder copy import sheet history restore journal"
  "@ c|create check copy"
  "@ r|reorder restore"
  "@ alias ''|set list remove file"
  "@ alias r|remove"
  "@ alias set VELMO --|--driver --path --service"
  "@ alias set VELMO --driver ''|sqlite postgresql"
  "@ alias set VELMO --driver=sqlite --path %/st|%/stock"
  "@ alias set VELMO --driver postgresql --service ''|velmo shared"
  "@ check ''|VELMO SHOP My\\ Shop"
  "@ check M|My\\ Shop"
  "@ check My\\\\\\ S|My\\ Shop"
  "@ copy VELMO S|SHOP"
  "@ import VELMO %/o|%/old"
  "@ import VELMO %/old --|--replace --keep-going --codepage"
  "@ import VELMO %/old --codepage 1251 --k|--keep-going"
  "@ sheet VELMO --pdf %/stock.|%/stock.pdf"
  "@ sheet VELMO --|--pdf --csv"
  "@ history VELMO --|--since --until --product --table --csv --prune-before"
  "@ journal VELMO --|--enable"
  "@ -|--help --version"
  "@ alias list ''|"
  "@ frobnicate ''|"
)

status=0
for case in "${cases[@]}"; do
  line=${case%%|*} expected=${case#*|}
  eval "words=($line)"
  words=("${words[@]/#@/$admin}")
  words=("${words[@]/#\%/$tmp}")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  # As bash runs a completion: without errexit.
  set +e
  _velmo_admin
  set -e
  got="${COMPREPLY[*]}"
  got=${got//$tmp/%}
  if [ "$got" = "$expected" ]; then
    echo "ok    $line -> $got"
  else
    echo "FAIL  $line -> '$got', expected '$expected'"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo PASS
exit "$status"
