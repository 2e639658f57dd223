// Fixtures of the storage tests: an isolated user whose volumes are given directories, real files
// and attributes in it, and programs run with an argument vector.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "support/IsolatedUser.h"
#include "support/LoopMount.h"
#include "support/TempDir.h"

#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/Volume.h"
#include "platform/support/SupportDefs.h"

namespace storage_test {

using test_support::LoopMount;
using test_support::TempDir;

// A user of its own (see test_support::IsolatedUser) whose volumes are the given directories.
class IsolatedHome : public test_support::IsolatedUser {
public:
    explicit IsolatedHome(const std::vector<std::string>& volumes = {}) { SetVolumes(volumes); }
};

// Runs a program with these arguments (no shell, see test_support::RunProgram); its exit
// status and standard output.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// The volumes the roster lists, in its order.
std::vector<BVolume> RosterVolumes();

// Values as the store keeps them: a text with its closing NUL, a number as its bytes.
StoredAttribute Text(const std::string& name, const std::string& text);
StoredAttribute Int32(const std::string& name, int32 value);
template <typename T>
StoredAttribute Number(const std::string& name, type_code type, T value) {
    return {name, type, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);

// The names in a directory, without "." and "..".
std::set<std::string> Entries(const std::string& directory);

// Runs the function in a child process as an unprivileged user (nobody), where permission
// bits apply; the child's exit status is what the function returns.
int AsNobody(int (*function)(const std::string&), const std::string& argument);

}  // namespace storage_test
