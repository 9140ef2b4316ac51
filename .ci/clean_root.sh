#!/usr/bin/env bash
# The project as users and build daemons meet it, in minimal Debian roots made
# by debootstrap --variant=minbase: of this machine's release and
# architecture, or of another (--release trixie, --arch i386). Each JOB starts
# from an unchanged minimal root:
#   packages  the Debian packages built with nothing but debian/control's
#             Build-Depends and build-essential (a missing Build-Depends fails
#             here), the build log read by blhc --all, the clone left clean,
#             lintian on the packages, and debian/tests run by autopkgtest in
#             another root that holds only what the tests ask for;
#   readme    the README's first block pasted as a new user pastes it (its
#             packages, the clone, a game, the test command) as root, with
#             the locales and German system messages where --german is given,
#             and the test command again as an ordinary user through su -;
#   libcxx    every test built by clang against libc++, with a GoogleTest that
#             is built the same way from Debian's googletest source;
#   lint      .ci/lint with the release's clang-format, clang-tidy and cppcheck.
# Needs root (chroot, mounts), debootstrap and blhc.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n---- %s\n' "$*"; }
fail() {
  printf 'clean_root: %s\n' "$*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root, for chroot and mounts"

host_codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
codename=$host_codename
arch=$(dpkg --print-architecture)
german=false
jobs=()
while [ $# -gt 0 ]; do
  case $1 in
  --release) codename=$2 && shift ;;
  --arch) arch=$2 && shift ;;
  --german) german=true ;;
  packages | readme | libcxx | lint) jobs+=("$1") ;;
  *) fail "usage: clean_root.sh [--release CODENAME] [--arch ARCH] [--german] packages|readme|libcxx|lint..." ;;
  esac
  shift
done
[ "${#jobs[@]}" -gt 0 ] || jobs=(packages)
what="Debian $codename $arch"

# What went wrong in a build log: CMake's and the compiler's errors with the
# lines that follow them (a failed configure ends in pages of CMake's own
# notes, far below its error), then how the build ended.
excerpt() {
  grep -E -A 4 -e '^CMake Error' -e '^[^ :]+:[0-9]+:([0-9]+:)? (fatal )?error: ' -e '\*\*\*Failed' "$1" |
    head -n 40 || true
  printf '...\n'
  tail -n 10 "$1"
}

# The machine's own Debian archive, as apt here reaches it, security and
# updates included, so the roots get the versions this machine has; for
# another release the same archives with its suites.
sources=$(apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' \
  'Identifier: Packages' 'Origin: Debian' | LC_ALL=C sort -u |
  awk -v from="$host_codename" -v to="$codename" '{ sub("^" from, to, $3); print }')
mirror=$(awk -v suite="$codename" '$3 == suite { print $2; exit }' <<<"$sources")
[ -n "$mirror" ] || fail "apt here has no Debian source for $codename; run apt-get update"

# The minimal root is made once per machine and never changed: each root
# below is an overlay on it whose changes go to a folder of this run.
base=/var/cache/duplicate-game-ci/$codename-$arch-minbase
if [ ! -d "$base" ]; then
  step "a minimal $what root from $mirror, kept in $base"
  mkdir -p "$(dirname "$base")"
  making=$(mktemp -d "$base.XXXXXX")
  debootstrap --variant=minbase --arch="$arch" "$codename" "$making" "$mirror" >"$making.log" 2>&1 ||
    fail "debootstrap failed:"$'\n'"$(tail -n 20 "$making.log")"
  rm -f "$making.log"
  # Another run may have made one meanwhile; then that one stays.
  mv -T "$making" "$base" 2>/dev/null || rm -rf "$making"
fi

