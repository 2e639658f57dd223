/*
 * Joins a label to an owned menu and describes both as one view state. A user's choice arrives as
 * an item index, which one hook uses to mark the item and the other to invoke it.
 */
#include "platform/interface/MenuField.h"

BMenuField::BMenuField(const char* name, const char* label, BMenu* menu)
    : BView(name), label_(label != nullptr ? label : ""), menu_(menu) {
    if (!menu_) {
        // A null menu is replaced by an empty one named after the label, so the other methods use
        // menu_ without a null check.
        menu_ = std::make_unique<BMenu>(label_.c_str());
    }
    // Through this pointer the menu reports its changes and an invoked item finds its window.
    menu_->field_ = this;
}

BMenuField::~BMenuField() = default;

void BMenuField::SetLabel(const char* label) {
    label_ = label != nullptr ? label : "";
    StateChanged();
}

void BMenuField::SetEnabled(bool enabled) {
    if (enabled_ == enabled) {
        return;
    }
    enabled_ = enabled;
    StateChanged();
}

void BMenuField::Describe(ViewState* state) const {
    state->kind = ViewKind::MenuField;
    state->label = label_;
    state->enabled = enabled_;
    state->items = menu_->ItemStates();
    state->labelFromMarked = menu_->IsLabelFromMarked();
}

void BMenuField::InputReceived(const BMessage& input) {
    int32 index = -1;
    if (input.what != B_VIEW_ITEM_CHOSEN || !enabled_ || input.FindInt32("index", &index) != 0) {
        return;
    }
    BMenuItem* item = menu_->ItemAt(index);
    // An index outside the menu gives null and is ignored, as is a disabled item.
    if (item != nullptr && item->IsEnabled()) {
        item->SetMarked(true);
    }
}

void BMenuField::InputApplied(const BMessage& input) {
    int32 index = -1;
    if (input.what != B_VIEW_ITEM_CHOSEN || !enabled_ || input.FindInt32("index", &index) != 0) {
        return;
    }
    BMenuItem* item = menu_->ItemAt(index);
    if (item != nullptr && item->IsEnabled()) {
        item->Invoke();
    }
}
