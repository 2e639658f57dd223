// The reader of mp3veskal.conf that every program shares.
#include "platform/storage/files/ConfigFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../StorageTestSupport.h"
#include "platform/support/Errors.h"

using namespace storage_test;

// Checks how a settings file is parsed and what is left after a read fails. Each test works in an
// isolated home; Read looks for the file under the config folder there, while ReadFrom takes a
// path. The lookups then show the parsed state: the last value of a key, all values of a repeated
// key, values as paths, and the numbers of lines that did not parse.
TEST(ConfigFile, ReadsKeysAndValuesLastOneWins) {
    IsolatedHome home;
    mkdir((home.Config() + "/mp3veskal").c_str(), 0700);
    WriteFile(home.Config() + "/mp3veskal/mp3veskal.conf",
              "# my settings\n"
              "\n"
              "homepage = https://example.org/one\n"
              "  music=~/Music  \r\n"
              "music = ~\n"
              "music = /srv/music = all of it\n"
              "music =\n"
              "  # indented comment = not a line\n"
              "just words\n"
              "= no key\n"
              "homepage\t=\thttps://example.org/two\n"
              "matching = exact");  // no line feed at the end
    config::ConfigFile conf;
    ASSERT_EQ(conf.Read(), B_OK);
    EXPECT_EQ(conf.Path(), home.Config() + "/mp3veskal/mp3veskal.conf");
    EXPECT_EQ(conf.Value("homepage"), "https://example.org/two");
    EXPECT_EQ(conf.Value("matching"), "exact");
    EXPECT_EQ(conf.Value("absent", "fallback"), "fallback");
    EXPECT_EQ(conf.Values("music"),
              (std::vector<std::string>{"~/Music", "~", "/srv/music = all of it", ""}));
    // The empty fourth value gives no path, so four values become three; a tilde is expanded only
    // here, not in Values.
    EXPECT_EQ(
        conf.PathValues("music"),
        (std::vector<std::string>{home.Home() + "/Music", home.Home(), "/srv/music = all of it"}));
    // Lines count from one, comments and blanks included: "just words" is the ninth and "= no key"
    // the tenth.
    EXPECT_EQ(conf.BadLines(), (std::vector<int>{9, 10}));
}

TEST(ConfigFile, MissingOrUnreadableFilesAreAnEmptyConfiguration) {
    IsolatedHome home;
    config::ConfigFile conf;
    EXPECT_EQ(conf.Read(), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(conf.Value("homepage", "default"), "default");

    const std::string directory = home.Home() + "/a-folder";
    mkdir(directory.c_str(), 0700);
    EXPECT_EQ(conf.ReadFrom(directory), B_IS_A_DIRECTORY);

    // A link to an endless device by mistake is refused, not read for ever.
    const std::string link = home.Home() + "/zero.conf";
    ASSERT_EQ(symlink("/dev/zero", link.c_str()), 0);
    EXPECT_NE(conf.ReadFrom(link), B_OK);
    EXPECT_TRUE(conf.Values("music").empty());

    const std::string big = home.Home() + "/big.conf";
    // The first line is valid, but two MiB of filler get the file refused, and nothing from a
    // refused file may remain.
    WriteFile(big, "music = /x\n" + std::string(2 << 20, '#'));
    EXPECT_NE(conf.ReadFrom(big), B_OK);
    EXPECT_TRUE(conf.Values("music").empty());
}
