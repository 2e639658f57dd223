// The homepage that the About alert's "Homepage" button opens: a setting, the line
// "homepage = ADDRESS" of $XDG_CONFIG_HOME/mp3veskal/mp3veskal.conf; without one, the
// manual installed with the program (the checkout's, for a program run from its build tree).
#pragma once

#include <string>

namespace settings {

// The manual that comes with the program, as a file address.
std::string DefaultHomepage();
// The configured address, or the default.
std::string HomepageAddress();
// The local file a file: address names (percent-decoded), or "" for any other address.
std::string HomepageFile(const std::string& address);

}  // namespace settings
