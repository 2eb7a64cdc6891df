#!/usr/bin/env bash
# The full robustness campaign, in a Wine prefix of its own
# (build/robustness/wine), with one stub:
#
#   tests/robustness/run_full.sh [i686|x86_64] [qmrobust options...]
#
# The default is the i686 stub, the product build. Every run is logged to
# build/robustness/full-TARGET.log; the table goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
target=${1:-i686}
shift || true
case "$target" in
i686) stub=$root/build/win32/quillmar-stub.exe ;;
x86_64) stub=$root/build/win64/quillmar-stub.exe ;;
*) echo "usage: $0 [i686|x86_64] [options]" >&2; exit 2 ;;
esac
wine_dir=$root/build/robustness/wine
# Every campaign starts from a new prefix, so that its writes outside are
# counted against the same files.
if [ -f "$wine_dir/session.env" ]; then cmake/wine.sh stop "$wine_dir" >&2; fi
rm -rf "$wine_dir"
mkdir -p "$wine_dir"
cmake/wine.sh start "$wine_dir" >&2
trap 'cmake/wine.sh stop "$wine_dir" >&2' EXIT
# A crashing installer ends with its exception code; no crash dialog waits
# for a click.
cmake/wine.sh run "$wine_dir" 60 reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    >/dev/null 2>&1 || true
build/host/tests/robustness/qmrobust --wine-dir "$wine_dir" --wine-sh "$root/cmake/wine.sh" \
    --stub "$stub" --agent "$root/build/win64/tests/robustness/qmrobust-agent.exe" \
    --seed "$root/tests/robustness/seed/setup.toml" \
    --regressions "$root/tests/robustness/regressions.txt" \
    --log "$root/build/robustness/full-$target.log" --full "$@"
