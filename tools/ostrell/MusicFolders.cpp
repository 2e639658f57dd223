/*
 * Settles which folders a run takes: it reads the configuration, gathers the named folders or the
 * one default, and passes on those that exist, telling what was skipped on one stream and the
 * result on the other.
 */
#include "ostrell/MusicFolders.h"

#include <sys/stat.h>

#include "platform/storage/files/BaseDirectories.h"
#include "platform/storage/files/ConfigFile.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace ostrell {

namespace {

bool IsFolder(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a folder counts; a failure of any kind counts as no folder.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool MusicFolders(std::vector<std::string>* folders, FILE* out, FILE* err) {
    folders->clear();
    config::ConfigFile conf;
    const status_t status = conf.Read();
    const std::string path = conf.Path().empty() ? "mp3veskal.conf" : conf.Path();
    // A missing file is ordinary and passes without a word.
    if (status != B_OK && status != B_ENTRY_NOT_FOUND) {
        std::fprintf(err, "ostrell: %s: %s; taking the default music folder\n", path.c_str(),
                     StatusText(status).c_str());
    }
    for (const int line : conf.BadLines()) {
        std::fprintf(err, "ostrell: %s:%d: skipped: expected \"key = value\"\n", path.c_str(),
                     line);
    }
    std::vector<std::string> named = conf.PathValues("music");
    // Noted before the default joins the list, which would hide where the names came from. When
    // the named folders are all missing, the default is not tried.
    const bool configured = !named.empty();
    if (!configured) {
        named.push_back(basedir::Music());
    }
    std::string list;
    for (const std::string& folder : named) {
        if (!IsFolder(folder)) {
            std::fprintf(err, "ostrell: the music folder %s is not there; skipped\n",
                         folder.c_str());
            continue;
        }
        folders->push_back(folder);
        list += (list.empty() ? "" : ", ") + folder;
    }
    if (folders->empty()) {
        std::fprintf(err,
                     "ostrell: no folder given and no music folder to take; give folders, or "
                     "name them with \"music = FOLDER\" lines in %s\n",
                     path.c_str());
        return false;
    }
    if (configured) {
        std::fprintf(out, "ostrell: the music folders of %s: %s\n", path.c_str(), list.c_str());
    } else {
        std::fprintf(out, "ostrell: no folder given: the music folder %s\n", list.c_str());
    }
    // A pipe or file would otherwise hold the line back in its buffer.
    std::fflush(out);
    return true;
}

}  // namespace ostrell
