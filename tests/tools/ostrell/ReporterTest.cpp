// Lines found while a batch is out with the worker threads come after that batch's own.
#include "ostrell/Reporter.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Reporter, LinesSaidWhileABatchIsOutComeAfterThatBatchsOwn) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* err = open_memstream(&text, &size);
    {
        ostrell::Progress progress(err, false);
        ostrell::Reporter reporter(err, &progress);
        reporter.Notice("before any batch");
        reporter.SetBatchStarted(true);
        reporter.Problem("/music/a\nb.mp3", "found by the walk meanwhile");
        {
            const ostrell::Reporter::Applying applying(reporter);
            reporter.Notice("of the batch");
            // A batch handed out while this one is applied holds what comes after it.
            reporter.SetBatchStarted(true);
            reporter.Notice("also of the batch");
        }
        reporter.Notice("while the next batch is out");
        reporter.SetBatchStarted(false);
        { const ostrell::Reporter::Applying applying(reporter); }
        reporter.Print("a whole line, now\n");
    }
    std::fclose(err);
    const std::string lines(text, size);
    free(text);
    EXPECT_EQ(lines,
              "ostrell: before any batch\n"
              "ostrell: of the batch\n"
              "ostrell: also of the batch\n"
              "ostrell: /music/a\\nb.mp3: found by the walk meanwhile\n"
              "ostrell: while the next batch is out\n"
              "a whole line, now\n");
}

}  // namespace
