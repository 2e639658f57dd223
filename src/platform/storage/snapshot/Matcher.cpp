// QuerySnapshot::Match: a predicate's tree answered with a bitmap of rows. Each term is
// tested against the distinct values of its index's dictionary once and the rows pick up the
// answers by their codes; leaf names, sizes and times are tested row by row. The nodes then
// combine their children's bitmaps.
#include <algorithm>

#include "platform/storage/predicate/Predicate.h"
#include "platform/storage/snapshot/Columns.h"
#include "platform/storage/snapshot/QuerySnapshot.h"
#include "platform/storage/snapshot/TermGroup.h"
#include "platform/support/Errors.h"
#include "platform/support/ParallelFor.h"

namespace {

// Cuts `words` words of a bitmap into stretches for the threads (none under 4,096 words, a
// quarter of a million rows, where starting them costs more than they save) and calls
// stretch(first, end) for each, on several threads at once.
template <typename Stretch>
void EachStretch(size_t words, const Stretch& stretch) {
    constexpr size_t kLeast = 4096;
    const size_t parts = std::max<size_t>(1, std::min(ParallelParts(), words / kLeast));
    const size_t each = (words + parts - 1) / parts;
    ParallelFor(parts, [&](size_t part) {
        const size_t first = part * each;
        if (first < words) {
            stretch(first, std::min(words, first + each));
        }
    });
}

}  // namespace

Bitmap QuerySnapshot::MatchTerm(const Column& column, const predicate::Term& term,
                                predicate::Matching matching) const {
    Bitmap hits(count_);
    std::vector<uint64_t>& words = hits.Words();
    const bool folds = matching == predicate::Matching::Accents;
    switch (column.kind) {
        case Column::Kind::Name: {
            // Row by row, a stretch of whole words to each thread. The names and their
            // offsets are read here directly, and a word is written once its 64 rows are done.
            const char* const names = names_.data();
            const uint32_t* const offsets = nameOffsets_.data();
            auto name = [names, offsets](size_t row) {
                return std::string_view(names + offsets[row], offsets[row + 1] - offsets[row]);
            };
            auto scan = [&](size_t firstWord, size_t endWord, auto valueOf) {
                for (size_t word = firstWord; word < endWord; ++word) {
                    const size_t base = word * 64;
                    const size_t end = std::min<size_t>(64, count_ - base);
                    uint64_t bits = 0;
                    for (size_t bit = 0; bit < end; ++bit) {
                        bits |= uint64_t(term.Matches(valueOf(base + bit), matching)) << bit;
                    }
                    words[word] = bits;
                }
            };
            EachStretch(words.size(), [&](size_t firstWord, size_t endWord) {
                if (folds) {
                    predicate::FoldedTexts::Cursor folded(nameFolds_);
                    scan(firstWord, endWord,
                         [&](size_t row) { return folded.At(uint32_t(row), name(row)); });
                } else {
                    scan(firstWord, endWord,
                         [&](size_t row) { return predicate::Value::String(name(row)); });
                }
            });
            return hits;
        }
        case Column::Kind::Size:
        case Column::Kind::Modified: {
            std::span<const int64_t> numbers =
                column.kind == Column::Kind::Size ? sizes_ : modified_;
            for (size_t row = 0; row < count_; ++row) {
                if (term.Matches(predicate::Value::Integer(numbers[row]), matching)) {
                    words[row / 64] |= uint64_t(1) << (row % 64);
                }
            }
            return hits;
        }
        default:
            break;
    }
    // Each distinct value once; the rows then only look their code's answer up.
    const size_t size = column.DictionarySize();
    std::vector<uint8_t> pass(size + 1, 0);
    predicate::FoldedTexts::Cursor folded(column.folded);
    for (size_t code = 0; code < size; ++code) {
        predicate::Value value;
        if (column.kind == Column::Kind::String) {
            value = folds ? folded.At(uint32_t(code), column.Text(code))
                          : predicate::Value::String(column.Text(code));
        } else if (column.kind == Column::Kind::Integer) {
            value = predicate::Value::Integer(column.integers[code]);
        } else {
            value = predicate::Value::Real(column.reals[code]);
        }
        pass[code] = term.Matches(value, matching) ? 1 : 0;
    }
    return FromAnswers(column, pass);
}

Bitmap QuerySnapshot::FromAnswers(const Column& column, const std::vector<uint8_t>& pass) const {
    Bitmap hits(count_);
    std::vector<uint64_t>& words = hits.Words();
    const uint32_t* codes = column.codes.data();
    const uint8_t* answers = pass.data();
    for (size_t word = 0; word < words.size(); ++word) {
        const size_t base = word * 64;
        const size_t end = std::min<size_t>(64, count_ - base);
        uint64_t bits = 0;
        for (size_t bit = 0; bit < end; ++bit) {
            bits |= uint64_t(answers[codes[base + bit]]) << bit;
        }
        words[word] = bits;
    }
    return hits;
}

