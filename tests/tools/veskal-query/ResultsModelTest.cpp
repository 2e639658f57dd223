// The rows of the results window brought up to new answers: the rows and their order after
// each change, views' persistent indexes (their selection) staying on their files, in steps
// and as one layout change; Qt's model tester checks every signal on the way.
#include "veskal-query/ResultsModel.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using veskal_query::Match;
using veskal_query::ResultsModel;

Match Song(const std::string& path, const std::string& artist, std::optional<int32> year = {}) {
    Match match;
    const size_t slash = path.rfind('/');
    match.ref = entry_ref(1, 2, path.substr(slash + 1), path.substr(0, slash));
    match.path = path;
    match.artist = artist;
    match.year = year;
    return match;
}

std::vector<std::string> Paths(const ResultsModel& model) {
    std::vector<std::string> paths;
    for (int row = 0; row < model.rowCount(); ++row) {
        paths.push_back(model.PathAt(row));
    }
    return paths;
}

class ResultsModelTest : public ::testing::Test {
protected:
    ResultsModel model_;
    QAbstractItemModelTester tester_{&model_,
                                     QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ResultsModelTest, NewAnswersAddRemoveAndUpdateRowsInTheirSortedPlaces) {
    model_.sort(ResultsModel::kArtist, Qt::AscendingOrder);
    auto changes = model_.Apply({Song("/m/b.mp3", "Blur"), Song("/m/d.mp3", "Doors"),
                                 Song("/m/a.mp3", "abba"), Song("/m/a.mp3", "abba")});
    EXPECT_EQ(changes.added, 3u);
    EXPECT_THAT(Paths(model_), ::testing::ElementsAre("/m/a.mp3", "/m/b.mp3", "/m/d.mp3"));

    const QPersistentModelIndex blur = model_.index(1, ResultsModel::kArtist);
    // Cher comes between, Doors is gone, Abba's row now sorts last.
    changes = model_.Apply(
        {Song("/m/b.mp3", "Blur"), Song("/m/c.mp3", "Cher"), Song("/m/a.mp3", "Zz Top", 1971)});
    EXPECT_EQ(changes.added, 1u);
    EXPECT_EQ(changes.removed, 1u);
    EXPECT_EQ(changes.changed, 1u);
    EXPECT_THAT(Paths(model_), ::testing::ElementsAre("/m/b.mp3", "/m/c.mp3", "/m/a.mp3"));
    EXPECT_EQ(model_.index(2, ResultsModel::kYear).data().toInt(), 1971);
    ASSERT_TRUE(blur.isValid());
    EXPECT_EQ(model_.PathAt(blur.row()), "/m/b.mp3");

    // The same answer again changes nothing.
    EXPECT_FALSE(model_
                     .Apply({Song("/m/a.mp3", "Zz Top", 1971), Song("/m/b.mp3", "Blur"),
                             Song("/m/c.mp3", "Cher")})
                     .Any());
    model_.sort(ResultsModel::kYear, Qt::DescendingOrder);
    EXPECT_THAT(Paths(model_), ::testing::ElementsAre("/m/a.mp3", "/m/c.mp3", "/m/b.mp3"));
    EXPECT_EQ(model_.PathAt(blur.row()), "/m/b.mp3");

    EXPECT_EQ(model_.Apply({}).removed, 3u);
    EXPECT_EQ(model_.rowCount(), 0);
    EXPECT_FALSE(blur.isValid());
}

// Paths sort by their bytes as the stores give them: "/m/b-x/d" before "/m/b/c".
TEST_F(ResultsModelTest, RowsAreMatchedByTheirWholePath) {
    model_.Apply({Song("/m/b/c", "x"), Song("/m/b-x/d", "x"), Song("/m/b/c", "x")});
    EXPECT_EQ(model_.rowCount(), 2);
    EXPECT_FALSE(model_.Apply({Song("/m/b-x/d", "x"), Song("/m/b/c", "x")}).Any());
    // The order of the paths' bytes, whichever way their folders and names split them.
    const char* const paths[] = {"/a",      "/a.mp3", "/a/b",    "/a/b/c", "/a/b-x/d", "/a/b/c/d",
                                 "/a/bc/d", "/ab",    "/m/\xff", "/m/a",   "/m/a/b",   "/m/a\x01"};
    for (const char* left : paths) {
        for (const char* right : paths) {
            const int bytes = std::string(left).compare(right);
            const int order = veskal_query::ComparePaths(Song(left, "").ref, Song(right, "").ref);
            EXPECT_EQ(order, bytes < 0 ? -1 : (bytes > 0 ? 1 : 0)) << left << " " << right;
        }
    }
}

// Thousands of changes at once (a disk mounted, a tree indexed) go as one layout change; the
// rows and the persistent indexes come out as they would in steps.
TEST_F(ResultsModelTest, ManyChangesAtOnceKeepTheRowsAndTheSelection) {
    std::vector<Match> first;
    for (int i = 0; i < 3000; ++i) {
        first.push_back(Song("/m/" + std::to_string(10000 + i), "a", i % 50));
    }
    model_.Apply(first);
    model_.sort(ResultsModel::kYear, Qt::AscendingOrder);
    std::vector<QPersistentModelIndex> kept;
    std::vector<std::string> keptPaths;
    for (int row : {0, 1500, 2999}) {
        kept.emplace_back(model_.index(row, 0));
        keptPaths.push_back(model_.PathAt(row));
    }
    // Every odd file goes, every path divisible by 4 changes its year, 1000 new ones come.
    std::vector<Match> second;
    for (int i = 0; i < 4000; ++i) {
        if (i < 3000 && i % 2 == 1) {
            continue;
        }
        second.push_back(Song("/m/" + std::to_string(10000 + i), "a", i % 4 == 0 ? 99 : i % 50));
    }
    const auto changes = model_.Apply(second);
    EXPECT_EQ(changes.added, 1000u);
    EXPECT_EQ(changes.removed, 1500u);
    EXPECT_EQ(changes.changed, 750u);
    ASSERT_EQ(model_.rowCount(), 2500);
    for (int row = 1; row < model_.rowCount(); ++row) {
        const int before = model_.index(row - 1, ResultsModel::kYear).data().toInt();
        const int now = model_.index(row, ResultsModel::kYear).data().toInt();
        ASSERT_TRUE(before < now || (before == now && model_.PathAt(row - 1) < model_.PathAt(row)))
            << row;
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        const bool odd = (std::stoi(keptPaths[i].substr(3)) - 10000) % 2 == 1;
        EXPECT_EQ(kept[i].isValid(), !odd) << keptPaths[i];
        if (kept[i].isValid()) {
            EXPECT_EQ(model_.PathAt(kept[i].row()), keptPaths[i]);
        }
    }
}

TEST_F(ResultsModelTest, DragsAsUrisAndShowsFoldersBelowTheirNames) {
    model_.SetFolderNames({{"/home/u", "~"}, {"/media/stick/x", "x"}, {"/media/stick", "stick"}});
    EXPECT_EQ(model_.ShownFolder("/home/u/Music/a").toStdString(), "~/Music/a");
    EXPECT_EQ(model_.ShownFolder("/home/u").toStdString(), "~");
    EXPECT_EQ(model_.ShownFolder("/home/user2").toStdString(), "/home/user2");
    EXPECT_EQ(model_.ShownFolder("/media/stick/x/y").toStdString(), "x/y");
    EXPECT_EQ(model_.ShownFolder("/media/stick/Music").toStdString(), "stick/Music");
    EXPECT_EQ(model_.mimeTypes().first().toStdString(), "text/uri-list");
}

}  // namespace
