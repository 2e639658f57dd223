// BMenu: an ordered list of menu items, owned by the menu.
//
// A menu belongs to the menu field that shows it; each change to its items reaches the
// display through that field.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/interface/MenuItem.h"
#include "platform/support/SupportDefs.h"

class BMenuField;
struct MenuItemState;

class BMenu {
public:
    explicit BMenu(const char* name);
    BMenu(const BMenu&) = delete;
    BMenu& operator=(const BMenu&) = delete;
    ~BMenu();

    const char* Name() const { return name_.c_str(); }

    // Appends the item, or inserts it at `index`; the menu takes it over. False for a null
    // item, an item of another menu, or an index past the end.
    bool AddItem(BMenuItem* item);
    bool AddItem(BMenuItem* item, int32 index);
    // Takes the item out and hands it back to the caller.
    bool RemoveItem(BMenuItem* item);
    BMenuItem* ItemAt(int32 index) const;
    int32 CountItems() const { return int32(items_.size()); }
    int32 IndexOf(const BMenuItem* item) const;

    // The first marked item, or null.
    BMenuItem* FindMarked() const;
    int32 FindMarkedIndex() const;

    // In radio mode (the default of a pop-up menu) marking an item unmarks the others.
    void SetRadioMode(bool on) { radioMode_ = on; }
    bool IsRadioMode() const { return radioMode_; }

    // Whether the field shows the marked item's label instead of the menu's name.
    void SetLabelFromMarked(bool on);
    bool IsLabelFromMarked() const { return labelFromMarked_; }

    BMenuField* Field() const { return field_; }
    std::vector<MenuItemState> ItemStates() const;

private:
    friend class BMenuItem;
    friend class BMenuField;
    void ItemMarked(BMenuItem* item);
    void Changed();

    std::string name_;
    std::vector<std::unique_ptr<BMenuItem>> items_;
    bool radioMode_ = true;
    bool labelFromMarked_ = false;
    BMenuField* field_ = nullptr;
};
