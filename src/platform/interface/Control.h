// BControl: a view the user acts on, with a label, a value, an enabled state and a message
// that it sends to its target when invoked.
#pragma once

#include <memory>
#include <string>

#include "platform/app/Message.h"
#include "platform/interface/View.h"

class BLooper;

class BControl : public BView {
public:
    // Takes over the message (null for none).
    BControl(const char* name, const char* label, BMessage* message);
    ~BControl() override;

    void SetLabel(const char* label);
    const char* Label() const { return label_.c_str(); }

    virtual void SetValue(int32 value);
    int32 Value() const { return value_; }

    virtual void SetEnabled(bool enabled);
    bool IsEnabled() const { return enabled_; }

    // Takes over the message (null for none).
    void SetMessage(BMessage* message);
    BMessage* Message() const { return message_.get(); }
    uint32 Command() const { return message_ ? message_->what : 0; }

    // The looper the message goes to; null (the default) sends it to the control's window.
    status_t SetTarget(BLooper* target);
    BLooper* Target() const { return target_; }

    // Sends a copy of the message (or of `message`) with "when" added to the target. To its
    // own window, called in the window's thread or under its lock, the message is handled at
    // once, so it comes before any input queued after the one that invoked the control.
    // B_BAD_VALUE without a message, B_BAD_HANDLER without a target or window.
    virtual status_t Invoke(const BMessage* message = nullptr);

protected:
    void Describe(ViewState* state) const override;
    // For the subclasses' input: sets the value without telling the display.
    void SetValueQuietly(int32 value) { value_ = value; }

private:
    std::string label_;
    int32 value_ = 0;
    bool enabled_ = true;
    std::unique_ptr<BMessage> message_;
    BLooper* target_ = nullptr;
};

// Sends a message of a control or menu item to its target, as BControl::Invoke does: to
// the window itself at once, to any other looper by posting.
status_t InvokeTarget(BWindow* window, BLooper* target, const BMessage& message);
