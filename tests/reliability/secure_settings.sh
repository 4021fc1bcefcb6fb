#!/usr/bin/env bash
# secure_settings.sh HOST WORKDIR PLUGIN: the configuration directory, the
# isolation list and the trace file take effect in an ordinary host and are
# ignored in a set-user-ID one: no provider file of the caller's, no helper
# process, no trace written where the caller says. Needs root; skipped (77)
# otherwise.
set -euo pipefail
host="$1"; work="$2"; plugin="$3"
if [[ "$(id -u)" != 0 ]]; then echo "not root: no set-user-ID copy can be made"; exit 77; fi
dir="$work/secure_settings"; rm -rf "$dir"; mkdir -p "$dir"; trap 'rm -rf "$dir"' EXIT
cp "$host" "$dir/host"; chown nobody "$dir/host"; chmod 4755 "$dir/host"
name=secureprobe file=libsecureprobe.so
mkdir -m 755 "$dir/plugins" "$dir/cfg"; cp "$plugin" "$dir/plugins/$file"; chmod 644 "$dir/plugins/$file"
printf '[%s]\napp=%s\n' "$name" "$name" >"$dir/cfg/qxprv32.ini"; chmod 644 "$dir/cfg/qxprv32.ini"
# Sticky and open to all, so that nobody could write the trace there too.
mkdir -m 1777 "$dir/trace"
export QXA_CONFIG_DIR="$dir/cfg" QXA_PLUGIN_PATH="$dir/plugins" QXA_ISOLATE="$name" QXA_DEBUG=1 \
  QXA_DEBUG_FILE="$dir/trace/trace.log"
unset MNF_BYPASS_PLUGIN_INSTALL_CHECK
failed=0
plain=$("$host" "$name" "$file" 2>"$dir/stderr")
echo "ordinary host: $plain"
[[ "$plain" == "secure=0 installed=1 loads=1" ]] || { echo "ordinary host: settings not taken"; failed=1; }
grep -q "in a helper process" "$dir/trace/trace.log" ||
  { echo "ordinary host: no trace of an isolated load:"; cat "$dir/trace/trace.log"; failed=1; }
rm -f "$dir/trace/trace.log"
status=0; setuid=$("$dir/host" "$name" "$file" 2>"$dir/stderr") || status=$?
if ((status == 127)) && grep -q 'error while loading shared libraries' "$dir/stderr"; then
  echo "the set-user-ID copy cannot load its libraries as nobody: $(cat "$dir/stderr")"; exit 77
fi
((status == 0)) || { cat "$dir/stderr"; echo "set-user-ID host: exit status $status"; exit 1; }
echo "set-user-ID host: $setuid"
if [[ "$setuid" != secure=1* ]]; then echo "no secure-execution mode here"; exit 77; fi
[[ "$setuid" == "secure=1 installed=0 loads=0" ]] || { echo "set-user-ID host: settings taken"; failed=1; }
if [[ -e "$dir/trace/trace.log" ]]; then echo "set-user-ID host wrote the trace file"; failed=1; fi
if grep -q '^qxa\[' "$dir/stderr"; then echo "set-user-ID host traced:"; cat "$dir/stderr"; failed=1; fi
if grep -q 'isolated' "$dir/stderr"; then echo "set-user-ID host isolated:"; cat "$dir/stderr"; failed=1; fi
exit "$failed"
