#pragma once
// The object database on SQLite. One table per class, named as the class, one column per
// property, the text primary key "id"; a list is a child table "<Class>_<property>" with
// (ownerId, position, value) whose rows go with their owner (ON DELETE CASCADE), and an object
// list's rows also go with the listed object. Dates are REAL seconds since 2001-01-01 (the exact
// double), booleans 0/1. The schema version is PRAGMA user_version.
//
// Opening a file: a newer version is refused; an older one is migrated in one transaction
// (tables and columns added, the migration callback run over the old rows, removed columns and
// lists dropped, the version set) and rolled back whole when anything fails; a file that is not a
// SQLite database is refused without being touched (an empty file is a new database). At the
// current version missing tables and columns are only added. Tables of classes the configuration
// does not name are left alone.
//
// Writes happen only inside write(), each one SQLite transaction taken with its write lock up
// front; a Realm serialises its users with one lock, so handles may be used from several threads,
// and other connections to the file (another Realm, another process) are waited for.

#include "OVModels/Database/Object.hpp"
#include "OVModels/Database/ObjectSchema.hpp"
#include "OVModels/Database/RealmError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
}

namespace OVModels {

// A stored value as the old file holds it, without the schema's interpretation.
using MigrationScalar = std::variant<std::monostate, std::int64_t, double, std::string>;
// A column's value, or a list's values in order; monostate also for a property the old file lacks.
using MigrationValue = std::variant<std::monostate, std::int64_t, double, std::string, std::vector<MigrationScalar>>;

std::optional<std::int64_t> integerValue(const MigrationValue& value);
std::optional<std::string> textValue(const MigrationValue& value);
// Every element an integer; an empty list is a list.
std::optional<std::vector<std::int64_t>> integerListValue(const MigrationValue& value);

class MigrationObject {
public:
    // The stored value of `name`; monostate when this view has no such property.
    MigrationValue value(const std::string& name) const;
    // Writes a property of the new schema (a list replaces the whole list).
    void setValue(const std::string& name, const MigrationValue& value);

private:
    friend class Migration;
    MigrationObject(class Migration& migration, std::string className, std::string primaryKey, bool isOld)
        : migration_(migration), className_(std::move(className)), primaryKey_(std::move(primaryKey)), isOld_(isOld)
    {
    }

    class Migration& migration_;
    std::string className_;
    std::string primaryKey_;
    bool isOld_;
};

class Migration {
public:
    using Visitor = std::function<void(const MigrationObject* oldObject, MigrationObject* newObject)>;

    // Visits every object of the class that the old file held, in storage order. The old view
    // sees the old properties; the new view, absent when the class is no longer configured,
    // writes the new ones.
    void enumerateObjects(const std::string& className, const Visitor& visitor);

    // What the file held before the migration began: a class's columns and list properties.
    struct OldClass {
        std::vector<std::string> columns;
        std::vector<std::string> lists;
    };
    // Made while a file is opened, never by users.
    Migration(SQLite::Database& database, const std::vector<ObjectSchema>& schema,
        std::vector<std::pair<std::string, OldClass>> oldClasses)
        : database_(database), schema_(schema), oldClasses_(std::move(oldClasses))
    {
    }

private:
    friend class MigrationObject;
    const OldClass* oldClass(const std::string& className) const;
    const ObjectSchema* newClass(const std::string& className) const;

    SQLite::Database& database_;
    const std::vector<ObjectSchema>& schema_;
    std::vector<std::pair<std::string, OldClass>> oldClasses_;
};

struct RealmConfiguration {
    using MigrationBlock = std::function<void(Migration& migration, std::uint64_t oldSchemaVersion)>;

    std::filesystem::path fileURL;
    std::uint64_t schemaVersion = 0;
    MigrationBlock migrationBlock;
    std::vector<ObjectSchema> objectTypes;

    const ObjectSchema* objectSchema(const std::string& className) const;
};

class Realm : public std::enable_shared_from_this<Realm> {
public:
    // Opens (creating when missing) and migrates the file; RealmError on failure, the file left
    // as it was.
    static std::shared_ptr<Realm> open(const RealmConfiguration& configuration);

    ~Realm();
    Realm(const Realm&) = delete;
    Realm& operator=(const Realm&) = delete;

    const RealmConfiguration& configuration() const noexcept { return configuration_; }
    std::uint64_t schemaVersion() const noexcept { return configuration_.schemaVersion; }

    // Runs `block` in one transaction: committed when it returns, rolled back when it throws.
    // Nested calls join the outer transaction.
    void write(const std::function<void()>& block);
    bool isInWriteTransaction() const;

    // Inside write(): stores a free object (and the free objects its lists hold); when the primary
    // key is taken, that row is updated instead. The handle becomes stored. A handle already
    // stored here is left as it is.
    void add(ObjectBase& object);
    template <class T> void add(std::vector<T>& objects)
    {
        for (auto& object : objects) {
            add(object);
        }
    }
    // Inside write(): deletes the stored object and its list rows; every handle to it is invalid.
    void remove(ObjectBase& object);

    template <class T> std::optional<T> object(const std::string& primaryKey)
    {
        auto state = find(T::schema(), primaryKey);
        if (!state) {
            return std::nullopt;
        }
        return T::fromState(std::move(state));
    }
    template <class T> std::vector<T> objects()
    {
        std::vector<T> result;
        for (auto& state : findAll(T::schema())) {
            result.push_back(T::fromState(std::move(state)));
        }
        return result;
    }

private:
    friend class ObjectBase;
    Realm(RealmConfiguration configuration, std::unique_ptr<SQLite::Database> database);

    std::shared_ptr<ObjectState> find(const ObjectSchema& schema, const std::string& primaryKey);
    std::vector<std::shared_ptr<ObjectState>> findAll(const ObjectSchema& schema);
    PropertyValue readProperty(const ObjectState& state, std::size_t index);
    void writeProperty(ObjectState& state, std::size_t index, PropertyValue value);
    bool exists(const ObjectState& state);
    void requireWrite(const char* operation) const;
    void addState(const std::shared_ptr<ObjectState>& state);
    void replaceList(const ObjectSchema& schema, const std::string& primaryKey, const PropertyDescription& property,
        const PropertyValue& value);
    std::shared_ptr<ObjectState> storedState(const ObjectSchema& schema, std::string primaryKey);
    const ObjectSchema& configured(const ObjectSchema& schema) const;
    const ObjectSchema& configured(const std::string& className) const;

    RealmConfiguration configuration_;
    std::unique_ptr<SQLite::Database> database_;
    mutable std::recursive_mutex mutex_;
    std::optional<std::thread::id> writer_;
    int writeDepth_ = 0;
    // What the open write changed on handles, undone when it rolls back.
    std::vector<std::pair<std::shared_ptr<ObjectState>, std::vector<PropertyValue>>> pendingAdds_;
    std::vector<std::shared_ptr<ObjectState>> pendingRemoves_;
};

} // namespace OVModels
