#include "settings/Homepage.h"

#include "platform/storage/files/ConfigFile.h"

#ifndef VESKAL_DOCS_DIR
#error "VESKAL_DOCS_DIR names the folder of the shipped documentation"
#endif

namespace settings {

std::string DefaultHomepage() {
    return std::string("file://") + VESKAL_DOCS_DIR + "/manual.html";
}

std::string HomepageAddress() {
    config::ConfigFile conf;
    conf.Read();
    const std::string address = conf.Value("homepage");
    return address.empty() ? DefaultHomepage() : address;
}

}  // namespace settings
