// The predicate builder: the search form turned into one predicate of the query language,
// a clause per filled row, joined by "&&" in predicate order. The window's MakePredicate,
// Append and UnCase call these with the texts and the marked operator labels of its rows;
// each prints its trace lines as it runs.
//
// A value is inserted as typed apart from case folding, so a typed * or ? is a wildcard and
// a typed [ starts a class. Inside a quoted value a single quote and a backslash are
// escaped with a backslash, so that "Guns N' Roses" or "Don't Stop" stay one value. Year
// values after "before" and "after" stand bare, as typed; one that cannot stand bare (a
// blank, a parenthesis, a quote or a backslash in it) is quoted like the others, so every
// predicate the builder writes parses.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "query/CriterionTable.h"

namespace query {

// One row of the form as the user left it.
struct RowInput {
    std::string text;
    std::string label;  // the label of the marked operator item; empty when none is marked
};

// The eight rows, in storage order (index by Row).
struct Form {
    std::array<RowInput, kRowCount> rows;

    RowInput& operator[](Row row) { return rows[static_cast<size_t>(row)]; }
    const RowInput& operator[](Row row) const { return rows[static_cast<size_t>(row)]; }
};

// The predicate of the whole form; "" when no row adds a clause. Prints "MakePredicate()\n"
// first and "Predicate:\n%s\n" last.
std::string MakePredicate(const Form& form);

// Appends the clause of one row, or nothing when the text is empty or one space, or the
// label is empty or no operator's. Prints "Append()\n" first.
void Append(std::string* predicate, std::string_view attribute, std::string_view text,
            std::string_view label);

// The clause Append would add for the row ("(Audio:Artist='*[bB]*')"), without the joining
// "&&" and without trace lines; "" when it would add none.
std::string Clause(std::string_view attribute, std::string_view text, std::string_view label);

// Replaces the value by its case-insensitive pattern: each ASCII letter becomes a class of
// its lower and upper case ("[bB]"), every other byte stays. Folding is ASCII-only, in
// every locale. Prints "UnCase()\n" first and "New string: '%s'\n" last.
void UnCase(std::string* value);

}  // namespace query
