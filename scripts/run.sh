#!/usr/bin/env bash
# Sets up, builds, makes the sample database when it is missing, and starts the program in ./run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
mkdir -p run
if [ ! -f run/Valdorune.mdb ]; then
  ./build/tools/makedb db/schema.sql db/sample.sql run/Valdorune.mdb
  echo "Made run/Valdorune.mdb from db/schema.sql and db/sample.sql"
fi
cd run
exec ../build/src/app/KVQLoader
