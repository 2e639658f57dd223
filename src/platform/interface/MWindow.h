// MWindow: the layout kit's window. It takes its size from its layout tree when shown (the
// frame it is created with only places it) and lays the tree out again when resized.
#pragma once

#include "platform/interface/Window.h"

class MWindow : public BWindow {
public:
    using BWindow::BWindow;

protected:
    bool SizesFromLayout() const override { return true; }
};
