/*
 * Gets a saved query's predicate out of its file and keeps a results window's state in the same
 * file. ReadQueryFile asks the query attribute first and falls back to the file's data, which
 * ReadQueryData recognises by its header line. ReadViewState and WriteViewState mirror each other:
 * two raw fields in a message, flattened into one attribute. The readers hand over their result
 * only at the end, so a failure leaves the caller's value as it was.
 */
#include "veskal-query/QueryFile.h"

#include <cstring>
#include <fstream>

#include "platform/app/Message.h"
#include "platform/storage/files/Node.h"
#include "platform/support/Errors.h"
#include "platform/support/StatusText.h"

namespace veskal_query {
namespace {

// A query is a line of text; anything larger is not a query file of ours.
constexpr off_t kLargestQuery = 1 << 20;
// The size of an attribute comes from the file, so it is held against this limit before a buffer
// of that size is made.
constexpr off_t kLargestViewState = 1 << 20;
// Marks the message as a view state; ReadViewState refuses one with another code.
constexpr uint32 kViewStateWhat = FourCC("vsta");

// The predicate that the data holds after its header line, for a copy that lost its
// attributes; false when the data is not a query of ours.
bool ReadQueryData(const std::string& path, std::string* predicate) {
    std::ifstream data(path, std::ios::binary);
    const size_t header = std::strlen(delivery::kQueryDataHeader);
    // One byte more than the longest data accepted (the header, 1048576 bytes and a final
    // newline). A read that fills the buffer thus shows that the file is too large, without
    // reading the rest.
    std::string text(header + size_t(kLargestQuery) + 2, '\0');
    data.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(data.gcount()));
    if (text.size() > header + size_t(kLargestQuery) + 1 ||
        text.compare(0, header, delivery::kQueryDataHeader) != 0) {
        return false;
    }
    text.erase(0, header);
    // Only one newline is dropped; others before it stay part of the predicate.
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    *predicate = std::move(text);
    return true;
}

}  // namespace

status_t ReadQueryFile(const std::string& path, std::string* predicate, std::string* reason) {
    BNode node(path.c_str());
    if (node.InitCheck() != B_OK) {
        *reason = "cannot open the query file: " + StatusText(node.InitCheck());
        return node.InitCheck();
    }
    attr_info info;
    status_t status = node.GetAttrInfo(kQueryAttribute, &info);
    // The data is tried after any failure to get the attribute, not just a missing one. The status
    // stays that of the attribute, so the reason below speaks of it when the data holds no query
    // either.
    if (status != B_OK && ReadQueryData(path, predicate)) {
        return B_OK;
    }
    if (status != B_OK) {
        *reason = status == B_ENTRY_NOT_FOUND
                      ? std::string("not a query file: it has no ") + kQueryAttribute + " attribute"
                      : "cannot read the query: " + StatusText(status);
        return status;
    }
    if (info.size > kLargestQuery) {
        *reason = "not a query file: its query is " + std::to_string(info.size) + " bytes long";
        return B_BAD_DATA;
    }
    std::string text(size_t(info.size), '\0');
    const ssize_t read = node.ReadAttr(kQueryAttribute, info.type, 0, text.data(), text.size());
    if (read < 0) {
        *reason = "cannot read the query: " + StatusText(status_t(read));
        return status_t(read);
    }
    text.resize(size_t(read));
    // A terminating NUL stored with the text is not part of the predicate. Every NUL at the end
    // goes, so five bytes "abc" NUL NUL give "abc", and an attribute of nothing but NULs gives an
    // empty predicate with B_OK.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    *predicate = std::move(text);
    return B_OK;
}

status_t ReadViewState(const std::string& path, ViewState* state) {
    BNode node(path.c_str());
    if (node.InitCheck() != B_OK) {
        return node.InitCheck();
    }
    attr_info info;
    status_t status = node.GetAttrInfo(kViewStateAttribute, &info);
    if (status != B_OK) {
        return status;
    }
    if (info.size > kLargestViewState) {
        return B_BAD_DATA;
    }
    std::string bytes(size_t(info.size), '\0');
    const ssize_t read =
        node.ReadAttr(kViewStateAttribute, info.type, 0, bytes.data(), bytes.size());
    if (read < 0) {
        return status_t(read);
    }
    BMessage message;
    status = message.Unflatten(bytes.data(), size_t(read));
    if (status != B_OK || message.what != kViewStateWhat) {
        return B_BAD_DATA;
    }
    const void* data = nullptr;
    ssize_t size = 0;
    ViewState result;
    // Either field may be missing: it then stays empty and the rest is still returned, and
    // RestoreState skips an empty one. The pointer leads into the message, so the bytes are copied
    // while it lives.
    if (message.FindData("geometry", B_RAW_TYPE, 0, &data, &size) == B_OK) {
        result.geometry.assign(static_cast<const char*>(data), size_t(size));
    }
    if (message.FindData("header", B_RAW_TYPE, 0, &data, &size) == B_OK) {
        result.header.assign(static_cast<const char*>(data), size_t(size));
    }
    *state = std::move(result);
    return B_OK;
}

status_t WriteViewState(const std::string& path, const ViewState& state) {
    BNode node(path.c_str());
    if (node.InitCheck() != B_OK) {
        return node.InitCheck();
    }
    // The code and the two field names must stay those that ReadViewState looks for, or states
    // already saved no longer load.
    BMessage message(kViewStateWhat);
    message.AddData("geometry", B_RAW_TYPE, state.geometry.data(), ssize_t(state.geometry.size()));
    message.AddData("header", B_RAW_TYPE, state.header.data(), ssize_t(state.header.size()));
    std::string bytes;
    status_t status = message.Flatten(&bytes);
    if (status != B_OK) {
        return status;
    }
    const ssize_t written =
        node.WriteAttr(kViewStateAttribute, B_MESSAGE_TYPE, 0, bytes.data(), bytes.size());
    return written < 0 ? status_t(written) : B_OK;
}

}  // namespace veskal_query
