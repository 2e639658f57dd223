/*
 * Keeps volumes, their indexes and their files in memory and answers the VolumeBackend calls from
 * them. A MemoryVolumes object installs its Backend when made and puts the previous one back when
 * it ends; in between, its methods change the same volume list that the Backend's overrides read,
 * both under the Backend's one lock. A query evaluates the predicate on every file of the volume
 * through FileAttributes, and ListCursor then hands out the finished list. Statuses set through
 * the Fail methods make the matching backend call fail.
 */
#include "platform/storage/volumes/MemoryVolumes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/storage/files/PathUtil.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/volumes/MountTable.h"
#include "platform/storage/volumes/VolumeBackend.h"
#include "platform/support/Errors.h"

namespace {

struct MemoryFile {
    std::string path;
    std::vector<StoredAttribute> attributes;
};

// One volume with its files and the statuses its calls are to answer. Indexes map an attribute
// name to its type; files stay in the order they were added.
struct MemoryVolume {
    VolumeFacts facts;
    // Cleared by RemoveVolume instead of erasing the entry, so the volume's counters can still be
    // read afterwards.
    bool present = true;
    std::map<std::string, type_code> indexes;
    std::vector<MemoryFile> files;
    status_t failSetVolume = B_OK;
    status_t failSetPredicate = B_OK;
    status_t failFetch = B_OK;
    // Counts the queries that got a cursor; those that StartQuery refused are not in it.
    int fetches = 0;
};

// Splits types into two kinds for FileAttributes::Find: integers here, and everything else, which
// is handled as text.
bool IsInteger(type_code type) {
    switch (type) {
        case B_INT8_TYPE:
        case B_UINT8_TYPE:
        case B_INT16_TYPE:
        case B_UINT16_TYPE:
        case B_INT32_TYPE:
        case B_UINT32_TYPE:
        case B_INT64_TYPE:
        case B_UINT64_TYPE:
        case B_OFF_T_TYPE:
        case B_TIME_TYPE:
        case B_BOOL_TYPE:
            return true;
        default:
            return false;
    }
}

// The length of the bytes picks the width and the type only picks the sign. One byte FF is -1 as
// B_INT8_TYPE and 255 as any other type; two bytes holding FFFE are 65534 as B_UINT16_TYPE, else
// -2. Lengths other than 1, 2, 4 and 8 give 0.
int64 IntegerOf(const StoredAttribute& attribute) {
    int64 value = 0;
    switch (attribute.bytes.size()) {
        case 1:
            value = attribute.type == B_INT8_TYPE ? int8(attribute.bytes[0])
                                                  : int64(uint8(attribute.bytes[0]));
            break;
        case 2: {
            int16 v;
            std::memcpy(&v, attribute.bytes.data(), 2);
            // The cast to uint16 has to come before the widening, or the sign bit would be carried
            // into the upper bytes.
            value = attribute.type == B_UINT16_TYPE ? int64(uint16(v)) : v;
            break;
        }
        case 4: {
            int32 v;
            std::memcpy(&v, attribute.bytes.data(), 4);
            value = attribute.type == B_UINT32_TYPE ? int64(uint32(v)) : v;
            break;
        }
        case 8:
            std::memcpy(&value, attribute.bytes.data(), 8);
            break;
        default:
            break;
    }
    return value;
}

// The attributes of one memory file as the predicate engine sees them: only those that the
// volume indexes, each in its index's kind.
class FileAttributes final : public predicate::AttributeSource {
public:
    // Keeps references to both arguments, so it must not outlive them or the lock that guards
    // them. The leaf is split off once here, since Find may be asked for the name repeatedly.
    FileAttributes(const MemoryVolume& volume, const MemoryFile& file)
        : volume_(volume), file_(file) {
        std::string directory;
        paths::Split(file.path, &directory, &leaf_);
    }

