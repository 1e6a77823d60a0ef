#pragma once
// The object database on SQLite. One table per class, named as the class, one column per
// property. A class with a text or UUID primary key keys its table by that column; a class without
// one (or with an optional key) gets a hidden "_rowKey" INTEGER PRIMARY KEY AUTOINCREMENT, so a
// deleted row's number is never handed to another object. A list is a child table
// "<Class>_<property>" with (ownerId, position, value), a map one with (ownerId, key, value); their
// rows go with their owner (ON DELETE CASCADE), and an object list's rows also go with the listed
// object. A to-one link is a column that becomes NULL when its target is deleted. An embedded
// object's row goes when its owner's row goes or when the owner's link or list lets it go
// (triggers, so every connection and migration keeps that). Dates are REAL seconds since
// 2001-01-01 (the exact double), booleans 0/1, UUIDs their upper-case text. The schema version is
// PRAGMA user_version.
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
// and other connections to the file (another Realm, another process) are waited for. Reads of a
// stored object fetch its whole row with one cached statement and keep it until this Realm writes
// or another connection commits (PRAGMA data_version); a value served from that row takes only its
// object's own lock. Reading every object of a class reads the rows and their lists and maps in
// one read transaction, so they come from one snapshot.
//
// observe() reports the changes to all objects of a class (see RealmNotifier.hpp); the token
// keeps the observation, and the Realm, alive.

#include "OVModels/Database/Object.hpp"
#include "OVModels/Database/ObjectSchema.hpp"
#include "OVModels/Database/RealmError.hpp"
#include "OVModels/Database/RealmNotifier.hpp"

#include "Platform/FileSystem/SecretFile.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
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
    const std::string& className() const noexcept { return className_; }

    // The stored value of `name`; monostate when this view has no such property.
    MigrationValue value(const std::string& name) const;
    // Writes a property of the new schema (a list replaces the whole list).
    void setValue(const std::string& name, const MigrationValue& value);

private:
    friend class Migration;
    MigrationObject(class Migration& migration, std::string className, std::int64_t row, bool isOld)
        : migration_(migration), className_(std::move(className)), row_(row), isOld_(isOld)
    {
    }

    class Migration& migration_;
    std::string className_;
    std::int64_t row_; // SQLite's rowid, stable while the migration runs
    bool isOld_;
};

class Migration {
public:
    using Visitor = std::function<void(const MigrationObject* oldObject, MigrationObject* newObject)>;

    // Visits every object of the class that the old file held, in storage order. The old view
    // sees the old properties; the new view, absent when the class is no longer configured,
    // writes the new ones.
    void enumerateObjects(const std::string& className, const Visitor& visitor);
    // Deletes the object (either view of it) with its lists, maps and embedded objects; links to
    // it become empty. Later visits and enumerations no longer see it.
    void deleteObject(const MigrationObject& object);
    // Deletes every stored object of the class; nothing when the file holds none.
    void deleteAll(const std::string& className);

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
    // The column that child tables of the class refer to.
    std::string ownerColumn(const std::string& className) const;
    const ObjectSchema* newClass(const std::string& className) const;

    SQLite::Database& database_;
    const std::vector<ObjectSchema>& schema_;
    std::vector<std::pair<std::string, OldClass>> oldClasses_;
};

// The 32-byte key of an encrypted database file, wiped when freed, with no printable form.
class RealmEncryptionKey {
public:
    static constexpr std::size_t size = 32;
    // RealmError (invalidConfiguration) unless `bytes` holds 32 bytes.
    explicit RealmEncryptionKey(Platform::SecretBytes bytes);
    const Platform::SecretBytes& bytes() const noexcept { return bytes_; }

    friend void PrintTo(const RealmEncryptionKey&, std::ostream* out) { *out << "<redacted>"; }

private:
    Platform::SecretBytes bytes_;
};

struct RealmConfiguration {
    using MigrationBlock = std::function<void(Migration& migration, std::uint64_t oldSchemaVersion)>;

