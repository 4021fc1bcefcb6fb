#!/usr/bin/env bash
# linked_libs.sh BUILD: an install whose libraries a program reaches
# through symbolic links in another directory (linked into /usr/local/lib,
# say) still searches its own plugin and configuration directories, with
# no setting.
set -euo pipefail
build="$1"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
unset QXA_CONFIG_DIR QXA_PLUGIN_PATH MNF_BYPASS_PLUGIN_INSTALL_CHECK
libdir=$(realpath "$(find "$work/prefix" -name libqxacs.so.1 -printf '%h\n' | head -1)")
prefix=$(realpath "$work/prefix")
mkdir -p "$work/links"
ln -s "$libdir"/libqxacs.so.1 "$libdir"/libqxadb.so.4 "$work/links/"
run() { LD_LIBRARY_PATH="$work/links" "$prefix/bin/qxadb" "$@"; }
out=$(run --version)
for line in "config dir: $prefix/etc/qxa" "plugin dir: $libdir/qxa/plugins"; do
  grep -qxF "$line" <<<"$out" || { echo "no line '$line' in:"; echo "$out"; exit 1; }
done
answer=$(run send echo a=1)
[[ "$answer" == "a=1" ]] || { echo "send echo a=1 answered '$answer'"; exit 1; }
echo "libraries reached through links elsewhere: the install's own directories"
