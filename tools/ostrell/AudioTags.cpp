/*
 * Finds the member that holds a given audio field, split by type: each field has a non-null
 * pointer from either Text or Number and null from the other. Empty relies on that split to test
 * every attribute in one loop.
 */
#include "ostrell/AudioTags.h"

namespace ostrell {

const std::optional<std::string>* AudioTags::Text(AudioField field) const {
    switch (field) {
        case AudioField::Artist:
            return &artist;
        case AudioField::Title:
            return &title;
        case AudioField::Album:
            return &album;
        case AudioField::Comment:
            return &comment;
        case AudioField::Genre:
            return &genre;
        case AudioField::Lyric:
            return &lyric;
        case AudioField::Track:
        case AudioField::Year:
            break;
    }
    return nullptr;
}

std::optional<std::string>* AudioTags::Text(AudioField field) {
    // Without as_const this would pick itself again and recurse without end. Casting the const
    // away is allowed because the object is not const here.
    return const_cast<std::optional<std::string>*>(std::as_const(*this).Text(field));
}

const std::optional<int32>* AudioTags::Number(AudioField field) const {
    switch (field) {
        case AudioField::Track:
            return &track;
        case AudioField::Year:
            return &year;
        default:
            return nullptr;
    }
}

std::optional<int32>* AudioTags::Number(AudioField field) {
    return const_cast<std::optional<int32>*>(std::as_const(*this).Number(field));
}

bool AudioTags::Empty() const {
    for (const AudioAttribute& attribute : kAudioAttributes) {
        const auto* text = Text(attribute.field);
        const auto* number = Number(attribute.field);
        // Presence counts, not content: a track of 0 would still make the tags non-empty.
        if ((text != nullptr && text->has_value()) || (number != nullptr && number->has_value())) {
            return false;
        }
    }
    return true;
}

}  // namespace ostrell
