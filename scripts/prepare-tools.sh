#!/bin/bash
# Installs the npm dependencies of the bundled tools (the local conference service).
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in tools/*/; do
  if [ -f "$tool/package-lock.json" ]; then
    (cd "$tool" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
