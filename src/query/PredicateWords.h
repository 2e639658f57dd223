// The search in words, as the form would say it: the inverse of the predicate builder, for a
// title a person reads ("Artist contains beat, Year 1990–1999"). A predicate is put in words
// only when the builder would write exactly it from the rows it names; any other (typed by
// hand, or by another program) is its own text, so a title never claims what the search
// does not do.
//
// The clauses are named in predicate order, each as "<row label> <operator> <text>", the text
// as typed apart from case (the builder folds it away); a year after A followed by a year
// before B reads "Year A–B".
#pragma once

#include <string>
#include <string_view>

namespace query {

struct PredicateWords {
    std::string text;       // the words, or the predicate itself
    bool fromForm = false;  // whether the builder makes this predicate
    bool operator==(const PredicateWords&) const = default;
};

PredicateWords WordsFor(std::string_view predicate);

}  // namespace query
