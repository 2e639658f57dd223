// The layout of one group of the layout kit on Qt: children side by side or one above the
// other, each with its minimum, maximum and weight (MGroup.h has the rules).
//
// Sizes are computed on every call, from the children's own bounds: a child that is a group
// asks its own layout, any other child gives the minimum and maximum size set on its widget.
// The tree is small (a window of forms), so nothing is cached and nothing can go stale.
#pragma once

#include <QLayout>
#include <vector>

#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/Minimax.h"

namespace display {

class MinimaxLayout final : public QLayout {
public:
    // `constraint` is the group's own; its minimum raises the computed one, its maximum
    // replaces it.
    MinimaxLayout(orientation axis, minimax constraint, int spacing);
    ~MinimaxLayout() override;

    // Appends a child widget with its weight; the widget is reparented to the layout's.
    void addChild(QWidget* widget, float weight);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(entries_.size()); }
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    void setGeometry(const QRect& rect) override;

    // Where `total` pixels put children of those bounds and weights along one axis: each
    // child's offset and length. Exposed for the tests.
    struct Span {
        int offset;
        int length;
    };
    static std::vector<Span> Distribute(int total, int spacing, const std::vector<int>& minimums,
                                        const std::vector<int>& maximums,
                                        const std::vector<float>& weights);

private:
    struct Entry {
        QLayoutItem* item;
        float weight;
    };
    QSize ChildMinimum(const Entry& entry) const;
    QSize ChildMaximum(const Entry& entry) const;
    bool ChildIsGroup(const Entry& entry) const;
    QSize Computed(bool maximum) const;

    orientation axis_;
    minimax constraint_;
    std::vector<Entry> entries_;
};

}  // namespace display
