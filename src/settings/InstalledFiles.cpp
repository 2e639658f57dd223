/*
 * Locates the manual and the icons by starting from the running program's own directory and
 * testing which candidates exist on disk. FromOwnDirectory resolves a relative folder,
 * InstalledShare uses it to choose between the bin and libexec layouts, and DocsDirectory and
 * IconFiles build on that choice. These two turn to the checkout only when the program runs from
 * the build tree and the installed file they test for is absent.
 */
#include "settings/InstalledFiles.h"

#include <algorithm>

#include "platform/app/OwnProgram.h"
#include "platform/storage/files/Entry.h"

#if !defined(VESKAL_SOURCE_DIR) || !defined(VESKAL_BINARY_DIR) || \
    !defined(VESKAL_SHARE_FROM_BIN) || !defined(VESKAL_SHARE_FROM_LIBEXEC)
#error "the build names the checkout, the build tree and the installed share folder"
#endif

namespace settings {

namespace {

bool Exists(const std::string& path) {
    // The true makes BEntry follow links, so the answer concerns the target and not the link
    // itself.
    return BEntry(path.c_str(), true).Exists();
}

// The folder `relative` ("../share") names from the running program's folder, whose links
// are resolved, so that each ".." simply drops a name.
std::string FromOwnDirectory(std::string relative) {
    std::string directory = OwnProgramDirectory();
    if (directory.empty()) {
        return "";
    }
    // From /opt/app/bin, "../share" drops "/bin" and leaves /opt/app and "share", giving
    // /opt/app/share. The minimum of 1 keeps the leading slash, so /bin shortens to "/" and not to
    // an empty string.
    while (relative.rfind("../", 0) == 0 && directory.size() > 1) {
        directory.erase(std::max<size_t>(directory.rfind('/'), 1));
        relative.erase(0, 3);
    }
    // The root already is a slash; joining it as it stands would give "//share".
    return (directory == "/" ? "" : directory) + "/" + relative;
}

// The installed share folder: beside the bin folder, or for a helper program installed in
// libexec/mp3veskal, beside libexec.
std::string InstalledShare() {
    const std::string fromBin = FromOwnDirectory(VESKAL_SHARE_FROM_BIN);
    const std::string fromLibexec = FromOwnDirectory(VESKAL_SHARE_FROM_LIBEXEC);
    // The libexec folder wins only when it alone holds the documentation. If neither does, the bin
    // one is returned, so the result need not exist.
    if (!Exists(fromBin + "/doc/mp3veskal") && Exists(fromLibexec + "/doc/mp3veskal")) {
        return fromLibexec;
    }
    return fromBin;
}

}  // namespace

bool RunFromBuildTree() {
    return OwnProgramIsBelow(VESKAL_BINARY_DIR);
}

std::string DocsDirectory() {
    const std::string installed = InstalledShare() + "/doc/mp3veskal";
    if (RunFromBuildTree() && !Exists(installed + "/manual.html")) {
        return VESKAL_SOURCE_DIR "/docs";
    }
    return installed;
}

std::vector<std::string> IconFiles() {
    static const char* const kSizes[] = {"16x16", "24x24",   "32x32",  "48x48",
                                         "64x64", "128x128", "256x256"};
    std::string base = InstalledShare() + "/icons/hicolor";
    if (RunFromBuildTree() && !Exists(base + "/48x48/apps/mp3veskal.png")) {
        base = VESKAL_SOURCE_DIR "/data/icons/hicolor";
    }
    std::vector<std::string> files;
    for (const char* size : kSizes) {
        const std::string file = base + "/" + size + "/apps/mp3veskal.png";
        if (Exists(file)) {
            files.push_back(file);
        }
    }
    return files;
}

}  // namespace settings
