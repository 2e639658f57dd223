#include "platform/storage/files/PathUtil.h"

#include <gtest/gtest.h>

#include <utility>

TEST(PathUtil, NormalizesPathsLexically) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},      {"//a//b/", "/a/b"},  {"/a/./b/../c", "/a/c"},
        {"/../a", "/a"}, {"/a b/c", "/a b/c"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(paths::Normalize(in), out) << in;
    }
}
