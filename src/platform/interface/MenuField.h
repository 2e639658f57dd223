// BMenuField: a label and a menu button that opens a pop-up menu; the button shows the
// marked item's label (or the menu's name while the menu does not take its label from the
// marked item).
#pragma once

#include <memory>
#include <string>

#include "platform/interface/Menu.h"
#include "platform/interface/View.h"

class BMenuField : public BView {
public:
    // Takes over the menu.
    BMenuField(const char* name, const char* label, BMenu* menu);
    ~BMenuField() override;

    BMenu* Menu() const { return menu_.get(); }
    const char* Label() const { return label_.c_str(); }
    void SetLabel(const char* label);

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled_; }

protected:
    void Describe(ViewState* state) const override;
    void InputReceived(const BMessage& input) override;
    void InputApplied(const BMessage& input) override;

private:
    friend class BMenu;
    std::string label_;
    std::unique_ptr<BMenu> menu_;
    bool enabled_ = true;
};
