// The attribute indexes of a volume, kept in the volume's index store.
#pragma once

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

struct index_info {
    type_code type = 0;
    off_t size = 0;
    time_t modification_time = 0;
    time_t creation_time = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// B_OK with the index's type when the volume indexes the attribute; else a status.
status_t fs_stat_index(dev_t device, const char* name, index_info* info);
// Creates an index of that type; B_FILE_EXISTS when it exists already.
status_t fs_create_index(dev_t device, const char* name, type_code type, uint32 flags);
status_t fs_remove_index(dev_t device, const char* name);

struct IndexDescription {
    std::string name;
    type_code type = 0;
};
// Every index of the volume, "name", "size" and "last_modified" first.
status_t fs_list_indexes(dev_t device, std::vector<IndexDescription>* indexes);
