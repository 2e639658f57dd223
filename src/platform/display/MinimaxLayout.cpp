/*
 * Arranges widgets in one row or column, with spare room shared by weight between their minimum
 * and maximum sizes. Size limits travel upwards: minimumSize and maximumSize combine the
 * children's limits, asking nested MinimaxLayouts in turn. Rectangles travel downwards:
 * setGeometry collects the limits along the axis, Distribute turns them into spans, and each child
 * gets its rectangle. Hidden widgets count in neither direction, so they leave no gap.
 */
#include "platform/display/MinimaxLayout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace display {

namespace {

constexpr int kUnbounded = QWIDGETSIZE_MAX;

// Keeps sums at Qt's largest widget size: two unbounded children of 16777215 add up to 16777215
// again. The sum is formed in long long so that it cannot overflow.
int SaturatingAdd(int a, int b) {
    return int(std::min<long long>(kUnbounded, (long long)a + b));
}

int Along(const QSize& size, orientation axis) {
    return axis == B_HORIZONTAL ? size.width() : size.height();
}

int Across(const QSize& size, orientation axis) {
    return axis == B_HORIZONTAL ? size.height() : size.width();
}

QSize Make(int along, int across, orientation axis) {
    return axis == B_HORIZONTAL ? QSize(along, across) : QSize(across, along);
}

}  // namespace

MinimaxLayout::MinimaxLayout(orientation axis, minimax constraint, int spacing)
    : axis_(axis), constraint_(constraint) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
    // Qt then leaves the limits of the widget itself alone, which is why ChildMinimum and
    // ChildMaximum ask a nested layout directly.
    setSizeConstraint(QLayout::SetNoConstraint);
}

MinimaxLayout::~MinimaxLayout() {
    // The layout owns its items, not the widgets; deleting a QWidgetItem leaves its widget alive.
    for (Entry& entry : entries_) {
        delete entry.item;
    }
}

void MinimaxLayout::addChild(QWidget* widget, float weight) {
    addChildWidget(widget);
    // A negative weight becomes 0, and a child of weight 0 stays at its minimum in Distribute.
    entries_.push_back({new QWidgetItem(widget), std::max(0.0f, weight)});
    invalidate();
}

void MinimaxLayout::addItem(QLayoutItem* item) {
    entries_.push_back({item, 1.0f});
}

QLayoutItem* MinimaxLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? entries_[size_t(index)].item : nullptr;
}

QLayoutItem* MinimaxLayout::takeAt(int index) {
    if (index < 0 || index >= count()) {
        return nullptr;
    }
    QLayoutItem* item = entries_[size_t(index)].item;
    entries_.erase(entries_.begin() + index);
    return item;
}

bool MinimaxLayout::ChildIsGroup(const Entry& entry) const {
    QWidget* widget = entry.item->widget();
    return widget != nullptr && dynamic_cast<MinimaxLayout*>(widget->layout()) != nullptr;
}

QSize MinimaxLayout::ChildMinimum(const Entry& entry) const {
    QWidget* widget = entry.item->widget();
    if (widget == nullptr) {
        return entry.item->minimumSize();
    }
    if (auto* group = dynamic_cast<MinimaxLayout*>(widget->layout())) {
        return group->minimumSize();
    }
    // The minimum set on the widget, not its size hint: a widget with none set counts as 0.
    return widget->minimumSize();
}

QSize MinimaxLayout::ChildMaximum(const Entry& entry) const {
    QWidget* widget = entry.item->widget();
    if (widget == nullptr) {
        return entry.item->maximumSize();
    }
    if (auto* group = dynamic_cast<MinimaxLayout*>(widget->layout())) {
        return group->maximumSize();
    }
    return widget->maximumSize();
}

QSize MinimaxLayout::Computed(bool maximum) const {
    int along = 0;
    int across = 0;
    bool first = true;
    for (const Entry& entry : entries_) {
        if (entry.item->widget() != nullptr && entry.item->widget()->isHidden()) {
            continue;
        }
        QSize size = maximum ? ChildMaximum(entry) : ChildMinimum(entry);
        // Lengths add up along the axis and the largest counts across it: a row of 100x20 and
        // 50x30 with spacing 4 gives 154x30.
        along = SaturatingAdd(along, Along(size, axis_) + (first ? 0 : spacing()));
        across = std::max(across, Across(size, axis_));
        first = false;
    }
    QSize size = Make(along, across, axis_);
    QMargins margins = contentsMargins();
    size.rwidth() = SaturatingAdd(size.width(), margins.left() + margins.right());
    size.rheight() = SaturatingAdd(size.height(), margins.top() + margins.bottom());
    return size;
}

QSize MinimaxLayout::minimumSize() const {
    QSize size = Computed(false);
    // A negative constraint means none. A minimum only raises what the children need, and 10.2
    // rounds up to 11.
    if (constraint_.mini.x >= 0) {
        size.setWidth(std::max(size.width(), int(std::ceil(constraint_.mini.x))));
    }
    if (constraint_.mini.y >= 0) {
        size.setHeight(std::max(size.height(), int(std::ceil(constraint_.mini.y))));
    }
    return size;
}