work=$(mktemp -d /var/tmp/duplicate-game-ci.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Stopped from outside (a failed CI step, Ctrl-C), it still clears its roots away.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# Shared by the roots, so that a package is fetched once per run.
mkdir -p "$work/archives/partial"

# Makes a fresh root named $1 over the minimal one, with the Debian sources
# and this machine's name servers, and a clone of this repository in
# /build/duplicate-game.
new_root() {
  local layer="$work/$1"
  mkdir -p "$layer/upper/etc/apt" "$layer/work" "$layer/root" "$layer/upper/build"
  printf '%s\n' "$sources" >"$layer/upper/etc/apt/sources.list"
  cp /etc/resolv.conf "$layer/upper/etc/resolv.conf"
  git clone --quiet --no-hardlinks . "$layer/upper/build/duplicate-game"
}
# Runs a script as root in the root named $1: in a mount namespace and a
# process namespace of their own, so that nothing stays mounted or running
# after it, whatever way it ends.
in_root() {
  local layer="$work/$1" script=$2
  unshare --mount --pid --fork --kill-child bash -euc '
    layer=$1 base=$2 archives=$3 script=$4
    root=$layer/root
    mount -t overlay overlay -o "lowerdir=$base,upperdir=$layer/upper,workdir=$layer/work" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      DEBIAN_FRONTEND=noninteractive /bin/bash -euc "$script"
  ' in_root "$layer" "$base" "$work/archives" "$script"
}
# The test summary of a log: ctest's count and what it did not run.
summary() {
  sed -n -e '/tests passed/p' -e '/^The following tests did not run:/,/^$/p' "$1"
}

job_packages() {
  step "$what: the packages built in a minimal root with only the Build-Depends"
  new_root build
  local build="$work/build/upper/build" start=$SECONDS
  in_root build '
    apt-get update -qq
    cd /build/duplicate-game
    # build-essential, which Build-Depends never names, and the Build-Depends.
    apt-get build-dep -qq -y --no-install-recommends ./ >/build/build-dep.log
    dpkg-checkbuilddeps
    dpkg-buildpackage -us -uc >/build/build.log 2>&1' ||
    fail "the build failed:"$'\n'"$(excerpt "$build/build.log" 2>/dev/null || tail -n 40 "$build/build-dep.log")"
  echo "built in $((SECONDS - start)) s:"
  (cd "$build" && ls -1 ./*.deb ./*.dsc ./*.changes)
  local version changes
  version=$(dpkg-parsechangelog -l debian/changelog -S Version)
  changes="duplicate-game_${version}_$arch.changes"

  step "$what: blhc --all: every compile and link in the log shows all of Debian's flags"
  blhc --all "$build/build.log" || fail "blhc found the faults above in the build log"
  echo "blhc: nothing found"

  step "$what: the clone is as it was after the build"
  local left
  left=$(git -C "$build/duplicate-game" status --porcelain)
  [ -z "$left" ] || fail "the build left in the clone:"$'\n'"$left"
  echo "git status: clean"

  step "$what: lintian on the packages and the source package"
  in_root build "
    apt-get install -qq -y --no-install-recommends lintian >/build/lintian-install.log
    /build/duplicate-game/.ci/lintian_clean.sh /build/$changes /build/duplicate-game_$version.dsc" ||
    fail "lintian found the tags above"

  step "$what: autopkgtest: debian/tests on the installed packages, in another minimal root"
  new_root test
  local file
  for file in $(awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files { print $5 }' "$build/$changes") \
    "$changes"; do
    cp "$build/$file" "$work/test/upper/build/"
  done
  start=$SECONDS
  in_root test "
    apt-get update -qq
    apt-get install -qq -y --no-install-recommends autopkgtest >/build/autopkgtest-install.log
    autopkgtest /build/$changes -- null" || fail "autopkgtest failed"
  echo "autopkgtest passed in $((SECONDS - start)) s"
}

job_readme() {
  # The README's first block, as pasted: its URL is this repository's clone.
  local block
  block=$(awk '/^```sh$/ { inside = 1; next } inside && /^```$/ { exit } inside' README.md)
  [ -n "$block" ] || fail "the README has no first sh block"
  block=${block//URL//build/duplicate-game}
  local extra=""
  if [ "$german" = true ]; then
    extra="apt-get update -qq && apt-get install -qq -y --no-install-recommends locales libc-l10n >/dev/null"
  fi
  step "$what: the README's first block as root$([ "$german" = true ] && echo ", with locales and libc-l10n")"
  new_root readme
  local log="$work/readme/upper/readme.log" start=$SECONDS
  # One game's answers: a count, then a guess.
  in_root readme "
    $extra
    cd /build
    printf '3\n0\n' | bash -euxc $(printf '%q' "$block") >/readme.log 2>&1" ||
    fail "the README's block failed as root:"$'\n'"$(excerpt "$log")"
  echo "played and tested in $((SECONDS - start)) s; the test command's summary:"
  summary "$log"

  step "$what: the README's test command as an ordinary user, through su -"
  start=$SECONDS
  log="$work/readme/upper/home/player/test.log"
  in_root readme "
    useradd --create-home --user-group player
    cp -r /build/duplicate-game /home/player/duplicate-game
    chown -R player:player /home/player/duplicate-game
    chmod 0700 /home/player
    su - player -c 'cd duplicate-game && cmake --workflow --preset dev >~/test.log 2>&1'" ||
    fail "the test command failed as an ordinary user:"$'\n'"$(excerpt "$log")"
  echo "tested in $((SECONDS - start)) s; the summary:"
  summary "$log"
}

job_libcxx() {
  step "$what: every test built by clang against libc++, GoogleTest built the same way"
  new_root libcxx
  local log="$work/libcxx/upper/build/libcxx.log" start=$SECONDS
  in_root libcxx '
    apt-get update -qq
    apt-get install -qq -y --no-install-recommends cmake make clang libc++-dev libc++abi-dev googletest \
      libacl1-dev libattr1-dev libutf8proc-dev >/build/libcxx-install.log
    export CC=clang CXX=clang++ CXXFLAGS=-stdlib=libc++ LDFLAGS=-stdlib=libc++
    {
      cmake -S /usr/src/googletest -B /build/googletest -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/build/googletest-libc++
      cmake --build /build/googletest -j "$(nproc)"
      cmake --install /build/googletest
      cd /build/duplicate-game
      CI=true CMAKE_PREFIX_PATH=/build/googletest-libc++ cmake --workflow --preset dev
    } >/build/libcxx.log 2>&1' || fail "the libc++ build or its tests failed:"$'\n'"$(excerpt "$log")"
  grep -q 'libc++' <<<"$(in_root libcxx 'ldd /build/duplicate-game/build/dev/game/duplicate_game')" ||
    fail "the game was not linked against libc++"
  echo "built and tested in $((SECONDS - start)) s, linked against libc++; the summary:"
  summary "$log"
}

job_lint() {
  step "$what: clang-format, clang-tidy and cppcheck of this release"
  new_root lint
  local log="$work/lint/upper/build/lint.log" start=$SECONDS
  in_root lint '
    apt-get update -qq
    apt-get install -qq -y --no-install-recommends git cmake make g++ libacl1-dev libattr1-dev \
      libutf8proc-dev libgtest-dev libbenchmark-dev clang libclang-rt-dev clang-format clang-tidy \
      cppcheck >/build/lint-install.log
    cd /build/duplicate-game
    {
      for preset in dev fuzz bench; do
        cmake --preset "$preset"
      done
      clang-format --version && clang-tidy --version && cppcheck --version
      .ci/lint
    } >/build/lint.log 2>&1' || fail "the linters found:"$'\n'"$(tail -n 40 "$log")"
  echo "linted in $((SECONDS - start)) s:"
  grep -E -e '^(Debian )?clang-format version' -e 'LLVM version' -e '^Cppcheck' -e ': clean$' "$log"
}

for job in "${jobs[@]}"; do
  "job_$job"
done
