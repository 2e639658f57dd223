/*
 * Lets other processes of the same user send framed messages to this application over a Unix
 * stream socket. Open takes a lock file so that one instance owns the address, binds the socket
 * and starts a thread that runs Loop until Close. That thread accepts connections, gathers bytes
 * until a frame is whole, passes the body to the receiver and sends the resulting status back. The
 * connection list belongs to that thread while it runs; Close stops it through an atomic flag and
 * an event, joins it, and only then clears what it used.
 */
#include "platform/app/AppPort.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/app/ProgramName.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "platform/support/UniqueFd.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most that one recv takes. A longer frame is gathered over several passes of the loop.
constexpr size_t kReadChunk = 64 * 1024;

void WriteToStderr(const std::string& line) {
    const std::string text = line + "\n";
    // One write, so that the line never splits among the output of other threads.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

status_t Errno(const std::string& what, std::string* problem) {
    // Saved first, because the calls and string work below may change errno.
    const int error = errno;
    const status_t status = StatusFromErrno(error);
    if (problem != nullptr) {
        *problem = what + ": " + std::strerror(error);
    }
    return status;
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The path needs room for its NUL as well. With the 108 bytes Linux gives sun_path, a path of
    // 107 bytes fits and one of 108 is refused.
    if (path.size() >= sizeof address->sun_path) {
        return false;
    }
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether something accepts connections on the socket at `path` now.
bool SomeoneListens(const std::string& path) {
    sockaddr_un address;
    if (!FillAddress(path, &address)) {
        return false;
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
        return false;
    }
    // A socket file whose process has gone refuses the connection, which is how Bind tells a stale
    // socket from a live one. The probing connection closes on return.
    return connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

// The state of an open port, made by Open and destroyed by Close. It refers back to its AppPort
// for the options, the address and the receiver, so the port must outlive it.
struct AppPort::Server {
    struct Connection {
        UniqueFd fd;
        pid_t pid = 0;
        // Bytes received but not yet handled: at most the start of one frame once Serve has
        // returned with the connection open.
        std::string input;
        // Moves on after each whole message, not after each read, so a sender that trickles single
        // bytes still runs out of time.
        Clock::time_point deadline;
    };

    const AppPort& port;
    // Keeps the lock file open for the life of the server, since closing the descriptor gives up
    // the lock.
    UniqueFd lock;
    UniqueFd listener;
    UniqueFd wake;
    // Identify the socket file that Bind created, so that RemoveSocket leaves alone a file someone
    // else has since put at the path.
    dev_t socketDevice = 0;
    ino_t socketInode = 0;
    // Set by the thread that calls Close and read by the port's thread.
    std::atomic<bool> stopping{false};
    std::thread thread;
    std::vector<Connection> connections;
    Clock::time_point acceptPausedUntil;

    explicit Server(const AppPort& owner) : port(owner) {}

    // Runs in the port's thread, and so does the diagnose function from the options.
    void Diagnose(const std::string& text) const {
        std::string line = ProgramName() + ": port of " + port.signature_ + ": " + text;
        if (port.options_.diagnose) {
            port.options_.diagnose(line);
        } else {
            WriteToStderr(line);
        }
    }

    // True only when the whole reply was sent. MSG_NOSIGNAL makes a sender that has gone a plain
    // failure here instead of a SIGPIPE, which by default ends the program.
    static bool Reply(const Connection& connection, status_t status) {
        const std::string reply = port_frame::EncodeReply(status);
        // The sender waits for each answer before it sends on, so there is always room; one
        // that does not read its answers is dropped rather than waited for.
        return send(connection.fd.Get(), reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
               static_cast<ssize_t>(reply.size());
    }

    Clock::time_point NextDeadline() const {
        return Clock::now() + std::chrono::milliseconds(port.options_.idleMillis);
    }

    // Empties the backlog until accept4 would block. A connection joins the list only after the
    // checks on its user and on the number open; a refused one closes when its local object goes
    // out of scope.
    void Accept() {
        for (;;) {
            UniqueFd fd(accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd.Valid()) {
                // These concern one interrupted call or one connection that has already gone, so
                // the next one is tried at once.
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Out of descriptors (EMFILE, ENFILE) or memory: the waiting connection
                    // stays in the backlog, and the listener would poll ready at once again.
                    acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            Connection connection;
            connection.fd = std::move(fd);
            ucred credentials{};
            socklen_t size = sizeof credentials;
            if (getsockopt(connection.fd.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) !=
                0) {
                Diagnose(std::string("refused a connection: its sender is unknown (") +
                         std::strerror(errno) + ")");
                continue;
            }
            connection.pid = credentials.pid;
            // The kernel recorded these credentials when the sender connected. The comparison is
            // exact, so even root is refused when the application runs as another user.
            if (credentials.uid != geteuid()) {
                Diagnose("refused a connection from user " + std::to_string(credentials.uid) +
                         " (pid " + std::to_string(credentials.pid) +
                         "): only the user running the application may send to it");
                Reply(connection, B_PERMISSION_DENIED);
                continue;
            }
            if (static_cast<int>(connections.size()) >= port.options_.maxConnections) {
                Diagnose("refused a connection from pid " + std::to_string(credentials.pid) + ": " +
                         std::to_string(connections.size()) + " connections are open");
                Reply(connection, B_BUSY);
                continue;
            }
            // Runs from the moment of acceptance, so a connection that never sends anything is
            // closed as well.
            connection.deadline = NextDeadline();
            connections.push_back(std::move(connection));
        }
    }

    // Reads what the sender has sent and handles every whole frame; false closes the
    // connection.
    bool Serve(Connection& connection) {
        // The buffer grows by a chunk so that recv can write behind the bytes kept from last time,
        // and then shrinks to what came. With 10 bytes kept and 50 received its size goes 10,
        // 65546, 60.
        const size_t had = connection.input.size();
        connection.input.resize(had + kReadChunk);
        const ssize_t got = recv(connection.fd.Get(), connection.input.data() + had, kReadChunk, 0);
        connection.input.resize(had + std::max<ssize_t>(got, 0));
        if (got < 0) {
            // Nothing to read just now is no reason to close; any other error is. Shrinking the
            // buffer allocates nothing, so errno still comes from recv.
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        const std::string from = "pid " + std::to_string(connection.pid);
        size_t used = 0;
        // A read of 0 bytes means the sender has finished. Earlier passes handled every whole
        // frame, so the loop can be skipped, and whatever is left is a message cut short.
        bool open = got > 0;
        while (open) {
            const size_t left = connection.input.size() - used;
            if (left < port_frame::kHeaderSize) {
                break;
            }
            port_frame::Header header;
            if (port_frame::DecodeHeader(connection.input.data() + used, &header) != B_OK) {
                Diagnose("dropped what " + from + " sent: it is not a message of this program");
                Reply(connection, B_BAD_DATA);
                return false;
            }
            // Checked as soon as the header is in, before the body is awaited, so that a large
            // announced length cannot make the buffer grow to match.
            if (header.length > port.options_.maxBody) {
                Diagnose("dropped a message of " + std::to_string(header.length) + " bytes from " +
                         from + ": the limit is " + std::to_string(port.options_.maxBody) +
                         " bytes");
                Reply(connection, B_BAD_DATA);
                return false;
            }
            // The body is not all here yet. Its bytes stay in the buffer, and the header is
            // decoded again on the next read.
            if (left < port_frame::kHeaderSize + header.length) {
                break;
            }
            const std::string body =
                connection.input.substr(used + port_frame::kHeaderSize, header.length);
            used += port_frame::kHeaderSize + header.length;
            // The receiver runs in the port's thread, so no other connection is served until it
            // returns.
            const status_t status = port.receiver_(body, header.target);
            // These three statuses end the connection once the sender has its answer. Any other
            // failure is just passed back, and the frames that follow are still handled.
            const bool malformed =
                status == B_BAD_DATA || status == B_NOT_A_MESSAGE || status == B_NOT_SUPPORTED;
            if (malformed) {
                Diagnose("dropped a malformed message from " + from + " (" + StatusText(status) +
                         ")");
            }
            if (!Reply(connection, status) || malformed) {
                return false;
            }
            connection.deadline = NextDeadline();
        }
        // Handled frames are cut off once, after the loop, and an unfinished one moves to the
        // front for the next read.
        connection.input.erase(0, used);
        if (got == 0 && !connection.input.empty()) {
            Diagnose("dropped a message cut short by " + from + " after " +
                     std::to_string(connection.input.size()) + " bytes");
        }
        return open;
    }

    // Each pass polls the wake event at place 0, the listener at 1 and connection i at i + 2. The
    // code after the poll relies on these places.
    void Loop() {
        std::vector<pollfd> polled;
        while (!stopping.load()) {
            polled.clear();
            polled.push_back({wake.Get(), POLLIN, 0});
            const bool accepting = Clock::now() >= acceptPausedUntil;
            // While accepting is paused the listener keeps its place with no events requested, so
            // the places of the connections do not shift.
            polled.push_back({listener.Get(), static_cast<short>(accepting ? POLLIN : 0), 0});
            // The poll has to end at the nearest deadline or at the end of the pause. The maximum
            // stands for no limit and becomes a timeout of -1.
            Clock::time_point soonest = accepting ? Clock::time_point::max() : acceptPausedUntil;
            for (const Connection& connection : connections) {
                polled.push_back({connection.fd.Get(), POLLIN, 0});
                soonest = std::min(soonest, connection.deadline);
            }
            int timeout = -1;
            if (soonest != Clock::time_point::max()) {
                // Rounded up: with 0.4 ms left, a timeout of 0 would make the loop spin until the
                // deadline, while 1 ms sleeps past it.
                const auto wait =
                    std::chrono::ceil<std::chrono::milliseconds>(soonest - Clock::now());
                timeout = static_cast<int>(std::max<int64>(0, wait.count()));
            }
            const int ready = poll(polled.data(), polled.size(), timeout);
            // An interrupted poll goes on with ready at -1, which keeps the code below from using
            // the events while deadlines are still checked.
            if (ready < 0 && errno != EINTR) {
                Diagnose(std::string("stopped listening: ") + std::strerror(errno));
                return;
            }
            if (stopping.load()) {
                return;
            }
            // Connections first, by their place in `polled`, before Accept adds more.
            const Clock::time_point now = Clock::now();
            std::vector<Connection> kept;
            kept.reserve(connections.size());
            for (size_t i = 0; i < connections.size(); i++) {
                Connection& connection = connections[i];
                bool open = true;
                if (ready > 0 && polled[i + 2].revents != 0) {
                    open = Serve(connection);
                }
                // Tested after Serve, so a whole message that arrives at the last moment still
                // renews the deadline. The time was taken before any connection was served, so a
                // slow receiver does not count against the others in this pass.
                if (open && now >= connection.deadline) {
                    Diagnose("closed the connection of pid " + std::to_string(connection.pid) +
                             ": no whole message within " +
                             std::to_string(port.options_.idleMillis) + " ms");
                    open = false;
                }
                if (open) {
                    kept.push_back(std::move(connection));
                }
            }
            // Connections that were not kept close here, which frees their places before Accept
            // counts the open ones.
            connections = std::move(kept);
            if (ready > 0 && polled[1].revents != 0) {
                Accept();
            }
        }
    }

    // Takes the lock file. A file that another instance removed between our open and our
    // lock is not the lock any more: try again with the one now at the path.
    status_t TakeLock(std::string* problem) {
        const std::string& path = port.address_.lockPath;
        for (int attempt = 0; attempt < 5; attempt++) {
            UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!fd.Valid()) {
                return Errno(path, problem);
            }
            // Does not wait: a lock held by another instance is answered at once with EWOULDBLOCK.
            if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK) {
                    return Errno(path, problem);
                }
                // The holder writes its pid just after it took the lock, over what a crashed
                // holder may have left: give it a moment (a loaded machine may take a while)
                // rather than name no one or a process that is gone.
                std::string holder;
                // At most 500 waits of 2 ms, about a second.
                for (int wait = 0; wait < 500; wait++) {
                    char text[32] = {};
                    const ssize_t got = pread(fd.Get(), text, sizeof text - 1, 0);
                    holder = got > 0 ? std::string(text, static_cast<size_t>(got)) : "";
                    // The newline shows that the number is complete; without it, "123" could be
                    // the beginning of "12345".
                    if (holder.ends_with('\n')) {
                        holder.pop_back();
                        const long pid = std::strtol(holder.c_str(), nullptr, 10);
                        // Signal 0 is not delivered; it only tests that the process exists.
                        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0) {
                            break;
                        }
                    }
                    // Cleared after every failed try, so that when the time runs out the message
                    // names no pid.
                    holder.clear();
                    usleep(2000);
                }
                if (problem != nullptr) {
                    *problem = "another instance of " + port.signature_ + " is running" +
                               (holder.empty() ? "" : " (pid " + holder + ")");
                }
                return B_ALREADY_RUNNING;
            }
            struct stat held {};
            struct stat named {};
            if (fstat(fd.Get(), &held) != 0) {
                return Errno(path, problem);
            }
            if (stat(path.c_str(), &named) != 0 || named.st_ino != held.st_ino ||
                named.st_dev != held.st_dev) {
                continue;
            }
            const std::string pid = std::to_string(getpid()) + "\n";
            // Emptied first, since a shorter pid would leave the tail of a longer one: "99\n"
            // written over "12345\n" reads "99\n45\n".
            if (ftruncate(fd.Get(), 0) != 0 ||
                pwrite(fd.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
                return Errno(path, problem);
            }
            // Until this move, each return above closes the file and so gives up the lock.
            lock = std::move(fd);
            return B_OK;
        }
        if (problem != nullptr) {
            *problem = path + ": the lock keeps changing hands";
        }
        return B_BUSY;
    }

    // With the lock held, a socket at the path is left from a run that ended without
    // removing it, unless something answers on it (a program that does not take the lock):
    // that one is not clobbered.
    status_t Bind(std::string* problem) {
        const std::string& path = port.address_.socketPath;
        struct stat st {};
        // Looks at the entry itself, so a symbolic link at the path is removed rather than
        // whatever it points to.
        if (lstat(path.c_str(), &st) == 0) {
            if (S_ISSOCK(st.st_mode) && SomeoneListens(path)) {
                if (problem != nullptr) {
                    *problem = "something else listens on " + path;
                }
                return B_ALREADY_RUNNING;
            }
            if (unlink(path.c_str()) != 0) {
                return Errno("cannot remove the stale socket " + path, problem);
            }
        }
        sockaddr_un address;
        if (!FillAddress(path, &address)) {
            if (problem != nullptr) {
                *problem = path + " is too long a path for a socket";
            }
            return B_NAME_TOO_LONG;
        }
        listener.Reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!listener.Valid()) {
            return Errno("cannot make a socket", problem);
        }
        if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0) {
            return Errno(path, problem);
        }
        // The directory already keeps others out; the mode says the same of the socket.
        if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0) {
            // The error is taken before unlink, which may change errno.
            const status_t status = Errno(path, problem);
            unlink(path.c_str());
            return status;
        }
        socketDevice = st.st_dev;
        socketInode = st.st_ino;
        // Comes after the mode is set and the file identified, because connections are refused
        // until listen is called.
        if (listen(listener.Get(), SOMAXCONN) != 0) {
            const status_t status = Errno(path, problem);
            unlink(path.c_str());
            return status;
        }
        return B_OK;
    }

    void RemoveSocket() const {
        const std::string& path = port.address_.socketPath;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && st.st_dev == socketDevice &&
            st.st_ino == socketInode) {
            unlink(path.c_str());
        }
    }
};

