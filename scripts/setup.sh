#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent; quick when all is present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev libplist-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev
  nlohmann-json3-dev libeigen3-dev libqrencode-dev zlib1g-dev libicu-dev
  liblcms2-dev libnl-genl-3-dev libcairo2-dev libpango1.0-dev libglib2.0-dev
  libavahi-client-dev avahi-daemon dbus
  xvfb xauth libx11-dev libxrandr-dev libxext-dev libxdamage-dev libxfixes-dev libxi-dev libxtst-dev
  pocl-opencl-icd ocl-icd-opencl-dev opencl-headers
  qt6-base-dev qt6-tools-dev qt6-qpa-plugins
  fonts-dejavu-core fonts-open-sans zbar-tools xdotool
  libudev-dev qt6-svg-dev xcompmgr nftables iproute2 util-linux
  libxkbcommon-dev libxkbcommon-x11-dev libevdev-dev x11-xkb-utils xkb-data
  libsqlite3-dev sqlite3 libcurl4-openssl-dev libcanberra-dev sound-theme-freedesktop
  gdb libddcutil-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null) || status=""
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
