/*
 * Gives the menu fields and text controls of one list a shared group number, new for each call, so
 * separate calls form separate groups.
 */
#include "platform/interface/DivideSame.h"

#include <atomic>

#include "platform/interface/MenuField.h"
#include "platform/interface/TextControl.h"

namespace {
// Atomic so that calls from different threads get different numbers; relaxed order is enough
// because only uniqueness matters.
std::atomic<int32> nextGroup{1};
}  // namespace

void DivideSameList(std::initializer_list<MView*> views) {
    const int32 group = nextGroup.fetch_add(1, std::memory_order_relaxed);
    for (MView* view : views) {
        if (view == nullptr) {
            break;
        }
        BView* asView = dynamic_cast<BView*>(view);
        // An element that is not a BView leaves asView null, and both casts then give null, so it
        // is skipped.
        if (dynamic_cast<BMenuField*>(asView) != nullptr ||
            dynamic_cast<BTextControl*>(asView) != nullptr) {
            asView->SetDivideGroup(group);
        }
    }
}
