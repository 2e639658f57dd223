/*
 * Tests the environment for a desktop and replaces Qt's message handler. The handler keeps the
 * latest warning, since that one tends to name the cause, and prints it in place of the fatal
 * message that follows.
 */
#include "platform/display/DesktopConnection.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

#include "platform/app/ProgramName.h"

namespace display {

namespace {

// A variable set to an empty string counts as unset.
bool Set(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// What Qt said last before it gave up ("could not connect to display :1").
std::string lastWarning;

void OnQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const QByteArray text = message.toLocal8Bit();
    if (type == QtFatalMsg) {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (display == nullptr || *display == '\0') {
            display = std::getenv("DISPLAY");
        }
        std::fprintf(stderr, "%s: cannot open the display %s: %s\n", ProgramName().c_str(),
                     display != nullptr ? display : "",
                     lastWarning.empty() ? text.constData() : lastWarning.c_str());
        // _Exit runs no exit handlers or static destructors, which could meet a QApplication still
        // being constructed.
        std::_Exit(1);
    }
    if (type != QtDebugMsg && type != QtInfoMsg) {
        lastWarning = text.constData();
        std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), text.constData());
    }
}

}  // namespace

bool DesktopNamed(std::string* reason) {
    // Only the variables are tested; connecting can still fail later, and that ends in
    // OnQtMessage.
    if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) {
        return true;
    }
    if (reason != nullptr) {
        *reason = "no desktop to show the window on: DISPLAY and WAYLAND_DISPLAY are not set";
    }
    return false;
}

void ReportQtErrorsAsTheProgram() {
    qInstallMessageHandler(OnQtMessage);
}

}  // namespace display
