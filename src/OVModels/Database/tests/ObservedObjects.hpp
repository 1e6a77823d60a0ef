/*
 * Gives observation tests a small schema and a recorder that may be filled on one thread and read
 * on another. configuration() registers the classes for a file the test names.
 * ChangeLog::callback() stores each delivery it is called with, next() hands them out one by one
 * in order of arrival, and texts() turns the keys of a change into text that can be compared. The
 * recorder's lock and condition variable are what joins the delivering and the waiting thread.
 */
#pragma once
// Classes and a change recorder shared by the observation tests.

#include "OVModels/Database/Realm.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ObservedObjects {

using namespace OVModels;

class ItemDetail : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(ItemDetail)
    ItemDetail() : ObjectBase(schema()) { }
    explicit ItemDetail(const std::string& text) : ItemDetail() { setText(text); }
    OVAVREALM_PROPERTY(std::string, text, Text, 0)
};

inline const ObjectSchema& ItemDetail::schema()
{
    static const ObjectSchema value{"ItemDetail", {{"text", PropertyType::text}}, "", true};
    return value;
}

class Item : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Item)
    Item() : ObjectBase(schema()) { }
    explicit Item(const std::string& id, std::int64_t count = 0) : Item()
    {
        setId(id);
        setCount(count);
    }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::int64_t, count, Count, 1)
    OVAVREALM_PROPERTY(std::vector<std::string>, tags, Tags, 2)
    OVAVREALM_PROPERTY(std::optional<ItemDetail>, detail, Detail, 3)
};

inline const ObjectSchema& Item::schema()
{
    // The list's order matches the last argument of the property macros: tags is third here and
    // carries 2 above. Keep both in step when adding a property.
    static const ObjectSchema value{"Item",
        {{"id", PropertyType::text}, {"count", PropertyType::integer}, {"tags", PropertyType::textList},
            {"detail", PropertyType::link, true, "ItemDetail"}}};
    return value;
}

class Other : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Other)
    Other() : ObjectBase(schema()) { }
    explicit Other(const std::string& id) : Other() { setId(id); }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
};

inline const ObjectSchema& Other::schema()
{
    static const ObjectSchema value{"Other", {{"id", PropertyType::text}}};
    return value;
}

inline RealmConfiguration configuration(const std::filesystem::path& file)
{
    RealmConfiguration configuration;
    configuration.fileURL = file;
    configuration.schemaVersion = 1;
    configuration.objectTypes = {ItemDetail::schema(), Item::schema(), Other::schema()};
    return configuration;
}

// The keys of a change as sorted texts.
inline std::vector<std::string> texts(const std::vector<RowKey>& keys)
{
    std::vector<std::string> result;
    for (const auto& key : keys) {
        // A key that is not text is taken as an integer, and std::get throws for anything else.
        // Integers are then sorted as text too, so 10 comes before 9.
        result.push_back(std::holds_alternative<std::string>(key) ? std::get<std::string>(key)
                                                                  : std::to_string(std::get<std::int64_t>(key)));
    }
    std::sort(result.begin(), result.end());
    return result;
}

// Every delivered change, in order.
class ChangeLog {
public:
    RealmChangeCallback callback()
    {
        // The lambda holds a bare `this`, so the log has to outlive the observation that calls it.
        return [this](const RealmCollectionChange& change) {
            std::lock_guard lock(mutex_);
            changes_.push_back(change);
            arrived_.notify_all();
        };
    }
    // The next change not yet taken; none when nothing comes within a bound far beyond any
    // delivery, so a missing change fails the test instead of hanging it.
    std::optional<RealmCollectionChange> next()
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return taken_ < changes_.size(); })) {
            return std::nullopt;
        }
        // Returned as a copy, because a later push_back may move the stored changes. Taken ones
        // stay in the vector: after three deliveries and one next(), taken_ is 1 and count() still
        // 3.
        return changes_[taken_++];
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return changes_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<RealmCollectionChange> changes_;
    std::size_t taken_ = 0;
};

} // namespace ObservedObjects
