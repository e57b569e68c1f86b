#!/usr/bin/env bash
# Formats the tree's C++ sources by .clang-format; with --check, changes nothing and lists the
# files that drift (exit status 1 when there are any).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends clang-format >/dev/null
}
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  drift=0
  for f in "${files[@]}"; do
    if ! clang-format --style=file "$f" | cmp -s - "$f"; then
      echo "$f"
      drift=1
    fi
  done
  exit "$drift"
fi
clang-format --style=file -i "${files[@]}"
