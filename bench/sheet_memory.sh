#!/usr/bin/env bash
# Peak memory (and time) of `velmo-admin sheet` writing the PDF and the CSV of stocks of 1,000 / 100,000 /
# 1,000,000 lines. The sheet streams the table, so the peak should stay flat from the smallest stock to the
# largest. Run by hand after a build, never by the tests (the million-line PDF takes a minute or two):
#
#   bench/sheet_memory.sh [BUILD_DIR] [SIZES]        e.g. bench/sheet_memory.sh build 1000,1000000
#
# The table files are velmo_bench's (built into its cache folder on first use, reused after); each run is one
# velmo-admin process, measured by the Python process that starts it (ru_maxrss of its only child).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
sizes=${2:-1000,100000,1000000}
cache=${VELMO_BENCH_CACHE:-/tmp/velmo-bench-cache}

echo "tables in $cache (built on first use)"
"$build/bench/velmo_bench" --sizes "$sizes" --only first --runs 1 --cache "$cache" >/dev/null 2>&1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-10s %-4s %10s %12s %14s\n' lines file seconds 'peak RSS MB' 'file MB'
for lines in ${sizes//,/ }; do
  for format in csv pdf; do
    VELMO_ALIASES="$cache/aliases.ini" python3 - "$build/tools/velmo-admin" sheet "VBENCH$lines" "--$format" \
      "$out/sheet.$format" <<'PY'
import os, resource, subprocess, sys, time
start = time.monotonic()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
seconds = time.monotonic() - start
peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
size_mb = os.path.getsize(sys.argv[-1]) / 1e6
print(f"{sys.argv[3][6:]:<10} {sys.argv[4][2:]:<4} {seconds:10.1f} {peak_mb:12.1f} {size_mb:14.1f}")
PY
  done
done
