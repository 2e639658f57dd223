// The folded form of a text, which searches that ignore case and accents compare: the text
// decomposed (compatibility decomposition, so ligatures and full-width forms become their
// plain letters), case-folded (full folding: ß is ss), decomposed again, its nonspacing
// marks removed, and a few letters that have no decomposition given their base letters
// (ø o, æ ae, œ oe, ł l, đ and ð d, þ th, ħ h, ı i, ŧ t) and typographic quotes their ASCII
// ones (’ ‘ ‚ ‛ ′ ʼ to ', “ ” „ ‟ ″ to "). ICU does the Unicode work, loaded the first time a
// text that is not ASCII is folded (IcuFunctions.h).
//
// An ASCII text folds to its ASCII lower case, without ICU; a text that is not valid UTF-8 has
// no folded form. Where ICU cannot be loaded, folding a text that is not ASCII fails as well
// (false), and IcuStatus then answers B_MISSING_LIBRARY with the reason: a caller that keeps
// or matches against what it folds checks it rather than take the text for one without a
// folded form. Folding is safe from several threads at once.
#pragma once

#include <string>
#include <string_view>

namespace predicate {

// Whether every byte of the text is below 0x80.
bool IsAscii(std::string_view text);

// The folded form of the text into *folded (replaced). False, and *folded empty, when the
// text is not valid UTF-8.
bool Fold(std::string_view text, std::string* folded);

// The folded form of the text as a script of its differences from the text's ASCII lower
// case: each a run of bytes kept (ASCII letters in lower case), then bytes of the text
// replaced by bytes of the folded form. Most texts differ from their folded form in a few
// characters, so the script is far shorter than the form. Empty when the folded form is the
// ASCII lower case itself (every ASCII text, 日本, кино); false, and empty, when the text is
// not valid UTF-8.
bool FoldScript(std::string_view text, std::string* script);
// The folded form that the script makes of the text, into *folded (replaced); false when the
// script does not belong to a text of that size (it is then not applied).
bool ApplyFoldScript(std::string_view text, std::string_view script, std::string* folded);

// The folded form of a glob: its literal characters (escaped ones too) folded, each class
// whose members each fold to one character holding the folded members, wildcards, ranges
// and negations kept. A class with a member that folds to several characters (ß, æ, ﬁ) is
// kept as written. Characters that the folding makes special (* ? [ \) come out escaped.
// False when the pattern is not valid UTF-8: such a pattern is matched as written only.
bool FoldPattern(std::string_view pattern, std::string* folded);

}  // namespace predicate
