/*
 * Holds a text that changes from two sides: SetText announces it through StateChanged, while
 * InputReceived stores the user's edit without doing so.
 */
#include "platform/interface/TextControl.h"

BTextControl::BTextControl(const char* name, const char* label, const char* text, BMessage* message)
    : BControl(name, label, message), text_(text != nullptr ? text : "") {}

void BTextControl::SetText(const char* text) {
    text_ = text != nullptr ? text : "";
    StateChanged();
}

void BTextControl::Describe(ViewState* state) const {
    // Runs first, so that the kind set below is the one that stays.
    BControl::Describe(state);
    state->kind = ViewKind::TextControl;
    state->text = text_;
}

void BTextControl::InputReceived(const BMessage& input) {
    std::string text;
    if (input.what == B_VIEW_TEXT_EDITED && IsEnabled() && input.FindString("text", &text) == 0) {
        text_ = std::move(text);
    }
}
