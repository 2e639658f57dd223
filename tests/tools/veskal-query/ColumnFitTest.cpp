// The column widths at first open: whole where they fit, the widest cut to a common width
// where they do not, never below the narrowest a column may be.
#include "veskal-query/ColumnFit.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using veskal_query::FitWidths;

TEST(ColumnFitTest, TheWidestColumnsGiveWay) {
    struct Case {
        const char* name;
        std::vector<int> wanted;
        int available;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {"all fit", {100, 200, 50}, 400, {100, 200, 50}},
        {"one long folder", {100, 900, 50}, 400, {100, 250, 50}},
        {"two long ones share", {600, 900, 50}, 450, {200, 200, 50}},
        {"no room at all", {600, 900}, 20, {48, 48}},
        {"none", {}, 100, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> widths = FitWidths(c.wanted, c.available);
        EXPECT_EQ(widths, c.widths) << c.name;
    }
}

}  // namespace
