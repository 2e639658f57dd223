#include "platform/storage/store/DamagedCopies.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/storage/files/PathUtil.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace damaged_copies {
namespace {

constexpr const char* kInfix = ".damaged.";

std::string_view Significant(std::string_view number) {
    const size_t first = number.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view("0") : number.substr(first);
}

// Whether the number after this one still fits in a file's name beside the store's.
bool HasSuccessor(size_t prefix, std::string_view number) {
    return prefix + Significant(number).size() + 1 <= NAME_MAX;
}

// Oldest first: by value, except that a copy whose number has no successor (one planted with
// the longest name a file can have) counts as the oldest, so that it is pruned and never
// stops the numbering.
bool Older(size_t prefix, const std::string& a, const std::string& b) {
    const bool x = HasSuccessor(prefix, a);
    const bool y = HasSuccessor(prefix, b);
    if (x != y) {
        return y;
    }
    const std::string_view p = Significant(a);
    const std::string_view q = Significant(b);
    if (p.size() != q.size()) {
        return p.size() < q.size();
    }
    return p != q ? p < q : a < b;
}

void Remove(const std::string& file, const std::string& number) {
    const std::string copy = file + kInfix + number;
    unlink(copy.c_str());
    unlink((copy + "-wal").c_str());
}

}  // namespace

std::vector<std::string> Numbers(const std::string& file) {
    std::string directory;
    std::string leaf;
    paths::Split(file, &directory, &leaf);
    const std::string prefix = leaf + kInfix;
    std::vector<std::string> numbers;
    if (DIR* listing = opendir(directory.c_str()); listing != nullptr) {
        while (const dirent* entry = readdir(listing)) {
            const std::string_view name = entry->d_name;
            if (name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix &&
                name.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos) {
                numbers.emplace_back(name.substr(prefix.size()));
            }
        }
        closedir(listing);
    }
    std::sort(numbers.begin(), numbers.end(), [&](const std::string& a, const std::string& b) {
        return Older(prefix.size(), a, b);
    });
    return numbers;
}

std::string After(const std::string& number) {
    std::string next(Significant(number));
    for (size_t i = next.size(); i-- > 0;) {
        if (next[i] != '9') {
            ++next[i];
            return next;
        }
        next[i] = '0';
    }
    return "1" + next;
}

status_t Keep(const std::string& file, int kept, std::string* copy) {
    const size_t prefix = file.size() - file.rfind('/') - 1 + std::string_view(kInfix).size();
    std::vector<std::string> numbers = Numbers(file);
    std::string number =
        numbers.empty() || !HasSuccessor(prefix, numbers.back()) ? "1" : After(numbers.back());
    bool lowest = false;  // numbered from 1 again: the file system takes shorter names
    for (;;) {
        *copy = file + kInfix + number;
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, copy->c_str(), RENAME_NOREPLACE) == 0) {
            break;
        }
        if (errno == ENAMETOOLONG && !lowest) {
            lowest = true;
            number = "1";
            continue;
        }
        if (errno != EEXIST) {
            return StatusFromErrno(errno);
        }
        number = After(number);
    }
    // The journal holds committed changes of the copy: it goes with it.
    const std::string wal = file + "-wal";
    struct stat info {};
    if (lstat(wal.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        renameat2(AT_FDCWD, wal.c_str(), AT_FDCWD, (*copy + "-wal").c_str(), RENAME_NOREPLACE);
    }
    // The one just made stays whatever its number; of the others the highest are the newest.
    numbers = Numbers(file);
    std::erase(numbers, number);
    for (size_t i = 0; i + size_t(std::max(kept - 1, 0)) < numbers.size(); ++i) {
        Remove(file, numbers[i]);
    }
    return B_OK;
}

}  // namespace damaged_copies
