// Entries made on first use of their key and kept for the life of the process, each shared by
// everyone who asks for that key; an entry locks itself.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

template <typename Entry>
class KeyedEntries {
public:
    // The entry of the key, made (from the key) when it is asked for first.
    std::shared_ptr<Entry> For(const std::string& key) {
        std::lock_guard<std::mutex> guard(lock_);
        std::shared_ptr<Entry>& entry = entries_[key];
        if (!entry) {
            entry = std::make_shared<Entry>(key);
        }
        return entry;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::shared_ptr<Entry>> entries_;
};
