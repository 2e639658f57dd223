#include "platform/app/Roster.h"

#include "platform/app/PortClient.h"
#include "platform/support/Errors.h"

namespace {
const BRoster theRoster;
}

const BRoster* be_roster = &theRoster;

status_t BRoster::Launch(const char* signature, const BMessage* message, team_id* team) const {
    if (signature == nullptr) {
        return B_BAD_VALUE;
    }
    // An application that runs already takes the message itself.
    bool found = false;
    const status_t status = DeliverToRunning(signature, message, team, &found);
    if (found) {
        return status;
    }
    return B_LAUNCH_FAILED_APP_NOT_FOUND;
}

status_t BRoster::Launch(const entry_ref*, const BMessage*, team_id*) const {
    return B_LAUNCH_FAILED_APP_NOT_FOUND;
}
