// The homepage that the About alert's "Homepage" button opens: a setting, the line
// "homepage=ADDRESS" of $XDG_CONFIG_HOME/mp3veskal/mp3veskal.conf; without one, the
// program's own documentation that ships with it.
#pragma once

#include <string>

namespace settings {

// The documentation shipped with the program, as a file address.
std::string DefaultHomepage();
// The configured address, or the default.
std::string HomepageAddress();

}  // namespace settings
