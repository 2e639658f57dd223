#!/usr/bin/env bash
# Sets up the machine and runs every test: the format check, the unit and end-to-end tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, the same tests again in the
# optimised build that scripts/run.sh starts the program from, the threaded tests under
# ThreadSanitizer, and each fuzzer for a bounded time.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"
fuzz_seconds="${VESKAL_FUZZ_SECONDS:-20}"

"$top/scripts/setup.sh"

echo "== format"
if git -C "$top" rev-parse --git-dir >/dev/null 2>&1; then
    mapfile -t sources < <(git -C "$top" ls-files '*.cpp' '*.h')
else
    mapfile -t sources < <(find src tools tests bench -name '*.cpp' -o -name '*.h' 2>/dev/null)
fi
if ((${#sources[@]})); then
    clang-format-14 --dry-run --Werror "${sources[@]}"
fi

echo "== build and test under ASan+UBSan"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKAL_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

# What users build: a difference between the Debug and the optimised code shows here.
echo "== build and test the optimised build (RelWithDebInfo, as scripts/run.sh builds it)"
cmake -S . -B build/rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKAL_TESTS=ON >/dev/null
cmake --build build/rel -j "$jobs"
ctest --test-dir build/rel --output-on-failure -j "$jobs" --timeout 600

echo "== build and test under TSan"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESKAL_TSAN=ON -DVESKAL_GUI=OFF \
    -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build/tsan -j "$jobs"
if ctest --test-dir build/tsan -N -L tsan | grep -q 'Total Tests: [1-9]'; then
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L tsan
fi

echo "== fuzz (${fuzz_seconds}s each)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKAL_FUZZ=ON \
    -DVESKAL_TESTS=OFF -DVESKAL_GUI=OFF -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build/fuzz -j "$jobs"
mapfile -t fuzzers < <(find build/fuzz -type f -executable -name 'fuzz_*' | sort)
for fuzzer in "${fuzzers[@]}"; do
    name="$(basename "$fuzzer")"
    corpus="$top/tests/fuzz/corpus/$name"
    work="build/fuzz/corpus-$name"
    mkdir -p "$work"
    args=("$work")
    [[ -d "$corpus" ]] && args+=("$corpus")
    if [[ "$name" == fuzz_ostrell_tags ]]; then
        # The damaged files of the differential test against mutagen, made afresh.
        seeds="build/fuzz/seeds-$name"
        rm -rf "$seeds"
        /usr/bin/python3 tests/tools/ostrell/tag_corpus.py \
            --generator build/fuzz/bench/generator/veskal-generate "$seeds"
        args+=("$seeds")
    fi
    echo "-- $name"
    "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        "${args[@]}" 2>&1 | tail -n 12
    test "${PIPESTATUS[0]}" -eq 0
done
echo "== all tests passed"
