// The distinct strings of a column as it is built, each stored once in one buffer (cut by
// offsets) and found again through an open-addressing table of codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class Interner {
public:
    Interner(std::string* arena, std::vector<uint32_t>* offsets)
        : arena_(arena), offsets_(offsets), table_(64, 0) {}

    // The code of the text, added when it is new.
    uint32_t Intern(std::string_view text) {
        if ((offsets_->size()) * 2 >= table_.size()) {
            Grow();
        }
        const uint64_t hash = std::hash<std::string_view>()(text);
        size_t slot = hash & (table_.size() - 1);
        for (;;) {
            const uint32_t entry = table_[slot];
            if (entry == 0) {
                break;
            }
            const uint32_t code = entry - 1;
            if (hashes_[code] == hash && Text(code) == text) {
                return code;
            }
            slot = (slot + 1) & (table_.size() - 1);
        }
        const uint32_t code = uint32_t(offsets_->size() - 1);
        arena_->append(text);
        offsets_->push_back(uint32_t(arena_->size()));
        hashes_.push_back(hash);
        table_[slot] = code + 1;
        return code;
    }

private:
    std::string_view Text(uint32_t code) const {
        return std::string_view(arena_->data() + (*offsets_)[code],
                                (*offsets_)[code + 1] - (*offsets_)[code]);
    }
    void Grow() {
        std::vector<uint32_t> table(table_.size() * 2, 0);
        for (uint32_t code = 0; code < hashes_.size(); ++code) {
            size_t slot = hashes_[code] & (table.size() - 1);
            while (table[slot] != 0) {
                slot = (slot + 1) & (table.size() - 1);
            }
            table[slot] = code + 1;
        }
        table_ = std::move(table);
    }

    std::string* arena_;
    std::vector<uint32_t>* offsets_;
    std::vector<uint32_t> table_;
    std::vector<uint64_t> hashes_;
};
