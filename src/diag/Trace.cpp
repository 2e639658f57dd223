/*
 * Writes the trace lines through two small helpers, one for fixed text and one for a format with a
 * single string. Both flush after printing, so a line is not left in the buffer when output goes
 * to a pipe or file and the program stops abruptly.
 */
#include "diag/Trace.h"

#include <cstdio>

namespace diag::trace {

namespace {

void Line(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The format must be a literal with exactly one %s. Traced text goes in only as the value, so a
// percent sign in a predicate prints as it stands.
void Line(const char* format, const char* value) {
    std::printf(format, value != nullptr ? value : "");
    std::fflush(stdout);
}

}  // namespace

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
    // Not flushed here; the Line call that follows flushes both pieces.
    std::printf(found ? "Found %s: " : "Did not find %s: ", flag);
    Line(value ? "TRUE\n" : "FALSE\n");
}

void OperatorCode(const char* row, int code) {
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
