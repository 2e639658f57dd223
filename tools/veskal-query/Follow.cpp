#include "veskal-query/Follow.h"

#include <algorithm>
#include <vector>

#include "platform/storage/query/StoreWatch.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "veskal-query/QueryRunner.h"

namespace veskal_query {
namespace {

// How long after the first sign of a change the query runs again: a batch of commits comes
// meanwhile, and is printed with it.
constexpr int kSettleMs = 40;

// The matching paths, in byte order; the status of the run.
status_t Paths(const std::string& predicate, predicate::Matching matching,
               std::vector<std::string>* paths, std::vector<std::string>* problems) {
    paths->clear();
    problems->clear();
    const status_t status = ForEachMatch(
        predicate, matching, [&](const entry_ref& ref) { paths->push_back(ref.Path()); }, problems);
    std::sort(paths->begin(), paths->end());
    paths->erase(std::unique(paths->begin(), paths->end()), paths->end());
    return status;
}

void Line(std::FILE* out, char sign, const std::string& path, char end) {
    putc_unlocked(sign, out);
    putc_unlocked(' ', out);
    fwrite_unlocked(path.data(), 1, path.size(), out);
    putc_unlocked(end, out);
}

}  // namespace

int RunFollow(const std::string& predicate, predicate::Matching matching, bool nulTerminated,
              const std::string& label, std::FILE* out, std::FILE* err) {
    StoreWatch watch;
    if (const status_t status = watch.Init(); status != B_OK) {
        std::fprintf(err, "%s: cannot follow the changes of the index: %s\n", label.c_str(),
                     StatusText(status).c_str());
        return 1;
    }
    const char end = nulTerminated ? '\0' : '\n';
    std::vector<std::string> shown;
    std::vector<std::string> now;
    std::vector<std::string> problems;
    std::vector<std::string> told;
    for (bool first = true;; first = false) {
        const status_t status = Paths(predicate, matching, &now, &problems);
        if (problems != told) {
            for (const std::string& problem : problems) {
                std::fprintf(err, "%s: %s\n", label.c_str(), problem.c_str());
            }
            told = problems;
        }
        if (first && status != B_OK) {
            return 1;  // the predicate itself does not run: it never will
        }
        // Both lists are sorted: one walk finds what went and what came.
        size_t a = 0;
        size_t b = 0;
        while (a < shown.size() || b < now.size()) {
            if (b == now.size() || (a < shown.size() && shown[a] < now[b])) {
                Line(out, '-', shown[a++], end);
            } else if (a == shown.size() || now[b] < shown[a]) {
                Line(out, '+', now[b++], end);
            } else {
                ++a;
                ++b;
            }
        }
        shown.swap(now);
        if (std::fflush(out) != 0) {
            return 1;
        }
        watch.WaitForChange(-1);
        watch.WaitForChange(kSettleMs);  // the rest of the batch
    }
}

}  // namespace veskal_query
