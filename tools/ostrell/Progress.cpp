/*
 * Counts finished files and keeps one status line up to date on a terminal. Folder and FileDone
 * store their news and go through MaybeDraw, which limits how often the text built by Line is
 * written. shown_ records whether a line is on screen, so Clear erases only what was drawn; call
 * it before writing anything else to that terminal.
 */
#include "ostrell/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "ostrell/TreeWalker.h"

namespace ostrell {
namespace {

int TerminalWidth(std::FILE* stream) {
    winsize size{};
    // The call fails off a terminal; that case and widths of 10 or less, a reported 0 included,
    // take 80.
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 10) {
        return size.ws_col;
    }
    return 80;
}

// The number of columns of a UTF-8 text, counting each character as one.
size_t Columns(const std::string& text) {
    size_t columns = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++columns;
        }
    }
    return columns;
}

}  // namespace

Progress::Progress(std::FILE* stream, bool enabled)
    : stream_(stream),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
    Clear();
}

void Progress::SetEnabled(bool enabled) {
    Clear();
    enabled_ = enabled;
}

void Progress::Folder(const std::string& path) {
    if (enabled_) {
        folder_ = path;
        MaybeDraw();
    }
}

void Progress::FileDone() {
    // Counted even while drawing is off, so Files() stays right.
    ++files_;
    if (enabled_) {
        MaybeDraw();
    }
}

double Progress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Clear() {
    if (shown_) {
        std::fputs("\r\033[K", stream_);
        std::fflush(stream_);
        shown_ = false;
    }
}

std::string Progress::Line(int64 files, double seconds, const std::string& folder, int width) {
    const int64 rate = seconds > 0.05 ? static_cast<int64>(files / seconds) : 0;
    std::string line = std::to_string(files) + " files, " + std::to_string(rate) + " files/s, ";
    // One column stays free: a full row can wrap, and the carriage return would then reach only
    // the last row.
    const size_t room = width > 1 ? size_t(width - 1) : 0;
    std::string shown = Printable(folder);
    if (Columns(line) + Columns(shown) > room) {
        // With width 40 the room is 39; "120 files, 60 files/s, " takes 23 and the dots 3, so the
        // last 13 columns of the folder stay.
        const size_t keep = room > Columns(line) + 3 ? room - Columns(line) - 3 : 0;
        // Drop characters from the front until the rest fits, never splitting one.
        size_t cut = 0;
        while (Columns(shown.substr(cut)) > keep && cut < shown.size()) {
            ++cut;
            while (cut < shown.size() && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) {
                ++cut;
            }
        }
        shown = "..." + shown.substr(cut);
    }
    line += shown;
    if (Columns(line) > room) {
        line.resize(room);
    }
    return line;
}

void Progress::MaybeDraw() {
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - lastDraw_ < std::chrono::milliseconds(100)) {
        return;
    }
    // With no line shown only the age of the run counts, so after Clear the next update draws at
    // once.
    if (!shown_ && now - start_ < std::chrono::milliseconds(300)) {
        return;  // a short run shows no line at all
    }
    lastDraw_ = now;
    const std::string line = Line(files_, Seconds(), folder_, TerminalWidth(stream_));
    std::fprintf(stream_, "\r\033[K%s", line.c_str());
    std::fflush(stream_);
    shown_ = true;
}

}  // namespace ostrell
