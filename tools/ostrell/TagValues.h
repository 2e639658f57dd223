// The attribute values of what TagLib read from a tag: the texts cleaned and joined, the year
// and track numbers parsed, the same for a file's tags as for a tag read on its own.
#pragma once

#include <tag.h>
#include <tpropertymap.h>

#include "ostrell/AudioTags.h"

namespace ostrell {

// The values of the properties, and of the tag's own fields for what the properties lack
// (tag may be null).
void ExtractValues(const TagLib::PropertyMap& properties, const TagLib::Tag* tag, AudioTags* tags);

// Fills the fields of `into` that are empty from `from`: the values of a second tag count only
// where the first has none.
void FillMissing(const AudioTags& from, AudioTags* into);

}  // namespace ostrell
