// entry_ref: one file named by volume, directory and leaf name; a small value, copied freely.
#pragma once

#include <sys/types.h>
#include <string>

struct entry_ref {
    // The id of the volume (BVolume::Device) that holds the entry.
    dev_t device = -1;
    // The inode number of the directory that holds the entry.
    ino_t directory = 0;
    // The entry's leaf name, any bytes but '/' and NUL.
    std::string name;
    // The absolute path of that directory: a reference resolves to a path from this alone,
    // without privileges (Linux cannot open a directory by inode number for a plain user).
    std::string directory_path;

    entry_ref() = default;
    entry_ref(dev_t device_, ino_t directory_, std::string name_, std::string directoryPath)
        : device(device_),
          directory(directory_),
          name(std::move(name_)),
          directory_path(std::move(directoryPath)) {}

    // The absolute path of the entry ("" for an empty reference).
    std::string Path() const {
        if (name.empty()) {
            return {};
        }
        if (directory_path == "/") {
            return "/" + name;
        }
        return directory_path + "/" + name;
    }

    bool operator==(const entry_ref& other) const {
        return device == other.device && directory == other.directory && name == other.name;
    }
};
