#!/usr/bin/env bash
# Installs every Debian package Kovan builds, tests or runs with. Idempotent: when everything is
# present it only asks dpkg and returns. Works as root or through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain and test frameworks
  build-essential cmake pkg-config git ccache mold
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  # storage, audio, telephony, devices, mail
  libsqlite3-dev sqlite3 libpq-dev postgresql postgresql-client
  libgsm1-dev libsndfile1-dev libsoxr-dev libspandsp-dev
  libftdi1-dev libcurl4-openssl-dev
  # logins (Argon2id, HMAC) and the encrypted client port
  libsodium-dev libssl-dev
  python3 python3-aiosmtpd openssl iproute2
  # desktop client: Qt 6 Widgets, SVG icons, ALSA, workbooks; Xvfb for screenshots, openpyxl for tests
  qt6-base-dev qt6-svg-dev libasound2-dev libxlsxwriter-dev libzip-dev xvfb xauth python3-openpyxl
  # packaging: Debian packages and their checks (lintian, systemd-analyze, manual pages, desktop files)
  dpkg-dev lintian systemd man-db groff-base appstream desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2; exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq || $SUDO apt-get update
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
