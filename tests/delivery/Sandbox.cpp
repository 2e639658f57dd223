/*
 * Builds a temporary user environment for the delivery tests and reads back what the code under
 * test leaves in it. The constructor lays out volume directories, writes a shell script that
 * stands in for a player and makes its headless display the current one. Signatures mapped in
 * roster.conf lead launches to that script, which leaves one record file per launch; the launch
 * readers turn those records back into argument lists. The free functions at the end do the file,
 * attribute and directory work for both the class and the tests.
 */
#include "delivery/Sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "platform/storage/files/Entry.h"
#include "platform/storage/files/Node.h"
#include "platform/storage/store/FsIndex.h"
#include "platform/storage/store/IndexStore.h"
#include "platform/support/StatusText.h"
#include "support/ChildProcess.h"
#include "support/WaitFor.h"

namespace sandbox {

namespace fs = std::filesystem;

namespace {

// Throws, so a helper that returns a value never hands back a half-made one; the exception leaves
// the calling test.
void Check(bool ok, const std::string& what) {
    if (!ok) {
        throw std::runtime_error("sandbox: " + what);
    }
}

// Callers here use the returned pointer as a temporary, so the store object is gone at the end of
// that statement, before the code under test runs.
std::unique_ptr<IndexStore> OpenStore(const std::string& root) {
    BVolume volume;
    Check(VolumeOfPath(root.c_str(), &volume) == B_OK, "no volume holds " + root);
    std::unique_ptr<IndexStore> store;
    Check(IndexStore::Open(volume, &store) == B_OK, "cannot open the index store of " + root);
    return store;
}

// Takes size and time from the file on disk, so the file must be written before this is called.
StoredFile Stored(const std::string& path, const std::vector<Attribute>& attributes) {
    struct stat info {};
    Check(::stat(path.c_str(), &info) == 0, "cannot stat " + path);
    StoredFile file;
    file.path = path;
    file.size = info.st_size;
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005. The seconds are widened before
    // the multiplication.
    file.modified = int64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    for (const Attribute& attribute : attributes) {
        file.attributes.push_back(
            {attribute.name, B_STRING_TYPE, attribute.text + std::string(1, '\0')});
    }
    return file;
}

}  // namespace

// root_ can be read from user_ here because user_ is declared first in the class, and members are
// initialised in that order.
Sandbox::Sandbox(int volumes) : root_(user_.Root()), volumes_(volumes) {
    fs::create_directories(root_ + "/launches");
    std::vector<std::string> paths;
    // Volumes count from 1, so Sandbox(2) makes volume1 and volume2 and there is no volume0.
    for (int i = 1; i <= volumes; ++i) {
        fs::create_directories(VolumePath(i));
        paths.push_back(VolumePath(i));
    }
    user_.SetVolumes(paths);
    // Nothing of the machine's own desktop may answer a launch.
    user_.Set("XDG_CONFIG_DIRS", root_ + "/no-config-dirs");
    user_.Set("XDG_DATA_DIRS", root_ + "/no-data-dirs");

    // Records its arguments, NUL-terminated, into a file named by the time it started.
    WriteFile(root_ + "/player.sh",
              "#!/bin/sh\n"
              "out=\"" +
                  root_ +
                  "/launches/$(date +%s%N)-$$\"\n"
                  "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\"\n"
                  "mv \"$out.part\" \"$out\"\n");
    // WriteFile sets no execute permission, and without it the script could not be started as a
    // program.
    fs::permissions(root_ + "/player.sh", fs::perms::owner_all);
    // Comes last because a constructor that throws runs no destructor: an earlier failure then
    // leaves no pointer to a dead display behind.
    SetCurrentDisplay(&display_);
}

Sandbox::~Sandbox() {
    // display_ is destroyed right after this body, so the global pointer has to be cleared first.
    SetCurrentDisplay(nullptr);
}

std::string Sandbox::VolumePath(int volume) const {
    return root_ + "/volume" + std::to_string(volume);
}

std::string Sandbox::AddFile(int volume, const std::string& relative,
                             const std::vector<Attribute>& attributes) {
    const std::string path = VolumePath(volume) + "/" + relative;
    WriteFile(path, "");
    for (const Attribute& attribute : attributes) {
        // The NUL is part of the value, as in Stored, so the file and its store entry agree: "abc"
        // is 4 bytes in both.
        const std::string value = attribute.text + std::string(1, '\0');
        BNode node(path.c_str());
        Check(node.WriteAttr(attribute.name.c_str(), B_STRING_TYPE, 0, value.data(),
                             value.size()) == static_cast<ssize_t>(value.size()),
              "cannot write " + attribute.name + " on " + path);
    }
    Check(OpenStore(VolumePath(volume))->PutFile(Stored(path, attributes)) == B_OK,
          "cannot enter " + path);
    return path;
}

// Writes all the files first and then hands them to the store in a single call. The returned paths
// keep the order of `relatives`.
std::vector<std::string> Sandbox::AddFiles(int volume, const std::vector<std::string>& relatives) {
    std::vector<std::string> paths;
    std::vector<StoredFile> files;
    for (const std::string& relative : relatives) {
        paths.push_back(VolumePath(volume) + "/" + relative);
        WriteFile(paths.back(), "");
        files.push_back(Stored(paths.back(), {}));
    }
    Check(OpenStore(VolumePath(volume))->PutFiles(files) == B_OK, "cannot enter the files");
    return paths;
}

void Sandbox::CreateIndex(int volume, const char* name, type_code type) {
    Check(OpenStore(VolumePath(volume))->CreateIndex(name, type) == B_OK,
          std::string("cannot create the index ") + name);
}

void Sandbox::InstallPlayer(const std::string& signature) {
    // %F is the desktop-entry code for a list of files, so one launch can carry several files as
    // separate arguments.
    MapSignature(signature, "exec:" + root_ + "/player.sh %F");
}

void Sandbox::MapSignature(const std::string& signature, const std::string& application) {
    // Adds without replacing: mapping a signature twice gives two lines, in call order. The whole
    // list is kept because WriteRosterConf rewrites the file from scratch each time.
    signatures_.emplace_back(signature, application);
    WriteRosterConf();
}

void Sandbox::WriteRosterConf() const {
    std::string text;
    for (const auto& [signature, application] : signatures_) {
        text += signature + " = " + application + "\n";
    }
    WriteFile(Config() + "/mp3veskal/roster.conf", text);
}

std::vector<std::vector<std::string>> Sandbox::Launches() const {
    std::vector<std::vector<std::string>> launches;
    // ListDirectory sorts by name, and each name starts with the launch's start time in
    // nanoseconds, so name order is time order.
    for (const std::string& name : ListDirectory(root_ + "/launches")) {
        // The script renames its record only after the last argument is written, so a .part file
        // is still incomplete.
        if (name.ends_with(".part")) {
            continue;
        }
        std::vector<std::string> arguments;
        std::istringstream record(ReadFile(root_ + "/launches/" + name));
        std::string argument;
        // Splitting at NUL keeps line breaks inside an argument. "a\0b\0" gives a and b with no
        // empty third; an empty record is a launch without arguments.
        while (std::getline(record, argument, '\0')) {
            arguments.push_back(argument);
        }
        launches.push_back(arguments);
    }
    return launches;
}

std::vector<std::vector<std::string>> Sandbox::WaitForLaunches(
    std::size_t count, std::chrono::milliseconds timeout) const {
    std::vector<std::vector<std::string>> launches;
    test_support::WaitUntil(
        [&] {
            launches = Launches();
            return launches.size() >= count;
        },
        timeout, std::chrono::milliseconds(10));
    // After a timeout this is what the last poll saw, so callers must check the size before
    // indexing.
    return launches;
}

std::vector<std::vector<std::string>> Sandbox::LaunchesBeforeSentinel() const {
    static const std::string kSentinel = "--sentinel--";
    // The program's launches are spawned before the command that made them returns; the
    // sentinel is spawned after, the same way, so it is recorded after them.
    const test_support::RunResult run = test_support::RunProgram({root_ + "/player.sh", kSentinel});
    Check(run.exitStatus == 0, "the sentinel launch failed");
    std::vector<std::vector<std::string>> before;
    for (const std::string& name : ListDirectory(root_ + "/launches")) {
        if (name.ends_with(".part")) {
            continue;
        }
        const std::string record = ReadFile(root_ + "/launches/" + name);
        // Compares the whole record, so a launch that merely has the sentinel among other
        // arguments still counts. Removing the record keeps it out of later calls to Launches.
        if (record == kSentinel + std::string(1, '\0')) {
            fs::remove(root_ + "/launches/" + name);
            continue;
        }
        std::vector<std::string> arguments;
        std::istringstream fields(record);
        std::string argument;
        while (std::getline(fields, argument, '\0')) {
            arguments.push_back(argument);
        }
        before.push_back(arguments);
    }
    return before;
}

std::vector<std::string> Sandbox::FilesOf(const std::vector<std::string>& arguments) {
    // Only a lone .m3u argument is opened as a playlist. It must still exist by then, since
    // ReadFile turns a missing file into an empty list.
    if (arguments.size() != 1 || !arguments[0].ends_with(".m3u")) {
        return arguments;
    }
    std::vector<std::string> files;
    std::istringstream playlist(ReadFile(arguments[0]));
    std::string line;
    while (std::getline(playlist, line)) {
        if (!line.empty() && line[0] != '#') {
            files.push_back(line);
        }
    }
    return files;
}

std::string Report(const char* label, const char* nameLine, status_t status) {
    return std::string(label) + nameLine + "(" + StatusText(status) + ".)\n";
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    // Truncates an existing file in place, so attributes already on it stay.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    Check(static_cast<bool>(file), "cannot write " + path);
}

std::string ReadAttribute(const std::string& path, const std::string& name, type_code* type) {
    BNode node(path.c_str());
    attr_info info;
    if (node.GetAttrInfo(name.c_str(), &info) != B_OK) {
        return "<none>";
    }
    if (type != nullptr) {
        *type = info.type;
    }
    std::string value(static_cast<std::size_t>(info.size), '\0');
    const ssize_t read = node.ReadAttr(name.c_str(), info.type, 0, value.data(), value.size());
    value.resize(read < 0 ? 0 : static_cast<std::size_t>(read));
    return value;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(path, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

entry_ref RefOf(const std::string& path) {
    entry_ref ref;
    BEntry entry(path.c_str());
    Check(entry.GetRef(&ref) == B_OK, "no entry at " + path);
    return ref;
}

}  // namespace sandbox
