#include "settings/SettingsFile.h"

#include <cstdio>
#include <string>

#include "platform/storage/files/AtomicFile.h"
#include "platform/storage/files/File.h"
#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/Path.h"
#include "platform/storage/files/PathUtil.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"
#include "settings/SettingsRecord.h"

namespace settings {

namespace {

// A record is a few kilobytes; a file far beyond what twenty fields of typed text could
// fill is not one.
constexpr off_t kLargestRecord = 64 * 1024 * 1024;

// Why a record could not be saved at `path`, for the user.
std::string Reason(const std::string& path, status_t status) {
    if (status == B_NOT_A_REGULAR_FILE || status == B_IS_A_DIRECTORY) {
        std::string target;
        const std::string what = status == B_IS_A_DIRECTORY ? "a directory" : "not a regular file";
        if (paths::ReadLink(path, &target) == B_OK && !target.empty()) {
            return path + " is a link to " + target + ", " +
                   (status == B_IS_A_DIRECTORY ? "which is a directory" : "which is " + what) +
                   "; it was left alone";
        }
        return path + " is " + what + "; it was left alone";
    }
    return path + ": " + StatusText(status);
}

}  // namespace

status_t SettingsPath(std::string* path) {
    BPath directory;
    status_t status = find_directory(B_COMMON_SETTINGS_DIRECTORY, &directory, true);
    if (status != B_OK) {
        return status;
    }
    BPath file(directory.Path(), kSettingsLeaf);
    if (file.InitCheck() != B_OK) {
        return file.InitCheck();
    }
    *path = file.Path();
    return B_OK;
}

ReadResult ReadRecord(BMessage* record) {
    record->MakeEmpty();
    record->what = 0;
    std::string path;
    if (SettingsPath(&path) != B_OK) {
        return ReadResult::NoDirectory;
    }
    BFile file;
    if (file.SetTo(path.c_str(), B_READ_ONLY) != B_OK) {
        return ReadResult::NoFile;
    }
    off_t size = 0;
    if (file.GetSize(&size) != B_OK || size <= 0 || size > kLargestRecord) {
        return ReadResult::Read;
    }
    std::string bytes(size_t(size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = file.Read(bytes.data() + done, bytes.size() - done);
        if (got <= 0) {
            break;
        }
        done += size_t(got);
    }
    bytes.resize(done);
    // A damaged record still gives every field that is whole; the rest take their defaults.
    BMessage read;
    read.Salvage(bytes.data(), bytes.size());
    *record = std::move(read);
    return ReadResult::Read;
}

status_t WriteRecord(const BMessage& record, std::string* failure) {
    std::string path;
    status_t status = SettingsPath(&path);
    if (status == B_OK) {
        status = WriteRecordAt(path, record);
    }
    if (status != B_OK) {
        const std::string text = std::string(kSaveFailurePrefix) +
                                 (path.empty() ? "the settings directory cannot be found or made"
                                               : Reason(path, status));
        std::fprintf(stderr, "mp3veskal: %s\n", text.c_str());
        if (failure != nullptr) {
            *failure = text;
        }
    } else if (failure != nullptr) {
        failure->clear();
    }
    return status;
}

status_t WriteRecordAt(const std::string& path, const BMessage& record) {
    std::string bytes;
    status_t status = record.Flatten(&bytes);
    if (status != B_OK) {
        return status;
    }
    // A settings file that is a link (into a folder of dotfiles) keeps being one: the record
    // replaces the regular file it points to. A link to anything else is left alone. The
    // record holds what the user searched for: for the user's eyes only.
    AtomicFile file;
    status = file.SetTo(path, {.mode = 0600, .links = AtomicFile::LinkPolicy::FollowToRegularFile});
    if (status != B_OK) {
        return status;
    }
    status = file.Write(bytes.data(), bytes.size());
    if (status != B_OK) {
        return status;
    }
    return file.Commit();
}

}  // namespace settings
