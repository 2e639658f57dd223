// The inner loop of every search: the builder's case-folded "contains" pattern matched
// against one million stored tag values, beside a hand-written ASCII case-insensitive
// substring scan over the same values. The two should stay within a factor of two.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/predicate/Predicate.h"

namespace {

// One million values of tag length (4 to 40 bytes) in one buffer, as a column holds them;
// about one in twenty holds "beat" in some case.
struct Column {
    std::string bytes;
    std::vector<std::string_view> values;

    Column() {
        // The fixed seed and plain remainders, in place of a library distribution, give the same
        // values with any standard library.
        std::mt19937 random(2024);
        const char* words[] = {"The",       "Rolling",  "Stones",  "love",   "Night",
                               "of",        "Blue",     "Moon",    "Dance",  "Radio",
                               "Live",      "at",       "Wembley", "Remix",  "feat.",
                               "Orchestra", "Greatest", "Hits",    "Vol. 2", "Sun"};
        const char* beats[] = {"Beatles", "beat", "BEAT", "Heartbeat", "bEaTs"};
        // Views are made only after the last append, because a growing `bytes` may move its
        // buffer. Until then each value is kept as an offset and a length.
        std::vector<std::pair<size_t, size_t>> spans;
        for (int i = 0; i < 1000000; ++i) {
            const size_t begin = bytes.size();
            // A target from 4 to 40 that ends the loop once reached; words are never cut, so a
            // value can run over. With a target of 5, "The" is too short and "The Orchestra" makes
            // 13 bytes.
            const size_t length = 4 + random() % 37;
            const bool beat = random() % 20 == 0;
            // The word position, 0 to 2, that gets a "beat" word; 99 lies beyond the longest
            // value. A value that ends before its position goes without one.
            size_t beatAt = beat ? random() % 3 : 99;
            for (size_t w = 0; bytes.size() - begin < length; ++w) {
                if (w > 0) {
                    bytes += ' ';
                }
                bytes += w == beatAt ? beats[random() % 5] : words[random() % 20];
            }
            spans.emplace_back(begin, bytes.size() - begin);
        }
        for (auto [begin, length] : spans) {
            values.emplace_back(bytes.data() + begin, length);
        }
    }
};

// Built once, in place, and shared by both benchmarks. A copy of a Column would hold views into
// the buffer of the first.
const Column& Values() {
    static const Column column;
    return column;
}

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Only `text` is folded, so `needle` must already be lower case: "beat" is found in "HeartBEAT" at
// offset 5, but a needle "Beat" would match nothing. An empty needle matches any text.
bool ContainsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) {
        return false;
    }
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && AsciiLower(text[i + j]) == needle[j]) {
            ++j;
        }
        if (j == needle.size()) {
            return true;
        }
    }
    return false;
}

void BM_HandWrittenScan(benchmark::State& state) {
    const Column& column = Values();
    size_t found = 0;
    for (auto _ : state) {
        // Starting from zero in each pass makes the counter report the matches of one pass,
        // whatever the number of iterations.
        found = 0;
        for (std::string_view value : column.values) {
            found += ContainsIgnoringCase(value, "beat");
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["matches"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(column.values.size()));
}

void BM_PredicateTerm(benchmark::State& state) {
    const Column& column = Values();
    std::unique_ptr<predicate::Node> tree;
    // Parsing stays outside the timed loop, so only matching is measured. The brackets spell out
    // both cases of each letter.
    if (predicate::Parse("(Audio:Artist='*[bB][eE][aA][tT]*')", &tree) != 0) {
        state.SkipWithError("the predicate does not parse");
        return;
    }
    // The term is a reference into `tree`, which must therefore live until the loop has ended.
    const predicate::Term& term = tree->term;
    size_t found = 0;
    for (auto _ : state) {
        found = 0;
        for (std::string_view value : column.values) {
            found += term.Matches(predicate::Value::String(value));
        }
        benchmark::DoNotOptimize(found);
    }
    // The hand-written scan serves as the reference here, untimed, so a fast but wrong match shows
    // up as an error.
    size_t expected = 0;
    for (std::string_view value : column.values) {
        expected += ContainsIgnoringCase(value, "beat");
    }
    if (found != expected) {
        state.SkipWithError("the term and the scan disagree");
    }
    state.counters["matches"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(column.values.size()));
}

// A value of `count` "[" without their "]": each used to be read to the end of the pattern,
// so the parse took time of the square of their count.
void BM_ParseUnclosedClasses(benchmark::State& state) {
    const std::string text =
        "(name=='" + std::string(static_cast<size_t>(state.range(0)), '[') + "')";
    for (auto _ : state) {
        std::unique_ptr<predicate::Node> tree;
        if (predicate::Parse(text, &tree) != 0) {
            state.SkipWithError("the predicate does not parse");
            return;
        }
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_HandWrittenScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PredicateTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseUnclosedClasses)->Arg(8000)->Arg(64000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
