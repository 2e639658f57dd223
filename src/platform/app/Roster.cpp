#include "platform/app/Roster.h"

#include "platform/support/Errors.h"

namespace {
const BRoster theRoster;
}

const BRoster* be_roster = &theRoster;

status_t BRoster::Launch(const char*, const BMessage*, team_id*) const {
    return B_LAUNCH_FAILED_APP_NOT_FOUND;
}

status_t BRoster::Launch(const entry_ref*, const BMessage*, team_id*) const {
    return B_LAUNCH_FAILED_APP_NOT_FOUND;
}
