#!/usr/bin/env bash
# Builds the example installer from examples/app/setup.toml and a payload tree
# that make_payload.py writes (the same on every machine), installs it
# silently under Wine into the private prefix, and checks every installed file
# against its source: bytes and file time. It shows what the installation
# registered (registry, settings file, shortcuts, the entry in the list of
# installed programs), installs once more without a folder (the registry
# gives it), and runs the installed uninstaller silently from its place: the
# uninstaller hands over to a copy in the temporary folder, which removes
# every trace; only that copy is left, for the next restart. Then it installs
# the example again through its wizard, driven as a user would (license,
# components, folder, install), saving a screenshot of every page, checks
# that the chosen sections (and only those) arrived, and removes them with the
# uninstaller's confirmation page.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
here=$root/examples/app
build=$root/build
out=$build/example/app
wine=$root/cmake/wine.sh
prefix_c=$build/wine/prefix/drive_c
install_win='C:\QuillmarExample'
install_dir=$prefix_c/QuillmarExample

echo "== stub sizes"
stat -c '   i686 (product build): %s bytes' "$build/win32/quillmar-stub.exe"
stat -c '   x86_64 (run here):    %s bytes' "$build/win64/quillmar-stub.exe"

echo "== payload"
rm -rf "$out"
mkdir -p "$out"
cp "$here/setup.toml" "$here"/license*.txt "$out/"
python3 "$here/make_payload.py" "$out/payload"
echo "   $(find "$out/payload" -type f | wc -l) files, $(du -sb "$out/payload" | cut -f1) bytes in $out/payload"

echo "== building the installer"
"$build/host/builder/quillmar-build" "$out/setup.toml" -o "$out/app-setup.exe" \
    --stub "$build/win64/quillmar-stub.exe"

"$wine" start "$build/wine" >/dev/null
trap '"$wine" stop "$build/wine" >/dev/null' EXIT

echo "== installing silently under Wine: app-setup.exe /S /D=$install_win"
rm -rf "$install_dir"
start=$(date +%s.%N)
set +e
"$wine" run "$build/wine" 300 "$out/app-setup.exe" /S "/D=$install_win"
code=$?
set -e
end=$(date +%s.%N)
awk -v c="$code" -v s="$start" -v e="$end" 'BEGIN { printf "   exit code %d after %.1f s\n", c, e - s }'
[ "$code" -eq 0 ] || { echo "   the installation failed" >&2; exit 1; }

echo "== what was installed in $install_win (under $install_dir)"
echo "   files by folder:"
(cd "$install_dir" && find . -type f -printf '%h\n' | sed -e 's|^\./||' | sort | uniq -c | sed 's/^/   /')
echo "   $(find "$install_dir" -type f | wc -l) files, $(find "$install_dir" -type d | wc -l) folders, $(du -sb "$install_dir" | cut -f1) bytes"
if [ -f "$install_dir/uninstall.exe" ]; then
    stat -c '   uninstaller: uninstall.exe, %s bytes' "$install_dir/uninstall.exe"
else
    echo "   the uninstaller is missing" >&2
    exit 1
fi

