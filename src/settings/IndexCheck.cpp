#include "settings/IndexCheck.h"
#include "platform/support/Errors.h"

#include "diag/Trace.h"
#include "platform/app/Alert.h"
#include "platform/storage/store/FsIndex.h"
#include "platform/storage/volumes/Volume.h"
#include "platform/storage/volumes/VolumeRoster.h"
#include "platform/support/Errors.h"

namespace settings {

namespace {

// The root file system of a machine with a home volume of its own holds the system: its
// indexes are no sign of whether the music is indexed.
bool IsSuitable(const BVolume& volume) {
    return volume.KnowsQuery() && volume.KnowsAttr() && volume.KnowsMime() &&
           !volume.IsReadOnly() && !volume.IsSystemRoot();
}

}  // namespace

bool ExistAllIndex() {
    diag::trace::ExistAllIndexIn();
    BVolumeRoster roster;
    BVolume volume;
    while (roster.GetNextVolume(&volume) == B_OK) {
        if (!IsSuitable(volume)) {
            continue;
        }
        char name[B_FILE_NAME_LENGTH] = {};
        // A volume without a readable name is still checked; it is only traced with an empty name.
        if (volume.GetName(name) != B_OK) {
            name[0] = '\0';
        }
        diag::trace::Volume(name);
        for (const ExpectedIndex& expected : kExpectedIndexes) {
            index_info info;
            // The status has to be tested first, because info is meaningful only after a
            // successful call.
            if (fs_stat_index(volume.Device(), expected.name, &info) != B_OK ||
                info.type != expected.type) {
                diag::trace::NoIndex(expected.name);
                return false;
            }
        }
    }
    diag::trace::ExistAllIndexOut();
    return true;
}

void ShowFirstRunAlert() {
    // The alert releases itself in Go; which button was pressed does not matter.
    (new BAlert(nullptr, kFirstRunAlertText, kFirstRunAlertButton, nullptr, nullptr,
                B_WIDTH_AS_USUAL, B_WARNING_ALERT))
        ->Go();
}

// The alert needs a current display, so one must be set before this runs; SearchWindowFactory does
// that before it creates the window.
void CheckIndexesOnFirstRun() {
    if (!ExistAllIndex()) {
        ShowFirstRunAlert();
    }
}

}  // namespace settings
