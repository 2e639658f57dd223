#!/usr/bin/env bash
# Sets up the machine, builds MP3 Veskal and starts it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
"$top/scripts/setup.sh"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKAL_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
program="build/release/src/app/mp3veskal"
if [[ ! -x "$program" ]]; then
    echo "run: $program was not built" >&2
    exit 1
fi
export PATH="$top/build/release/tools/ostrell:$top/build/release/tools/veskal-query:$PATH"
exec "$program" "$@"
