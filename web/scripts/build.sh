#!/bin/sh
# Builds the interface into the folder given (used by the CMake build).
# Several build folders may run this at once: one at a time, and `npm ci`
# only when node_modules is missing or older than the lockfile.
set -eu
out="$1"
cd "$(dirname "$0")/.."
exec 9<package.json
flock 9
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run --silent build -- --outDir "$out" --emptyOutDir --logLevel warn
