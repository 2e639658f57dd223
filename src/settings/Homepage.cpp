/*
 * Picks the address to open: the configured one exactly as written, or else a file URL made from
 * the path of the manual.
 */
#include "settings/Homepage.h"

#include "platform/storage/files/ConfigFile.h"
#include "settings/InstalledFiles.h"

namespace settings {

namespace {

// A path as the path of a file URL: every byte but letters, digits, "-._~/" percent-encoded.
std::string UrlPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url;
    for (const char c : path) {
        // A plain char may be negative for bytes above 127, and shifting it would then index
        // outside kHex. As unsigned, the UTF-8 bytes of "é" become %C3%A9, and a space becomes
        // %20.
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
            c == '/') {
            url += c;
        } else {
            url += '%';
            url += kHex[byte >> 4];
            url += kHex[byte & 15];
        }
    }
    return url;
}

}  // namespace

std::string DefaultHomepage() {
    return "file://" + UrlPath(DocsDirectory() + "/manual.html");
}

std::string HomepageAddress() {
    config::ConfigFile conf;
    conf.Read();
    const std::string address = conf.Value("homepage");
    return address.empty() ? DefaultHomepage() : address;
}

}  // namespace settings
