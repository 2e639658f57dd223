// The search in words: every predicate the form makes reads as its rows, and any other is
// shown as written.
#include "query/PredicateWords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/PredicateBuilder.h"

namespace query {
// Checks the way back from a predicate to words. PredicateOf has the real builder write the
// predicate, WordsFor reads it, and the result must name the filled rows with fromForm set. A
// predicate the form would not write must come back unchanged with fromForm false. PrintTo sits in
// the namespace of PredicateWords because gtest finds it by the argument's type, and it shows both
// fields when a comparison fails.
void PrintTo(const PredicateWords& words, std::ostream* out) {
    *out << (words.fromForm ? "form: " : "own: ") << words.text;
}
}  // namespace query

namespace {

using namespace query;

struct Filled {
    Row row;
    std::string text;
    std::string label;
};

// Rows that are not listed stay without text and so give no clause. The order of the list does not
// matter, as the builder puts the clauses in its own order.
std::string PredicateOf(const std::vector<Filled>& filled) {
    Form form;
    for (const Filled& f : filled) {
        form[f.row] = RowInput{f.text, f.label};
    }
    testing::internal::CaptureStdout();  // the builder's trace lines
    std::string predicate = MakePredicate(form);
    testing::internal::GetCapturedStdout();
    return predicate;
}

struct FormCase {
    const char* name;
    std::vector<Filled> rows;
    const char* words;
};

// The words can differ from what was typed, since only the predicate is left to read. "Beat" is
// stored as [bB][eE][aA][tT] and reads as "beat"; *live* with "is" gives the same text as live
// with "contains" and reads as the latter. A lower bound in Year1 and an upper one in Year2 merge
// into one range, while the reverse stays two phrases.
TEST(PredicateWordsTest, TheFormsPredicatesReadAsItsRows) {
    const FormCase cases[] = {
        {"contains, any case", {{Row::Artist, "Beat", "contains"}}, "Artist contains beat"},
        {"a year range",
         {{Row::Artist, "beat", "contains"},
          {Row::Year1, "1990", "after"},
          {Row::Year2, "1999", "before"}},
         "Artist contains beat, Year 1990\u20131999"},
        {"one year bound", {{Row::Year2, "1980", "before"}}, "Year before 1980"},
        {"the bounds the other way",
         {{Row::Year1, "1999", "before"}, {Row::Year2, "1990", "after"}},
         "Year before 1999, Year after 1990"},
        {"year is", {{Row::Year1, "1995", "is"}}, "Year is 1995"},
        {"every text operator",
         {{Row::Title, "intro", "is not"},
          {Row::Album, "live", "does not contain"},
          {Row::Comment, "rip", "starts"},
          {Row::Genre, "rock", "does not end"}},
         "Title is not intro, Album does not contain live, Comment starts rip, Genre does not end "
         "rock"},
        {"file name, last in the predicate",
         {{Row::Name, ".MP3", "ends"}, {Row::Artist, "a", "is"}},
         "Artist is a, Filename ends .mp3"},
        {"quotes, backslashes, non-ASCII",
         {{Row::Artist, "Guns N' Roses", "is"}, {Row::Title, "a\\b Björk", "starts"}},
         "Artist is guns n' roses, Title starts a\\b björk"},
        {"a typed wildcard", {{Row::Album, "*live*", "is"}}, "Album contains live"},
        {"a typed class", {{Row::Title, "[ab]", "contains"}}, "Title contains [ab]"},
        {"a year that cannot stand bare", {{Row::Year1, "19 90", "after"}}, "Year after 19 90"},
    };
    for (const FormCase& c : cases) {
        const std::string predicate = PredicateOf(c.rows);
        const PredicateWords words = WordsFor(predicate);
        EXPECT_EQ(words, (PredicateWords{c.words, true})) << c.name << ": " << predicate;
    }
}

// One foreign part is enough to show the whole predicate as written. The entry that ends in &&
// starts with a clause the form does write, yet no words are given for that part alone.
TEST(PredicateWordsTest, OtherPredicatesReadAsWritten) {
    const char* const cases[] = {
        "",
        "(Audio:Artist=='beat')",                         // an operator the form never writes
        "(Audio:Artist='*Beat*')",                        // case the form would have folded
        "(Audio:Artist='*[bB]*')||(Audio:Year>=1990)",    // "or"
        "(Audio:Artist='*[bB]*') && (Audio:Year>=1990)",  // blanks the builder never writes
        "!(Audio:Artist='*[bB]*')",
        "(Audio:Track>=3)",      // no row of the form
        "(Audio:Year>1990)",     // not the form's year operator
        "(Audio:Year>='1990')",  // quoted where the builder writes it bare
        "(name='*[aA]*'",        // malformed
        "(Audio:Artist='*[bB]*')&&",
        "Audio:Artist=beat",
    };
    for (const char* predicate : cases) {
        EXPECT_EQ(WordsFor(predicate), (PredicateWords{predicate, false})) << predicate;
    }
}

}  // namespace
