#!/usr/bin/env bash
# Every route from this tree to a user, as the README gives it: the release
# build installed into a staging prefix, used from C and C++ through
# find_package and pkg-config with gcc, gcc -fno-lto and clang, and undone;
# a configure without GoogleTest; cpack without the tools it needs; both .debs
# judged by lintian; and, as root, the packages installed, used, played and
# purged without a trace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

step() { printf '\n---- %s\n' "$*"; }
fail() {
  printf 'check_install: %s\n' "$*" >&2
  exit 1
}
# Runs a command that must fail, and checks that what it says holds a text.
must_fail_saying() {
  local text=$1 out
  shift
  if out=$("$@" 2>&1); then
    fail "succeeded but should have failed: $*"
  fi
  grep -qF -- "$text" <<<"$out" || fail "'$*' failed without saying '$text':"$'\n'"$out"
  printf 'failed as it should, saying: %s\n' "$text"
}
# Builds and runs the consumers against the stack found under a prefix.
# name; C compiler; C++ compiler; compile flags; the prefix ("" for the system)
check_consumers() {
  local name=$1 cc=$2 cxx=$3 flags=$4 prefix=$5 pkg_config_path=""
  local out="$stage/consumer-$name" where="the system"
  if [ -n "$prefix" ]; then
    pkg_config_path=$(dirname "$(find "$prefix" -name stack.pc)")
    where=$prefix
  fi
  step "C and C++ consumers: $cc $flags, the stack from $where"
  PKG_CONFIG_PATH="$pkg_config_path" cmake -S tests/install_consumer -B "$out" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$out" >/dev/null
  for program in consumer_c_cmake consumer_cpp_cmake consumer_c_pkgconfig consumer_cpp_pkgconfig; do
    "$out/$program"
  done
  # The README's command line, word for word but the compiler.
  # shellcheck disable=SC2046,SC2086
  (export PKG_CONFIG_PATH="$pkg_config_path" &&
    $cc $flags tests/install_consumer/consumer.c -o "$out/readme_c" $(pkg-config --cflags --libs stack) &&
    "$out/readme_c")
}

step "the README's release build"
cmake --workflow --preset release

step "install into a staging prefix"
prefix="$stage/prefix"
cmake --install "$build" --prefix "$prefix"
# gcc -fno-lto and clang cannot read GCC's LTO objects: they link only real code.
check_consumers gcc gcc g++ "" "$prefix"
check_consumers gcc-no-lto gcc g++ -fno-lto "$prefix"
check_consumers clang clang clang++ "" "$prefix"

step "undo the staging install"
cmake --build "$build" --target uninstall
# The install made the prefix itself, so nothing of it may stay.
[ ! -e "$prefix" ] || fail "the uninstall target left behind:"$'\n'"$(find "$prefix")"

step "configure without GoogleTest"
must_fail_saying "BUILD_TESTING is ON but GoogleTest" \
  cmake --preset dev -B "$stage/dev-without-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
plain=$(cmake -S . -B "$stage/plain-without-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) ||
  fail "a plain configure without GoogleTest failed:"$'\n'"$plain"
grep -F "Tests: off, because GoogleTest" <<<"$plain" || fail "a plain configure did not say the tests are off"

step "cpack without the tools it needs"
: >"$stage/not-a-program"
# Others than root get a mount namespace inside a user namespace of their own,
# which root does not need, and may not make in a chroot.
unshare=(unshare --mount)
[ "$(id -u)" -eq 0 ] || unshare=(unshare --map-root-user --mount)
for tool_and_package in dpkg-shlibdeps:dpkg-dev file:file; do
  tool=${tool_and_package%%:*}
  package=${tool_and_package#*:}
  # The tool is hidden behind a file that cannot be run, for this one command.
  # shellcheck disable=SC2016
  must_fail_saying "apt-get install $package" "${unshare[@]}" sh -c \
    'mount --bind "$1" "$(command -v "$2")" && cd "$3" && cpack' sh "$stage/not-a-program" "$tool" "$build"
done
must_fail_saying "was not first configured with" sh -c "cd '$stage/plain-without-gtest' && cpack"

step "both packages, judged by lintian"
rm -f "$build"/*.deb
(cd "$build" && cpack)
debs=("$build"/duplicate-game_*.deb "$build"/libstack-dev_*.deb)
for deb in "${debs[@]}"; do
  dpkg-deb --info "$deb"
  dpkg-deb --contents "$deb"
done
# Informational tags fail too: each is fixed, or named in the README with its
# reason and suppressed here.
lintian --fail-on error,warning,info --display-info --pedantic "${debs[@]}"
echo "lintian: no error, warning or informational tag"

if [ "$(id -u)" -ne 0 ]; then
  echo "check_install: not root, so the packages were not installed" >&2
  exit 0
fi

step "install the packages, use the stack, play one game"
dpkg -i "${debs[@]}"
installed=$(dpkg-query -L duplicate-game libstack-dev | sort -u)
check_consumers system gcc g++ "" ""
(cd "$stage" && printf '3\n100000\n' | /usr/games/duplicate_game Anna)
man -aw duplicate_game | grep -qx /usr/share/man/man6/duplicate_game.6.gz || fail "man does not find duplicate_game(6)"

step "purge the packages"
dpkg --purge duplicate-game libstack-dev
for package in duplicate-game libstack-dev; do
  if dpkg-query -W "$package" >/dev/null 2>&1 &&
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package")" != "un " ]; then
    fail "$package is still known to dpkg"
  fi
done
# A folder may stay only while another package still owns it, or holds
# files that were never the packages'.
while read -r path; do
  if [ -d "$path" ]; then
    if [ -z "$(ls -A "$path")" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
      fail "purging left the empty folder $path"
    fi
  elif [ -e "$path" ] || [ -L "$path" ]; then
    fail "purging left $path"
  fi
done <<<"$installed"
echo "purged: nothing of the packages is left"
