// AppPort: the listening end of an application's port, through which other programs of the
// same user post messages to it by its signature.
//
// Open claims the signature: it holds a lock next to the socket for as long as the port is
// open, so a second instance learns that one runs (B_ALREADY_RUNNING) and leaves its socket
// alone, while a socket left behind by a run that crashed (lock released by the kernel) is
// replaced. A thread of the port's own then serves every connection with poll: a sender
// that is slow or silent holds up no one else, and nothing here ever waits on the
// application's loop. Each whole frame (PortFrame.h) is handed to the receiver; what it
// answers goes back to the sender.
//
// Refused, each with one diagnostic line: a sender running as another user (the peer's
// credentials are checked, whatever the socket's mode), a frame that is not ours, larger
// than the limit (unread), cut short or not a message; the connection is closed then. A
// connection that completes no frame within the idle time is closed, and one beyond the
// connection limit is answered B_BUSY.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/app/PortAddress.h"
#include "platform/app/PortFrame.h"
#include "platform/support/SupportDefs.h"

class AppPort {
public:
    // Called in the port's thread with each frame's body. The status goes back to the sender;
    // B_BAD_DATA, B_NOT_A_MESSAGE or B_NOT_SUPPORTED say the body is no message, and the
    // connection is dropped.
    using Receiver = std::function<status_t(const std::string& body, PortTarget target)>;

    struct Options {
        size_t maxBody = port_frame::kMaxBody;
        // A connection must complete each frame within this time of the one before (or of
        // connecting).
        int idleMillis = 10000;
        int maxConnections = 64;
        // Receives each diagnostic line, without its newline; null writes it to stderr.
        std::function<void(const std::string& line)> diagnose;
    };

    AppPort(std::string signature, Receiver receiver);
    AppPort(std::string signature, Receiver receiver, Options options);
    AppPort(const AppPort&) = delete;
    AppPort& operator=(const AppPort&) = delete;
    // Closes the port.
    ~AppPort();

    // Claims the signature's socket and starts serving it. B_OK; B_ALREADY_RUNNING when
    // another instance holds it; B_BUSY when already open; the address's error
    // (ResolvePortAddress) or the socket's. `problem` (may be null) receives a sentence
    // saying what went wrong.
    status_t Open(std::string* problem = nullptr);
    // Stops the thread, closes every connection and removes the socket and the lock.
    // Frames already handed to the receiver stay delivered.
    void Close();

    bool IsOpen() const;
    const std::string& Signature() const { return signature_; }
    // Valid after a successful Open.
    const PortAddress& Address() const { return address_; }

private:
    struct Server;

    std::string signature_;
    Receiver receiver_;
    Options options_;
    PortAddress address_;
    std::unique_ptr<Server> server_;
};
