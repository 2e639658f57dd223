// Fuzzes the query language with any bytes, and the builder with any form: every input is
// answered with a status, a parsed tree prints back to a predicate of the same tree, and
// every predicate the builder writes parses to one clause per filled row.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/predicate/Fold.h"
#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/predicate/TermMatcher.h"
#include "platform/support/Errors.h"
#include "query/PredicateBuilder.h"

namespace {

// Each fuzzer input is used twice: as query text for the parser, and as a form for the builder,
// whose output goes back through the same parser. Trees that parse are evaluated against one fixed
// set of attribute values in both matching modes, and a tree from query text must also survive
// printing and reparsing with the same results. A broken expectation aborts the process, which the
// fuzzer reports as a crash. No state is carried from one input to the next.
class File : public predicate::AttributeSource {
public:
    // The answers cover an integer, a real, an absent attribute, non-ASCII text and bytes that are
    // not valid UTF-8. Any other name gets a plain file name, so random attribute names still
    // reach the string comparisons. For the absent one, value is left untouched.
    bool Find(std::string_view attribute, predicate::Value* value) const override {
        if (attribute == "Audio:Year") {
            *value = predicate::Value::Integer(1995);
        } else if (attribute == "Audio:Rating") {
            *value = predicate::Value::Real(7.5);
        } else if (attribute == "Audio:Comment") {
            return false;
        } else if (attribute == "Audio:Album") {
            *value = predicate::Value::String("\xc3\x81g\xc3\xa6tis byrjun \xef\xac\x81 \xce\xa3");
        } else if (attribute == "Audio:Title") {
            *value = predicate::Value::String("bad \xc3 \xed\xa0\x80 \xff");
        } else {
            *value = predicate::Value::String("The Beatles - Come Together.mp3");
        }
        return true;
    }
};

// Writes to stderr because stdout is sent to /dev/null before the first input.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // Folds ASCII letters only: 'A' (0x41) becomes 0x61. The range test matters, since '@'
        // (0x40) would otherwise turn into 0x60. Bytes from 0x80 up pass unchanged, so malformed
        // UTF-8 keeps its length and content.
        c = c >= 'A' && c <= 'Z' ? char(c | 0x20) : c;
    }
    return lower;
}

// A term of = matches no text that lacks the runs it names for the matcher's prefilter:
// checked on each value of the file and on the pattern's own text unescaped.
void CheckRequired(const predicate::Term& term) {
    std::string asWritten;
    std::string folded;
    // A term without a matcher, or one whose matcher names no run, promises nothing that could be
    // checked.
    if (!term.matcher || !term.matcher->Required(&asWritten, &folded)) {
        return;
    }
    // The last two values come from the pattern itself, which gives the term a text it has a fair
    // chance of matching; the fixed values seldom match a random pattern.
    const std::string values[] = {"The Beatles - Come Together.mp3",
                                  "\xc3\x81g\xc3\xa6tis byrjun \xef\xac\x81 \xce\xa3",
                                  "bad \xc3 \xed\xa0\x80 \xff", predicate::Unescape(term.value),
                                  Lower(predicate::Unescape(term.value))};
    for (const std::string& value : values) {
        const std::string lower = Lower(value);
        std::string foldedValue;
        // When Fold returns false, foldedValue is not used and the lowercased original stands in
        // for it.
        const std::string foldedLower =
            predicate::Fold(value, &foldedValue) ? Lower(foldedValue) : lower;
        // Checked in one direction only: a match must hold the run, while a text that holds the
        // run need not match. An empty run is found in every text, so it passes.
        if (term.Matches(predicate::Value::String(value), predicate::Matching::Exact)) {
            Check(lower.find(asWritten) != std::string::npos, "a match holds its run");
        }
        if (term.Matches(predicate::Value::String(value), predicate::Matching::Accents)) {
            // A folded match has more ways to be right: the run as written, or the folded run in
            // either the value or its folded form. An empty folded run sets no condition.
            const bool holds = lower.find(asWritten) != std::string::npos || folded.empty() ||
                               lower.find(folded) != std::string::npos ||
                               foldedLower.find(folded) != std::string::npos;
            Check(holds, "a folded match holds one of the runs");
        }
    }
}