    // "name" comes from the path and needs no index. Any other attribute, "size" and
    // "last_modified" included, needs both an index and an attribute of that name given to
    // AddFile.
    bool Find(std::string_view attribute, predicate::Value* value) const override {
        if (attribute == "name") {
            *value = predicate::Value::String(leaf_);
            return true;
        }
        const auto index = volume_.indexes.find(std::string(attribute));
        if (index == volume_.indexes.end()) {
            return false;
        }
        for (const StoredAttribute& stored : file_.attributes) {
            if (stored.name != attribute) {
                continue;
            }
            const bool indexInteger = IsInteger(index->second);
            // The first attribute of that name decides: when its kind differs from the index's,
            // the file has no value, even if a later one of the same name would fit.
            if (indexInteger != IsInteger(stored.type)) {
                return false;
            }
            if (indexInteger) {
                *value = predicate::Value::Integer(IntegerOf(stored));
            } else {
                std::string_view text = stored.bytes;
                // Drops the terminating NUL that MemoryVolumes::String appends, so that the text
                // compares without it.
                if (!text.empty() && text.back() == '\0') {
                    text.remove_suffix(1);
                }
                *value = predicate::Value::String(text);
            }
            return true;
        }
        return false;
    }

private:
    const MemoryVolume& volume_;
    const MemoryFile& file_;
    std::string leaf_;
};

// Owns its list of refs, so it can be read after StartQuery has released the lock and is not
// affected by later changes to the volume. Past the end, Next keeps answering B_ENTRY_NOT_FOUND.
class ListCursor final : public QueryCursor {
public:
    explicit ListCursor(std::vector<entry_ref> refs) : refs_(std::move(refs)) {}
    status_t Next(entry_ref* ref) override {
        if (next_ >= refs_.size()) {
            return B_ENTRY_NOT_FOUND;
        }
        *ref = refs_[next_++];
        return B_OK;
    }

private:
    std::vector<entry_ref> refs_;
    size_t next_ = 0;
};

// One indexed attribute is enough: a tree on "name" and an unindexed attribute is answered, with
// Find giving no value for the latter. A tree that names no attribute is not answerable. The three
// built-in names count without a look at the index map.
bool Answerable(const predicate::Node& tree, const MemoryVolume& volume) {
    for (const std::string& attribute : predicate::Attributes(tree)) {
        if (attribute == "name" || attribute == "size" || attribute == "last_modified" ||
            volume.indexes.count(attribute) != 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The state shared by the installed backend and the MemoryVolumes object that made it. Each
// override takes the lock itself, and the mutex is not recursive, so none of them may call
// another.
class MemoryVolumes::Backend final : public VolumeBackend {
public:
    mutable std::mutex lock;
    std::vector<MemoryVolume> volumes;
    // Raised with each added volume and never lowered, so a removed volume's id is not given out
    // again.
    dev_t nextId = 7001;

    // Must be called with the lock held, and the pointer used only until it is released: adding a
    // volume may move the vector's elements. Removed volumes are found too, so callers that care
    // test `present`.
    MemoryVolume* Find(dev_t device) {
        for (MemoryVolume& volume : volumes) {
            if (volume.facts.device == device) {
                return &volume;
            }
        }
        return nullptr;
    }

    std::vector<BVolume> Volumes() override {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<BVolume> result;
        for (const MemoryVolume& volume : volumes) {
            if (volume.present) {
                result.push_back(VolumeTable::Make(volume.facts));
            }
        }
        return result;
    }

    status_t BindQuery(const BVolume& bound) override {
        std::lock_guard<std::mutex> guard(lock);
        MemoryVolume* volume = Find(bound.Device());
        if (volume == nullptr || !volume->present) {
            return B_ENTRY_NOT_FOUND;
        }
        return volume->failSetVolume;
    }

    // Does not look at `present`: a removed volume still answers its set status, and an unknown
    // device B_OK.
    status_t CheckPredicate(const BVolume& bound) override {
        std::lock_guard<std::mutex> guard(lock);
        MemoryVolume* volume = Find(bound.Device());
        return volume == nullptr ? B_OK : volume->failSetPredicate;
    }

    // The checks have an order: a missing volume comes before the status set by FailFetch, and
    // that before B_BAD_INDEX. The matching is all done here under the lock, so the cursor has no
    // work left but handing out refs.
    status_t StartQuery(const BVolume& bound, const predicate::Node& tree,
                        predicate::Matching matching,
                        std::unique_ptr<QueryCursor>* cursor) override {
        std::lock_guard<std::mutex> guard(lock);
        MemoryVolume* volume = Find(bound.Device());
        if (volume == nullptr || !volume->present) {
            return B_ENTRY_NOT_FOUND;
        }
        if (volume->failFetch != B_OK) {
            return volume->failFetch;
        }
        if (!Answerable(tree, *volume)) {
            return B_BAD_INDEX;
        }
        // Pointers are sorted instead of the files, which leaves the volume's own order alone.
        // They stay valid because the lock is held to the end.
        std::vector<const MemoryFile*> files;
        for (const MemoryFile& file : volume->files) {
            files.push_back(&file);
        }
        // Gives hits in byte order of their paths; files added twice under one path keep the order
        // they were added in.
        std::stable_sort(files.begin(), files.end(), [](const MemoryFile* a, const MemoryFile* b) {
            return a->path < b->path;
        });
        std::vector<entry_ref> refs;
        for (const MemoryFile* file : files) {
            if (!predicate::Evaluate(tree, FileAttributes(*volume, *file), matching)) {
                continue;
            }
            std::string directory;
            std::string leaf;
            paths::Split(file->path, &directory, &leaf);
            struct stat info {};
            // The directory is looked up in the real file system, where a memory file's directory
            // need not exist; the inode is then 0 and the ref still carries the directory's path.
            const ino_t inode = stat(directory.c_str(), &info) == 0 ? info.st_ino : 0;
            refs.emplace_back(volume->facts.device, inode, leaf, directory);
        }
        // Reached only once every check has passed, so a query without hits counts as well.
        ++volume->fetches;
        cursor->reset(new ListCursor(std::move(refs)));
        return B_OK;
    }

    // Fills in the type alone; the other fields of `*info` are reset to those of a fresh
    // index_info. On failure `*info` is left as it was.
    status_t StatIndex(dev_t device, const char* name, index_info* info) override {
        std::lock_guard<std::mutex> guard(lock);
        MemoryVolume* volume = Find(device);
        if (volume == nullptr || !volume->present) {
            return B_BAD_VALUE;
        }
        const auto found = volume->indexes.find(name);
        if (found == volume->indexes.end()) {
            return B_ENTRY_NOT_FOUND;
        }
        *info = index_info();
        info->type = found->second;
        return B_OK;
    }

    status_t CreateIndex(dev_t device, const char* name, type_code type) override {
        std::lock_guard<std::mutex> guard(lock);
        MemoryVolume* volume = Find(device);
        if (volume == nullptr || !volume->present) {
            return B_BAD_VALUE;
        }
        // emplace leaves an existing index and its type alone, so a duplicate is B_FILE_EXISTS,
        // whereas MemoryVolumes::AddIndex replaces the type.
        return volume->indexes.emplace(name, type).second ? B_OK : B_FILE_EXISTS;
    }

    status_t RemoveIndex(dev_t device, const char* name) override {
        std::lock_guard<std::mutex> guard(lock);
        MemoryVolume* volume = Find(device);
        if (volume == nullptr || !volume->present) {
            return B_BAD_VALUE;
        }
        const std::string text = name;
        // The built-in indexes are refused before the map is touched.
        if (text == "name" || text == "size" || text == "last_modified") {
            return B_NOT_ALLOWED;
        }
        return volume->indexes.erase(text) != 0 ? B_OK : B_ENTRY_NOT_FOUND;
    }

    status_t ListIndexes(dev_t device, std::vector<IndexDescription>* indexes) override {
        std::lock_guard<std::mutex> guard(lock);
        MemoryVolume* volume = Find(device);
        if (volume == nullptr || !volume->present) {
            return B_BAD_VALUE;
        }
        // Cleared only after the volume was found, so a failing call leaves the caller's list as
        // it was.
        indexes->clear();
        // The built-in three come first in this fixed order, the others after them in the map's
        // name order: name, size, last_modified, Audio:Title, Audio:Track.
        for (const char* name : {"name", "size", "last_modified"}) {
            indexes->push_back({name, volume->indexes[name]});
        }
        for (const auto& [name, type] : volume->indexes) {
            if (name != "name" && name != "size" && name != "last_modified") {
                indexes->push_back({name, type});
            }
        }
        return B_OK;
    }
};

// Keeps what InstallVolumeBackend returns for the destructor to install again; objects whose
// lifetimes overlap therefore have to end in reverse order.
MemoryVolumes::MemoryVolumes() : backend_(std::make_shared<Backend>()) {
    previous_ = InstallVolumeBackend(backend_);
}

MemoryVolumes::~MemoryVolumes() {
    InstallVolumeBackend(previous_);
}

// Returns the id by which the other methods address the volume: 7001 for the first, 7002 for the
// next. The volume starts with the three built-in indexes and no files.
dev_t MemoryVolumes::AddVolume(const VolumeSpec& spec) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    MemoryVolume volume;
    volume.facts.device = backend_->nextId++;
    volume.facts.name = spec.name;
    volume.facts.root = spec.root;
    volume.facts.knowsQuery = spec.knowsQuery;
    volume.facts.knowsAttr = spec.knowsAttr;
    volume.facts.knowsMime = spec.knowsMime;
    volume.facts.readOnly = spec.readOnly;
    volume.indexes = {
        {"name", B_STRING_TYPE}, {"size", B_INT64_TYPE}, {"last_modified", B_INT64_TYPE}};
    backend_->volumes.push_back(std::move(volume));
    return backend_->volumes.back().facts.device;
}

// Later queries and index calls fail as for an unknown device, while its files, indexes and fetch
// count are kept.
void MemoryVolumes::RemoveVolume(dev_t device) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    if (MemoryVolume* volume = backend_->Find(device)) {
        volume->present = false;
    }
}

void MemoryVolumes::AddIndex(dev_t device, const std::string& name, type_code type) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    if (MemoryVolume* volume = backend_->Find(device)) {
        volume->indexes[name] = type;
    }
}

// Erases any name, also the three that the backend's RemoveIndex refuses; a name without an index
// is ignored.
void MemoryVolumes::RemoveIndex(dev_t device, const std::string& name) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    if (MemoryVolume* volume = backend_->Find(device)) {
        volume->indexes.erase(name);
    }
}

