/*
 * Implements an owned list of items whose changes climb from item to menu to field, and the field
 * reports them as its own state change. Each item holds a pointer back to its menu, set on
 * insertion and cleared on removal; without it, changes stay in the item. Marking goes through the
 * menu so that radio mode can clear the other items. Invoking finds the window through menu and
 * field, then sends the way controls do.
 */
#include "platform/interface/Menu.h"

#include <algorithm>

#include "platform/interface/Control.h"
#include "platform/interface/MenuField.h"
#include "platform/interface/Window.h"
#include "platform/support/Errors.h"

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : label_(label != nullptr ? label : ""),
      message_(message),
      shortcut_(shortcut),
      modifiers_(modifiers) {}

BMenuItem::~BMenuItem() = default;

void BMenuItem::SetLabel(const char* label) {
    label_ = label != nullptr ? label : "";
    if (menu_ != nullptr) {
        menu_->Changed();
    }
}

void BMenuItem::SetMarked(bool marked) {
    marked_ = marked;
    if (menu_ != nullptr) {
        if (marked) {
            // Runs before Changed, so the field is told once, when the other marks are already
            // cleared.
            menu_->ItemMarked(this);
        }
        menu_->Changed();
    }
}

void BMenuItem::SetEnabled(bool enabled) {
    enabled_ = enabled;
    if (menu_ != nullptr) {
        menu_->Changed();
    }
}

status_t BMenuItem::SetTarget(BLooper* target) {
    target_ = target;
    return B_OK;
}

status_t BMenuItem::Invoke() {
    if (!message_) {
        return B_BAD_VALUE;
    }
    // These defaults serve an item outside a menu: it sends index -1, and with no window it needs
    // a target of its own to succeed.
    BWindow* window = nullptr;
    int32 index = -1;
    if (menu_ != nullptr) {
        index = menu_->IndexOf(this);
        if (menu_->Field() != nullptr) {
            window = menu_->Field()->Window();
        }
    }
    BMessage message(*message_);
    message.AddInt32("index", index);
    return InvokeTarget(window, target_, message);
}

BMenu::BMenu(const char* name) : name_(name != nullptr ? name : "") {}

BMenu::~BMenu() = default;

bool BMenu::AddItem(BMenuItem* item) {
    return AddItem(item, CountItems());
}

bool BMenu::AddItem(BMenuItem* item, int32 index) {
    // An index equal to the count appends: with three items, 0 to 3 are valid. On false the menu
    // has not taken the item, so the caller still owns it.
    if (item == nullptr || item->menu_ != nullptr || index < 0 || index > CountItems()) {
        return false;
    }
    items_.insert(items_.begin() + index, std::unique_ptr<BMenuItem>(item));
    item->menu_ = this;
    // An item may arrive already marked; in radio mode it then takes the mark from the items
    // present.
    if (item->IsMarked()) {
        ItemMarked(item);
    }
    Changed();
    return true;
}

bool BMenu::RemoveItem(BMenuItem* item) {
    auto at =
        std::find_if(items_.begin(), items_.end(),
                     [&](const std::unique_ptr<BMenuItem>& own) { return own.get() == item; });
    if (at == items_.end()) {
        return false;
    }
    // Ownership must be given up before the erase, which would otherwise delete the item being
    // handed back.
    at->release();
    items_.erase(at);
    // With the pointer cleared, the item can be added to a menu again.
    item->menu_ = nullptr;
    Changed();
    return true;
}

BMenuItem* BMenu::ItemAt(int32 index) const {
    if (index < 0 || index >= CountItems()) {
        return nullptr;
    }
    return items_[size_t(index)].get();
}

int32 BMenu::IndexOf(const BMenuItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == item) {
            return int32(i);
        }
    }
    return -1;
}

BMenuItem* BMenu::FindMarked() const {
    // With nothing marked the index is -1, which ItemAt turns into null.
    return ItemAt(FindMarkedIndex());
}

int32 BMenu::FindMarkedIndex() const {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i]->IsMarked()) {
            return int32(i);
        }
    }
    return -1;
}

void BMenu::SetLabelFromMarked(bool on) {
    labelFromMarked_ = on;
    Changed();
}

std::vector<MenuItemState> BMenu::ItemStates() const {
    std::vector<MenuItemState> states;
    states.reserve(items_.size());
    for (const std::unique_ptr<BMenuItem>& item : items_) {
        states.push_back({item->label_, item->marked_, item->enabled_});
    }
    return states;
}

void BMenu::ItemMarked(BMenuItem* item) {
    // Outside radio mode several items can stay marked, and FindMarked then gives the first.
    if (!radioMode_) {
        return;
    }
    for (const std::unique_ptr<BMenuItem>& other : items_) {
        if (other.get() != item) {
            // SetMarked here would call Changed once for every other item.
            other->SetMarkedQuietly(false);
        }
    }
}

void BMenu::Changed() {
    // A menu not yet given to a field has nobody to tell.
    if (field_ != nullptr) {
        field_->StateChanged();
    }
}
