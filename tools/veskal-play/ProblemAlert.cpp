/*
 * Shows the collected problems in one modal warning with a single OK button, and returns when it
 * is closed.
 */
#include "veskal-play/ProblemAlert.h"

#include <QApplication>
#include <string>

#include "platform/display/AlertDialog.h"
#include "platform/display/DesktopConnection.h"

namespace veskal_play {

bool ShowProblemAlert(const std::vector<Problem>& problems, int argc, char** argv) {
    std::string reason;
    // Asked before the QApplication is made, because its constructor ends the whole program when
    // it can reach no display.
    if (!display::DesktopNamed(&reason)) {
        return false;
    }
    display::ReportQtErrorsAsTheProgram();
    QApplication application(argc, argv);
    QApplication::setApplicationName("veskal-play");
    display::AlertRequest request;
    request.title = "MP3 Veskal";
    request.text = ProblemText(problems);
    request.buttons = {"OK"};
    request.type = B_WARNING_ALERT;
    request.escapeButton = 0;
    display::AlertDialog dialog(request, nullptr);
    dialog.exec();
    return true;
}

}  // namespace veskal_play
