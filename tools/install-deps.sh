#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, and the extra
# packages named as arguments (tools/package-test.sh names its packaging tools so).
# Idempotent and non-interactive; run as root (or through sudo). When every package is
# installed already it does nothing, so a set-up machine needs neither root nor the network.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  libcups2-dev libcupsimage2-dev liblcms2-dev libgs-common
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # tests, inspector and benchmarks
  libjbig-dev jbigkit-bin libpng-dev
  librsvg2-bin              # rsvg-convert renders the Printer Application's icons from their SVG
  ghostscript cups cups-client cups-filters cups-bsd poppler-utils
  clang libclang-rt-14-dev clang-format-14   # clang-format-14: tools/format-check.sh
  lomiri-wallpapers-20.04   # the photograph of the whole-pipeline benchmark
  # the Printer Application and its tests (ipptool's conformance files, the web page's browser)
  libpappl-dev libjpeg-dev cups-ipp-utils chromium
  dbus-daemon               # a private system bus without avahi-daemon, for the device-list test
  "$@"
)

# One query over the whole list: it fails for a package dpkg has never seen, and prints a
# status other than "installed" for one that is removed or half-installed.
if status=$(dpkg-query -W -f='${db:Status-Status}\n' "${packages[@]}" 2>/dev/null) &&
    ! grep -qvx installed <<<"$status"; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
