// The fields of a search command ('play', 'list', 'quer'), added by the window before it
// posts the command to the application. Each is read as its first entry.
#pragma once

namespace delivery {

// The query predicate, possibly empty.
inline constexpr const char* kPredicateField = "predicate";
// The application signature of the chosen player.
inline constexpr const char* kPlayerSignatureField = "playerAppSig";

}  // namespace delivery
