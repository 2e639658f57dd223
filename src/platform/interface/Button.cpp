/*
 * Turns an invoke input into sending the button's message, and leaves the default status to the
 * window instead of storing it in the button.
 */
#include "platform/interface/Button.h"

#include "platform/interface/Window.h"

BButton::BButton(const char* name, const char* label, BMessage* message)
    : BControl(name, label, message) {}

void BButton::MakeDefault(bool isDefault) {
    // Without a window the request is dropped, not remembered, so call this once the button is in
    // a window.
    if (Window() == nullptr) {
        return;
    }
    if (isDefault) {
        Window()->SetDefaultButton(this);
    } else if (IsDefault()) {
        // Reached only by the current default, so MakeDefault(false) on another button leaves the
        // window's choice alone.
        Window()->SetDefaultButton(nullptr);
    }
}

bool BButton::IsDefault() const {
    return Window() != nullptr && Window()->DefaultButton() == this;
}

void BButton::Describe(ViewState* state) const {
    BControl::Describe(state);
    state->kind = ViewKind::Button;
}

void BButton::InputApplied(const BMessage& input) {
    if (input.what == B_VIEW_INVOKED && IsEnabled()) {
        Invoke();
    }
}
