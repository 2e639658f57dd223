/*
 * Builds a menu field whose button shows the marked item, fills it with one item per label, and
 * marks items by position.
 */
#include "platform/interface/MPopup.h"

#include <memory>

MPopup::MPopup(const char* label, minimax constraint)
    : MView(constraint), BMenuField(label, label, new BMenu(label)) {
    Menu()->SetLabelFromMarked(true);
}

MPopup::MPopup(const char* label, BMessage* message, BLooper* target,
               std::span<const char* const> items, minimax constraint)
    : MPopup(label, constraint) {
    // Each item gets its own copy, so the original is freed when the constructor ends, even if
    // there are no items.
    std::unique_ptr<BMessage> owned(message);
    for (const char* item : items) {
        auto* menuItem = new BMenuItem(item, owned ? new BMessage(*owned) : nullptr);
        menuItem->SetTarget(target);
        Menu()->AddItem(menuItem);
    }
}

MPopup::~MPopup() = default;

void MPopup::SetActive(int32 position, bool active) {
    BMenuItem* item = Menu()->ItemAt(position);
    if (item != nullptr) {
        item->SetMarked(active);
    } else if (active) {
        // No item is at that position, so all marks are cleared. With three items, SetActive(3)
        // unmarks 0 to 2, while SetActive(3, false) changes nothing.
        for (int32 i = 0; i < Menu()->CountItems(); ++i) {
            Menu()->ItemAt(i)->SetMarked(false);
        }
    }
}

void MPopup::Describe(ViewState* state) const {
    BMenuField::Describe(state);
    state->constraint = ct_mpm;
}
