#!/usr/bin/env bash
# Installs exactly the Debian packages this project needs that are missing.
# Idempotent and non-interactive; the only install step of the project.
set -euo pipefail

packages=(
  # build tools
  build-essential g++ cmake ninja-build pkg-config git python3
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  libyaz-dev libsqlite3-dev libpugixml-dev libicu-dev libsodium-dev zlib1g-dev
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libgl-dev
  # peers and tools used by the tests
  yaz microsocks curl xvfb fonts-noto-cjk idzebra-2.0 idzebra-2.0-examples libxml2-utils sqlite3
  unicode-data xdg-utils desktop-file-utils shared-mime-info libglib2.0-bin openssl
  # Qt's own translations: the standard buttons and dialogs in Chinese
  qt6-translations-l10n
  # the C library's own translations: system error texts in Chinese
  libc-l10n
  # a disk that fails on read in the tests: a small file system made with mke2fs
  e2fsprogs
  # benchmarks: a program's own peak memory
  time
  # trying the real window by hand under Xvfb: a window manager to close it as
  # a user does, key presses, window commands and screenshots
  evilwm xdotool wmctrl x11-apps imagemagick xfonts-base
  # sanitizer and fuzzing support
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != "install ok installed" ]]; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
