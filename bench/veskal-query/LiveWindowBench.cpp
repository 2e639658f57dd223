// The live results window: a window showing every file of the realistic library (100,000
// and 1,000,000 rows, on Qt's offscreen display), and batches of 100 changes of its store
// (50 entries removed, 50 added, in one commit, as a batch of `ostrell watch` comes).
// Measured: the time from the commit to the window's rows holding the change; the memory
// the open window takes with all rows; the CPU time the window uses while nothing changes.
//
// It changes the store of the shared library and puts it back as it was (the entries it
// removed added again, its own files and their entries gone); a VESKAL_BENCH_DIR of its own
// keeps other benchmarks running meanwhile apart from it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "BenchLibrary.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "veskal-query/QueryWindow.h"

using namespace storage_bench;

namespace {

constexpr int kBatch = 50;  // removed and as many added: 100 changes

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for that long.
void Idle(int milliseconds) {
    QTimer::singleShot(milliseconds, qApp, &QCoreApplication::quit);
    QApplication::exec();
}

void LiveWindow(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    Tree& tree = TreeOf(count, false);
    UseTree(tree);
    const std::string query = BenchDirectory() + "/all.query";
    std::ofstream(query).close();
    const std::string predicate = "(name='*')";
    BNode(query.c_str())
        .WriteAttr("_trk/qrystr", B_STRING_TYPE, 0, predicate.c_str(), predicate.size() + 1);
    // The files the batches add, made once.
    const std::string added = tree.root + "/added";
    mkdir(added.c_str(), 0755);
    std::vector<StoredFile> fresh;
    for (int i = 0; i < kBatch; ++i) {
        StoredFile file{added + "/new " + std::to_string(i) + ".mp3", 0, 0, {}};
        close(open(file.path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        fresh.push_back(file);
    }
    std::vector<StoredFile> taken(tree.entries.begin() + std::ptrdiff_t(count / 3),
                                  tree.entries.begin() + std::ptrdiff_t(count / 3 + kBatch));
    BVolumeRoster roster;
    BVolume volume;
    roster.GetNextVolume(&volume);
    std::unique_ptr<IndexStore> store;
    if (IndexStore::Open(volume, &store) != B_OK) {
        std::abort();
    }

    const long before = ResidentKiB();
    const auto opening = std::chrono::steady_clock::now();
    auto window = std::make_unique<veskal_query::QueryWindow>(query);
    window->show();
    QCoreApplication::processEvents();
    const double openSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
    Idle(500);  // the image of the store written, the first paint done
    const long shown = ResidentKiB();
    if (size_t(window->Model()->rowCount()) != count) {
        std::fprintf(stderr, "the window shows %d rows, not %zu\n", window->Model()->rowCount(),
                     count);
        std::abort();
    }

    int inserted = 0;
    int removed = 0;
    QObject::connect(
        window->Model(), &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(window->Model(), &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    // The longest the event loop was held up while a batch was shown: how long the window
    // does not answer the user.
    using Clock = std::chrono::steady_clock;
    Clock::time_point tick = Clock::now();
    double stall = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        stall = std::max(stall, std::chrono::duration<double>(now - tick).count());
        tick = now;
    });
    bool adding = true;
    for (auto _ : state) {
        inserted = removed = 0;
        {
            IndexStore::Transaction transaction(*store);
            for (const StoredFile& file : adding ? fresh : taken) {
                store->PutFile(file);
            }
            for (const StoredFile& file : adding ? taken : fresh) {
                store->RemoveFile(file.path);
            }
            if (transaction.Commit() != B_OK) {
                std::abort();
            }
        }
        const auto committed = std::chrono::steady_clock::now();
        tick = Clock::now();
        ticker.start(5);
        while (inserted < kBatch || removed < kBatch) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        ticker.stop();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - committed).count());
        adding = !adding;
    }
    if (!adding) {  // the library as it was
        IndexStore::Transaction transaction(*store);
        for (const StoredFile& file : taken) {
            store->PutFile(file);
        }
        for (const StoredFile& file : fresh) {
            store->RemoveFile(file.path);
        }
        transaction.Commit();
        Idle(2000);
    }
    Idle(1000);
    const double cpu = CpuSeconds();
    Idle(5000);
    state.counters["idle_cpu_ms_in_5s"] = (CpuSeconds() - cpu) * 1000;
    state.counters["rows"] = double(window->Model()->rowCount());
    state.counters["longest_stall_ms"] = stall * 1000;
    state.counters["open_s"] = openSeconds;
    state.counters["window_MiB"] = double(shown - before) / 1024;
    state.counters["rss_MiB"] = double(shown) / 1024;
    window.reset();
    // The library as the other benchmarks know it: its entries are back, the files go.
    for (const StoredFile& file : fresh) {
        unlink(file.path.c_str());
    }
    rmdir(added.c_str());
}

}  // namespace

BENCHMARK(LiveWindow)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
