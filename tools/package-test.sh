#!/usr/bin/env bash
# The Debian package, built and used as a user would: builds it with dpkg-buildpackage from a
# clean copy of the committed tree (PACKAGE_REF, default HEAD), checks it with lintian (no error,
# no warning), installs it with apt-get, prints through it under a private cupsd
# (debian/tests/print-to-file, the autopkgtest), purges it and checks that none of its files is
# left. Run as root on Debian 12; .ci/run runs it last. A copy of the package installed before
# is purged first, so that what is tested is this build.
set -euo pipefail
cd "$(dirname "$0")/.."

package=printer-driver-mosaicprint
ref=${PACKAGE_REF:-HEAD}
# The machine is shared: two build jobs at most.
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=2}
export DEBIAN_FRONTEND=noninteractive

say() { echo "package-test: $*"; }
fail() {
    echo "package-test: FAILED: $*" >&2
    exit 1
}

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ]; }

[ "$(id -u)" = 0 ] || fail "needs root: it installs and purges the package and runs a private cupsd"
bash tools/install-deps.sh debhelper dpkg-dev fakeroot lintian

work=$(mktemp -d /tmp/mosaic-package.XXXXXX)
we_installed=0
cleanup() {
    if [ "$we_installed" = 1 ] && installed; then
        apt-get purge -y -qq "$package" >/dev/null 2>&1 || echo "package-test: could not purge $package" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT
# apt reads the .deb as its unprivileged _apt user.
chmod 755 "$work"

# 1. Build from a clean copy, then lintian.
mkdir "$work/tree"
git archive "$ref" | tar -x -C "$work/tree" || fail "could not copy $ref out of the git checkout"
version=$(dpkg-parsechangelog -l "$work/tree/debian/changelog" -S Version)
source=$(dpkg-parsechangelog -l "$work/tree/debian/changelog" -S Source)
tree="$work/$source-$version"
mv "$work/tree" "$tree"
say "building $source $version from $ref ($(git rev-parse --short "$ref")) in $tree"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b) >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    fail "dpkg-buildpackage failed (last lines above)"
fi
arch=$(dpkg --print-architecture)
deb="$work/${package}_${version}_${arch}.deb"
changes="$work/${source}_${version}_${arch}.changes"
[ -f "$deb" ] && [ -f "$changes" ] || fail "dpkg-buildpackage made no $deb or $changes"
say "built $(basename "$deb")"
dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print "package-test:   " $1, $2, $6}'

lintian_status=0
# -I: the informational findings are shown too, though only errors and warnings fail.
lintian_out=$(lintian -I --fail-on error,warning "$changes" 2>&1) || lintian_status=$?
# Lintian warns about running as root; that line is not a finding.
lintian_out=$(grep -v 'running with root privileges' <<<"$lintian_out" || true)
if [ "$lintian_status" != 0 ] || grep -q '^[EW]: ' <<<"$lintian_out"; then
    fail "lintian reports errors or warnings (exit $lintian_status):
$lintian_out"
fi
say "lintian: no error, no warning"
[ -z "$lintian_out" ] || sed 's/^/package-test:   /' <<<"$lintian_out"

# 2. Install, list the package's files, print through it.
if installed; then
    say "purging the $package installed before"
    apt-get purge -y -qq "$package" >/dev/null
fi
we_installed=1
apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "apt-get install $deb failed"
}
installed || fail "$package is not installed after apt-get install"
dpkg -L "$package" >"$work/files.txt"
say "installed $package: $(wc -l <"$work/files.txt") paths"
bash "$tree/debian/tests/print-to-file" || fail "printing through the installed package failed"

# 3. Purge; nothing of the package may stay, except folders that other packages own too.
apt-get purge -y -qq "$package" >"$work/purge.log" 2>&1 || {
    cat "$work/purge.log" >&2
    fail "apt-get purge $package failed"
}
installed && fail "$package is still installed after the purge"
left=()
while IFS= read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    if [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then
        continue
    fi
    left+=("$path")
done <"$work/files.txt"
[ "${#left[@]}" = 0 ] || fail "left after the purge: ${left[*]}"
say "purged: none of the $(wc -l <"$work/files.txt") listed paths is left but shared folders"
say "all checks passed (build, lintian, install, print through a private cupsd, purge)"
