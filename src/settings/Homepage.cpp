#include "settings/Homepage.h"

#include "settings/ConfFile.h"

#ifndef VESKAL_DOCS_DIR
#error "VESKAL_DOCS_DIR names the folder of the shipped documentation"
#endif

namespace settings {

std::string DefaultHomepage() {
    return std::string("file://") + VESKAL_DOCS_DIR + "/manual.html";
}

std::string HomepageAddress() {
    return ConfValue("homepage").value_or(DefaultHomepage());
}

}  // namespace settings
