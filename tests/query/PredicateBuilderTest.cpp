// The predicate builder: its text and trace lines, and its predicates run by the query
// language against small sets of attributes, so that builder and engine check each other.
#include "query/PredicateBuilder.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/storage/predicate/Predicate.h"
#include "platform/support/Errors.h"
#include "support/AttributeMap.h"
#include "support/CapturedOutput.h"
#include "support/TempDir.h"

// Fills in forms and checks what MakePredicate makes of them, first as exact text, then by handing
// the text to predicate::Parse and evaluating the tree against one file's attributes. MakeForm
// starts from the default operators and lays the case's rows over them; Build keeps the builder's
// trace, which goes to standard output, out of the way. UnCase, which lets a value match in either
// case by turning letters into classes, is also tested alone and under a locale with other case
// rules. The last test feeds hostile text through every row and operator and looks at the shape of
// the parsed tree.
extern char** environ;

namespace {

using namespace query;
using predicate::Value;

// What a user does to one row: the typed text and the marked operator. The label may be empty or
// unknown, for the cases where a row must give no clause.
struct Filled {
    Row row;
    std::string text;
    std::string label;
};

// A fresh form (every row empty, default operators marked) with some rows filled in.
Form MakeForm(const std::vector<Filled>& filled) {
    Form form;
    for (const Criterion& c : kCriteria) {
        // defaultCode counts within the row's own list, so the label must come from that list:
        // code 2 is "contains" for Artist and "before" for Year2.
        form[c.row].label = Operators(c.operators)[static_cast<size_t>(c.defaultCode)];
    }
    for (const Filled& f : filled) {
        // Replaces text and label together, so an entry with an empty label really clears the
        // default operator. If a row is listed twice, the later entry wins.
        form[f.row] = {f.text, f.label};
    }
    return form;
}

// Returns only the predicate. The captured trace is dropped here, as PrintsItsTraceLines checks it
// separately.
std::string Build(const Form& form) {
    test_support::CapturedOutput capturedOut(1);
    std::string predicate = MakePredicate(form);
    capturedOut.Release();
    return predicate;
}

// A row gives no clause when its text is empty or a single space, or when its operator is unknown.
// The other rows are joined with && in predicate order, whatever order they were filled in.
// "contains" puts a * on both sides, "starts" one after and "ends" one before; the negated forms
// keep the pattern and use != instead. "after" and "before" become >= and <=, so the year typed is
// itself included.
TEST(MakePredicate, WritesTheClausesOfTheFilledRows) {
    const struct {
        const char* name;
        std::vector<Filled> rows;
        const char* predicate;
    } cases[] = {
        {"empty form", {}, ""},
        {"artist contains",
         {{Row::Artist, "beat", "contains"}},
         "(Audio:Artist='*[bB][eE][aA][tT]*')"},
        {"artist and a year range",
         {{Row::Year2, "1999", "before"},
          {Row::Year1, "1990", "after"},
          {Row::Artist, "beat", "contains"}},
         "(Audio:Artist='*[bB][eE][aA][tT]*')&&(Audio:Year>=1990)&&(Audio:Year<=1999)"},
        {"year is and filename ends",
         {{Row::Name, ".mp3", "ends"}, {Row::Year1, "1999", "is"}},
         "(Audio:Year='1999')&&(name='*.[mM][pP]3')"},
        {"filename alone", {{Row::Name, "x", "starts"}}, "(name='[xX]*')"},
        {"one space adds nothing", {{Row::Artist, " ", "is"}}, ""},
        {"two spaces are a value", {{Row::Artist, "  ", "is"}}, "(Audio:Artist='  ')"},
        {"spaces around text stay", {{Row::Title, " a ", "is not"}}, "(Audio:Title!=' [aA] ')"},
        {"does not start",
         {{Row::Genre, "rock", "does not start"}},
         "(Audio:Genre!='[rR][oO][cC][kK]*')"},
        {"does not contain", {{Row::Album, "U2", "does not contain"}}, "(Audio:Album!='*[uU]2*')"},
        {"does not end", {{Row::Comment, "x", "does not end"}}, "(Audio:Comment!='*[xX]')"},
        {"year is not", {{Row::Year1, "2000", "is not"}}, "(Audio:Year!='2000')"},
        {"no marked operator", {{Row::Artist, "beat", ""}}, ""},
        {"an unknown operator", {{Row::Artist, "beat", "Contains"}}, ""},
        {"all rows in predicate order",
         {{Row::Name, "n", "is"},
          {Row::Artist, "a", "is"},
          {Row::Title, "t", "is"},
          {Row::Album, "l", "is"},
          {Row::Year1, "1", "after"},
          {Row::Year2, "2", "before"},
          {Row::Comment, "c", "is"},
          {Row::Genre, "g", "is"}},
         "(Audio:Artist='[aA]')&&(Audio:Title='[tT]')&&(Audio:Album='[lL]')&&(Audio:Year>=1)&&"
         "(Audio:Year<=2)&&(Audio:Comment='[cC]')&&(Audio:Genre='[gG]')&&(name='[nN]')"},
        {"wildcards stay wildcards",
         {{Row::Title, "a*b?[cd]", "is"}},
         "(Audio:Title='[aA]*[bB]?[[cC][dD]]')"},
        {"accents keep their bytes",
         {{Row::Artist, "Bj\xC3\xB6rk", "is"}},
         "(Audio:Artist='[bB][jJ]\xC3\xB6[rR][kK]')"},
        {"a quote is escaped",
         {{Row::Artist, "Guns N' Roses", "contains"}},
         "(Audio:Artist='*[gG][uU][nN][sS] [nN]\\' [rR][oO][sS][eE][sS]*')"},
        {"a backslash is escaped", {{Row::Title, "a\\b", "is"}}, "(Audio:Title='[aA]\\\\[bB]')"},
        {"a year stands bare as typed", {{Row::Year1, "19x9", "after"}}, "(Audio:Year>=19[xX]9)"},
        {"a year that cannot stand bare is quoted",
         {{Row::Year2, "19 9)'", "before"}},
         "(Audio:Year<='19 9)\\'')"},
    };
    // Year bounds are folded like other text but stand bare where they can: 19x9 gives 19[xX]9.
    // The text 19 9)' cannot stand bare, so it goes in quotes with its own quote escaped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Build(MakeForm(c.rows)), c.predicate);
    }
}