QSize MinimaxLayout::maximumSize() const {
    QSize size = Computed(true);
    const QSize minimum = minimumSize();
    // Replaces the children's sum instead of limiting it, but the minimum wins in the end: 50 with
    // a minimum width of 154 gives 154.
    if (constraint_.maxi.x >= 0) {
        size.setWidth(int(std::min<float>(kUnbounded, constraint_.maxi.x)));
    }
    if (constraint_.maxi.y >= 0) {
        size.setHeight(int(std::min<float>(kUnbounded, constraint_.maxi.y)));
    }
    return size.expandedTo(minimum);
}

std::vector<MinimaxLayout::Span> MinimaxLayout::Distribute(int total, int spacing,
                                                           const std::vector<int>& minimums,
                                                           const std::vector<int>& maximums,
                                                           const std::vector<float>& weights) {
    const size_t n = minimums.size();
    std::vector<Span> spans(n);
    if (n == 0) {
        return spans;
    }
    const double available = double(total) - double(spacing) * double(n - 1);
    std::vector<double> sizes(minimums.begin(), minimums.end());
    double rest = available;
    // The rest turns negative when the minimums alone exceed the room; the children then keep them
    // and run past the end.
    for (double size : sizes) {
        rest -= size;
    }
    // Water-filling: share what is left by weight among the children below their maximum;
    // a child that reaches its maximum keeps it and the rest is shared again.
    std::vector<bool> growing(n);
    for (size_t i = 0; i < n; ++i) {
        growing[i] = weights[i] > 0 && maximums[i] > minimums[i];
    }
    // Total 210, spacing 10, two children with minimum 50, maximums 80 and 1000 and equal weights:
    // 100 is left. The first would reach 100, so it stops at 80 and 70 remains; the next pass
    // gives all 70 to the second, making 120. Each pass that clamps takes a child out of the
    // sharing, so the loop ends.
    while (rest > 0.5) {
        double weightSum = 0;
        for (size_t i = 0; i < n; ++i) {
            if (growing[i]) {
                weightSum += weights[i];
            }
        }
        if (weightSum <= 0) {
            break;
        }
        bool clamped = false;
        for (size_t i = 0; i < n; ++i) {
            if (growing[i] && sizes[i] + rest * weights[i] / weightSum >= maximums[i]) {
                rest -= maximums[i] - sizes[i];
                sizes[i] = maximums[i];
                growing[i] = false;
                clamped = true;
            }
        }
        if (!clamped) {
            for (size_t i = 0; i < n; ++i) {
                if (growing[i]) {
                    sizes[i] += rest * weights[i] / weightSum;
                }
            }
            rest = 0;
        }
    }
    // What no child can take is split evenly, each child centred in its share: children of
    // equal count in neighbouring groups then line up whatever their own heights.
    const double pad = rest > 0 ? rest / double(n) : 0;
    double position = 0;
    for (size_t i = 0; i < n; ++i) {
        // A single child fixed at 40 in a total of 100 leaves a pad of 60, so it starts at 30.
        const double start = position + pad / 2;
        const int begin = int(std::lround(start));
        // The length is the rounded end less the rounded start, so touching children share an
        // edge: three of 33.33 in 100 become 33, 34 and 33.
        spans[i] = {begin, int(std::lround(start + sizes[i])) - begin};
        position += sizes[i] + pad + spacing;
    }
    return spans;
}

void MinimaxLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    // Pointers into entries_, which does not change here; the four lists run in step, one place
    // per visible child.
    std::vector<const Entry*> shown;
    std::vector<int> minimums;
    std::vector<int> maximums;
    std::vector<float> weights;
    for (const Entry& entry : entries_) {
        if (entry.item->widget() != nullptr && entry.item->widget()->isHidden()) {
            continue;
        }
        shown.push_back(&entry);
        minimums.push_back(Along(ChildMinimum(entry), axis_));
        maximums.push_back(Along(ChildMaximum(entry), axis_));
        weights.push_back(entry.weight);
    }
    const int total = Along(inner.size(), axis_);
    const int cross = Across(inner.size(), axis_);
    std::vector<Span> spans = Distribute(total, spacing(), minimums, maximums, weights);
    for (size_t i = 0; i < shown.size(); ++i) {
        const Entry& entry = *shown[i];
        int length = cross;
        if (!ChildIsGroup(entry)) {
            // A group always takes the whole breadth and centres its children itself; any
            // other child keeps within its bounds, centred.
            length = std::clamp(
                cross, Across(ChildMinimum(entry), axis_),
                std::max(Across(ChildMinimum(entry), axis_), Across(ChildMaximum(entry), axis_)));
        }
        // A breadth of 100 and a maximum of 60 give an offset of 20. A child whose minimum exceeds
        // the breadth gets a negative offset and sticks out on both sides.
        const int offset = (cross - length) / 2;
        QRect child = axis_ == B_HORIZONTAL
                          ? QRect(inner.left() + spans[i].offset, inner.top() + offset,
                                  spans[i].length, length)
                          : QRect(inner.left() + offset, inner.top() + spans[i].offset, length,
                                  spans[i].length);
        entry.item->setGeometry(child);
    }
}

}  // namespace display
