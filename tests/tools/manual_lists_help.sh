#!/usr/bin/env bash
# The manual page velmo-admin(1) names every command and every option `velmo-admin --help` lists, and nothing the
# tool does not know: a command added to --help without its entry in the page fails here, and so does an entry
# left behind when a command goes. The help is read as the bash completion reads it (its bash completion, sourced here).
#
#   manual_lists_help.sh VELMO_ADMIN MANUAL_PAGE COMPLETION
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 VELMO_ADMIN MANUAL_PAGE COMPLETION" >&2; exit 2; }
admin=$1 page=$2
# shellcheck source=packaging/completion/velmo-admin
source "$3"

help=$("$admin" --help)

# The page's commands: the first line of each tagged paragraph (.TP) outside the sections of options, exit status,
# environment and files, its lowercase words before the first argument.
manual_commands() {
  awk '
    /^\.SH/ { skip = ($0 ~ /OPTIONS|EXIT STATUS|ENVIRONMENT|FILES/); next }
    /^\.TP/ { tag = 1; next }
    tag && !skip && /^\.BI? / {
      line = $0
      sub(/^\.BI? /, "", line)
      gsub(/"/, "", line)
      gsub(/\\-/, "-", line)
      words = ""
      n = split(line, w, " ")
      for (i = 1; i <= n && w[i] ~ /^[a-z][a-z-]*$/; i++) words = words (words == "" ? "" : " ") w[i]
      if (words != "" && !seen[words]++) print words
    }
    { tag = 0 }
  ' "$page"
}

manual_options() {
  sed 's/\\-/-/g' "$page" | grep -oE -- '--[a-z][a-z-]*' | awk '!seen[$0]++'
}

# missing WHAT FROM IN: the lines of FROM that IN lacks, reported.
missing() {
  local what=$1 line found=0
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    grep -qxF -- "$line" <<<"$3" && continue
    echo "FAIL: $what: $line"
    found=1
  done <<<"$2"
  return $found
}

help_commands=$(_velmo_admin_help_commands "$help")
help_options=$(_velmo_admin_help_options "$help")
page_commands=$(manual_commands)
page_options=$(manual_options)
[ -n "$help_commands" ] && [ -n "$page_commands" ] || { echo "FAIL: no commands read from the help or the page"; exit 1; }
echo "help commands: $(paste -sd, <<<"$help_commands")"
echo "help options: $(paste -sd, <<<"$help_options")"

status=0
missing "in --help, not in the manual page" "$help_commands" "$page_commands" || status=1
missing "in the manual page, not in --help" "$page_commands" "$help_commands" || status=1
missing "option in --help, not in the manual page" "$help_options" "$page_options" || status=1
# --help itself is the one option the help does not list (it is what prints it).
missing "option in the manual page, not in --help" "$page_options" "$help_options"$'\n'--help || status=1
[ "$status" -eq 0 ] && echo PASS
exit "$status"
