#!/usr/bin/env bash
# secure_bypass.sh HOST WORKDIR: the bypass of the installation check works
# in an ordinary host and is ignored in a set-user-ID one. Needs root, to
# give a copy of the host to another user; skipped (77) otherwise.
set -euo pipefail
host="$1"; work="$2"
if [[ "$(id -u)" != 0 ]]; then echo "not root: no set-user-ID copy can be made"; exit 77; fi
dir="$work/secure_bypass"; rm -rf "$dir"; mkdir -p "$dir"; trap 'rm -rf "$dir"' EXIT
cp "$host" "$dir/host"; chown nobody "$dir/host"; chmod 4755 "$dir/host"
export MNF_BYPASS_PLUGIN_INSTALL_CHECK=
plain=$("$host"); setuid=$("$dir/host")
echo "ordinary host: $plain"; echo "set-user-ID host: $setuid"
if [[ "$setuid" != secure=1* ]]; then echo "no secure-execution mode here"; exit 77; fi
[[ "$plain" == "secure=0 installed=1" && "$setuid" == "secure=1 installed=0" ]]
