#!/usr/bin/env bash
# Starts the program on a fresh copy of the sample database under Xvfb and saves a picture of
# its window as screenshot.png (or the path given).
set -euo pipefail
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-screenshot.png}")"
./scripts/setup.sh >/dev/null
command -v import >/dev/null || {
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends imagemagick >/dev/null
}
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
./build/tools/makedb db/schema.sql db/sample.sql "$work/Valdorune.mdb"
bin="$(realpath build/src/app/KVQLoader)"
xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
  (cd '$work' && exec '$bin') & pid=\$!
  sleep 3
  import -window 'Valdorune Loader' '$out'
  kill \$pid
  wait \$pid || true
"
echo "Saved $out"
