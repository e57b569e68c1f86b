#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (quiet when all are present),
# then configures and builds into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake make pkg-config qt6-base-dev libsqlite3-dev libgtest-dev libgmock-dev
          libbenchmark-dev xvfb xauth fonts-dejavu-core locales qt6-translations-l10n)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The users' desktop is Turkish: the program and its tests also run in that locale, in UTF-8 and
# in the older ISO-8859-9 form.
if ! locale -a 2>/dev/null | grep -qix 'tr_TR.utf8' || ! locale -a 2>/dev/null | grep -qix 'tr_TR.iso88599'; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  for l in "tr_TR.UTF-8 UTF-8" "tr_TR ISO-8859-9"; do
    grep -qx "$l" /etc/locale.gen 2>/dev/null || echo "$l" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
