#!/usr/bin/env bash
# Sets up the machine, builds MP3 Veskal and starts it.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
"$top/scripts/setup.sh"
# The optimised build that scripts/test.sh also tests; only the programs are built here.
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKAL_TESTS=ON >/dev/null
cmake --build build/rel -j "$(nproc)" --target mp3veskal ostrell veskal-query veskal-send
program="build/rel/src/app/mp3veskal"
if [[ ! -x "$program" ]]; then
    echo "run: $program was not built" >&2
    exit 1
fi
export PATH="$top/build/rel/tools/ostrell:$top/build/rel/tools/veskal-query:$PATH"
exec "$program" "$@"