Bitmap QuerySnapshot::MatchTerms(const Column& column,
                                 const std::vector<const predicate::Term*>& terms, bool any,
                                 predicate::Matching matching) const {
    const TermGroup group(terms, any, matching);
    const bool folds = matching == predicate::Matching::Accents;
    if (column.kind == Column::Kind::Name) {
        // Row by row, as one term is, a stretch of whole words to each thread.
        Bitmap hits(count_);
        std::vector<uint64_t>& words = hits.Words();
        EachStretch(words.size(), [&](size_t firstWord, size_t endWord) {
            TermGroup::Pass pass(group);
            predicate::FoldedTexts::Cursor folded(nameFolds_);
            for (size_t word = firstWord; word < endWord; ++word) {
                const size_t base = word * 64;
                const size_t end = std::min<size_t>(64, count_ - base);
                uint64_t bits = 0;
                for (size_t bit = 0; bit < end; ++bit) {
                    const uint32_t row = uint32_t(base + bit);
                    const std::string_view name(names_.data() + nameOffsets_[row],
                                                nameOffsets_[row + 1] - nameOffsets_[row]);
                    bits |= uint64_t(pass.Answer(folds ? folded.At(row, name)
                                                       : predicate::Value::String(name)))
                            << bit;
                }
                words[word] = bits;
            }
        });
        return hits;
    }
    const size_t size = column.DictionarySize();
    std::vector<uint8_t> answers(size + 1, 0);
    TermGroup::Pass pass(group);
    predicate::FoldedTexts::Cursor folded(column.folded);
    for (size_t code = 0; code < size; ++code) {
        const std::string_view text = column.Text(code);
        answers[code] =
            pass.Answer(folds ? folded.At(uint32_t(code), text) : predicate::Value::String(text))
                ? 1
                : 0;
    }
    return FromAnswers(column, answers);
}

std::vector<std::pair<const QuerySnapshot::Column*, std::vector<size_t>>> QuerySnapshot::TermGroups(
    const predicate::Node& node) const {
    std::vector<std::pair<const Column*, std::vector<size_t>>> groups;
    for (size_t i = 0; i < node.children.size(); ++i) {
        const predicate::Node& child = *node.children[i];
        if (child.kind != predicate::Node::Kind::Term || child.term.op != predicate::Op::Equal ||
            !child.term.matcher) {
            continue;
        }
        const Column* column = ColumnOf(child.term.attribute);
        if (column == nullptr ||
            (column->kind != Column::Kind::String && column->kind != Column::Kind::Name)) {
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& g) { return g.first == column; });
        if (group == groups.end()) {
            groups.push_back({column, {}});
            group = groups.end() - 1;
        }
        group->second.push_back(i);
    }
    std::erase_if(groups, [](const auto& group) { return group.second.size() < 2; });
    return groups;
}

status_t QuerySnapshot::Match(const predicate::Node& tree, predicate::Matching matching,
                              Bitmap* result) const {
    // Post-order without recursion: a predicate may nest deeply. Each answer is folded into
    // its parent's at once, so a node of a thousand terms holds two bitmaps, not a thousand:
    // one a level of nesting, which the parser bounds.
    struct Frame {
        const predicate::Node* node;
        size_t next = 0;
        size_t firstResult = 0;
        std::vector<bool> grouped;  // children answered together with others of their column
    };
    std::vector<Frame> frames{{&tree, 0, 0, {}}};
    std::vector<Bitmap> results;
    bool answerable = false;
    // The answer on top joins the one before it when both belong to the node now on top.
    auto fold = [&] {
        if (frames.empty()) {
            return;
        }
        const Frame& parent = frames.back();
        if (results.size() < parent.firstResult + 2) {
            return;
        }
        Bitmap last = std::move(results.back());
        results.pop_back();
        if (parent.node->kind == predicate::Node::Kind::Or) {
            results.back().Or(last);
        } else {
            results.back().And(last);
        }
    };
    while (!frames.empty()) {
        Frame& frame = frames.back();
        const predicate::Node& node = *frame.node;
        if (node.kind == predicate::Node::Kind::Term) {
            if (const Column* column = ColumnOf(node.term.attribute)) {
                if (!Usable(*column, matching)) {
                    return B_BAD_DATA;
                }
                answerable = true;
                results.push_back(MatchTerm(*column, node.term, matching));
            } else {
                // No index: as far as the volume knows, no file holds the attribute.
                results.emplace_back(count_);
            }
            frames.pop_back();
            fold();
            continue;
        }
        if (frame.next == 0) {
            frame.firstResult = results.size();
            if (node.kind != predicate::Node::Kind::Not) {
                std::vector<std::pair<const Column*, std::vector<size_t>>> groups =
                    TermGroups(node);
                for (auto& [column, children] : groups) {
                    if (!Usable(*column, matching)) {
                        return B_BAD_DATA;
                    }
                    std::vector<const predicate::Term*> terms;
                    frame.grouped.resize(node.children.size());
                    for (const size_t child : children) {
                        terms.push_back(&node.children[child]->term);
                        frame.grouped[child] = true;
                    }
                    answerable = true;
                    results.push_back(MatchTerms(*column, terms,
                                                 node.kind == predicate::Node::Kind::Or, matching));
                    fold();
                }
            }
        }
        while (frame.next < frame.grouped.size() && frame.grouped[frame.next]) {
            ++frame.next;
        }
        if (frame.next < node.children.size()) {
            const predicate::Node* child = node.children[frame.next++].get();
            frames.push_back({child, 0, 0, {}});
            continue;
        }
        // All children done, their answers folded into one.
        if (results.size() == frame.firstResult) {
            results.emplace_back(count_);  // a node without children matches nothing
        }
        if (node.kind == predicate::Node::Kind::Not) {
            results.back().Invert();
        }
        frames.pop_back();
        fold();
    }
    if (!answerable) {
        return B_BAD_INDEX;
    }
    // The hits are handed out by their paths: those must be intact too.
    if (results.back().Next(0) < count_ && !PathsUsable()) {
        return B_BAD_DATA;
    }
    *result = std::move(results.back());
    return B_OK;
}
