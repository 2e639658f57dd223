// DivideSame: gives the dividable views among those passed (the menu fields and text
// controls, whose label stands before their box) one common label width, so that their
// boxes start at the same horizontal position. Other views, groups among them, are passed
// over. The list may end with a null.
#pragma once

#include <initializer_list>

#include "platform/interface/Minimax.h"

void DivideSameList(std::initializer_list<MView*> views);

template <class... Views>
void DivideSame(Views... views) {
    DivideSameList({static_cast<MView*>(views)...});
}
