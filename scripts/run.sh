#!/usr/bin/env bash
# Runs the game program from a build folder.
set -euo pipefail
build=${1:-build}
if [ -x "$build/Quorvell" ]; then
  exec "$build/Quorvell" "${@:2}"
fi
echo "The game program is not built yet; the build finished and the tests are run with 'make test'."
