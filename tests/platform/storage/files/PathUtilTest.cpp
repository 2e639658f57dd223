/*
 * Tables of literal paths pin down how normalization rewrites a path and when one path counts as
 * inside another.
 */
#include "platform/storage/files/PathUtil.h"

#include <gtest/gtest.h>

#include <utility>

TEST(PathUtil, NormalizesPathsLexically) {
    // A ".." at the root is dropped, so "/../a" gives "/a".
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},      {"//a//b/", "/a/b"},  {"/a/./b/../c", "/a/c"},
        {"/../a", "/a"}, {"/a b/c", "/a b/c"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(paths::Normalize(in), out) << in;
    }
}

TEST(PathUtil, TellsWhatLiesInATree) {
    struct Case {
        const char* path;
        const char* top;
        bool in;
    };
    // A shared prefix must end at a component boundary: "/a/bc" is outside "/a/b".
    const Case cases[] = {
        {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false},  {"/x", "/", true},        {"/", "/", true},
        {"/a", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(paths::InTree(c.path, c.top), c.in) << c.path << " in " << c.top;
    }
}
