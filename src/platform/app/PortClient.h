// PortClient: the sending end of an application's port (AppPort), for other programs of the
// same user: veskal-send, and the roster when the application it launches runs already.
//
// Each Send waits for the application's answer, so messages sent one after another on one
// client arrive in that order; a hung application makes Send fail after the timeout
// rather than hang the sender.
#pragma once

#include <sys/types.h>
#include <string>

#include "platform/app/Message.h"
#include "platform/app/PortFrame.h"
#include "platform/support/SupportDefs.h"
#include "platform/support/UniqueFd.h"

class PortClient {
public:
    PortClient() = default;
    PortClient(PortClient&&) = default;
    PortClient& operator=(PortClient&&) = default;

    // Connects to the running application with that signature. B_OK; B_NAME_NOT_FOUND when
    // none listens; B_PERMISSION_DENIED when the socket or its directory is not the user's
    // own, or the application runs as another user; B_TIMED_OUT; or the socket's error.
    // `problem` (may be null) receives a sentence naming the path and the reason.
    status_t Connect(const std::string& signature, std::string* problem = nullptr,
                     int timeoutMillis = 5000);
    // Sends one frame and returns the application's answer: B_OK once the message is in the
    // target's queue, B_WOULD_BLOCK when it is queued but the target waits for the answer to
    // an alert and acts on nothing until it is closed, B_BAD_HANDLER when that target is gone
    // or has none (no window), B_BAD_DATA (B_NOT_A_MESSAGE, B_NOT_SUPPORTED) when it was
    // refused as malformed or too large, and the connection is closed. B_NO_INIT before
    // Connect; B_BUSTED_PIPE when the application closed the connection, B_TIMED_OUT.
    status_t SendBytes(const std::string& body, PortTarget target);
    status_t Send(const BMessage& message, PortTarget target = PortTarget::kApplication);
    void Disconnect() { fd_.Reset(); }

    bool IsConnected() const { return fd_.Valid(); }
    // The process id of the application, once connected.
    pid_t PeerPid() const { return peer_; }

private:
    UniqueFd fd_;
    pid_t peer_ = 0;
};

// Sends one message to the running application with that signature: Connect, then Send.
// `team` (may be null) receives the application's process id. A message queued behind an
// open alert (B_WOULD_BLOCK) counts as delivered: B_OK.
status_t SendToRunningApplication(const std::string& signature, const BMessage& message,
                                  PortTarget target = PortTarget::kApplication,
                                  pid_t* team = nullptr, std::string* problem = nullptr);

// For BRoster::Launch: when an application with that signature runs and listens, hands it
// the message (if any) and sets `found`; the status is then its answer (B_OK also for a
// message queued behind an open alert), and `team` (may be null) its process id. Otherwise
// `found` is false and the application is to be started.
status_t DeliverToRunning(const std::string& signature, const BMessage* message, int32* team,
                          bool* found);
