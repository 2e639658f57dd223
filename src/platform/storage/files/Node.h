// BNode: a file system node and its attributes (user extended attributes on Linux).
#pragma once

#include <string>
#include <vector>

#include "platform/support/SupportDefs.h"

struct attr_info {
    type_code type = 0;
    off_t size = 0;
};

class BNode {
public:
    BNode();
    explicit BNode(const char* path);
    BNode(const BNode&) = delete;
    BNode& operator=(const BNode&) = delete;
    BNode(BNode&& other) noexcept;
    BNode& operator=(BNode&& other) noexcept;
    virtual ~BNode();

    // Opens the node at the path, not following a final symbolic link for attribute access.
    status_t SetTo(const char* path);
    void Unset();
    status_t InitCheck() const;

    // Writes an attribute with its type code, replacing an older value. offset must be 0.
    // Returns the count written or a negative status (B_ATTR_TOO_LARGE beyond the file
    // system's limit, never a truncated value; B_UNSUPPORTED without user xattrs).
    // Writing an indexed attribute updates the volume's index store; writing "BEOS:TYPE"
    // also sets user.mime_type.
    ssize_t WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                      size_t length);
    // Reads up to length bytes of the attribute's value. Returns the count or a status.
    ssize_t ReadAttr(const char* name, type_code type, off_t offset, void* buffer,
                     size_t length) const;
    // Removes an attribute; removing an absent one returns B_ENTRY_NOT_FOUND and is harmless.
    status_t RemoveAttr(const char* name);
    status_t GetAttrInfo(const char* name, attr_info* info) const;
    // The names of all attributes of the node, in the file system's order.
    status_t GetAttrNames(std::vector<std::string>* names) const;
    // The same, and in `typed` those of them whose type is kept beside the value (any other
    // is a string).
    status_t GetAttrNames(std::vector<std::string>* names, std::vector<std::string>* typed) const;

    // The open descriptor, for the subclasses; -1 when unset.
    int Descriptor() const { return fd_; }
    // The path the node was set to.
    const std::string& NodePath() const { return path_; }

protected:
    status_t SetToDescriptor(int fd, std::string path);
    // Leaves the node unset with that status as its InitCheck; returns the status.
    status_t SetFailed(status_t status);

private:
    // Lists the attribute names (names may be null) and records which have a type record.
    status_t ListAttributes(std::vector<std::string>* names) const;
    bool TypedKnown() const;
    void NoteTypedWrite();

    int fd_ = -1;
    status_t status_;
    std::string path_;
    // Attributes through the path rather than the descriptor (a symbolic link, or a file that
    // could not be opened for reading: the descriptor is then an O_PATH one).
    bool attrsByPath_ = false;
    // Which attributes have a type record, as the node last listed them and has written since:
    // a string written over an attribute without one needs no removal of it. Trusted only
    // while no other node of this process has written a typed value on the file meanwhile.
    mutable bool typedKnown_ = false;
    mutable uint32 typedStamp_ = 0;
    mutable std::vector<std::string> typed_;
};