    std::filesystem::path fileURL;
    std::uint64_t schemaVersion = 0;
    MigrationBlock migrationBlock;
    std::vector<ObjectSchema> objectTypes;
    // With a key, every page of the file and its WAL is sealed (see AppDatabase/EncryptedVFS);
    // a file that does not open with it (another key, a changed byte, a plain file) is a
    // RealmError (wrongEncryptionKey) and stays as it was.
    std::optional<RealmEncryptionKey> encryptionKey;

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

    // Inside write(): stores a free object and every free object it links or lists, each once
    // (loops included); when a primary key is taken, that row is updated instead, and a class
    // without a key gets a new row. The handles become stored. A handle already stored here is
    // left as it is. An embedded object is stored only through its owner. Two different free
    // objects with one primary key are a RealmError (duplicatePrimaryKey), nothing stored.
    void add(ObjectBase& object);
    template <class T> void add(std::vector<T>& objects)
    {
        for (auto& object : objects) {
            add(object);
        }
    }
    // Inside write(): deletes the stored object with its lists, maps and embedded objects; links
    // to it become empty; every handle to it is invalid.
    void remove(ObjectBase& object);

    // The object with this primary key (text, UUID, or no value for an optional text key).
    template <class T> std::optional<T> object(const std::string& primaryKey) { return objectFor<T>(primaryKey); }
    template <class T> std::optional<T> object(const Support::UUID& primaryKey) { return objectFor<T>(primaryKey); }
    template <class T> std::optional<T> object(std::nullopt_t) { return objectFor<T>(std::monostate{}); }
    // Every object of a class that is not embedded, in storage order.
    template <class T> std::vector<T> objects()
    {
        auto states = findAll(T::schema());
        std::vector<T> result;
        result.reserve(states.size());
        for (auto& state : states) {
            result.push_back(T::fromState(std::move(state)));
        }
        return result;
    }

    // Every object of a class that is not embedded, observed from now on: the initial state and
    // then each change, delivered on `queue` (serial) until the token ends. RealmError inside a
    // write, for an embedded or unconfigured class, and when the file cannot be read or watched.
    NotificationToken observe(const ObjectSchema& schema, RealmChangeCallback callback, Platform::DispatchQueue queue);
    template <class T> NotificationToken observe(RealmChangeCallback callback, Platform::DispatchQueue queue)
    {
        return observe(T::schema(), std::move(callback), std::move(queue));
    }

private:
    friend class ObjectBase;
    friend class Detail::Observation;
    struct Internals;
    Realm(RealmConfiguration configuration, std::unique_ptr<SQLite::Database> database);

    template <class T> std::optional<T> objectFor(const PropertyValue& key)
    {
        auto state = find(T::schema(), key);
        if (!state) {
            return std::nullopt;
        }
        return T::fromState(std::move(state));
    }

    std::shared_ptr<ObjectState> find(const ObjectSchema& schema, const PropertyValue& primaryKey);
    std::vector<std::shared_ptr<ObjectState>> findAll(const ObjectSchema& schema);
    PropertyValue readProperty(ObjectState& state, std::size_t index);
    void writeProperty(ObjectState& state, std::size_t index, PropertyValue value);
    bool exists(const ObjectState& state);
    // Every object's digest in storage order, in one read transaction; false, reading nothing,
    // while a write is open on this thread, or unless `force` or another connection committed
    // since `dataVersion` (which is brought up to date).
    bool digestRows(const ObjectSchema& schema, std::int64_t& dataVersion, bool force, std::vector<Detail::RowDigest>& rows);
    void requireWrite(const char* operation) const;
    const ObjectSchema& configured(const ObjectSchema& schema) const;
    const ObjectSchema& configured(const std::string& className) const;
    template <class F> void atomically(F&& body);

    RealmConfiguration configuration_;
    std::shared_ptr<void> keyScope_; // the file's key while the connection may open its WAL
    std::unique_ptr<SQLite::Database> database_;
    std::unique_ptr<Internals> internals_; // statements and per-class SQL; goes before the database
    std::shared_ptr<Detail::RealmObservers> observers_;
    mutable std::recursive_mutex mutex_;
    std::optional<std::thread::id> writer_;
    int writeDepth_ = 0;
};

} // namespace OVModels
