#!/usr/bin/env bash
# secure_bypass.sh HOST WORKDIR PLUGIN: the bypass of the installation
# check and the plugin path setting work in an ordinary host and are
# ignored in a set-user-ID one. Needs root, to give a copy of the host to
# another user; skipped (77) otherwise.
set -euo pipefail
host="$1"; work="$2"; plugin="$3"
if [[ "$(id -u)" != 0 ]]; then echo "not root: no set-user-ID copy can be made"; exit 77; fi
dir="$work/secure_bypass"; rm -rf "$dir"; mkdir -p "$dir"; trap 'rm -rf "$dir"' EXIT
cp "$host" "$dir/host"; chown nobody "$dir/host"; chmod 4755 "$dir/host"
# A name of its own, which no directory the loader searches holds.
file=libsecureprobe.so
mkdir -m 755 "$dir/plugins"; cp "$plugin" "$dir/plugins/$file"; chmod 644 "$dir/plugins/$file"
export MNF_BYPASS_PLUGIN_INSTALL_CHECK=
# Found through the setting alone: the install's directories hold no such file.
export QXA_PLUGIN_PATH="$dir/plugins"
plain=$("$host" nosuchplugin "$file")
# The copy runs as nobody, who may not reach the build tree (a root of
# mode 0700, as in some chroots): then the dynamic loader refuses and no
# secure-execution mode can be seen here.
status=0; setuid=$("$dir/host" nosuchplugin "$file" 2>"$dir/stderr") || status=$?
if ((status == 127)) && grep -q 'error while loading shared libraries' "$dir/stderr"; then
  echo "the set-user-ID copy cannot load its libraries as nobody: $(cat "$dir/stderr")"; exit 77
fi
((status == 0)) || { cat "$dir/stderr"; echo "set-user-ID host: exit status $status"; exit 1; }
echo "ordinary host: $plain"; echo "set-user-ID host: $setuid"
if [[ "$setuid" != secure=1* ]]; then echo "no secure-execution mode here"; exit 77; fi
[[ "$plain" == "secure=0 installed=1 loads=1" && "$setuid" == "secure=1 installed=0 loads=0" ]]
