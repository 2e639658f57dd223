// What mp3veskal registers at start: its name and the defaults of the README's roster.conf
// table, looked up as the launcher looks them up.
#include "app/DefaultApplications.h"

#include <gtest/gtest.h>

#include "platform/app/ProgramName.h"
#include "platform/app/launch/SignatureTable.h"
#include "support/IsolatedUser.h"

namespace {

using launch::Application;

TEST(DefaultApplications, Mp3VeskalRegistersTheReadmesDefaultsAndItsName) {
    test_support::IsolatedUser user;  // no roster.conf
    launch::ClearDefaults();
    RegisterMp3Veskal();
    EXPECT_EQ(ProgramName(), "mp3veskal");
    struct Case {
        const char* signature;
        Application::Kind kind;
        std::string value;
    };
    const Case cases[] = {
        {"application/x-vnd.ClaesL-CLAmp", Application::Kind::kDefaultFor, "audio/mpeg"},
        {"application/x-vnd.Be.MediaPlayer", Application::Kind::kDefaultFor, "audio/mpeg"},
        {"application/x-vnd.marcone-soundplay", Application::Kind::kDefaultFor, "audio/mpeg"},
        {"application/x-vnd.Be-SoundRecorder", Application::Kind::kDefaultFor, "audio/mpeg"},
        {"application/x-vnd.Be-NPOS", Application::Kind::kDefaultFor, "x-scheme-handler/https"},
    };
    for (const Case& test : cases) {
        Application application;
        ASSERT_TRUE(launch::LookUpSignature(test.signature, &application)) << test.signature;
        EXPECT_EQ(application.kind, test.kind) << test.signature;
        EXPECT_EQ(application.value, test.value) << test.signature;
    }
    // Saved queries: a veskal-query that exists (here, with nothing beside the test and
    // nothing on PATH, the one built with the program), given the one file.
    user.Set("PATH", user.Path("no-programs"));
    Application query;
    ASSERT_TRUE(launch::LookUpSignature("application/x-vnd.Be-query", &query));
    EXPECT_EQ(query.kind, Application::Kind::kExec);
    EXPECT_NE(query.value.find("veskal-query"), std::string::npos) << query.value;
    EXPECT_TRUE(query.value.ends_with(" %f")) << query.value;
    Application unknown;
    EXPECT_FALSE(launch::LookUpSignature("application/x-vnd.Be-TRAK", &unknown));
    launch::ClearDefaults();
}

}  // namespace
