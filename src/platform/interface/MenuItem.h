// BMenuItem: one choice of a menu, with the message it sends when chosen.
#pragma once

#include <memory>
#include <string>

#include "platform/app/Message.h"

class BLooper;
class BMenu;

class BMenuItem {
public:
    // Takes over the message (null for none). The shortcut and its modifiers are kept for
    // the display; 0 for none.
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    BMenuItem(const BMenuItem&) = delete;
    BMenuItem& operator=(const BMenuItem&) = delete;
    ~BMenuItem();

    const char* Label() const { return label_.c_str(); }
    void SetLabel(const char* label);

    // Marks the item; in a menu in radio mode the other items lose their mark.
    void SetMarked(bool marked);
    bool IsMarked() const { return marked_; }

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled_; }

    BMessage* Message() const { return message_.get(); }
    uint32 Command() const { return message_ ? message_->what : 0; }
    char Shortcut() const { return shortcut_; }

    // The looper the message goes to; null sends it to the menu's window.
    status_t SetTarget(BLooper* target);
    BLooper* Target() const { return target_; }

    BMenu* Menu() const { return menu_; }

    // Sends a copy of the message with "when" and "index" (the item's position) added, as
    // a control does.
    status_t Invoke();

private:
    friend class BMenu;
    void SetMarkedQuietly(bool marked) { marked_ = marked; }

    std::string label_;
    std::unique_ptr<BMessage> message_;
    char shortcut_;
    uint32 modifiers_;
    bool marked_ = false;
    bool enabled_ = true;
    BLooper* target_ = nullptr;
    BMenu* menu_ = nullptr;
};