echo "== checking every file against its source"
bad=0
checked=0
while IFS= read -r -d '' src; do
    rel=${src#"$out/payload/"}
    dst=$install_dir/$rel
    if ! cmp -s "$src" "$dst"; then
        echo "   differs or missing: $rel" >&2
        bad=$((bad + 1))
    elif [ "$(stat -c %Y "$src")" != "$(stat -c %Y "$dst")" ]; then
        echo "   file time differs: $rel" >&2
        bad=$((bad + 1))
    fi
    checked=$((checked + 1))
done < <(find "$out/payload" -type f -print0)
if [ "$bad" -ne 0 ]; then
    echo "   $bad of $checked files are wrong" >&2
    exit 1
fi
echo "   all $checked files are byte-identical to their sources and carry their file times"

echo "== what the installation registered"
# Wine's registry tool, its output without carriage returns; quiet when the
# key is absent.
reg_query() { "$wine" run "$build/wine" 60 reg query "$@" 2>/dev/null | tr -d '\r' | sed '/^$/d'; }
app_key='HKLM\Software\Quillmar Example'
entry_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillmarExample'
reg_query "$app_key" | sed 's/^/   /'
reg_query "$entry_key" | sed 's/^/   /'
reg_query "$app_key" /v InstallDir | grep -q 'C:\\QuillmarExample' ||
    { echo "   the install folder is not in the registry" >&2; exit 1; }
reg_query "$entry_key" /v UninstallString | grep -q '"C:\\QuillmarExample\\uninstall.exe"' ||
    { echo "   the list of installed programs has no uninstall command" >&2; exit 1; }
echo "   example.ini:"
sed 's/^/      /' "$install_dir/example.ini" | tr -d '\r'
# Shortcuts: wherever the Start menu and the desktop are in this prefix.
shortcuts() { find "$prefix_c" -name '*.lnk' \( -path '*Quillmar Example*' -o -name 'Quillmar Example.lnk' \) 2>/dev/null | sort; }
[ "$(shortcuts | wc -l)" -eq 3 ] || { echo "   expected 3 shortcuts, found: $(shortcuts)" >&2; exit 1; }
shortcuts | while IFS= read -r lnk; do
    target=$(strings -n 6 "$lnk" | grep -m1 -iE 'readme\.txt|uninstall\.exe' || true)
    echo "   shortcut ${lnk#"$prefix_c/"} -> $target"
done

echo "== installing again without a folder: the registry gives it"
set +e
"$wine" run "$build/wine" 300 "$out/app-setup.exe" /S
code=$?
set -e
[ "$code" -eq 0 ] || { echo "   the second installation failed ($code)" >&2; exit 1; }
for pf in "Program Files" "Program Files (x86)"; do
    [ ! -e "$prefix_c/$pf/Quillmar Example" ] || { echo "   installed into $pf instead" >&2; exit 1; }
done
echo "   installed into $install_win again (the default folder was not used)"

echo "== the installed uninstaller, started from its place: uninstall.exe /S"
start=$(date +%s.%N)
set +e
"$wine" run "$build/wine" 60 "$install_dir/uninstall.exe" /S
code=$?
set -e
echo "   the uninstaller handed over and ended, exit code $code"
[ "$code" -eq 0 ] || exit 1
# Its copy works on in the background; the entry in the list of installed
# programs is the last thing it removes.
for _ in $(seq 600); do
    [ ! -e "$install_dir" ] && ! reg_query "$entry_key" >/dev/null && break
    sleep 0.2
done
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" 'BEGIN { printf "   the copy removed the installation in %.1f s\n", e - s }'
left=0
[ ! -e "$install_dir" ] || { echo "   $install_win is still there" >&2; left=1; }
reg_query "$app_key" >/dev/null && { echo "   $app_key is still there" >&2; left=1; }
reg_query "$entry_key" >/dev/null && { echo "   $entry_key is still there" >&2; left=1; }
[ -z "$(shortcuts)" ] || { echo "   shortcuts left: $(shortcuts)" >&2; left=1; }
[ -z "$(find "$prefix_c" -type d -name 'Quillmar Example' 2>/dev/null)" ] ||
    { echo "   a Start menu folder is left" >&2; left=1; }
[ "$left" -eq 0 ] || exit 1
echo "   nothing is left: no files, no registry keys, no shortcuts, no Start menu folder"
copies=$(find "$prefix_c/users" -name '?~TARKu_.exe' 2>/dev/null)
for copy in $copies; do echo "   left for the next restart: ${copy#"$prefix_c/"}"; done
reg_query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations |
    grep -o '[A-Z]~TARKu_.exe' | sort -u | sed 's/^/   scheduled for deletion at restart: /'
sleep 2

echo "== the same installer started as a user starts it: its wizard, page by page"
# The driver acts on the wizard as a user does: it reads the pages, chooses
# an install type, ticks a box, types the folder and presses the buttons.
driver=$build/win64/tests/e2e/driver/qmdrive.exe
wizard_win='C:\QuillmarExampleWizard'
wizard_dir=$prefix_c/QuillmarExampleWizard
rm -rf "$wizard_dir"
log=$out/wizard-driver.txt
: >"$log"
# on_window TITLE COMMANDS...: waits for the wizard's window of that title,
# then runs the commands on it.
on_window() {
    local title=$1 exe=$2
    shift 2
    echo "-- $title: $*" >>"$log"
    "$wine" run "$build/wine" 90 "$driver" wait --title "$title" --class "#32770" --exe "$exe" --timeout 30000 \
        : "$@" >>"$log" 2>&1 || { echo "   the wizard did not do what was asked on \"$title\" (see $log)" >&2; exit 1; }
}
shot() { echo "Z:${out//\//\\}\\$1.bmp"; }
png() { convert "$out/$1.bmp" "$out/$1.png" && rm -f "$out/$1.bmp"; echo "   screenshot: $out/$1.png"; }

"$wine" run "$build/wine" 300 "$out/app-setup.exe" &
wizard=$!
caption="Quillmar Example Setup"
on_window "$caption: License Agreement" app-setup.exe visible --id 1000 : screenshot "$(shot wizard-1-license)" \
    : press --id 1
png wizard-1-license
on_window "$caption: Components" app-setup.exe choose --id 1017 Minimal : treeclick --id 1032 Templates \
    : treehover --id 1032 Templates : waittext --id 1043 "Ready-made pages to start from." \
    : screenshot "$(shot wizard-2-components)" : press --id 1
png wizard-2-components
on_window "$caption: Installation Folder" app-setup.exe type --id 1019 "$wizard_win" \
    : screenshot "$(shot wizard-3-directory)" : press --id 1
png wizard-3-directory
on_window "$caption: Completed" app-setup.exe enabled --id 1 --timeout 120000 \
    : screenshot "$(shot wizard-4-finished)" : press --id 1
png wizard-4-finished
set +e
wait "$wizard"
code=$?
set -e
echo "   installed through the wizard, exit code $code"
[ "$code" -eq 0 ] || { echo "   the wizard's installation failed" >&2; exit 1; }

echo "== what the wizard installed: Program and Templates, not the documentation"
missing=0
for rel in readme.txt bin lib templates uninstall.exe; do
    [ -e "$wizard_dir/$rel" ] || { echo "   missing: $rel" >&2; missing=1; }
done
[ ! -e "$wizard_dir/share" ] || { echo "   share was not chosen, yet it is there" >&2; missing=1; }
[ "$missing" -eq 0 ] || exit 1
cmp -s "$out/payload/templates/text000.txt" "$wizard_dir/templates/text000.txt" ||
    { echo "   templates/text000.txt differs" >&2; exit 1; }
echo "   $(find "$wizard_dir" -type f | wc -l) files in $wizard_win, as chosen"

echo "== its uninstaller, started from its place: the hand-over, then the confirmation page"
# The uninstaller copies itself into the temporary folder and starts the copy,
# which shows the pages; the stale copy of the silent run is replaced.
uninstall_caption="Quillmar Example Uninstall"
"$wine" run "$build/wine" 60 "$wizard_dir/uninstall.exe"
on_window "$uninstall_caption: Confirmation" A~TARKu_.exe visible --id 1000 \
    : screenshot "$(shot wizard-5-uninstall)" : press --id 1
png wizard-5-uninstall
on_window "$uninstall_caption: Completed" A~TARKu_.exe enabled --id 1 --timeout 120000 : press --id 1
for _ in $(seq 300); do
    reg_query "$entry_key" >/dev/null || break
    sleep 0.2
done
[ ! -e "$wizard_dir" ] || { echo "   $wizard_win is still there after the uninstallation" >&2; exit 1; }
reg_query "$entry_key" >/dev/null && { echo "   the list of installed programs still has the example" >&2; exit 1; }
[ -z "$(shortcuts)" ] || { echo "   shortcuts left: $(shortcuts)" >&2; exit 1; }
echo "   uninstalled: $wizard_win, its registry entries and its shortcuts are gone"
