#!/usr/bin/env bash
# The Debian packages as a build daemon makes them: built in a minimal Debian
# that holds nothing but what debian/control's Build-Depends (and
# build-essential) bring, so a missing Build-Depends fails here; the build log
# checked for hidden or missing compiler flags (blhc --all); the clone left
# clean by the build; and the packages' own tests (debian/tests) run by
# autopkgtest in another such root, which holds only what the tests ask for.
# Needs root (chroot, mounts), debootstrap and blhc; autopkgtest is installed
# into the root it runs in.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n---- %s\n' "$*"; }
fail() {
  printf 'clean_root: %s\n' "$*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root, for chroot and mounts"
# What went wrong in a build log: CMake's and the compiler's errors with the
# lines that follow them (a failed configure ends in pages of CMake's own
# notes, far below its error), then how the build ended.
excerpt() {
  grep -E -A 4 -e '^CMake Error' -e '^[^ :]+:[0-9]+:([0-9]+:)? (fatal )?error: ' "$1" | head -n 40 || true
  printf '...\n'
  tail -n 10 "$1"
}

codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
arch=$(dpkg --print-architecture)
# The machine's own Debian archive, as apt here reaches it, security and
# updates included, so the roots get the versions this machine has.
sources=$(apt-get indextargets --format 'deb $(REPO_URI) $(RELEASE) $(COMPONENT)' \
  'Identifier: Packages' 'Origin: Debian' | LC_ALL=C sort -u)
mirror=$(awk -v suite="$codename" '$3 == suite { print $2; exit }' <<<"$sources")
[ -n "$mirror" ] || fail "apt here has no Debian source for $codename; run apt-get update"

# The minimal root is made once per machine and never changed: each root
# below is an overlay on it whose changes go to a folder of this run.
base=/var/cache/duplicate-game-ci/$codename-$arch-minbase
if [ ! -d "$base" ]; then
  step "a minimal $codename root from $mirror, kept in $base"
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

# Makes a fresh root named $1 over the minimal one, with this machine's Debian
# sources and name servers.
new_root() {
  local layer="$work/$1"
  mkdir -p "$layer/upper/etc/apt" "$layer/work" "$layer/root"
  printf '%s\n' "$sources" >"$layer/upper/etc/apt/sources.list"
  cp /etc/resolv.conf "$layer/upper/etc/resolv.conf"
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

step "the packages built in a minimal root with only the Build-Depends"
new_root build
build="$work/build/upper/build"
mkdir -p "$build"
git clone --quiet --no-hardlinks . "$build/duplicate-game"
start=$SECONDS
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
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
changes="duplicate-game_${version}_$arch.changes"

step "blhc --all: every compile and link in the log shows all of Debian's flags"
blhc --all "$build/build.log" || fail "blhc found the faults above in the build log"
echo "blhc: nothing found"

step "the clone is as it was after the build"
left=$(git -C "$build/duplicate-game" status --porcelain)
[ -z "$left" ] || fail "the build left in the clone:"$'\n'"$left"
echo "git status: clean"

step "autopkgtest: debian/tests on the installed packages, in another minimal root"
new_root test
mkdir -p "$work/test/upper/build"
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
