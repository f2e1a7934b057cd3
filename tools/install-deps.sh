#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  libcups2-dev libcupsimage2-dev liblcms2-dev libgs-common
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # tests, inspector and benchmarks
  libjbig-dev jbigkit-bin libpng-dev
  ghostscript cups cups-client cups-filters cups-bsd poppler-utils
  clang libclang-rt-14-dev
  lomiri-wallpapers-20.04   # the photograph of the whole-pipeline benchmark
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
