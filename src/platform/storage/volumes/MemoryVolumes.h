// Volumes held in memory, for the tests of the program's logic: while a MemoryVolumes lives it
// is the volume backend of the whole process. The roster lists its volumes, fs_stat_index and
// the other index calls read its catalogues, and BQuery answers from its files with the
// predicate engine, in path order, without looking at the disk. Files, directories and
// attributes themselves (BFile, BNode, BEntry, ...) stay real, so a test points the files of a
// volume at real files in a temporary directory where the logic goes on to open them.
//
// Its switches make happen what a real volume will not do on demand: binding a query, setting
// its predicate or starting it failing with a given status, and an index of another type.
// The indexes "name", "size" and "last_modified" always exist; a query on attributes of which
// none is indexed fails to start with B_BAD_INDEX, as on a real volume.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/storage/store/IndexStore.h"
#include "platform/storage/volumes/Volume.h"

class MemoryVolumes {
public:
    struct VolumeSpec {
        std::string name = "memory";
        std::string root = "/memory";
        bool knowsQuery = true;
        bool knowsAttr = true;
        bool knowsMime = true;
        bool readOnly = false;
    };

    // Installs the backend; the destructor puts back the one it replaced.
    MemoryVolumes();
    ~MemoryVolumes();
    MemoryVolumes(const MemoryVolumes&) = delete;
    MemoryVolumes& operator=(const MemoryVolumes&) = delete;

    // Adds a volume at the end of the roster's order; returns its id.
    dev_t AddVolume(const VolumeSpec& spec);
    // Takes a volume away, as when it is unmounted: BVolume objects still name it, but binding
    // a query to it fails with B_ENTRY_NOT_FOUND.
    void RemoveVolume(dev_t device);

    // Adds the index, or gives an existing one this type.
    void AddIndex(dev_t device, const std::string& name, type_code type);
    void RemoveIndex(dev_t device, const std::string& name);
    // The eight audio indexes that ostrell creates, with their types.
    void AddAudioIndexes(dev_t device);

    // A file of the volume with its attribute values (its path absolute; its leaf is "name").
    void AddFile(dev_t device, const std::string& path,
                 std::vector<StoredAttribute> attributes = {});
    // A string value as an attribute holds it, with its NUL; an int32 value.
    static StoredAttribute String(const std::string& name, const std::string& text);
    static StoredAttribute Int32(const std::string& name, int32 value);

    // Makes SetVolume, SetPredicate or Fetch of every query of the volume answer that status
    // (B_OK switches it off again).
    void FailSetVolume(dev_t device, status_t status);
    void FailSetPredicate(dev_t device, status_t status);
    void FailFetch(dev_t device, status_t status);

    // How often a query of the volume was started successfully.
    int FetchCount(dev_t device) const;

    class Backend;

private:
    std::shared_ptr<Backend> backend_;
    std::shared_ptr<class VolumeBackend> previous_;
};