void FuzzParser(std::string_view text) {
    std::unique_ptr<predicate::Node> tree;
    status_t status = predicate::Parse(text, &tree);
    Check(status == B_OK || status == B_NO_INIT || status == B_BAD_VALUE, "parse status");
    // Comparing the two truth values catches both a tree left behind by a failure and a success
    // without a tree.
    Check((status == B_OK) == (tree != nullptr), "tree only on success");
    if (status != B_OK) {
        return;
    }
    // Both results are kept, to be compared with those of the reparsed tree below.
    const bool exact = predicate::Evaluate(*tree, File(), predicate::Matching::Exact);
    const bool folded = predicate::Evaluate(*tree, File(), predicate::Matching::Accents);
    // The result is dropped; the call only has to get through whatever tree was parsed.
    predicate::Attributes(*tree);
    // An explicit stack visits every node without recursing, however deeply the input nests. The
    // pointers are borrowed from tree, which outlives the loop.
    std::vector<const predicate::Node*> nodes = {tree.get()};
    while (!nodes.empty()) {
        const predicate::Node* node = nodes.back();
        nodes.pop_back();
        if (node->kind == predicate::Node::Kind::Term) {
            CheckRequired(node->term);
        }
        for (const auto& child : node->children) {
            nodes.push_back(child.get());
        }
    }
    // Limited to a single = term because negation would reverse the rule: where folding matches
    // more texts, a negated comparison matches fewer.
    if (tree->kind == predicate::Node::Kind::Term && tree->term.op == predicate::Op::Equal) {
        Check(!exact || folded, "what matches as written matches folded too");
    }
    const std::string printed = predicate::Print(*tree);
    std::unique_ptr<predicate::Node> again;
    Check(predicate::Parse(printed, &again) == B_OK, "printed tree parses");
    // Equal printouts stand in for comparing the trees node by node. The evaluations that follow
    // would catch a printout that is stable but has changed the meaning.
    Check(predicate::Print(*again) == printed, "printed tree is the same tree");
    Check(predicate::Evaluate(*again, File(), predicate::Matching::Exact) == exact,
          "printed tree means the same");
    Check(predicate::Evaluate(*again, File(), predicate::Matching::Accents) == folded,
          "printed tree means the same when folded");
}

// The form from the bytes: one byte a row picks its operator label (or none, or an unknown
// one), the rest is the rows' texts, split at each 0x01.
void FuzzBuilder(std::string_view data) {
    query::Form form;
    int clauses = 0;
    size_t at = 0;
    for (const query::Criterion& criterion : query::kCriteria) {
        auto labels = query::Operators(criterion.operators);
        // Once the bytes run out the pick is 0, which is the first label if the row has any.
        const unsigned pick = at < data.size() ? static_cast<unsigned char>(data[at++]) : 0;
        // The two extra choices are the empty label and the unknown one. With three labels the
        // divisor is 5, so a byte of 9 gives 4, which selects "Is", and 3 gives the empty label.
        const unsigned choice = pick % (labels.size() + 2);
        query::RowInput& row = form[criterion.row];
        row.label = choice < labels.size() ? labels[choice] : choice == labels.size() ? "" : "Is";
    }
    for (const query::Criterion& criterion : query::kCriteria) {
        size_t end = data.find('\x01', at);
        if (end == std::string_view::npos) {
            end = data.size();
        }
        query::RowInput& row = form[criterion.row];
        row.text.assign(data.substr(at, end - at));
        // Steps over the separator, or stays at the end. Rows left over then take substr at
        // data.size(), which is allowed and gives an empty text.
        at = end < data.size() ? end + 1 : end;
        const bool known = !row.label.empty() && row.label != "Is";
        // Counts the rows expected to yield a clause: a known label, and a text that is neither
        // empty nor a single space. Two spaces do count.
        if (known && !row.text.empty() && row.text != " ") {
            ++clauses;
        }
    }
    const std::string built = query::MakePredicate(form);
    std::unique_ptr<predicate::Node> tree;
    const status_t status = predicate::Parse(built, &tree);
    if (clauses == 0) {
        Check(built.empty() && status == B_NO_INIT, "an empty form gives the empty predicate");
        return;
    }
    Check(status == B_OK, "the builder's predicate parses");
    if (clauses == 1) {
        Check(tree->kind == predicate::Node::Kind::Term, "one row gives one term");
    } else {
        // The clauses must be direct children of one And, so three filled rows give three children
        // and not nested pairs.
        Check(tree->kind == predicate::Node::Kind::And &&
                  tree->children.size() == static_cast<size_t>(clauses),
              "each filled row gives one term");
    }
    predicate::Evaluate(*tree, File(), predicate::Matching::Exact);
    predicate::Evaluate(*tree, File(), predicate::Matching::Accents);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The builder's trace lines would drown the fuzzer's own output.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes may contain zeros and have no terminator, so the length travels with the view. It
    // is valid only during this call.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FuzzParser(text);
    FuzzBuilder(text);
    return 0;
}
