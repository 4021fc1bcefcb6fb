#!/usr/bin/env bash
# isolated.sh BUILD SOURCE: isolated plugins on an install with no setting.
# Installs the build into a temporary prefix, puts the faulty fixture into
# its plugin directory, and marks it and the echo sample isolated with a
# drop-in file of the provider file, as an administrator does. Then the
# front end and the example host get answers from both, and the faulty
# plugin's crash ends the call, not the process.
set -euo pipefail
build="$1"; source="$2"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
unset QXA_CONFIG_DIR QXA_PLUGIN_PATH QXA_ISOLATE MNF_BYPASS_PLUGIN_INSTALL_CHECK QXA_DEBUG
qxadb="$prefix/bin/qxadb"
libdir=$(find "$prefix" -name libqxacs.so.1 -printf '%h\n' | head -1)
test -x "$libdir/qxa/qxadb-plugin-helper" || { echo "no helper in $libdir/qxa"; exit 1; }
cp "$build/fixtures/libfaulty.so" "$libdir/qxa/plugins/"
config=$("$qxadb" --version | sed -nE 's/^config dir: *([^ ]+).*/\1/p')

in_process=$("$qxadb" send echo a=1 b=2)
mkdir -p "$config/qxprv32.d"
printf '[faulty]\napp=faulty\nisolated=1\n[echo]\nisolated=1\n' >"$config/qxprv32.d/50-isolated.ini"

# The host's children while a call runs: the helper, and only then.
expect_answer() {
  local out
  out=$("$@") || { echo "$*: exit $?"; exit 1; }
  echo "$out"
}
[[ $(expect_answer "$qxadb" send echo a=1 b=2) == "$in_process" ]] ||
  { echo "echo isolated answers otherwise than in process"; exit 1; }
[[ $(expect_answer "$qxadb" send faulty a=bc) == 2 ]] || { echo "faulty: no sound answer"; exit 1; }

# The crash: exit status 1, not 139.
status=0; "$qxadb" send faulty noequals >/dev/null 2>"$work/err" || status=$?
[[ $status == 1 ]] || { echo "qxadb send faulty noequals: exit $status"; cat "$work/err"; exit 1; }
grep -q 'plugin faulty: its helper process died of SIGSEGV in faulty_sendCmd$' "$work/err" ||
  { echo "qxadb send faulty noequals: no reason:"; cat "$work/err"; exit 1; }
echo "installed: qxadb send faulty noequals: exit 1: $(cat "$work/err")"

# The example host, built against the install.
cmake -S "$source/examples/host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_INSTALL_PREFIX="$prefix" >"$work/host.log" || { cat "$work/host.log"; exit 1; }
cmake --build "$work/host" >"$work/host.log" || { cat "$work/host.log"; exit 1; }
host="$work/host/qxahost"
[[ $(expect_answer "$host" faulty a=bc) == 2 ]] || { echo "qxahost faulty: no answer"; exit 1; }
status=0; "$host" faulty noequals >/dev/null 2>"$work/err" || status=$?
[[ $status == 1 ]] || { echo "qxahost faulty noequals: exit $status"; cat "$work/err"; exit 1; }
grep -qx 'qxahost: faulty: gave no answer: plugin faulty: its helper process died of SIGSEGV in faulty_sendCmd' \
  "$work/err" || { echo "qxahost faulty noequals: no reason:"; cat "$work/err"; exit 1; }
echo "installed: qxahost faulty noequals: exit 1: $(cat "$work/err")"

# A drop-in directory that all may write (sticky) holds no mark anyone can
# trust: no plugin loads, in process or isolated, and each says why,
# naming the directory.
chmod 1777 "$config/qxprv32.d"
refused="refused: $config/qxprv32.d is writable by others (mode 1777)"
for cmd in "$qxadb send faulty a=bc" "$qxadb send echo a=1" "$host faulty a=bc" "$qxadb doctor echo"; do
  status=0; $cmd >"$work/out" 2>&1 || status=$?
  [[ $status == 1 ]] || { echo "$cmd, drop-ins mode 1777: exit $status"; cat "$work/out"; exit 1; }
  grep -qF "$refused" "$work/out" || { echo "$cmd, drop-ins mode 1777: no reason:"; cat "$work/out"; exit 1; }
done
echo "installed: drop-ins mode 1777: $(grep -m1 FAIL "$work/out")"
chmod 0755 "$config/qxprv32.d"
