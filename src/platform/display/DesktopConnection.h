// What a program needs before it asks Qt for a window: whether a desktop is named at all,
// and Qt's fatal errors said in the program's words.
#pragma once

#include <string>

namespace display {

// True when the environment names a desktop to show windows on: a Qt platform, an X display
// or a Wayland display. False, with the reason, when none is set (a terminal over ssh, a
// service): asking Qt then would end the process.
bool DesktopNamed(std::string* reason);

// From now on a fatal error of Qt's own (no window system to connect to) is reported as
// "PROGRAM: cannot open the display D: what Qt said" and ends the process with status 1,
// instead of Qt's advice to reinstall and an abort; Qt's warnings go to standard error
// under the program's name. Called before the QApplication is made.
void ReportQtErrorsAsTheProgram();

}  // namespace display
