#!/usr/bin/env bash
# The Debian packages, built and used as a user would: builds printer-driver-mosaicprint and
# mosaic-printer-app with dpkg-buildpackage from a clean copy of the committed tree (PACKAGE_REF,
# default HEAD), checks them with lintian (no error, no warning), installs both with apt-get,
# prints through the installed filter under a private cupsd (debian/tests/print-to-file) and
# through the installed Printer Application with ipptool (debian/tests/printer-app-ipp), and
# through the installed service's ExecStart run as the service's own user, after checking that
# user, its folders and the unit's systemd-analyze exposure (debian/tests/service-as-user), has
# CUPS's upgrade trigger update a queue's PPD with the package's PPD updater, its defaults kept
# (debian/tests/ppd-updater), all four also the autopkgtests; checks the systemd unit is
# enabled, purges both and checks that none of their files, nor the app's state and spool, nor
# the service's user, is left.
# Run as root on Debian 12; .ci/run runs it last. Copies of the packages installed before are
# purged first, so that what is tested is this build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(printer-driver-mosaicprint mosaic-printer-app)
unit=mosaic-printer-app.service
unit_link=/etc/systemd/system/multi-user.target.wants/$unit
# What the app's package and service make, and the package's postrm removes on purge.
app_folders=(/var/lib/mosaic-printer-app /var/spool/mosaic-printer-app /var/log/mosaic-printer-app)
app_user=mosaic-printer-app
ref=${PACKAGE_REF:-HEAD}
# The machine is shared: two build jobs at most.
export DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-parallel=2}
export DEBIAN_FRONTEND=noninteractive

say() { echo "package-test: $*"; }
fail() {
    echo "package-test: FAILED: $*" >&2
    exit 1
}

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }
installed_packages() {
    local p
    for p in "${packages[@]}"; do
        if installed "$p"; then echo "$p"; fi
    done
}

[ "$(id -u)" = 0 ] || fail "needs root: it installs and purges the packages and runs a private cupsd"
# systemd: systemd-analyze, which rates the unit's exposure.
bash tools/install-deps.sh debhelper dpkg-dev fakeroot lintian cups-ipp-utils systemd

work=$(mktemp -d /tmp/mosaic-package.XXXXXX)
we_installed=0
cleanup() {
    if [ "$we_installed" = 1 ]; then
        mapfile -t left_installed < <(installed_packages)
        if [ "${#left_installed[@]}" != 0 ]; then
            apt-get purge -y -qq "${left_installed[@]}" >/dev/null 2>&1 ||
                echo "package-test: could not purge ${left_installed[*]}" >&2
        fi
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
changes="$work/${source}_${version}_${arch}.changes"
[ -f "$changes" ] || fail "dpkg-buildpackage made no $changes"
debs=()
for p in "${packages[@]}"; do
    deb="$work/${p}_${version}_${arch}.deb"
    [ -f "$deb" ] || fail "dpkg-buildpackage made no $deb"
    debs+=("$deb")
    say "built $(basename "$deb")"
    dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print "package-test:   " $1, $2, $6}'
done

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

# 2. Install both; without a running systemd (a container, CI) the postinst must still succeed.
mapfile -t before < <(installed_packages)
if [ "${#before[@]}" != 0 ]; then
    say "purging the ${before[*]} installed before"
    apt-get purge -y -qq "${before[@]}" >/dev/null
fi
for f in "${app_folders[@]}"; do
    if [ -e "$f" ]; then fail "$f is there before the package is installed: left by a server run by hand?"; fi
done
if getent passwd "$app_user" >/dev/null; then fail "the user $app_user is there before the package is installed"; fi
we_installed=1
apt-get install -y -qq "${debs[@]}" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    fail "apt-get install ${debs[*]} failed"
}
for p in "${packages[@]}"; do
    installed "$p" || fail "$p is not installed after apt-get install"
done
for p in "${packages[@]}"; do
    dpkg -L "$p" >"$work/$p.files"
    say "installed $p: $(wc -l <"$work/$p.files") paths"
done
cat "$work"/*.files >"$work/files.txt"

# The unit is enabled on installation, with or without a running systemd, and started where
# systemd runs.
[ "$(readlink "$unit_link")" = "/lib/systemd/system/$unit" ] ||
    fail "$unit is not enabled: $unit_link is $(ls -l "$unit_link" 2>&1)"
if [ -d /run/systemd/system ]; then
    systemctl is-enabled --quiet "$unit" || fail "systemctl says $unit is not enabled"
    systemctl is-active --quiet "$unit" || fail "$unit is not running: $(systemctl status "$unit" 2>&1 | tail -n 20)"
    say "$unit is enabled and running"
else
    say "$unit is enabled ($unit_link); systemd does not run here, so the postinst started nothing"
fi

# 3. Print through the installed filter and PPD, through the installed Printer Application,
# and through the installed service's ExecStart as its own user (which also checks that user,
# the folders the package made for it and the unit's exposure; a service systemd runs is
# stopped meanwhile); then an upgrade's PPD update of a CUPS queue.
bash "$tree/debian/tests/print-to-file" || fail "printing through the installed filter failed"
bash "$tree/debian/tests/printer-app-ipp" || fail "the installed Printer Application failed its ipptool run"
bash "$tree/debian/tests/service-as-user" || fail "the installed service did not print as its own user"
bash "$tree/debian/tests/ppd-updater" || fail "the cups trigger did not update a queue's PPD with the package's updater"

# 4. Purge; nothing of the packages may stay, except folders that other packages own too.
apt-get purge -y -qq "${packages[@]}" >"$work/purge.log" 2>&1 || {
    cat "$work/purge.log" >&2
    fail "apt-get purge ${packages[*]} failed"
}
mapfile -t still < <(installed_packages)
[ "${#still[@]}" = 0 ] || fail "${still[*]} still installed after the purge"
left=()
while IFS= read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder, or a link to one such as /lib on a merged /usr, that other packages still own.
    if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then
        continue
    fi
    left+=("$path")
done <"$work/files.txt"
for f in "${app_folders[@]}" "$unit_link" /run/mosaic-printer-app.sock /run/mosaic-printer-app; do
    if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done
if getent passwd "$app_user" >/dev/null; then left+=("the user $app_user"); fi
if getent group "$app_user" >/dev/null; then left+=("the group $app_user"); fi
[ "${#left[@]}" = 0 ] || fail "left after the purge: ${left[*]}"
say "purged: none of the $(wc -l <"$work/files.txt") listed paths is left but shared folders;" \
    "the app's state, spool and log folders, the unit's enabling link and the service's user are gone"
say "all checks passed (build, lintian, install, print through a private cupsd," \
    "ipptool against the installed app, the service printing as its own user, the PPD updater," \
    "the unit enabled, purge)"