AppPort::AppPort(std::string signature, Receiver receiver)
    : AppPort(std::move(signature), std::move(receiver), Options{}) {}

AppPort::AppPort(std::string signature, Receiver receiver, Options options)
    : signature_(std::move(signature)),
      receiver_(std::move(receiver)),
      options_(std::move(options)) {}

AppPort::~AppPort() {
    Close();
}

// The order matters: Bind may treat a silent socket as stale only while the lock is held, and the
// thread starts last, when all it uses is in place. The server stays in a local until then, so a
// failure closes its descriptors and leaves the port closed.
status_t AppPort::Open(std::string* problem) {
    if (server_ != nullptr) {
        if (problem != nullptr) {
            *problem = "the port is open already";
        }
        return B_BUSY;
    }
    if (const status_t status = ResolvePortAddress(signature_, true, &address_, problem);
        status != B_OK) {
        return status;
    }
    auto server = std::make_unique<Server>(*this);
    if (const status_t status = server->TakeLock(problem); status != B_OK) {
        return status;
    }
    if (const status_t status = server->Bind(problem); status != B_OK) {
        // Leave the lock file to whoever holds the socket; remove only our own.
        if (status != B_ALREADY_RUNNING) {
            unlink(address_.lockPath.c_str());
        }
        return status;
    }
    server->wake.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!server->wake.Valid()) {
        const status_t status = Errno("cannot make an event", problem);
        server->RemoveSocket();
        unlink(address_.lockPath.c_str());
        return status;
    }
    // The server lives on the heap, so this pointer stays good when its owner moves into server_.
    Server* raw = server.get();
    server->thread = std::thread([raw] { raw->Loop(); });
    server_ = std::move(server);
    return B_OK;
}

// Must not be called from the receiver, which runs in the very thread that is joined here. Closing
// a port that is not open does nothing.
void AppPort::Close() {
    if (server_ == nullptr) {
        return;
    }
    // Set before the event is written, so that the loop finds it once it wakes.
    server_->stopping.store(true);
    // An event descriptor takes exactly eight bytes, and a count above zero makes it readable,
    // which ends a poll without a timeout.
    const uint64 one = 1;
    [[maybe_unused]] const ssize_t written = write(server_->wake.Get(), &one, sizeof one);
    if (server_->thread.joinable()) {
        server_->thread.join();
    }
    // After the join nothing else uses the connections, so they can be dropped from this thread.
    server_->connections.clear();
    server_->listener.Reset();
    server_->RemoveSocket();
    // Removed while still held: an instance that opened it meanwhile sees, once it gets the
    // lock, that the file at the path is another one, and starts over.
    unlink(address_.lockPath.c_str());
    // Closes the lock file's descriptor and with it releases the lock, as the last step.
    server_.reset();
}

bool AppPort::IsOpen() const {
    // True from a successful Open until Close.
    return server_ != nullptr;
}
