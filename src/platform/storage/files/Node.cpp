#include "platform/storage/files/Node.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/storage/files/FindDirectory.h"
#include "platform/storage/files/LayerHooks.h"
#include "platform/storage/files/PathUtil.h"
#include "platform/storage/files/Xattr.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace {

constexpr char kTypeAttribute[] = "BEOS:TYPE";
// The freedesktop attribute that file managers read a file's type from.
constexpr char kMimeXattr[] = "user.mime_type";

// Typed values written through any node of this process, counted by a hash of the file's
// path. A node's record of which attributes have a type record holds only while its file's
// count stands where it was when the node listed them: another node that wrote a typed value
// on the file meanwhile may have added one. (Two paths sharing a slot only cost a removal.)
constexpr size_t kStampSlots = 1024;
std::array<std::atomic<uint32>, kStampSlots> gTypedWrites{};

std::atomic<uint32>& TypedWrites(const std::string& path) {
    return gTypedWrites[std::hash<std::string>{}(path) % kStampSlots];
}

}  // namespace

BNode::BNode() : status_(B_NO_INIT) {}

BNode::BNode(const char* path) : status_(B_NO_INIT) {
    SetTo(path);
}

BNode::BNode(BNode&& other) noexcept
    : fd_(other.fd_),
      status_(other.status_),
      path_(std::move(other.path_)),
      attrsByPath_(other.attrsByPath_),
      typedKnown_(other.typedKnown_),
      typedStamp_(other.typedStamp_),
      typed_(std::move(other.typed_)) {
    other.fd_ = -1;
    other.status_ = B_NO_INIT;
    other.typedKnown_ = false;
}

BNode& BNode::operator=(BNode&& other) noexcept {
    if (this != &other) {
        Unset();
        fd_ = other.fd_;
        status_ = other.status_;
        path_ = std::move(other.path_);
        attrsByPath_ = other.attrsByPath_;
        typedKnown_ = other.typedKnown_;
        typedStamp_ = other.typedStamp_;
        typed_ = std::move(other.typed_);
        other.fd_ = -1;
        other.status_ = B_NO_INIT;
        other.typedKnown_ = false;
    }
    return *this;
}

BNode::~BNode() {
    Unset();
}

