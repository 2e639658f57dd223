/*
 * Finds a MIME type by trying the cheapest and most explicit sources first: the kind of file, then
 * its extended attributes, then its name. The name is matched against the globs2 files of the data
 * directories, which are read again on each call. Failures to read a source are not reported; they
 * just let the next source decide.
 */
#include "platform/app/launch/FileType.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/storage/files/BaseDirectories.h"
#include "platform/support/Text.h"

namespace launch {

namespace {

// A missing attribute, an empty one and one longer than the buffer all give "", since getxattr
// fails rather than cutting a value short. So does a value that is not a single type/subtype
// token, and the caller then goes on to the next source.
std::string Attribute(const std::string& path, const char* name) {
    char buffer[256];
    const ssize_t size = getxattr(path.c_str(), name, buffer, sizeof(buffer));
    if (size <= 0) {
        return "";
    }
    std::string value(buffer, static_cast<size_t>(size));
    // The platform's type attribute is stored with its terminating NUL.
    const size_t nul = value.find('\0');
    if (nul != std::string::npos) {
        value.resize(nul);
    }
    // A type is one token: type/subtype.
    if (value.find('/') == std::string::npos ||
        value.find_first_of(" \t\r\n;") != std::string::npos) {
        return "";
    }
    return value;
}

}  // namespace

// Weight decides before length. With equal weights, "*.tar.gz" (8 characters) beats "*.gz" (4) for
// "a.tar.gz"; on a full tie the line read first stays.
std::string TypeOfName(const std::string& name) {
    std::vector<std::string> dirs{basedir::DataHome()};
    for (const std::string& dir : basedir::DataDirs()) {
        dirs.push_back(dir);
    }
    std::string best;
    // Below zero, so that a glob of weight 0 can still win.
    int bestWeight = -1;
    size_t bestLength = 0;
    const std::string lowerName = text::Lowered(name);
    for (const std::string& dir : dirs) {
        std::ifstream globs(dir + "/mime/globs2");
        std::string line;
        while (globs && std::getline(globs, line)) {
            // weight:type:glob[:flags]
            if (line.empty() || line[0] == '#') {
                continue;
            }
            const size_t first = line.find(':');
            const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
            if (second == std::string::npos) {
                continue;
            }
            const int weight = std::atoi(line.substr(0, first).c_str());
            const std::string type = line.substr(first + 1, second - first - 1);
            std::string glob = line.substr(second + 1);
            const size_t flags = glob.find(':');
            // The flags follow a third colon: "50:text/x-c++src:*.C:cs" matches "a.C" but not
            // "a.c". Without cs, both the glob and the name are lowered before matching.
            const bool caseSensitive =
                flags != std::string::npos && glob.find("cs", flags) != std::string::npos;
            if (flags != std::string::npos) {
                // The flags must be cut off before matching, and before the glob's length is
                // compared.
                glob.resize(flags);
            }
            const bool matches =
                caseSensitive ? fnmatch(glob.c_str(), name.c_str(), 0) == 0
                              : fnmatch(text::Lowered(glob).c_str(), lowerName.c_str(), 0) == 0;
            if (matches &&
                (weight > bestWeight || (weight == bestWeight && glob.size() > bestLength))) {
                best = type;
                bestWeight = weight;
                bestLength = glob.size();
            }
        }
        if (!best.empty()) {
            break;  // the most important database that knows the name decides
        }
    }
    return best;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that does not
// exist can still get a type, from its name alone.
std::string TypeOfFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return "inode/directory";  // what desktops open a folder by, whatever its name
    }
    for (const char* attribute : {"user.BEOS:TYPE", "user.mime_type"}) {
        std::string type = Attribute(path, attribute);
        if (!type.empty()) {
            return type;
        }
    }
    // Only the last component is matched, so that a folder's name cannot influence the globs.
    const size_t slash = path.rfind('/');
    return TypeOfName(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace launch
