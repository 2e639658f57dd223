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
    // A wrapping view breaks a text longer than its width into lines, growing in height,
    // rather than asking for the text's whole width.
    void SetWrapping(bool wraps);
    bool Wraps() const { return wraps_; }

protected:
    void Describe(ViewState* state) const override;

private:
    std::string text_;
    alignment align_;
    bool wraps_ = false;
};
