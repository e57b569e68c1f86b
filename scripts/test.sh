#!/usr/bin/env bash
# Sets up, builds and runs every test: once as the machine is set, once on a Turkish desktop
# (the users' locale, where the C library's case mapping of i and I is not ASCII's).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
echo "Again in the Turkish locale:"
LANG=tr_TR.UTF-8 LC_ALL=tr_TR.UTF-8 ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
