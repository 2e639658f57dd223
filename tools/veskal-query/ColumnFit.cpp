/*
 * Bisects for one cap and cuts the wider columns to it: 50, 200 and 300 in 400 give a cap of 175,
 * hence 50, 175 and 175.
 */
#include "veskal-query/ColumnFit.h"

#include <algorithm>
#include <numeric>

namespace veskal_query {

std::vector<int> FitWidths(const std::vector<int>& wanted, int available) {
    std::vector<int> widths = wanted;
    const long total = std::accumulate(wanted.begin(), wanted.end(), 0L);
    if (total <= available || wanted.empty()) {
        return widths;
    }
    // The largest cap at which the capped widths still fit, found by halving.
    int low = kNarrowestColumn;
    int high = *std::max_element(wanted.begin(), wanted.end());
    while (low < high) {
        // Rounded up: with high at low + 1, rounding down would give low again and never end.
        const int cap = low + (high - low + 1) / 2;
        long sum = 0;
        for (int width : wanted) {
            sum += std::min(width, cap);
        }
        if (sum <= available) {
            low = cap;
        } else {
            high = cap - 1;
        }
    }
    // Where even kNarrowestColumn does not fit, low is still that, and the total exceeds what is
    // available.
    for (int& width : widths) {
        width = std::min(width, low);
    }
    return widths;
}

}  // namespace veskal_query
