// BStringView: a line of text that the user does not edit.
#pragma once

#include <string>

#include "platform/interface/InterfaceDefs.h"
#include "platform/interface/View.h"

class BStringView : public BView {
public:
    BStringView(const char* name, const char* text, alignment align = B_ALIGN_LEFT);

    void SetText(const char* text);
    const char* Text() const { return text_.c_str(); }
    void SetAlignment(alignment align);
    alignment Alignment() const { return align_; }

protected:
    void Describe(ViewState* state) const override;

private:
    std::string text_;
    alignment align_;
};
