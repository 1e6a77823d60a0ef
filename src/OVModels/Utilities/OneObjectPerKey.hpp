#pragma once
// Free database objects for the entries of one list that is added at once. One add refuses two
// different free objects under one primary key, so entries repeating a key share one object,
// made from the key's last entry (the row that storing them one after the other would leave),
// and the list holds that object at each of their places.

#include <map>
#include <type_traits>
#include <utility>
#include <vector>

namespace OVModels {

// keyOf(entry) gives the entry's primary key (any ordered type); make(entry) its object.
template <class Object, class Entry, class KeyOf, class Make>
std::vector<Object> oneObjectPerKey(const std::vector<Entry>& entries, KeyOf keyOf, Make make)
{
    using Key = std::decay_t<std::invoke_result_t<KeyOf&, const Entry&>>;
    std::map<Key, const Entry*> lastEntry;
    for (const auto& entry : entries) {
        lastEntry[keyOf(entry)] = &entry;
    }
    std::map<Key, Object> made;
    std::vector<Object> objects;
    objects.reserve(entries.size());
    for (const auto& entry : entries) {
        auto key = keyOf(entry);
        auto found = made.find(key);
        if (found == made.end()) {
            const Entry& last = *lastEntry.at(key);
            found = made.emplace(std::move(key), make(last)).first;
        }
        objects.push_back(found->second);
    }
    return objects;
}

} // namespace OVModels
