#pragma once
// The current thread's dictionary of objects, keyed by text. Entries live until the thread ends;
// only the owning thread reaches its dictionary, so it needs no lock.

#include <any>
#include <memory>
#include <string>
#include <unordered_map>

namespace Platform {

class ThreadDictionary {
public:
    static ThreadDictionary& current()
    {
        thread_local ThreadDictionary dictionary;
        return dictionary;
    }

    // The entry under `key` when it holds a std::shared_ptr<T>; null when there is none or it
    // holds something else.
    template <class T>
    std::shared_ptr<T> object(const std::string& key) const
    {
        const auto found = entries_.find(key);
        if (found == entries_.end()) {
            return nullptr;
        }
        const auto* object = std::any_cast<std::shared_ptr<T>>(&found->second);
        return object ? *object : nullptr;
    }

    void set(const std::string& key, std::any value) { entries_[key] = std::move(value); }
    void remove(const std::string& key) { entries_.erase(key); }
    bool contains(const std::string& key) const { return entries_.count(key) != 0; }

private:
    ThreadDictionary() = default;

    std::unordered_map<std::string, std::any> entries_;
};

} // namespace Platform
