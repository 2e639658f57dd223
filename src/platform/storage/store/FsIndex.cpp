/*
 * The index calls check their arguments, refusing null pointers and empty names with B_BAD_VALUE,
 * and hand the rest to the backend in use. It is asked for anew at every call, so a newly
 * installed one answers from the next call on.
 */
#include "platform/storage/store/FsIndex.h"

#include "platform/storage/store/IndexBackend.h"
#include "platform/support/Errors.h"

status_t fs_stat_index(dev_t device, const char* name, index_info* info) {
    if (name == nullptr || info == nullptr || name[0] == '\0') {
        return B_BAD_VALUE;
    }
    return ActiveIndexBackend()->StatIndex(device, name, info);
}

// The flags are accepted but not passed on.
status_t fs_create_index(dev_t device, const char* name, type_code type, uint32 /*flags*/) {
    if (name == nullptr || name[0] == '\0') {
        return B_BAD_VALUE;
    }
    return ActiveIndexBackend()->CreateIndex(device, name, type);
}

status_t fs_remove_index(dev_t device, const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return B_BAD_VALUE;
    }
    return ActiveIndexBackend()->RemoveIndex(device, name);
}

status_t fs_list_indexes(dev_t device, std::vector<IndexDescription>* indexes) {
    if (indexes == nullptr) {
        return B_BAD_VALUE;
    }
    return ActiveIndexBackend()->ListIndexes(device, indexes);
}