status_t BNode::SetTo(const char* path) {
    Unset();
    if (path == nullptr || path[0] == '\0') {
        return SetFailed(B_BAD_VALUE);
    }
    std::string given = TranslatePath(path);
    while (given.size() > 1 && given.back() == '/') {
        given.pop_back();  // "dir/" is the directory, "link/" the link itself, as without
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    int fd = open(given.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    bool byPath = false;
    if (fd < 0 && (errno == ELOOP || errno == EACCES || errno == ENXIO || errno == EPERM)) {
        fd = open(given.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        byPath = true;
    }
    if (fd < 0) {
        return SetFailed(StatusFromErrno(errno));
    }
    // The kernel has walked the path already (a final link not followed): its name for the
    // open node is the resolved path, at the cost of one readlink, where resolving the folder
    // again would read every component's link.
    std::string resolved;
    if (!paths::PathOfDescriptor(fd, &resolved)) {
        const status_t status = paths::ResolveEntry(given.c_str(), &resolved);
        if (status != B_OK) {
            close(fd);
            return SetFailed(status);
        }
    }
    const status_t status = SetToDescriptor(fd, std::move(resolved));
    attrsByPath_ = byPath;
    return status;
}

status_t BNode::SetToDescriptor(int fd, std::string path) {
    Unset();
    fd_ = fd;
    path_ = std::move(path);
    attrsByPath_ = false;
    return status_ = B_OK;
}

status_t BNode::SetFailed(status_t status) {
    Unset();
    return status_ = status;
}

void BNode::Unset() {
    if (fd_ >= 0) {
        close(fd_);
    }
    fd_ = -1;
    path_.clear();
    attrsByPath_ = false;
    typedKnown_ = false;
    typed_.clear();
    status_ = B_NO_INIT;
}

status_t BNode::InitCheck() const {
    return status_;
}

ssize_t BNode::WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                         size_t length) {
    if (status_ != B_OK) {
        return status_;
    }
    if (name == nullptr || (buffer == nullptr && length > 0)) {
        return B_BAD_VALUE;
    }
    if (offset != 0) {
        // Values are written whole: a partial write could not keep the type and the bytes
        // consistent.
        return B_BAD_VALUE;
    }
    const xattr::Target target{attrsByPath_ ? -1 : fd_, &path_};
    const bool typed = type != B_STRING_TYPE;
    if (!typed && !TypedKnown()) {
        // One listing, where every string written would otherwise remove a type record that
        // is seldom there.
        ListAttributes(nullptr);
    }
    const auto known = std::find(typed_.begin(), typed_.end(), name);
    const bool mayHaveRecord = !TypedKnown() || known != typed_.end();
    const status_t status = xattr::Write(target, name, type, buffer, length, mayHaveRecord);
    if (typed) {
        NoteTypedWrite();
    }
    if (typedKnown_) {
        if (status != B_OK) {
            typedKnown_ = false;  // a failed write may have left either state behind
        } else if (typed && known == typed_.end()) {
            typed_.emplace_back(name);
        } else if (!typed && known != typed_.end()) {
            typed_.erase(known);
        }
    }
    if (status != B_OK) {
        return status;
    }
    if (std::strcmp(name, kTypeAttribute) == 0) {
        const char* text = static_cast<const char*>(buffer);
        const size_t textLength = text == nullptr ? 0 : strnlen(text, length);
        if (textLength == 0) {
            xattr::Remove(target, kMimeXattr);
        } else {
            xattr::Set(target, kMimeXattr, text, textLength);
        }
    }
    layer_hooks::AttributeWritten(path_, name, type, buffer, length);
    return ssize_t(length);
}

ssize_t BNode::ReadAttr(const char* name, type_code /*type*/, off_t offset, void* buffer,
                        size_t length) const {
    if (status_ != B_OK) {
        return status_;
    }
    if (name == nullptr || offset < 0 || (buffer == nullptr && length > 0)) {
        return B_BAD_VALUE;
    }
    std::string value;
    const status_t status = xattr::Read({attrsByPath_ ? -1 : fd_, &path_}, name, &value);
    if (status != B_OK) {
        return status;
    }
    if (size_t(offset) >= value.size()) {
        return 0;
    }
    const size_t count = std::min(length, value.size() - size_t(offset));
    std::memcpy(buffer, value.data() + offset, count);
    return ssize_t(count);
}

status_t BNode::RemoveAttr(const char* name) {
    if (status_ != B_OK) {
        return status_;
    }
    if (name == nullptr) {
        return B_BAD_VALUE;
    }
    const xattr::Target target{attrsByPath_ ? -1 : fd_, &path_};
    const status_t status = xattr::Erase(target, name);
    if (status == B_OK) {
        std::erase(typed_, name);
    }
    if (status == B_OK && std::strcmp(name, kTypeAttribute) == 0) {
        xattr::Remove(target, kMimeXattr);
    }
    if (status == B_OK || status == B_ENTRY_NOT_FOUND) {
        layer_hooks::AttributeRemoved(path_, name);
    }
    return status;
}

status_t BNode::GetAttrInfo(const char* name, attr_info* info) const {
    if (status_ != B_OK) {
        return status_;
    }
    if (name == nullptr || info == nullptr) {
        return B_BAD_VALUE;
    }
    const xattr::Target target{attrsByPath_ ? -1 : fd_, &path_};
    std::string valueName;
    status_t status = xattr::ValueName(name, &valueName);
    if (status != B_OK) {
        return status;
    }
    const ssize_t size = xattr::Get(target, valueName, nullptr, 0);
    if (size < 0) {
        return errno == ENODATA ? B_ENTRY_NOT_FOUND : StatusFromErrno(errno);
    }
    type_code type = 0;
    status = xattr::TypeOf(target, name, &type);
    if (status != B_OK) {
        return status;
    }
    info->type = type;
    info->size = size;
    return B_OK;
}

status_t BNode::GetAttrNames(std::vector<std::string>* names) const {
    if (status_ != B_OK) {
        return status_;
    }
    if (names == nullptr) {
        return B_BAD_VALUE;
    }
    return ListAttributes(names);
}

status_t BNode::GetAttrNames(std::vector<std::string>* names,
                             std::vector<std::string>* typed) const {
    const status_t status = GetAttrNames(names);
    if (status == B_OK && typed != nullptr) {
        *typed = typed_;
    }
    return status;
}

status_t BNode::ListAttributes(std::vector<std::string>* names) const {
    const xattr::Target target{attrsByPath_ ? -1 : fd_, &path_};
    std::vector<std::string> ignored;
    // The count is read before the listing, so that a typed write during it is not missed.
    const uint32 stamp = TypedWrites(path_).load(std::memory_order_acquire);
    const status_t status = xattr::Names(target, names != nullptr ? names : &ignored, &typed_);
    typedKnown_ = status == B_OK;
    typedStamp_ = stamp;
    return status;
}

bool BNode::TypedKnown() const {
    if (typedKnown_ && TypedWrites(path_).load(std::memory_order_acquire) != typedStamp_) {
        typedKnown_ = false;
    }
    return typedKnown_;
}

void BNode::NoteTypedWrite() {
    // Counted once the write is done, so that a listing begun before it ends is doubted. The
    // node's own record stays good (it is brought up to date after the write); only other
    // nodes' records of the file become doubtful.
    const uint32 before = TypedWrites(path_).fetch_add(1, std::memory_order_acq_rel);
    if (typedKnown_ && before == typedStamp_) {
        typedStamp_ = before + 1;
    } else {
        typedKnown_ = false;
    }
}
