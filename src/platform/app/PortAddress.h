// Where a running application listens for messages from other programs: a local socket
// named after its signature in the user's runtime directory.
//
// The directory is $XDG_RUNTIME_DIR when it is set to an absolute path, else
// /tmp/veskal-<uid>, created on demand. Either must be a directory owned by the user that
// no one else may enter (no group or other permission bits): anyone who can enter it could
// read what other programs send, or pose as the application.
#pragma once

#include <string>

#include "platform/support/SupportDefs.h"

struct PortAddress {
    std::string directory;
    std::string socketPath;  // the listening socket
    std::string lockPath;    // held by the instance that owns the socket
};

// Fills `address` for the signature; signatures differing only in case share one socket.
// B_OK; B_BAD_VALUE for an empty signature; B_PERMISSION_DENIED when the directory belongs
// to someone else or others may enter it; the directory's own error when it cannot be read
// or made. `problem` (may be null) receives a sentence naming the path and the reason.
// `create` makes the fallback directory when it is missing; senders pass false.
status_t ResolvePortAddress(const std::string& signature, bool create, PortAddress* address,
                            std::string* problem);
