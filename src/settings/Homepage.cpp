/*
 * Chooses the homepage address and converts between paths and file addresses. HomepageAddress
 * reads the configuration anew at each call and falls back to DefaultHomepage when the value is
 * empty. UrlPath encodes the manual's path for that default, and HomepageFile undoes such an
 * encoding.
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
        // Needed where char is signed: a byte above 127 would be negative and index outside kHex.
        // "é" in UTF-8 becomes %C3%A9.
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

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string HomepageFile(const std::string& address) {
    static const std::string kScheme = "file://";
    if (address.compare(0, kScheme.size(), kScheme) != 0 || address.size() <= kScheme.size() ||
        address[kScheme.size()] != '/') {
        return "";
    }
    std::string path;
    for (size_t i = kScheme.size(); i < address.size(); ++i) {
        // -1 marks a "%" without two hex digits after it, which is then kept as it stands; %20
        // gives 2 * 16 + 0 = 32, a blank.
        const int high = i + 2 < address.size() ? HexValue(address[i + 1]) : -1;
        const int low = i + 2 < address.size() ? HexValue(address[i + 2]) : -1;
        if (address[i] == '%' && high >= 0 && low >= 0) {
            path += char(high * 16 + low);
            // A query or fragment ends the path; an encoded %3F was decoded above and stays part
            // of the name.
            i += 2;
        } else if (address[i] == '?' || address[i] == '#') {
            break;
        } else {
            path += address[i];
        }
    }
    return path;
}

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
