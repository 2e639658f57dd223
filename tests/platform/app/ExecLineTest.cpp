// Exec lines by the Desktop Entry rules: quoting, escapes and field codes, and the lines
// that are refused.
#include "platform/app/launch/ExecLine.h"

#include <gtest/gtest.h>

#include "platform/app/launch/DesktopEntry.h"
#include "platform/support/Errors.h"

using launch::ExecContext;
using launch::ExecLine;

namespace {

// Supplies %c, %i and %k. In the cases below %i becomes two arguments, --icon and player-icon.
const ExecContext kContext{"Player", "player-icon", "/apps/player.desktop"};

}  // namespace

TEST(ExecLineTest, ExpandsQuotingEscapesAndFieldCodes) {
    struct Case {
        const char* exec;  // as written in the file, before the string escapes are undone
        std::vector<std::string> files;
        std::vector<std::string> argv;
    };
    // With no file, "--file=%f" vanishes as a whole argument. A line without a file code gets the
    // files appended, and a file named "-x" becomes "./-x" so that the program doesn't take it for
    // an option. Shell characters pass through as plain text.
    const Case cases[] = {
        {"player %F", {"/a b", "/c"}, {"player", "/a b", "/c"}},
        {"player %f", {"/a"}, {"player", "/a"}},
        {"player --file=%f --x", {}, {"player", "--x"}},
        {"player %U", {}, {"player"}},
        {"player", {"/a", "/b"}, {"player", "/a", "/b"}},
        {"player %F", {"-x"}, {"player", "./-x"}},
        {"\"/opt/My Player/run\" \"two words\" %F", {}, {"/opt/My Player/run", "two words"}},
        {"run \"a \\\\\"q\\\\\" \\\\$HOME \\\\`x\\\\` \\\\\\\\ b\"",
         {},
         {"run", "a \"q\" $HOME `x` \\ b"}},
        {"run 100%% \"50%%\" %i %c %k",
         {},
         {"run", "100%", "50%", "--icon", "player-icon", "Player", "/apps/player.desktop"}},
        {"run %d %D %n %N %v %m x", {}, {"run", "x"}},
        {"run \"\" end", {}, {"run", "", "end"}},
        {"run\\sspaced %F", {}, {"run", "spaced"}},
        {"  run   \t spaced  ", {}, {"run", "spaced"}},
        {"run $(rm -rf x) `y` ; | &", {}, {"run", "$(rm", "-rf", "x)", "`y`", ";", "|", "&"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exec);
        ExecLine line;
        // Two layers are undone in turn. The file's \\"q becomes \"q in UnescapeValue and then "q
        // in Parse; the C++ literals add a third layer of backslashes on top.
        ASSERT_EQ(ExecLine::Parse(launch::UnescapeValue(c.exec), &line), B_OK);
        EXPECT_EQ(line.Expand(c.files, kContext), c.argv);
    }
}

TEST(ExecLineTest, RefusesMalformedLines) {
    // These go to Parse without UnescapeValue, so a backslash here is already the one the quoting
    // rules see. %F must be an argument of its own, outside quotes, and only one file code may
    // appear.
    for (const char* exec :
         {"", "   ", "run \"open", "run %", "run %x", "run %f %U", "run --files=%F", "run \"%F\"",
          "run %Fx", "run \"\\a\"", "%f", "run \"\\"}) {
        SCOPED_TRACE(exec);
        ExecLine line;
        EXPECT_EQ(ExecLine::Parse(exec, &line), B_LAUNCH_FAILED_BAD_EXEC);
    }
}

TEST(ExecLineTest, QuoteReadsBackUnchanged) {
    for (const std::string argument :
         {"/plain/path", "/with space/and \"quotes\"", "$HOME `x` \\ 100%f", ""}) {
        ExecLine line;
        // The %f in the third argument must come back as text, while the one appended here still
        // takes the file. The empty argument must survive as an argument.
        ASSERT_EQ(ExecLine::Parse(ExecLine::Quote(argument) + " %f", &line), B_OK);
        EXPECT_EQ(line.Expand({"/file"}, kContext), (std::vector<std::string>{argument, "/file"}));
    }
}
