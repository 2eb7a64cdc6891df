#!/bin/sh
# Runs the fuzzers one after the other, each for a fixed time in one process,
# from seed corpora made from the tree (make_seeds.py).
#
#   tests/fuzz/run.sh FUZZ_BUILD_DIR WORK_DIR SECONDS [description] [assembler] [decoder]
#
# FUZZ_BUILD_DIR is a tree configured with clang and -DQM_FUZZ=ON, and
# HOST_BUILD (default build/host) holds the quillmar-build that makes the
# decoder's seeds. Each fuzzer's corpus grows in WORK_DIR/<name>, a fault's
# input is kept in WORK_DIR/artifacts, and each run's libFuzzer output is in
# WORK_DIR/<name>.log; the last lines of each log give the executions and time.
set -eu
[ $# -ge 3 ] || { sed -n '2,12p' "$0"; exit 2; }
build=$1 work=$2 seconds=$3
shift 3
[ $# -gt 0 ] || set -- description assembler decoder
here=$(cd "$(dirname "$0")" && pwd)
host=${HOST_BUILD:-$here/../../build/host}
rm -rf "$work/seeds"
mkdir -p "$work/seeds" "$work/artifacts"
python3 "$here/make_seeds.py" "$work/seeds" "$host/builder/quillmar-build"
status=0
for name in "$@"; do
    mkdir -p "$work/$name"
    echo "== fuzz_$name for ${seconds}s"
    # -jobs stays at 1: the machine's cores are shared.
    if "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/${name}-" \
        "$work/$name" "$work/seeds/$name" >"$work/$name.log" 2>&1; then
        echo "   clean"
    else
        echo "   FAULT: see $work/$name.log"
        status=1
    fi
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)|^Done ' "$work/$name.log" | sed 's/^/   /'
done
exit $status
