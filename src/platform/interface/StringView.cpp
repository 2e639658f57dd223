/*
 * Each setter stores its value and then calls StateChanged, which leads the display to a fresh
 * copy built with Describe; a null text is kept as an empty string.
 */
#include "platform/interface/StringView.h"

BStringView::BStringView(const char* name, const char* text, alignment align)
    : BView(name), text_(text != nullptr ? text : ""), align_(align) {}

void BStringView::SetText(const char* text) {
    text_ = text != nullptr ? text : "";
    StateChanged();
}

void BStringView::SetAlignment(alignment align) {
    align_ = align;
    StateChanged();
}

void BStringView::SetWrapping(bool wraps) {
    wraps_ = wraps;
    StateChanged();
}

void BStringView::Describe(ViewState* state) const {
    state->kind = ViewKind::StringView;
    state->label = text_;
    state->align = align_;
    state->wraps = wraps_;
}
