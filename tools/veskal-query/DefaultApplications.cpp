/*
 * Sets the program's name and registers a callback for the saved query file type; the callback
 * looks for the program when called, not at registration.
 */
#include "veskal-query/DefaultApplications.h"

#include "delivery/SavedQuery.h"
#include "platform/app/ProgramName.h"
#include "platform/app/launch/SignatureTable.h"

namespace veskal_query {

void RegisterVeskalQuery() {
    SetProgramName("veskal-query");
    launch::RegisterDefault(delivery::kQueryFileType, [](launch::Application* application) {
        return launch::FirstExistingProgram(
            {launch::BesideThisProgram("veskal-query"), "veskal-query"}, application);
    });
}

}  // namespace veskal_query
