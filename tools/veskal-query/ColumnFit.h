// The widths of a table's columns at first open: each as wide as it asks where all fit;
// otherwise the widest are cut down to one width, as little as makes the total fit, so the
// narrow columns (the year, the genre) stay whole and the long ones share what is left.
#pragma once

#include <vector>

namespace veskal_query {

inline constexpr int kNarrowestColumn = 48;

std::vector<int> FitWidths(const std::vector<int>& wanted, int available);

}  // namespace veskal_query
