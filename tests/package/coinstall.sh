#!/usr/bin/env bash
# Both widths side by side on one fresh amd64 system as root: the amd64
# packages built natively, the i386 ones cross-built (their tests run in
# the native i386 run), the libraries and development packages of both
# installed together, then a 64-bit and a 32-bit host, each with a plugin
# of its own width installed with the default prefix, answering with no
# setting.
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "FAIL: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
dpkg --add-architecture i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends build-essential crossbuild-essential-i386 dpkg-dev \
  debhelper git pkg-config >/dev/null
apt-get build-dep -y -qq ./ >/dev/null
apt-get build-dep -y -qq -a i386 -Pcross,nocheck ./ >/dev/null
# The manual page is made by running the tool just built: an i386 program,
# which this kernel runs with the i386 C and C++ runtime.
apt-get install -y -qq --no-install-recommends libc6:i386 libstdc++6:i386 >/dev/null

out=$(mktemp -d)
for arch in amd64 i386; do
  tree=$(mktemp -d)/qxadb
  mkdir "$tree" && git -c tar.umask=0022 archive HEAD | tar -x -C "$tree"
  (cd "$tree" && DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b -a"$arch" -Pnocheck -j"$(nproc)" \
    >"$out/build-$arch.log" 2>&1) || { tail -40 "$out/build-$arch.log"; fail "the $arch build failed"; }
  mv "$tree"/../*.deb "$out"/
done
ls "$out"
apt-get install -y -qq "$out"/libqxacs1_*_{amd64,i386}.deb "$out"/libqxadb4_*_{amd64,i386}.deb \
  "$out"/libqxadb-dev_*_{amd64,i386}.deb "$out"/qxadb-tools_*_amd64.deb >/dev/null
dpkg -l 'libqxadb4:*' 'libqxacs1:*' 'libqxadb-dev:*' | grep '^ii'
printf '[hello]\napp=hello\n' >/etc/qxa/qxprv32.d/hello.ini

# width CC TRIPLET CLASS: the README's plugin into the local plugin
# directory of that width, and the example host, built with CC.
width() {
  local cc="$1" triplet="$2" class="$3" dir host
  dir=/usr/local/lib/$triplet/qxa/plugins
  mkdir -p "$dir"
  "$cc" -shared -fPIC -fvisibility=hidden -Wl,-z,defs -DQXA_PLUGIN_NAME=hello -o "$dir/libhello.so" \
    examples/plugin/hello.c
  host=$(mktemp -d)/qxahost
  "$cc" -o "$host" examples/host/host.c -L"/usr/lib/$triplet" -lqxadb -lqxacs
  [[ "$(od -An -tu1 -j4 -N1 "$host" | tr -d ' ')" == "$class" ]] || fail "$host is not ELF class $class"
  answer=$(env -i PATH=/usr/bin:/bin "$host" hello name=you) || fail "$triplet host: $answer"
  [[ "$answer" == "hello name=you" ]] || fail "the $triplet host answered '$answer'"
  echo "$triplet: host and plugin of ELF class $class answer '$answer'"
}
width gcc x86_64-linux-gnu 2
width i686-linux-gnu-gcc i386-linux-gnu 1
