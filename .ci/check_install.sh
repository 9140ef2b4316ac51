#!/usr/bin/env bash
# Installs a release build into a staging prefix, builds and runs C and C++
# programs against the installed stack by both discovery routes, then packs
# the .deb, lists it and, as root, installs it and plays one game with it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cmake --install "$build" --prefix "$stage/prefix"

pc_dir=$(dirname "$(find "$stage/prefix" -name stack.pc)")
PKG_CONFIG_PATH="$pc_dir" cmake -S tests/install_consumer -B "$stage/consumer" \
  -DCMAKE_PREFIX_PATH="$stage/prefix" >/dev/null
cmake --build "$stage/consumer"
for program in consumer_c_cmake consumer_cpp_cmake consumer_c_pkgconfig consumer_cpp_pkgconfig; do
  "$stage/consumer/$program"
done

(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/duplicate-game_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

if [ "$(id -u)" -eq 0 ]; then
  dpkg -i "$deb"
  (cd "$stage" && printf '3\n100000\n' | /usr/bin/duplicate_game Anna)
  man -w duplicate_game >/dev/null 2>&1 || test -f /usr/share/man/man6/duplicate_game.6.gz
  dpkg -r duplicate-game
fi
