// The criterion rows and operator codes that the window, the builder and the settings
// record share.
#include "query/CriterionTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "query/OperatorCodes.h"
#include "support/CapturedOutput.h"

namespace {

using namespace query;

// Pins the shared table of search rows: its display, storage and predicate orders, and the
// operator list that goes with each row. A row's defaultCode is an index into the list its
// operators field selects, and LabelToInt8 gives the same index back for a label. The expected
// values are written out here, so a change to the table that would alter stored settings or built
// predicates shows up as a failure. The last test holds the man page to the same labels.
TEST(CriterionTable, HoldsTheEightRowsInDisplayOrder) {
    const struct {
        const char* label;
        const char* attribute;
        OperatorList operators;
        const char* textKey;
        const char* popupKey;
        uint32 popupMessage;
        int8 defaultCode;
        int predicate;
    } rows[] = {
        {"Filename", "name", OperatorList::Text, "name_text", "name_popup", 0x6E706F70, 2, 8},
        {"Artist", "Audio:Artist", OperatorList::Text, "artist_text", "artist_popup", 0x61706F70, 2,
         1},
        {"Title", "Audio:Title", OperatorList::Text, "title_text", "title_popup", 0x74706F70, 2, 2},
        {"Album", "Audio:Album", OperatorList::Text, "album_text", "album_popup", 0x6C706F70, 2, 3},
        {"Comment", "Audio:Comment", OperatorList::Text, "comment_text", "comment_popup",
         0x63706F70, 2, 6},
        {"Genre", "Audio:Genre", OperatorList::Text, "genre_text", "genre_popup", 0x67706F70, 2, 7},
        {"Year", "Audio:Year", OperatorList::Year, "year1_text", "year1_popup", 0x79317070, 3, 4},
        {"Year", "Audio:Year", OperatorList::Year, "year2_text", "year2_popup", 0x79327070, 2, 5},
    };
    for (size_t i = 0; i < kRowCount; ++i) {
        SCOPED_TRACE(i);
        const Criterion& c = CriterionOf(kDisplayOrder[i]);
        // display counts from 1 and i from 0, so the Filename row at i = 0 must carry 1.
        EXPECT_EQ(c.display, static_cast<int>(i + 1));
        EXPECT_STREQ(c.label, rows[i].label);
        EXPECT_STREQ(c.attribute, rows[i].attribute);
        EXPECT_EQ(c.operators, rows[i].operators);
        EXPECT_STREQ(c.textKey, rows[i].textKey);
        EXPECT_STREQ(c.popupKey, rows[i].popupKey);
        EXPECT_EQ(c.popupMessage, rows[i].popupMessage);
        EXPECT_EQ(c.defaultCode, rows[i].defaultCode);
        EXPECT_EQ(c.predicate, rows[i].predicate);
    }
}

TEST(CriterionTable, OrdersRowsForStorageAndForThePredicate) {
    std::string storage;
    for (const Criterion& c : kCriteria) {
        // Compares addresses, so the lookup has to lead to this very entry. Moving a row in the
        // table without the lookup following it fails here.
        EXPECT_EQ(&CriterionOf(c.row), &c);
        storage += std::string(c.name) + " ";
    }
    EXPECT_EQ(storage, "name artist title album year1 year2 comment genre ");
    // The order in which the builder joins its clauses. Name comes last here, though it is first
    // both on display and in storage.
    const Row predicate[] = {Row::Artist, Row::Title,   Row::Album, Row::Year1,
                             Row::Year2,  Row::Comment, Row::Genre, Row::Name};
    for (size_t i = 0; i < kRowCount; ++i) {
        EXPECT_EQ(kPredicateOrder[i], predicate[i]) << i;
    }
}

TEST(CriterionTable, DefaultCodesMarkContainsAfterAndBefore) {
    for (const Criterion& c : kCriteria) {
        SCOPED_TRACE(c.name);
        // Year1 has code 3 and the other rows have 2. Code 2 reads "contains" in the text list but
        // "before" in the year list, so a code means nothing without its list.
        std::string expected = c.row == Row::Year1   ? "after"
                               : c.row == Row::Year2 ? "before"
                                                     : "contains";
        EXPECT_EQ(Operators(c.operators)[static_cast<size_t>(c.defaultCode)], expected);
    }
    // The same code marks a different item in a text row and in a Year row.
    EXPECT_STREQ(Operators(CriterionOf(Row::Year1).operators)[3], "after");
    EXPECT_STREQ(Operators(CriterionOf(Row::Artist).operators)[3], "does not contain");
}

// LabelToInt8 is not told which list a label comes from. That works only while a label found in
// both lists, such as "is", has the same position in each, so an item inserted in just one list
// can break it.
TEST(LabelToInt8, GivesEachLabelItsMenuPosition) {
    for (OperatorList list : {OperatorList::Text, OperatorList::Year}) {
        auto labels = Operators(list);
        for (size_t code = 0; code < labels.size(); ++code) {
            EXPECT_EQ(LabelToInt8(labels[code]), static_cast<int8>(code)) << labels[code];
        }
    }
    // Labels match whole and exactly: a capital, a trailing blank or a shortened label gives -1,
    // and so does a null pointer.
    const struct {
        const char* label;
        int8 code;
    } cases[] = {
        {"before", 2}, {"contains", 2}, {"after", 3},  {"does not contain", 3},
        {"is", 0},     {"is not", 1},   {"Is", -1},    {"", -1},
        {"  ", -1},    {"is ", -1},     {"isnot", -1}, {"does not", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LabelToInt8(c.label), c.code) << '"' << c.label << '"';
    }
    EXPECT_EQ(LabelToInt8(nullptr), -1);
}

// The line is printed for unknown labels too. The second label holds printf conversions that must
// come out as typed; used as a format, its %n would make printf write to memory.
TEST(LabelToInt8, PrintsTheLabelFirst) {
    test_support::CapturedOutput capturedOut(1);
    LabelToInt8("does not end");
    LabelToInt8("%s%n");
    EXPECT_EQ(capturedOut.Release(), "Label: does not end\nLabel: %s%n\n");
}

// The man page names the rows and operators as the window shows them, each in quotes.
TEST(CriterionTable, ManPageNamesRowsAndOperatorsAsTheWindowDoes) {
    std::ifstream page(VESKAL_SOURCE_DIR "/docs/man/mp3veskal.1.scd");
    // Stops here if the page cannot be opened, since every search below would then fail against
    // empty text.
    ASSERT_TRUE(page);
    std::stringstream text;
    text << page.rdbuf();
    const std::string words = text.str();
    for (const Criterion& row : kCriteria) {
        // The quotes are part of the search; without them a short label such as "is" would be
        // found inside "this".
        EXPECT_NE(words.find('"' + std::string(row.label) + '"'), std::string::npos) << row.label;
    }
    for (const OperatorList list : {OperatorList::Text, OperatorList::Year}) {
        for (const char* label : Operators(list)) {
            EXPECT_NE(words.find('"' + std::string(label) + '"'), std::string::npos) << label;
        }
    }
}

}  // namespace
