// A file for the predicate tests: its attributes as a map of names to values, "name" among
// them for its leaf name.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/storage/predicate/Predicate.h"

namespace test_support {

class AttributeMap : public predicate::AttributeSource {
public:
    AttributeMap(std::initializer_list<std::pair<const std::string, predicate::Value>> values)
        : values_(values) {}
    bool Find(std::string_view attribute, predicate::Value* value) const override {
        auto it = values_.find(std::string(attribute));
        if (it == values_.end()) {
            return false;
        }
        *value = it->second;
        return true;
    }

private:
    std::map<std::string, predicate::Value> values_;
};

}  // namespace test_support
