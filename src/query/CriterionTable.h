// The eight criterion rows of the search form, once for the whole program: the window
// builds its rows from this table, the predicate builder walks it in predicate order, and
// the settings record stores its keys. The table is in storage order (name, artist, title,
// album, year1, year2, comment, genre), the order of every place that handles the rows one
// by one; each row also carries its place on screen and in the predicate.
#pragma once

#include <array>
#include <cstddef>

#include "platform/support/SupportDefs.h"
#include "query/AudioIndexes.h"
#include "query/OperatorCodes.h"

namespace query {

// A row, by its place in storage order.
enum class Row : uint8 { Name, Artist, Title, Album, Year1, Year2, Comment, Genre };
inline constexpr size_t kRowCount = 8;

struct Criterion {
    Row row;
    const char* name;       // "name", "artist", ..., "year1": the trace lines of restored codes
    int display;            // 1 to 8, top to bottom of the form
    const char* label;      // the row's label on screen
    const char* attribute;  // the file attribute it tests
    OperatorList operators;
    const char* textKey;   // settings key of the row's text
    const char* popupKey;  // settings key of the row's operator code
    uint32 popupMessage;   // the command its operator popup sends
    int8 defaultCode;      // the operator of a fresh form
    int predicate;         // 1 to 8, the row's place in the predicate
};

inline constexpr std::array<Criterion, kRowCount> kCriteria = {{
    {Row::Name, "name", 1, "Filename", "name", OperatorList::Text, "name_text", "name_popup",
     FourCC("npop"), kContains, 8},
    {Row::Artist, "artist", 2, "Artist", AudioName(AudioField::Artist), OperatorList::Text,
     "artist_text", "artist_popup", FourCC("apop"), kContains, 1},
    {Row::Title, "title", 3, "Title", AudioName(AudioField::Title), OperatorList::Text,
     "title_text", "title_popup", FourCC("tpop"), kContains, 2},
    {Row::Album, "album", 4, "Album", AudioName(AudioField::Album), OperatorList::Text,
     "album_text", "album_popup", FourCC("lpop"), kContains, 3},
    {Row::Year1, "year1", 7, "Year", AudioName(AudioField::Year), OperatorList::Year, "year1_text",
     "year1_popup", FourCC("y1pp"), kAfter, 4},
    {Row::Year2, "year2", 8, "Year", AudioName(AudioField::Year), OperatorList::Year, "year2_text",
     "year2_popup", FourCC("y2pp"), kBefore, 5},
    {Row::Comment, "comment", 5, "Comment", AudioName(AudioField::Comment), OperatorList::Text,
     "comment_text", "comment_popup", FourCC("cpop"), kContains, 6},
    {Row::Genre, "genre", 6, "Genre", AudioName(AudioField::Genre), OperatorList::Text,
     "genre_text", "genre_popup", FourCC("gpop"), kContains, 7},
}};

constexpr const Criterion& CriterionOf(Row row) {
    return kCriteria[static_cast<size_t>(row)];
}

namespace detail {

// The rows sorted by one of their places (display or predicate).
template <int Criterion::*Place>
constexpr std::array<Row, kRowCount> OrderBy() {
    std::array<Row, kRowCount> order{};
    for (const Criterion& criterion : kCriteria) {
        order[static_cast<size_t>(criterion.*Place - 1)] = criterion.row;
    }
    return order;
}

}  // namespace detail

// The rows top to bottom of the form.
inline constexpr std::array<Row, kRowCount> kDisplayOrder = detail::OrderBy<&Criterion::display>();
// The rows in the order their clauses join the predicate.
inline constexpr std::array<Row, kRowCount> kPredicateOrder =
    detail::OrderBy<&Criterion::predicate>();

}  // namespace query
