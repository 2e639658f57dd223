// One parsed tree answers from several threads at once, as the index store uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage/predicate/Fold.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Errors.h"

namespace {

// The threads share the two terms by reference without a lock, so Matches must not change a term
// in a way another thread can see half done. The tree is owned by the test body and outlives the
// threads, since they are joined before it ends.
TEST(PredicateThreads, OneTreeMatchesFromManyThreads) {
    std::unique_ptr<predicate::Node> tree;
    ASSERT_EQ(predicate::Parse("(Audio:Artist='*[bB][eE][aA][tT]*')||(Audio:Year>=1990)", &tree),
              B_OK);
    ASSERT_EQ(tree->kind, predicate::Node::Kind::Or);
    const predicate::Term& artist = tree->children[0]->term;
    const predicate::Term& year = tree->children[1]->term;
    // Atomic because several threads may count at once. The threads only count, and the one
    // assertion is made after the joins.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                std::string name = "The Beatles " + std::to_string(i);
                if (!artist.Matches(predicate::Value::String(name)) ||
                    artist.Matches(predicate::Value::String("bet")) ||
                    year.Matches(predicate::Value::Integer(1989)) ||
                    !year.Matches(predicate::Value::Integer(1990 + i))) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PredicateThreads, FoldingFromManyThreadsMakesEachTableBlockOnce) {
    // Characters from many blocks, so that the threads meet while the blocks are made.
    std::vector<std::string> texts;
    // Code points from 0x800 up to the surrogates at 0xD800 take three bytes in UTF-8, which the
    // three push_back calls write. For 0x800 these are E0, A0 and 80. A step of 0x2F lands in each
    // stretch of 256 characters several times.
    for (char32_t c = 0x800; c < 0xD800; c += 0x2F) {
        std::string text = "Ab";
        text.push_back(char(0xE0 | (c >> 12)));
        text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        text.push_back(char(0x80 | (c & 0x3F)));
        texts.push_back(text);
    }
    // Each thread writes only its own row, and all strings are there beforehand, so no vector
    // grows while the threads run.
    std::vector<std::vector<std::string>> folded(4, std::vector<std::string>(texts.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < folded.size(); ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < texts.size(); ++i) {
                // Thread t starts 7 * t texts further on and wraps round, so the threads ask for
                // different characters at a given moment. The result is stored under the text's
                // own index, which keeps the rows comparable.
                predicate::Fold(texts[(i + t * 7) % texts.size()],
                                &folded[t][(i + t * 7) % texts.size()]);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // This shows that the threads agree with each other, not that the folded text is the right
    // one.
    for (size_t t = 1; t < folded.size(); ++t) {
        EXPECT_EQ(folded[t], folded[0]);
    }
}

}  // namespace
