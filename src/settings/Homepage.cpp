#include "settings/Homepage.h"

#include <fstream>

#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/Path.h"
#include "platform/support/Errors.h"

#ifndef VESKAL_DOCS_DIR
#error "VESKAL_DOCS_DIR names the folder of the shipped documentation"
#endif

namespace settings {

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string DefaultHomepage() {
    return std::string("file://") + VESKAL_DOCS_DIR + "/manual.html";
}

std::string HomepageAddress() {
    BPath directory;
    if (find_directory(B_USER_SETTINGS_DIRECTORY, &directory, false) == B_OK) {
        std::ifstream conf(std::string(directory.Path()) + "/mp3veskal/mp3veskal.conf");
        std::string line;
        while (std::getline(conf, line)) {
            line = Trim(line);
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const size_t equals = line.find('=');
            if (equals != std::string::npos && Trim(line.substr(0, equals)) == "homepage") {
                std::string address = Trim(line.substr(equals + 1));
                if (!address.empty()) {
                    return address;
                }
            }
        }
    }
    return DefaultHomepage();
}

}  // namespace settings
