// A small program for the port's process tests: a listener whose lifetime a test controls
// (to start two at once, or kill one and leave its socket behind), and a raw sender that
// runs under another user id.
//
//   port_probe listen SIGNATURE   prints "listening", then "message <target> <body>" per
//                                 frame, until a frame "stop"; exit 2 when another
//                                 instance runs
//   port_probe raw PATH           sends the frame "hello" and prints "reply <status>",
//                                 "closed" or "connect <error>"
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/app/AppPort.h"
#include "platform/app/PortFrame.h"
#include "platform/support/Errors.h"

namespace {

int Listen(const char* signature) {
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    AppPort port(signature, [&](const std::string& body, PortTarget target) {
        std::printf("message %u %s\n", static_cast<unsigned>(target), body.c_str());
        std::fflush(stdout);
        if (body == "stop") {
            std::lock_guard<std::mutex> guard(mutex);
            stop = true;
            stopped.notify_all();
        }
        return B_OK;
    });
    std::string problem;
    const status_t status = port.Open(&problem);
    if (status != B_OK) {
        std::fprintf(stderr, "port_probe: %s\n", problem.c_str());
        return status == B_ALREADY_RUNNING ? 2 : 1;
    }
    std::printf("listening %s\n", port.Address().socketPath.c_str());
    std::fflush(stdout);
    std::unique_lock<std::mutex> lock(mutex);
    stopped.wait(lock, [&] { return stop; });
    return 0;
}

int Raw(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::printf("connect %s\n", std::strerror(errno));
        return 3;
    }
    const std::string frame = port_frame::EncodeHeader(PortTarget::kApplication, 5) + "hello";
    [[maybe_unused]] const ssize_t sent = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char reply[port_frame::kReplySize];
    size_t got = 0;
    while (got < sizeof reply) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) {
            std::printf("closed\n");
            return 0;
        }
        got += static_cast<size_t>(n);
    }
    std::printf("reply %d\n", port_frame::DecodeReply(reply));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "listen") == 0) {
        return Listen(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "raw") == 0) {
        return Raw(argv[2]);
    }
    std::fprintf(stderr, "usage: port_probe listen SIGNATURE | raw PATH\n");
    return 64;
}
