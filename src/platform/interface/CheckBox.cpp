/*
 * Splits a user's click between two hooks: one stores the new value, the other invokes the
 * control, and both ignore a disabled box.
 */
#include "platform/interface/CheckBox.h"

BCheckBox::BCheckBox(const char* name, const char* label, BMessage* message)
    : BControl(name, label, message) {}

void BCheckBox::Describe(ViewState* state) const {
    BControl::Describe(state);
    state->kind = ViewKind::CheckBox;
}

void BCheckBox::InputReceived(const BMessage& input) {
    int32 value = 0;
    if (input.what != B_VIEW_INVOKED || !IsEnabled() || input.FindInt32("value", &value) != 0) {
        return;
    }
    // Any nonzero value counts as on, so 2 is stored as 1. The quiet setter raises no StateChanged
    // for input.
    SetValueQuietly(value != B_CONTROL_OFF ? B_CONTROL_ON : B_CONTROL_OFF);
}

void BCheckBox::InputApplied(const BMessage& input) {
    if (input.what == B_VIEW_INVOKED && IsEnabled()) {
        Invoke();
    }
}
