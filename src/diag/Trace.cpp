/*
 * Prints trace lines to standard output unless one process-wide flag, set through SetQuiet, holds
 * them back. The named functions hand fixed text, or a format and one value, to the Line
 * overloads, which test the flag and flush what they wrote. diag::ErrorCheck reads the same flag
 * through Quiet.
 */
#include "diag/Trace.h"

#include <atomic>
#include <cstdio>

namespace diag::trace {

namespace {

// Relaxed access is enough because the flag publishes no other data.
std::atomic<bool> quiet{false};

void Line(const char* text) {
    if (quiet.load(std::memory_order_relaxed)) {
        return;
    }
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The format must take exactly one string; percent signs inside the value print as they stand.
void Line(const char* format, const char* value) {
    if (quiet.load(std::memory_order_relaxed)) {
        return;
    }
    std::printf(format, value != nullptr ? value : "");
    std::fflush(stdout);
}

}  // namespace

void SetQuiet(bool on) {
    quiet.store(on, std::memory_order_relaxed);
}

bool Quiet() {
    return quiet.load(std::memory_order_relaxed);
}

void MakePredicate() {
    Line("MakePredicate()\n");
}
void Append() {
    Line("Append()\n");
}
void UnCase() {
    Line("UnCase()\n");
}
void NewString(const std::string& folded) {
    Line("New string: '%s'\n", folded.c_str());
}
void Predicate(const std::string& predicate) {
    Line("Predicate:\n%s\n", predicate.c_str());
}
void GetPlayer() {
    Line("GetPlayer()\n");
}
void Query() {
    Line("Query()\n");
}
void GotPredicate(const std::string& predicate) {
    Line("Got predicate: %s\n", predicate.c_str());
}
void Label(const char* label) {
    Line("Label: %s\n", label);
}
void Artist(const char* label) {
    Line("Artist: %s\n", label);
}

void RememberFlag(const char* flag, bool found, bool value) {
    if (Quiet()) {
        return;
    }
    // This printf bypasses Line, hence the test above; the Line call below ends the line and
    // flushes both pieces.
    std::printf(found ? "Found %s: " : "Did not find %s: ", flag);
    Line(value ? "TRUE\n" : "FALSE\n");
}

void OperatorCode(const char* row, int code) {
    if (Quiet()) {
        return;
    }
    std::printf("%s: %d\n", row, code);
    std::fflush(stdout);
}

void ExistAllIndexIn() {
    Line("ExistAllIndex2() in\n");
}
void Volume(const char* name) {
    Line("Volume: %s\n", name);
}
void NoIndex(const char* index) {
    Line("no %s index\n", index);
}
void ExistAllIndexOut() {
    Line("ExistAllIndex2() out\n");
}

}  // namespace diag::trace