// Takes no lock of its own, because AddIndex locks for each name and locking the mutex twice in
// one thread would hang.
void MemoryVolumes::AddAudioIndexes(dev_t device) {
    for (const char* name : {"Audio:Artist", "Audio:Title", "Audio:Album", "Audio:Comment",
                             "Audio:Genre", "Audio:Lyric"}) {
        AddIndex(device, name, B_STRING_TYPE);
    }
    AddIndex(device, "Audio:Track", B_INT32_TYPE);
    AddIndex(device, "Audio:Year", B_INT32_TYPE);
}

// Nothing is checked or created on disk. A path added again becomes a second file, and attributes
// without an index are kept but not seen by queries until AddIndex names them.
void MemoryVolumes::AddFile(dev_t device, const std::string& path,
                            std::vector<StoredAttribute> attributes) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    if (MemoryVolume* volume = backend_->Find(device)) {
        volume->files.push_back({path, std::move(attributes)});
    }
}

// The NUL is added as a one-character string, since appending an empty literal would add nothing:
// "abc" is stored as four bytes.
StoredAttribute MemoryVolumes::String(const std::string& name, const std::string& text) {
    return {name, B_STRING_TYPE, text + std::string(1, '\0')};
}

// Stores the value in host byte order, which IntegerOf reads back the same way: 1984 is C0 07 00
// 00 on a little-endian machine.
StoredAttribute MemoryVolumes::Int32(const std::string& name, int32 value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return {name, B_INT32_TYPE, bytes};
}

// The status stays in force for every later BindQuery until it is set to B_OK again. An unknown
// device is ignored.
void MemoryVolumes::FailSetVolume(dev_t device, status_t status) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    if (MemoryVolume* volume = backend_->Find(device)) {
        volume->failSetVolume = status;
    }
}

void MemoryVolumes::FailSetPredicate(dev_t device, status_t status) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    if (MemoryVolume* volume = backend_->Find(device)) {
        volume->failSetPredicate = status;
    }
}

// Makes StartQuery fail before the tree is looked at, so even a query that no index could answer
// gets this status; such calls do not raise FetchCount.
void MemoryVolumes::FailFetch(dev_t device, status_t status) {
    std::lock_guard<std::mutex> guard(backend_->lock);
    if (MemoryVolume* volume = backend_->Find(device)) {
        volume->failFetch = status;
    }
}

// Still answers for a removed volume; 0 means either no started query or an unknown device.
int MemoryVolumes::FetchCount(dev_t device) const {
    std::lock_guard<std::mutex> guard(backend_->lock);
    if (MemoryVolume* volume = backend_->Find(device)) {
        return volume->fetches;
    }
    return 0;
}
