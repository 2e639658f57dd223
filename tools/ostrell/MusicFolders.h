// The folders that `ostrell index` and `ostrell watch` take when given none: the "music ="
// lines of mp3veskal.conf, else the desktop's music folder (xdg-user-dirs), else ~/Music.
// This is what the ostrell-watch user service runs over.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace ostrell {

// The folders that exist, after saying on `out` which they are and where they come from,
// and on `err` which named folders are missing and which lines of the file were skipped.
// False, with the reason on `err`, when none of them exists.
bool MusicFolders(std::vector<std::string>* folders, FILE* out, FILE* err);

}  // namespace ostrell
