#!/bin/bash
# Installs the npm dependencies of the bundled tools (the local conference
# service) and of the test servers.
set -euo pipefail
cd "$(dirname "$0")/.."
for lock in tools/*/package-lock.json tests/*/package-lock.json; do
  [ -f "$lock" ] || continue
  dir=$(dirname "$lock")
  echo "npm ci in $dir"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
done
