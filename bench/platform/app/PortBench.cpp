// The application's port: how fast one sender gets messages into an application's queue,
// answer awaited each time, and what connecting costs (veskal-send and every launch of a
// signature pay it once).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/app/AppPort.h"
#include "platform/app/Message.h"
#include "platform/app/PortClient.h"
#include "platform/support/Errors.h"

namespace {

constexpr const char* kSignature = "application/x-vnd.Veskal-PortBench";

// A private runtime directory and a port that counts what it receives.
class Bench {
public:
    Bench() {
        char pattern[] = "/tmp/veskal-port-bench-XXXXXX";
        directory_ = mkdtemp(pattern);
        setenv("XDG_RUNTIME_DIR", directory_.c_str(), 1);
        port_ = std::make_unique<AppPort>(kSignature, [this](const std::string& body, PortTarget) {
            BMessage message;
            const status_t status = message.Unflatten(body.data(), body.size());
            received_++;
            return status;
        });
        port_->Open();
    }
    ~Bench() {
        port_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    int64_t Received() const { return received_.load(); }

private:
    std::string directory_;
    std::unique_ptr<AppPort> port_;
    std::atomic<int64_t> received_{0};
};

BMessage RefsMessage(int count) {
    BMessage message(B_REFS_RECEIVED);
    for (int i = 0; i < count; i++) {
        message.AddRef("refs", entry_ref(2049, 131072 + i, "Track " + std::to_string(i) + ".mp3",
                                         "/home/listener/Music/Some Artist/Some Album"));
    }
    return message;
}

void BM_SendMessage(benchmark::State& state) {
    Bench bench;
    PortClient client;
    client.Connect(kSignature);
    const BMessage message =
        state.range(0) == 0 ? BMessage(FourCC("quit")) : RefsMessage(state.range(0));
    std::string body;
    message.Flatten(&body);
    for (auto _ : state) {
        if (client.Send(message) != B_OK) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SendMessage)->Arg(0)->Arg(100)->Arg(10000);

void BM_ConnectAndSend(benchmark::State& state) {
    Bench bench;
    const BMessage message(FourCC("quit"));
    for (auto _ : state) {
        if (SendToRunningApplication(kSignature, message) != B_OK) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectAndSend);

// What a launch of a signature that no one listens for pays before it starts the program.
void BM_NothingListens(benchmark::State& state) {
    Bench bench;
    const BMessage message(FourCC("quit"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            SendToRunningApplication("application/x-vnd.Veskal-Nobody", message));
    }
}
BENCHMARK(BM_NothingListens);

}  // namespace

BENCHMARK_MAIN();
