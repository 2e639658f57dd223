// MPopup: the layout kit's pop-up menu field: a label and a menu button that shows the
// marked choice. Its menu is in radio mode and takes its label from the marked item.
#pragma once

#include <span>

#include "platform/interface/MenuField.h"
#include "platform/interface/Minimax.h"

class MPopup : public MView, public BMenuField {
public:
    // A popup with no choices yet.
    explicit MPopup(const char* label, minimax constraint = minimax());
    // A popup with one item per label, in order, each sending a copy of the message (taken
    // over; null for none) to the target (null: the popup's window).
    MPopup(const char* label, BMessage* message, BLooper* target,
           std::span<const char* const> items, minimax constraint = minimax());
    ~MPopup() override;

    // Marks the choice at that position (active true) and shows it, or takes the mark off
    // it. A position outside the menu marks nothing, and the popup shows no choice. Marking
    // does not send the popup's message.
    void SetActive(int32 position, bool active = true);

protected:
    void Describe(ViewState* state) const override;
};