// Each of the eight rows prints Append(), filled or not, and a filled one adds UnCase() and the
// folded text. That text has no * yet, because the operator's wildcards are put round it
// afterwards. The year %s must be printed as typed and not taken for a printf conversion.
TEST(MakePredicate, PrintsItsTraceLines) {
    test_support::CapturedOutput capturedOut(1);
    MakePredicate(MakeForm({{Row::Artist, "Beat", "contains"}, {Row::Year1, "%s", "after"}}));
    EXPECT_EQ(capturedOut.Release(),
              "MakePredicate()\n"
              "Append()\nUnCase()\nNew string: '[bB][eE][aA][tT]'\n"
              "Append()\n"
              "Append()\n"
              "Append()\nUnCase()\nNew string: '%[sS]'\n"
              "Append()\n"
              "Append()\n"
              "Append()\n"
              "Append()\n"
              "Predicate:\n(Audio:Artist='*[bB][eE][aA][tT]*')&&(Audio:Year>=%[sS])\n");

    // Begins only once the first capture has been released, as both take over the same stream.
    test_support::CapturedOutput capturedEmpty(1);
    MakePredicate(MakeForm({}));
    std::string empty = "MakePredicate()\n";
    for (int i = 0; i < 8; ++i) {
        empty += "Append()\n";
    }
    EXPECT_EQ(capturedEmpty.Release(), empty + "Predicate:\n\n");
}

