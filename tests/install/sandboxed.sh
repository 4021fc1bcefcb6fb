#!/usr/bin/env bash
# sandboxed.sh BUILD SOURCE: sandboxed plugins on an install with no
# setting. Installs the build into a temporary prefix, puts the hostile
# fixture into its plugin directory, and sandboxes it and the echo sample
# with a drop-in file of the provider file, as docs/isolation.md says.
# Then the front end lists, diagnoses and calls both, the example host
# calls echo, and the hostile plugin reads what was granted and not
# /etc/shadow.
set -euo pipefail
build="$1"; source="$2"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset QXA_CONFIG_DIR QXA_PLUGIN_PATH QXA_ISOLATE QXA_SANDBOX MNF_BYPASS_PLUGIN_INSTALL_CHECK QXA_DEBUG
qxadb="$prefix/bin/qxadb"
libdir=$(find "$prefix" -name libqxacs.so.1 -printf '%h\n' | head -1)
cp "$build/fixtures/libhostile.so" "$libdir/qxa/plugins/"
config=$("$qxadb" --version | sed -nE 's/^config dir: *([^ ]+).*/\1/p')
fail() { echo "$*"; exit 1; }

in_process=$("$qxadb" send echo a=1 b=2)
echo granted >"$work/granted.txt"
chmod 644 "$work/granted.txt"
mkdir -p "$config/qxprv32.d"
dropin="$config/qxprv32.d/50-sandbox.ini"
printf '[echo]\nisolated_sandbox=1\n[hostile]\napp=hostile\nisolated_sandbox=yes\nisolated_readable=%s\n' \
  "$work/granted.txt" >"$dropin"

[[ $("$qxadb" send echo a=1 b=2) == "$in_process" ]] || fail "echo sandboxed answers otherwise"
list=$("$qxadb" list)
grep -qxP 'echo\tinstalled\tloadable \(sandboxed\)' <<<"$list" ||
  { echo "$list"; fail "qxadb list: echo not loadable (sandboxed)"; }
doctor=$("$qxadb" doctor hostile) || { echo "$doctor"; fail "qxadb doctor hostile failed"; }
for line in "  ok    libhostile.so: sandboxed, as $dropin asks" \
  "  ok    loads, sandboxed: it runs in a helper process, in a sandbox (marked by isolated_sandbox=yes in $dropin)"; do
  grep -qxF "$line" <<<"$doctor" || { echo "$doctor"; fail "qxadb doctor: no line '$line'"; }
done
grep -qF "and $work/granted.txt (isolated_readable in $dropin)" <<<"$doctor" ||
  { echo "$doctor"; fail "qxadb doctor: the grant and its file not shown"; }
[[ $("$qxadb" send hostile read=/etc/shadow) == read=EACCES ]] || fail "hostile read /etc/shadow"
[[ $("$qxadb" send hostile read="$work/granted.txt") == read=ok ]] || fail "hostile: no granted read"
[[ $("$qxadb" send hostile list="$config") == list=E* ]] || fail "hostile reads the configuration"
echo "installed: qxadb send hostile read=/etc/shadow: $("$qxadb" send hostile read=/etc/shadow)"

# The example host, built against the install.
cmake -S "$source/examples/host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/host.log" || { cat "$work/host.log"; exit 1; }
cmake --build "$work/host" >"$work/host.log" || { cat "$work/host.log"; exit 1; }
[[ $("$work/host/qxahost" echo a=1 b=2) == "$in_process" ]] || fail "qxahost echo sandboxed"
[[ $("$work/host/qxahost" hostile read=/etc/shadow) == read=EACCES ]] || fail "qxahost hostile"
echo "installed: qxahost hostile read=/etc/shadow: read=EACCES"
