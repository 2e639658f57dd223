// veskal-query's results window: the matches of a query as RunQuery gives them to the
// window, with the values it shows (artist, title, album, year, genre) and with the paths
// alone, on the 100,000-file library of the storage benchmarks (its store loaded and warm).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "BenchLibrary.h"
#include "veskal-query/QueryRunner.h"

using namespace storage_bench;

namespace {

// About 9,000 matches in that library.
constexpr const char* kPredicate = "(Audio:Year>=1991)&&(Audio:Year<=1997)";

void Window(benchmark::State& state, bool values) {
    Tree& tree = TreeOf(100000, false);
    UseTree(tree);
    std::vector<veskal_query::Match> matches;
    std::vector<std::string> problems;
    veskal_query::RunQuery(kPredicate, values, predicate::Matching::Accents, &matches, &problems);
    size_t shown = 0;
    for (auto _ : state) {
        matches.clear();
        if (veskal_query::RunQuery(kPredicate, values, predicate::Matching::Accents, &matches,
                                   &problems) != B_OK ||
            !problems.empty()) {
            std::abort();
        }
        shown = 0;
        for (const veskal_query::Match& match : matches) {
            shown += match.artist.empty() ? 0 : 1;
        }
        benchmark::DoNotOptimize(shown);
    }
    state.counters["matches"] = double(matches.size());
    state.counters["with_artist"] = double(shown);
}

void BM_WindowPathsOnly(benchmark::State& state) {
    Window(state, false);
}

void BM_WindowWithValues(benchmark::State& state) {
    Window(state, true);
}

}  // namespace

BENCHMARK(BM_WindowPathsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindowWithValues)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
