// What mp3veskal tells the platform at start: its name, and the application each signature
// it launches names when roster.conf names none (the README's section on roster.conf): the
// four players the user's default application for audio/mpeg, the browser the default for
// x-scheme-handler/https, saved queries veskal-query next to mp3veskal, else on PATH, else
// the one built with it.
#pragma once

void RegisterMp3Veskal();
