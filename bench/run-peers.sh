#!/usr/bin/env bash
# Measures MP3 Veskal against beets, MPD (mpc), plocate, find, Tracker 3 and Baloo, warm and
# (as root) cold, on generated libraries of 10,000 and 100,000 files (and 1,000,000 with
# --million), and writes BENCHMARKS.md.
# Installs the peers from Debian (bench/peers/packages.txt) and builds the Release binaries
# first. Not part of CI. Options are passed on to bench/peers/run_peers.py (--help).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

for arg in "$@"; do
    if [[ "$arg" == "--help" || "$arg" == "-h" ]]; then
        exec /usr/bin/python3 "$top/bench/peers/run_peers.py" --build build/bench --help
    fi
done

"$top/scripts/setup.sh"
missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    status="$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)"
    [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done < "$top/bench/peers/packages.txt"
if ((${#missing[@]})); then
    echo "run-peers: installing ${missing[*]}" >&2
    as_root=()
    [[ "$(id -u)" == 0 ]] || as_root=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests stay on: the delivery benchmark uses their sandbox.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKAL_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)"
exec /usr/bin/python3 "$top/bench/peers/run_peers.py" --build build/bench \
    --output "$top/BENCHMARKS.md" "$@"