// UnCase rewrites the string in place, and each letter grows from one byte to four, lower case
// first: "Beat" goes from 4 bytes to 16. Digits, wildcards and bytes above 0x7F stay as they are.
// The NUL case gives its lengths, 3 and 9, because a plain literal would be cut at the NUL.
TEST(UnCase, FoldsAsciiLettersIntoClasses) {
    const struct {
        std::string value;
        std::string folded;
    } cases[] = {
        {"Beat", "[bB][eE][aA][tT]"},
        {"U2", "[uU]2"},
        {"1999", "1999"},
        {"", ""},
        {"a*'[ ]?", "[aA]*'[ ]?"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9[tT]\xC3\xA9"},
        {"\xFF\x80\xE9", "\xFF\x80\xE9"},  // not UTF-8, kept byte for byte
        {std::string("a\0b", 3), std::string("[aA]\0[bB]", 9)},
        {"Zz@[`{", "[zZ][zZ]@[`{"},  // the bytes around the letters have no case
    };
    for (const auto& c : cases) {
        std::string value = c.value;
        test_support::CapturedOutput capturedOut(1);
        UnCase(&value);
        std::string trace = capturedOut.Release();
        EXPECT_EQ(value, c.folded);
        // Compares just the first nine characters, the "UnCase()" line with its newline; the line
        // with the folded text is checked in PrintsItsTraceLines.
        EXPECT_EQ(trace.substr(0, 9), "UnCase()\n");
    }
}

// Makes a locale with localedef into a private directory and switches to it, or says why
// it cannot.
class LocaleScope {
public:
    // Splits the name at its first dot: tr_TR.ISO-8859-9 gives tr_TR for -i and ISO-8859-9 for -f.
    // The output keeps the full name, as setlocale looks for a directory called that under
    // LOCPATH. A name without a dot would serve whole as both, since npos + 1 wraps round to 0.
    explicit LocaleScope(const std::string& name) {
        const std::string input = name.substr(0, name.find('.'));
        const std::string charmap = name.substr(name.find('.') + 1);
        const std::string out = dir_ / name;
        std::vector<std::string> args = {"localedef", "-i", input, "-f", charmap, out};
        std::vector<char*> argv;
        // Must loop by reference: argv keeps pointers into the strings of args, and a copy would
        // be gone after each turn. For the same reason args may not change before the spawn.
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t pid;
        // Starts at -1 so that a localedef that could not be started does not look like one that
        // succeeded.
        int status = -1;
        if (posix_spawnp(&pid, "localedef", nullptr, nullptr, argv.data(), environ) == 0) {
            waitpid(pid, &status, 0);
        }
        ::setenv("LOCPATH", dir_.Path().c_str(), 1);
        // A wait status of 0 means a normal exit with code 0. LOCPATH has to be set by now, or
        // setlocale would not look in the private directory.
        ok_ = status == 0 && std::setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    // The locale and the environment belong to the whole process, so later tests would run under
    // Turkish rules without this. It also runs when an ASSERT leaves the test early, and before
    // dir_ is destroyed.
    ~LocaleScope() {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
    // False when localedef could not be started, reported failure, or made a locale that setlocale
    // would not load.
    bool ok() const { return ok_; }

private:
    test_support::TempDir dir_{"veskal-locale"};
    bool ok_ = false;
};

TEST(UnCase, FoldsTheSameInATurkishLatinLocale) {
    LocaleScope locale("tr_TR.ISO-8859-9");
    if (!locale.ok()) {
        GTEST_SKIP() << "localedef cannot make tr_TR.ISO-8859-9 here (package locales)";
    }
    // The locale itself folds i to the dotted capital and E9 (e acute) to C9. The letters
    // come through volatile: a compiler may fold toupper of a constant as the "C" locale
    // would, which says nothing about the locale set at run time.
    volatile int dotlessI = 'i';
    volatile int eAcute = 0xE9;
    // Proves that the locale took effect. Under plain "C" rules, a UnCase built on toupper would
    // pass the expectation below as well.
    ASSERT_NE(std::toupper(dotlessI), 'I');
    ASSERT_EQ(std::toupper(eAcute), 0xC9);
    // Holds E9 alone, a letter in this locale, and the UTF-8 pair C3 A9. Folding by locale would
    // turn the first into a class with C9 and give i another capital than I.
    std::string value = "Lig\xE9 \xC3\xA9";
    test_support::CapturedOutput capturedOut(1);
    UnCase(&value);
    capturedOut.Release();
    EXPECT_EQ(value, "[lL][iI][gG]\xE9 \xC3\xA9");
}

using File = test_support::AttributeMap;

// Genre is fixed to "Rock", which the "does not start" cases rely on. Audio:Comment is left out on
// purpose, for the case of a missing attribute.
File Track(const char* artist, int64_t year, const char* name = "track.mp3") {
    return File{{"Audio:Artist", Value::String(artist)},
                {"Audio:Year", Value::Integer(year)},
                {"Audio:Genre", Value::String("Rock")},
                {"name", Value::String(name)}};
}

// Checks meaning where the earlier table checks text. Both ends of a year range match, and 199*
// with "is" finds the integer 1995. "ck" occurs in "Rock" but not at its start, so "does not
// start" holds. A file without the attribute does not match even a negated clause.
TEST(MakePredicate, FindsWhatTheUserMeant) {
    const struct {
        const char* name;
        std::vector<Filled> rows;
        File file;
        bool matches;
    } cases[] = {
        {"contains, mixed case",
         {{Row::Artist, "beat", "contains"}},
         Track("The Beatles", 1969),
         true},
        {"contains, upper case", {{Row::Artist, "beat", "contains"}}, Track("BEAT", 1969), true},
        {"contains, not a near miss",
         {{Row::Artist, "beat", "contains"}},
         Track("bet", 1969),
         false},
        {"range, first year",
         {{Row::Year1, "1990", "after"}, {Row::Year2, "1999", "before"}},
         Track("x", 1990),
         true},
        {"range, last year",
         {{Row::Year1, "1990", "after"}, {Row::Year2, "1999", "before"}},
         Track("x", 1999),
         true},
        {"range, before it",
         {{Row::Year1, "1990", "after"}, {Row::Year2, "1999", "before"}},
         Track("x", 1989),
         false},
        {"range, after it",
         {{Row::Year1, "1990", "after"}, {Row::Year2, "1999", "before"}},
         Track("x", 2000),
         false},
        {"year is", {{Row::Year1, "1999", "is"}}, Track("x", 1999), true},
        {"year is a pattern", {{Row::Year1, "199*", "is"}}, Track("x", 1995), true},
        {"year is not", {{Row::Year1, "2000", "is not"}}, Track("x", 2000), false},
        {"does not start, starts", {{Row::Genre, "ro", "does not start"}}, Track("x", 1), false},
        {"does not start, other", {{Row::Genre, "pop", "does not start"}}, Track("x", 1), true},
        {"does not start, later", {{Row::Genre, "ck", "does not start"}}, Track("x", 1), true},
        {"starts", {{Row::Artist, "the", "starts"}}, Track("The Who", 1), true},
        {"ends", {{Row::Name, ".MP3", "ends"}}, Track("x", 1, "a.mp3"), true},
        {"does not end", {{Row::Name, ".mp3", "does not end"}}, Track("x", 1, "a.mp3"), false},
        {"is, whole value", {{Row::Artist, "who", "is"}}, Track("The Who", 1), false},
        {"is not", {{Row::Artist, "the who", "is not"}}, Track("The Who", 1), false},
        {"quote in the value",
         {{Row::Artist, "guns n' roses", "is"}},
         Track("Guns N' Roses", 1987),
         true},
        {"quote, title style", {{Row::Artist, "Don't", "starts"}}, Track("Don't Stop", 1), true},
        {"backslash in the value", {{Row::Artist, "AC\\DC", "is"}}, Track("ac\\dc", 1), true},
        {"a typed wildcard", {{Row::Artist, "b?at", "contains"}}, Track("The Boatles", 1), true},
        {"missing attribute", {{Row::Comment, "x", "does not contain"}}, Track("x", 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = Build(MakeForm(c.rows));
        std::unique_ptr<predicate::Node> tree;
        // Has to be an ASSERT, because the tree is dereferenced right after it.
        ASSERT_EQ(predicate::Parse(text, &tree), B_OK) << text;
        EXPECT_EQ(predicate::Evaluate(*tree, c.file, predicate::Matching::Exact), c.matches)
            << text;
    }
}

TEST(MakePredicate, AnyBytesOfAnyLengthGiveAPredicateThatParses) {
    // The fixed seed gives the same 100 KiB of bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string big(100 * 1024, '\0');
    for (char& c : big) {
        c = static_cast<char>(random());
    }
    // Two of these texts are shaped to close their clause and open another: one ends a quoted
    // value, the other a bare year.
    const std::string texts[] = {big,
                                 "\xC3\x28\xA0\xA1\xF0\x28\x8C\x28",
                                 "')||(name='*",
                                 "1990)||(name=*",
                                 "\\",
                                 "'",
                                 "(((",
                                 "  \t "};
    for (const std::string& text : texts) {
        for (const Criterion& c : kCriteria) {
            for (const char* label : Operators(c.operators)) {
                // The companion row must not be the row under test, or MakeForm would overwrite
                // it. Artist is therefore paired with Title and the other rows with Artist.
                const Row other = c.row == Row::Artist ? Row::Title : Row::Artist;
                Form form = MakeForm({{c.row, text, label}, {other, "a", "is"}});
                std::string built = Build(form);
                std::unique_ptr<predicate::Node> tree;
                ASSERT_EQ(predicate::Parse(built, &tree), B_OK) << c.name << " " << label;
                // The text stays one value of one clause: no injected clause.
                ASSERT_EQ(tree->kind, predicate::Node::Kind::And) << built.substr(0, 200);
                // Two filled rows must give exactly two clauses; text taken for syntax would
                // change this count or the kind of the top node.
                EXPECT_EQ(tree->children.size(), 2u);
            }
        }
    }
}

}  // namespace
