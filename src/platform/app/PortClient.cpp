/*
 * Carries a flattened message over a local stream socket to another process of the same user and
 * brings back its answer. Connect finds the socket by signature and proves who listens; SendBytes
 * then writes a header and body and blocks for one reply of fixed size. Requests and replies are
 * matched only by their order on the stream, so a failure partway through an exchange drops the
 * connection. The two free functions at the end each use a client for a single delivery.
 */
#include "platform/app/PortClient.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

#include "platform/app/PortAddress.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

void Say(std::string* problem, const std::string& text) {
    if (problem != nullptr) {
        *problem = text;
    }
}

// A send or receive timeout set on the socket is reported as EAGAIN, so it is turned into
// B_TIMED_OUT here and not left to the general errno mapping.
status_t SocketStatus(int error) {
    switch (error) {
        case EAGAIN:
        case ETIMEDOUT:
            return B_TIMED_OUT;
        case EPIPE:
        case ECONNRESET:
            return B_BUSTED_PIPE;
        default:
            return StatusFromErrno(error);
    }
}

}  // namespace

status_t PortClient::Connect(const std::string& signature, std::string* problem,
                             int timeoutMillis) {
    // The old connection goes first, so a failed Connect leaves the client disconnected, not still
    // tied to the previous application.
    fd_.Reset();
    peer_ = 0;
    PortAddress address;
    status_t status = ResolvePortAddress(signature, false, &address, problem);
    // With `create` false a missing directory is not made; no socket can be in it, so this counts
    // as nothing running.
    if (status == B_ENTRY_NOT_FOUND) {
        Say(problem, "no application with the signature " + signature + " is running");
        return B_NAME_NOT_FOUND;
    }
    if (status != B_OK) {
        return status;
    }
    const std::string& path = address.socketPath;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            Say(problem, "no application with the signature " + signature + " is running");
            return B_NAME_NOT_FOUND;
        }
        status = StatusFromErrno(errno);
        Say(problem, path + ": " + StatusText(status));
        return status;
    }
    // lstat did not follow links, so a symbolic link at this path is refused here even if it leads
    // to a real socket.
    if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        Say(problem, path + " is not a socket of this user");
        return B_PERMISSION_DENIED;
    }
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // The extra byte copies the terminating null. It fits because ResolvePortAddress limits the
    // path to one byte less than sun_path holds.
    std::memcpy(name.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        status = StatusFromErrno(errno);
        Say(problem, "cannot make a socket: " + StatusText(status));
        return status;
    }
    // On a local socket the send timeout bounds connect too, should the application's
    // backlog be full.
    timeval timeout{timeoutMillis / 1000, (timeoutMillis % 1000) * 1000};
    // 1500 ms becomes 1 s and 500000 µs. A timeout of 0 would mean no limit at all, since a zero
    // timeval turns the timeout off.
    setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0) {
        // The socket file exists but nobody listens on it, which to the caller is the same as no
        // application running.
        if (errno == ECONNREFUSED) {
            Say(problem, "no application with the signature " + signature +
                             " is running (its socket " + path + " is left from an earlier run)");
            return B_NAME_NOT_FOUND;
        }
        status = SocketStatus(errno);
        Say(problem, path + ": " + StatusText(status));
        return status;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        credentials.uid != geteuid()) {
        Say(problem, "the application listening on " + path + " runs as another user");
        return B_PERMISSION_DENIED;
    }
    peer_ = credentials.pid;
    // The descriptor is kept only once the peer's user has been checked, so IsConnected is never
    // true for a peer that failed the check.
    fd_ = std::move(fd);
    return B_OK;
}

status_t PortClient::SendBytes(const std::string& body, PortTarget target) {
    if (!fd_.Valid()) {
        return B_NO_INIT;
    }
    // The header carries the size in 32 bits; a longer body would be cut by the cast below.
    // Nothing has been sent yet, so the connection stays usable.
    if (body.size() > UINT32_MAX) {
        return B_BAD_VALUE;
    }
    const std::string frame = port_frame::EncodeHeader(target, static_cast<uint32>(body.size()));
    const std::string* pieces[] = {&frame, &body};
    for (const std::string* piece : pieces) {
        size_t sent = 0;
        while (sent < piece->size()) {
            // send may take only part of a piece: of 10 bytes it may accept 4, and the next round
            // offers the other 6. MSG_NOSIGNAL makes a closed peer an EPIPE error where SIGPIPE
            // would end the process.
            const ssize_t n =
                send(fd_.Get(), piece->data() + sent, piece->size() - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Taken before the recv below, which can overwrite errno.
                const status_t status = SocketStatus(errno);
                // The application may have answered before closing (a refusal).
                char reply[port_frame::kReplySize];
                // MSG_DONTWAIT takes a reply only if it is already there, so a failed send does
                // not wait through a second timeout.
                if (recv(fd_.Get(), reply, sizeof reply, MSG_DONTWAIT) ==
                    static_cast<ssize_t>(sizeof reply)) {
                    fd_.Reset();
                    return port_frame::DecodeReply(reply);
                }
                fd_.Reset();
                return status;
            }
            sent += static_cast<size_t>(n);
        }
    }
    char reply[port_frame::kReplySize];
    size_t got = 0;
    while (got < sizeof reply) {
        const ssize_t n = recv(fd_.Get(), reply + got, sizeof reply - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const status_t status = n == 0 ? B_BUSTED_PIPE : SocketStatus(errno);
            // After a timeout the answer may still arrive late, and on a connection kept open the
            // next Send would take it for its own.
            fd_.Reset();
            return status;
        }
        got += static_cast<size_t>(n);
    }
    const status_t status = port_frame::DecodeReply(reply);
    // Other answers, such as B_BAD_HANDLER, leave the connection open for the next message.
    if (status == B_BAD_DATA || status == B_NOT_A_MESSAGE || status == B_NOT_SUPPORTED) {
        fd_.Reset();  // the application has closed its end
    }
    return status;
}

status_t PortClient::Send(const BMessage& message, PortTarget target) {
    std::string body;
    if (const status_t status = message.Flatten(&body); status != B_OK) {
        return status;
    }
    return SendBytes(body, target);
}

status_t SendToRunningApplication(const std::string& signature, const BMessage& message,
                                  PortTarget target, pid_t* team, std::string* problem) {
    PortClient client;
    if (const status_t status = client.Connect(signature, problem); status != B_OK) {
        return status;
    }
    if (team != nullptr) {
        *team = client.PeerPid();
    }
    // `team` is filled before this, so the caller learns the process id even when the send fails.
    status_t status = client.Send(message, target);
    if (status == B_WOULD_BLOCK) {
        status = B_OK;
    }
    if (status != B_OK) {
        Say(problem, signature + " did not take the message: " + StatusText(status));
    }
    return status;
}

status_t DeliverToRunning(const std::string& signature, const BMessage* message, int32* team,
                          bool* found) {
    *found = false;
    PortClient client;
    // Whatever keeps us from reaching a running instance (none runs, its socket is stale or
    // not the user's own), starting the application is still what the caller asked for.
    if (const status_t status = client.Connect(signature); status != B_OK) {
        // `found` is still false here, whatever the status; once connected it stays true even if
        // the send fails.
        return status;
    }
    *found = true;
    if (team != nullptr) {
        *team = static_cast<int32>(client.PeerPid());
    }
    // With no message to hand over, the successful connection alone shows that the application
    // runs.
    if (message == nullptr) {
        return B_OK;
    }
    const status_t status = client.Send(*message);
    return status == B_WOULD_BLOCK ? B_OK : status;
}
