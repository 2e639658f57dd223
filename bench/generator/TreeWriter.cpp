/*
 * Puts a batch of generated files on disk. Folders are made first, on the calling thread, because
 * a file can only be opened once its folder exists. The files are then shared out through one
 * atomic index, so each goes to one thread, and the calling thread works beside the extra ones.
 * Errors travel as strings, where empty means success.
 */
#include "TreeWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace veskal::bench {
namespace {

// Tries the whole path first and turns to the parent only on ENOENT, so a folder whose parent
// exists costs one mkdir.
std::string MakeDirs(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        return {};
    }
    if (errno == ENOENT) {
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0) {
            if (std::string error = MakeDirs(path.substr(0, slash)); !error.empty()) {
                return error;
            }
            if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
                return {};
            }
        }
    }
    return path + ": " + std::strerror(errno);
}

std::string WriteOne(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return path + ": " + std::strerror(errno);
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as EIO instead of being tried
            // for ever.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            return path + ": " + std::strerror(error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        return path + ": " + std::strerror(errno);
    }
    return {};
}

}  // namespace

std::string TreeWriter::Write(const std::vector<std::string>& dirs,
                              const std::vector<PendingFile>& files) {
    for (const std::string& dir : dirs) {
        if (std::string error = MakeDirs(root_ + "/" + dir); !error.empty()) {
            return error;
        }
    }
    std::atomic<std::size_t> next{0};
    std::mutex errorLock;
    std::string firstError;
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            std::string error = WriteOne(root_ + "/" + files[i].relativePath, files[i].bytes);
            if (!error.empty()) {
                std::lock_guard lock(errorLock);
                if (firstError.empty()) {
                    firstError = std::move(error);
                }
                // Later takes of the index land past the end, so the other threads stop after the
                // file they hold.
                next = files.size();
            }
        }
    };
    {
        // Leaving this block joins the threads, so firstError can then be read without the lock.
        // With 4 jobs it starts 3 threads; the caller is the fourth.
        std::vector<std::jthread> threads;
        for (int i = 1; i < jobs_; ++i) {
            threads.emplace_back(work);
        }
        work();
    }
    for (const PendingFile& file : files) {
        bytes_ += file.bytes.size();
    }
    return firstError;
}

}  // namespace veskal::bench
