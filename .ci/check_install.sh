#!/usr/bin/env bash
# Every route from this tree to a user, as the README gives it: the release
# build installed into a staging prefix, used from C and C++ through
# find_package and pkg-config with gcc, gcc -fno-lto and clang, and undone; a
# configure without GoogleTest; the Debian packages built by dpkg-buildpackage
# from two clones in two folders at two times and compared byte for byte,
# their fields, hardening and files read, and judged by lintian; and, as root,
# the packages installed, used, played and purged without a trace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
stage=$(mktemp -d)
# The package names and library folder of the machine's own architecture.
arch=$(dpkg --print-architecture)
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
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
# Fails unless a text holds a line, or a run of lines, exactly.
must_hold() {
  local what=$1 text=$2 expected=$3
  grep -qF -- "$expected" <<<"$text" || fail "$what lacks '$expected':"$'\n'"$text"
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
# Fails if an archive holds GCC's LTO code, which only that GCC release reads.
# (readelf's output is read whole: grep -q stopping early would end it by
# SIGPIPE, which pipefail counts as a failure.)
no_lto_code() {
  local sections
  sections=$(readelf -SW "$1")
  if grep -qE '\.gnu\.(debug)?lto_' <<<"$sections"; then
    fail "$1 holds LTO sections"
  fi
  echo "no LTO code in $1"
}
# The stack's pkg-config file as pkg-config reads it: its prefix must be the
# one installed to, and with /usr no system folder comes out as -L.
check_stack_pc() {
  local prefix=$1 pc_path=$2
  [ "$(PKG_CONFIG_PATH="$pc_path" pkg-config --variable=prefix stack)" = "$prefix" ] ||
    fail "stack.pc: its prefix is not $prefix:"$'\n'"$(cat "$(find "${prefix}" -name stack.pc)")"
  if [ "$prefix" = /usr ]; then
    local flags
    read -r -a flags <<<"$(pkg-config --cflags --libs stack)"
    [ "${flags[*]}" = "-I/usr/include/stack -lstack" ] || fail "pkg-config --cflags --libs stack: '${flags[*]}'"
  fi
  echo "stack.pc: prefix=$prefix"
}

step "the README's release build"
cmake --workflow --preset release

step "install into a staging prefix"
prefix="$stage/prefix"
cmake --install "$build" --prefix "$prefix"
# The files the README's Install section names.
for file in games/duplicate_game share/man/man6/duplicate_game.6.gz share/man/man3/stack.3.gz \
  include/stack/stack.h "$libdir/libstack.a" "$libdir/cmake/stack/stackConfig.cmake" \
  "$libdir/pkgconfig/stack.pc" share/doc/duplicate-game/copyright \
  share/doc/duplicate-game/changelog.gz share/doc/libstack-dev/copyright share/doc/libstack-dev/changelog.gz; do
  [ -f "$prefix/$file" ] || fail "the install has no $file"
done
check_stack_pc "$prefix" "$prefix/$libdir/pkgconfig"
# gcc -fno-lto and clang cannot read GCC's LTO objects: they link only real code.
check_consumers gcc gcc g++ "" "$prefix"
check_consumers gcc-no-lto gcc g++ -fno-lto "$prefix"
check_consumers clang clang clang++ "" "$prefix"

step "undo the staging install"
cmake --build "$build" --target uninstall
# The install made the prefix itself, so nothing of it may stay.
[ ! -e "$prefix" ] || fail "the uninstall target left behind:"$'\n'"$(find "$prefix")"

step "an install of one component, undone"
cmake --install "$build" --component dev --prefix "$stage/dev-only" >/dev/null
[ -f "$stage/dev-only/include/stack/stack.h" ] || fail "the dev component installed no stack.h"
cmake --build "$build" --target uninstall >/dev/null
[ ! -e "$stage/dev-only" ] || fail "the uninstall target left behind:"$'\n'"$(find "$stage/dev-only")"

step "a stripped install leaves out the LTO code"
cmake --install "$build" --prefix "$stage/stripped" --strip >/dev/null
no_lto_code "$stage/stripped/$libdir/libstack.a"
cmake --build "$build" --target uninstall >/dev/null

step "configure without GoogleTest"
must_fail_saying "BUILD_TESTING is ON but GoogleTest" \
  cmake --preset dev -B "$stage/dev-without-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
plain=$(cmake -S . -B "$stage/plain-without-gtest" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON) ||
  fail "a plain configure without GoogleTest failed:"$'\n'"$plain"
grep -F "Tests: off, because GoogleTest" <<<"$plain" || fail "a plain configure did not say the tests are off"

# Clones hold what is committed: that is what a packager gets.
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "check_install: the packages are built from clones, without the uncommitted changes" >&2
fi
# Folders of different lengths and names, and checkouts at different times:
# neither may show in the packages.
builds=("$stage/first" "$stage/second/a/longer/path")
for at in "${builds[@]}"; do
  step "the packages from a clone in $at"
  mkdir -p "$at"
  git clone --quiet --no-hardlinks . "$at/duplicate-game"
  (cd "$at/duplicate-game" && dpkg-checkbuilddeps && dpkg-buildpackage -b -us -uc >"$at/build.log" 2>&1) ||
    fail "dpkg-buildpackage failed:"$'\n'"$(tail -n 40 "$at/build.log")"
  # Seconds are all a package's times hold.
  sleep 2
done
first=${builds[0]}
second=${builds[1]}
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
debs=(duplicate-game_"${version}_$arch".deb libstack-dev_"${version}_$arch".deb
      duplicate-game-dbgsym_"${version}_$arch".deb)
[ "$(cd "$first" && printf '%s\n' *.deb | LC_ALL=C sort)" = "$(printf '%s\n' "${debs[@]}" | LC_ALL=C sort)" ] ||
  fail "dpkg-buildpackage made other packages than ${debs[*]}:"$'\n'"$(ls "$first")"

step "reproducible: both builds give the same bytes"
for deb in "${debs[@]}"; do
  cmp "$first/$deb" "$second/$deb" || fail "$deb differs between the two builds"
  echo "the same: $deb"
done

step "the packages' fields and files"
changelog_time=$(date -u -d "@$(dpkg-parsechangelog -l debian/changelog -S Timestamp)" '+%F %T')
for deb in "${debs[@]}"; do
  times=$(dpkg-deb --fsys-tarfile "$first/$deb" | tar -t -v --utc --full-time | awk '{ print $4, $5 }' | sort -u)
  [ "$times" = "$changelog_time" ] || fail "$deb: its files' times are not all $changelog_time:"$'\n'"$times"
done
echo "every file's time: $changelog_time, the newest changelog entry's"
for deb in "${debs[@]}"; do
  dpkg-deb --info "$first/$deb"
  dpkg-deb --contents "$first/$deb"
done
field() { dpkg-deb --field "$first/$1" "$2"; }
[ "$(field "${debs[0]}" Section)" = games ] || fail "duplicate-game is not in section games"
[ "$(field "${debs[1]}" Section)" = libdevel ] || fail "libstack-dev is not in section libdevel"
[ "$(field "${debs[1]}" Multi-Arch)" = same ] || fail "libstack-dev is not Multi-Arch: same"
grep -q "libc6 (>=" <<<"$(field "${debs[0]}" Depends)" || fail "duplicate-game has no Depends from dpkg-shlibdeps"
echo "Sections games and libdevel, Multi-Arch: same, Depends: $(field "${debs[0]}" Depends)"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$first/$deb" "$stage/unpacked"
done
game="$stage/unpacked/usr/games/duplicate_game"
elf=$(readelf -hlSdnW --dyn-syms "$game")
grep -qE '^ *Type: +DYN \(Position-Independent Executable file\)' <<<"$elf" || fail "the game is no PIE"
grep -q ' GNU_RELRO ' <<<"$elf" || fail "the game has no RELRO"
grep -qE '\(FLAGS\) +BIND_NOW' <<<"$elf" || fail "the game is not linked with BIND_NOW"
grep -q ' __printf_chk' <<<"$elf" || fail "the game is not built with FORTIFY_SOURCE"
grep -q ' __stack_chk_fail' <<<"$elf" || fail "the game has no stack protector"
if grep -qE ' \.(symtab|debug_info) ' <<<"$elf"; then
  fail "the game is not stripped"
fi
build_id=$(sed -n 's/.*Build ID: *//p' <<<"$elf")
[ -f "$stage/unpacked/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug" ] ||
  fail "the -dbgsym package has no debug file for build ID $build_id"
echo "the game: PIE, RELRO, BIND_NOW, FORTIFY_SOURCE, stack protector, stripped; debug file for $build_id"
no_lto_code "$stage/unpacked/usr/$libdir/libstack.a"
grep -qx 'prefix=/usr' "$stage/unpacked/usr/$libdir/pkgconfig/stack.pc" ||
  fail "the package's stack.pc does not say prefix=/usr"

step "lintian: the packages and the source package"
# The source package from the cleaned tree, as a distribution would take it.
(cd "$first/duplicate-game" && dpkg-buildpackage -S -us -uc >"$first/source.log" 2>&1) ||
  fail "dpkg-buildpackage -S failed:"$'\n'"$(tail -n 40 "$first/source.log")"
.ci/lintian_clean.sh "$first/duplicate-game_${version}_$arch.changes" "$first/duplicate-game_${version}.dsc" ||
  fail "lintian found the tags above"

step "configuring stops on a changelog or copyright that does not fit"
# The first clone is done with; its tree is spoilt here.
spoilt="$first/duplicate-game"
sed -i '1s/([^)]*)/(0.0.1)/' "$spoilt/debian/changelog"
must_fail_saying "debian/changelog: its first entry is not for version" cmake -S "$spoilt" -B "$stage/spoilt"
git -C "$spoilt" checkout --quiet debian/changelog
sed -i 's/^Copyright: .*/Copyright: 2026 someone else/' "$spoilt/debian/copyright"
must_fail_saying "debian/copyright: not LICENSE's copyright line" cmake -S "$spoilt" -B "$stage/spoilt"

if [ "$(id -u)" -ne 0 ]; then
  echo "check_install: not root, so the packages were not installed" >&2
  exit 0
fi

# Plays one game of three numbers in a folder as a player, with the right
# answer (right) or a wrong one (wrong), and sets out, err and status.
play() {
  local folder=$1 player=$2 answer=$3 answers="$stage/answers" game
  rm -f "$answers"
  mkfifo "$answers"
  (cd "$folder" && exec /usr/games/duplicate_game "$player") <"$answers" >"$stage/out" 2>"$stage/err" &
  game=$!
  exec 3>"$answers"
  printf '3\n' >&3
  for _ in $(seq 100); do
    grep -q 'Welche Zahl kommt doppelt vor: ' "$stage/out" && break
    sleep 0.1
  done
  if [ "$answer" = right ]; then
    answer=$(sed -n 's/.*Numbers://p' "$stage/out" | tr -s ' ' '\n' | sed '/^$/d' | sort | uniq -d)
  else
    answer=100000
  fi
  printf '%s\n' "$answer" >&3
  exec 3>&-
  status=0
  wait "$game" || status=$?
  out=$(cat "$stage/out")
  err=$(cat "$stage/err")
}

step "install the packages, use the stack, read the man page"
dpkg -i "$first/${debs[0]}" "$first/${debs[1]}"
installed=$(dpkg-query -L duplicate-game libstack-dev | sort -u)
check_stack_pc /usr ""
check_consumers system gcc g++ "" ""
check_consumers system-no-lto gcc g++ -fno-lto ""
check_consumers system-clang clang clang++ "" ""
grep -qx /usr/share/man/man6/duplicate_game.6.gz <<<"$(man -aw duplicate_game)" || fail "man does not find duplicate_game(6)"
page=$(LC_ALL=C MANWIDTH=80 man 6 duplicate_game 2>&1)
wide=$(awk 'length > 80' <<<"$page")
[ -z "$wide" ] || fail "the man page has lines wider than 80 columns:"$'\n'"$wide"
# The day as the changelog writes it, whatever its time zone.
changelog_date=$(date -d "$(dpkg-parsechangelog -l debian/changelog -S Date | awk '{ print $2, $3, $4 }')" +%F)
must_hold "the man page's last line" "$(tail -n 1 <<<"$page")" "duplicate_game $version"
must_hold "the man page's last line" "$(tail -n 1 <<<"$page")" "$changelog_date"
echo "man page: duplicate_game $version of $changelog_date, no line over 80 columns"
grep -qx /usr/share/man/man3/stack.3.gz <<<"$(man -aw 3 stack)" || fail "man does not find stack(3)"
warnings=$(LC_ALL=C MANWIDTH=80 man --warnings 3 stack 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff warns on stack(3):"$'\n'"$warnings"
page=$(LC_ALL=C MANWIDTH=80 man 3 stack 2>&1)
wide=$(awk 'length > 80' <<<"$page")
[ -z "$wide" ] || fail "stack(3) has lines wider than 80 columns:"$'\n'"$wide"
must_hold "stack(3)" "$page" "StackNode *push(StackNode *stack, void *data);"
must_hold "stack(3)'s last line" "$(tail -n 1 <<<"$page")" "libstack $version"
echo "man page: stack(3) of libstack $version, no line over 80 columns"

step "play through /usr/games/duplicate_game"
folder="$stage/games"
mkdir "$folder"
play "$folder" Anna right
[ "$status" -eq 0 ] || fail "a right answer ended with status $status:"$'\n'"$out"$'\n'"$err"
must_hold "the game's output" "$out" "->   1  Anna"
echo "a right answer: status 0, Anna first in the list"

# The README's damaged file: a game writes no points that do not fit.
printf 'duplicate_game highscores 1\nBert\t400\t1\t8\t2026-12-22T01:18:05Z\nCarl\t999\t1\t8\t2026-12-22T01:18:05Z\n' \
  >"$folder/highscores.txt"
cp "$folder/highscores.txt" "$stage/damaged"
play "$folder" Anna right
[ "$status" -eq 3 ] || fail "a right answer with a damaged file ended with status $status"
must_hold "standard error" "$err" "highscores.txt:3: ungueltiger Eintrag: die Punktzahl passt nicht zu Sekunden und Anzahl
highscores.txt bleibt unveraendert; die Liste dieser Runde wird nicht gespeichert."
must_hold "the game's output" "$out" "Die gespeicherte Liste kann nicht gelesen werden; gezeigt wird nur der Eintrag
dieser Runde."
[ "$(grep -cE '^(->)? +[0-9]+  ' <<<"$out")" -eq 1 ] ||
  fail "with a damaged file the table is not this game's entry alone:"$'\n'"$out"
must_hold "the game's output" "$out" "->   1  Anna"
play "$folder" Anna wrong
[ "$status" -eq 3 ] || fail "a wrong answer with a damaged file ended with status $status"
must_hold "the game's output" "$out" "Die gespeicherte Liste kann nicht gelesen werden."
if grep -q '^Highscores' <<<"$out"; then
  fail "after a wrong answer a damaged file still gave a table:"$'\n'"$out"
fi
cmp "$folder/highscores.txt" "$stage/damaged" || fail "the game changed the damaged file"
echo "a damaged file: status 3, this game's entry alone (after a wrong answer no table), the file untouched"

# As Ctrl-C in a terminal does, SIGINT to the waiting game; held open, the
# answers never end.
rm -f "$stage/answers"
mkfifo "$stage/answers"
exec 3<>"$stage/answers"
status=0
(cd "$folder" && timeout --preserve-status -s INT 1 /usr/games/duplicate_game Anna <"$stage/answers" >/dev/null) ||
  status=$?
exec 3>&-
[ "$status" -eq 130 ] || fail "Ctrl-C gave status $status, not 130"
echo "Ctrl-C: status 130"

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
