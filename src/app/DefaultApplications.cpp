#include "app/DefaultApplications.h"

#include "delivery/PlayerTable.h"
#include "delivery/SavedQuery.h"
#include "platform/app/ProgramName.h"
#include "platform/app/launch/SignatureTable.h"
#include "settings/InstalledFiles.h"
#include "window/VK_window.h"

// Started from the build tree, mp3veskal has no veskal-query beside it: the one built with
// it is the last resort there. An installed program never starts the build tree's.
#ifndef VESKAL_BUILT_QUERY_VIEWER
#define VESKAL_BUILT_QUERY_VIEWER ""
#endif

void RegisterMp3Veskal() {
    SetProgramName("mp3veskal");
    using launch::Application;
    delivery::RegisterPlayerDefaults();
    launch::RegisterDefault(kBrowserSignature,
                            {Application::Kind::kDefaultFor, "x-scheme-handler/https"});
    launch::RegisterDefault(delivery::kQueryFileType, [](Application* application) {
        return launch::FirstExistingProgram(
            {launch::BesideThisProgram("veskal-query"), "veskal-query",
             settings::RunFromBuildTree() ? VESKAL_BUILT_QUERY_VIEWER : ""},
            application);
    });
}
