#include "OVModels/Database/Realm.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <set>
#include <system_error>

namespace OVModels {

namespace fs = std::filesystem;

namespace {

constexpr int busyTimeoutMilliseconds = 10000;

std::string sqlName(const std::string& name)
{
    std::string result("\"");
    for (char c : name) {
        result.push_back(c);
        if (c == '"') {
            result.push_back('"');
        }
    }
    result.push_back('"');
    return result;
}

std::string listTable(const std::string& className, const std::string& property)
{
    return className + "_" + property;
}

const char* sqlType(PropertyType type)
{
    switch (type) {
    case PropertyType::text:
    case PropertyType::textList:
    case PropertyType::objectList:
        return "TEXT";
    case PropertyType::integer:
    case PropertyType::boolean:
    case PropertyType::integerList:
        return "INTEGER";
    case PropertyType::date:
        return "REAL";
    }
    return "";
}

std::string columnDefinition(const PropertyDescription& property)
{
    std::string result = sqlName(property.name) + " " + sqlType(property.type);
    if (!property.optional) {
        switch (property.type) {
        case PropertyType::text:
            result += " NOT NULL DEFAULT ''";
            break;
        case PropertyType::date:
            result += " NOT NULL DEFAULT 0.0";
            break;
        default:
            result += " NOT NULL DEFAULT 0";
            break;
        }
    }
    return result;
}

void createList(SQLite::Database& database, const std::string& className, const PropertyDescription& property)
{
    std::string sql = "CREATE TABLE " + sqlName(listTable(className, property.name))
        + " (\"ownerId\" TEXT NOT NULL REFERENCES " + sqlName(className)
        + "(\"id\") ON DELETE CASCADE ON UPDATE CASCADE, \"position\" INTEGER NOT NULL, \"value\" "
        + sqlType(property.type) + " NOT NULL";
    if (property.type == PropertyType::objectList) {
        sql += " REFERENCES " + sqlName(property.objectClass) + "(\"id\") ON DELETE CASCADE ON UPDATE CASCADE";
    }
    sql += ", PRIMARY KEY (\"ownerId\", \"position\"))";
    database.exec(sql);
}

void createClass(SQLite::Database& database, const ObjectSchema& schema)
{
    std::string sql = "CREATE TABLE " + sqlName(schema.className) + " (\"id\" TEXT NOT NULL PRIMARY KEY";
    for (std::size_t index = 1; index < schema.properties.size(); ++index) {
        if (!schema.properties[index].isList()) {
            sql += ", " + columnDefinition(schema.properties[index]);
        }
    }
    sql += ")";
    database.exec(sql);
    for (const auto& property : schema.properties) {
        if (property.isList()) {
            createList(database, schema.className, property);
        }
    }
}

std::vector<std::string> columnsOf(SQLite::Database& database, const std::string& table)
{
    std::vector<std::string> columns;
    SQLite::Statement query(database, "SELECT name FROM pragma_table_info(?)");
    query.bind(1, table);
    while (query.executeStep()) {
        columns.push_back(query.getColumn(0).getString());
    }
    return columns;
}

std::vector<std::string> tablesOf(SQLite::Database& database)
{
    std::vector<std::string> tables;
    SQLite::Statement query(
        database, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    while (query.executeStep()) {
        tables.push_back(query.getColumn(0).getString());
    }
    return tables;
}

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isListTable(SQLite::Database& database, const std::string& table)
{
    auto columns = columnsOf(database, table);
    std::sort(columns.begin(), columns.end());
    return columns == std::vector<std::string>{"ownerId", "position", "value"};
}

void bindScalar(SQLite::Statement& statement, int index, const PropertyValue& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                statement.bind(index);
            } else if constexpr (std::is_same_v<T, std::string>) {
                statement.bind(index, v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                statement.bind(index, static_cast<int64_t>(v));
            } else if constexpr (std::is_same_v<T, bool>) {
                statement.bind(index, static_cast<int64_t>(v ? 1 : 0));
            } else if constexpr (std::is_same_v<T, Platform::Date>) {
                statement.bind(index, v.secondsSinceReferenceDate);
            } else {
                throw RealmError(RealmError::Code::unknownProperty, "A list is not a column value");
            }
        },
        value);
}

void bindMigrationScalar(SQLite::Statement& statement, int index, const MigrationScalar& value)
{
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                statement.bind(index);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                statement.bind(index, static_cast<int64_t>(v));
            } else {
                statement.bind(index, v);
            }
        },
        value);
}

PropertyValue readScalar(const SQLite::Column& column, const PropertyDescription& property)
{
    if (column.isNull()) {
        return property.optional ? PropertyValue(std::monostate{}) : defaultValue(property);
    }
    switch (property.type) {
    case PropertyType::text:
        return column.getString();
    case PropertyType::integer:
        return static_cast<std::int64_t>(column.getInt64());
    case PropertyType::boolean:
        return column.getInt64() != 0;
    case PropertyType::date:
        return Platform::Date{column.getDouble()};
    default:
        return defaultValue(property);
    }
}

MigrationScalar readMigrationScalar(const SQLite::Column& column)
{
    if (column.isInteger()) {
        return static_cast<std::int64_t>(column.getInt64());
    }
    if (column.isFloat()) {
        return column.getDouble();
    }
    if (column.isText()) {
        return column.getString();
    }
    return std::monostate{}; // NULL, or a blob no property type reads
}

// The header every SQLite database file starts with; an empty file is a new database.
void requireDatabaseFile(const fs::path& path)
{
    static constexpr std::array<char, 16> magic{
        'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw RealmError(RealmError::Code::fileAccess, "Cannot read the database file " + path.string());
    }
    std::array<char, 16> header{};
    file.read(header.data(), header.size());
    const auto count = file.gcount();
    if (count == 0) {
        return;
    }
    if (count != static_cast<std::streamsize>(header.size()) || header != magic) {
        throw RealmError(RealmError::Code::notADatabase, path.string() + " is not a database file");
    }
}

RealmError storageError(const SQLite::Exception& error, const std::string& what)
{
    const int code = error.getErrorCode() & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
        return RealmError(RealmError::Code::notADatabase, what + ": " + error.what());
    }
    return RealmError(RealmError::Code::storage, what + ": " + error.what());
}

template <class F> auto guarded(const char* what, F&& body)
{
    try {
        return body();
    } catch (const SQLite::Exception& error) {
        throw storageError(error, what);
    }
}

void validate(const RealmConfiguration& configuration)
{
    auto invalid = [](const std::string& why) { throw RealmError(RealmError::Code::invalidConfiguration, why); };
    if (configuration.fileURL.empty()) {
        invalid("The configuration names no file");
    }
    if (configuration.schemaVersion > static_cast<std::uint64_t>(INT32_MAX)) {
        invalid("The schema version " + std::to_string(configuration.schemaVersion) + " is out of range");
    }
    std::set<std::string> names;
    for (const auto& schema : configuration.objectTypes) {
        if (schema.className.empty() || schema.className.find('_') != std::string::npos
            || !names.insert(schema.className).second) {
            invalid("Invalid or repeated class name \"" + schema.className + "\"");
        }
        if (schema.properties.empty() || schema.properties.front().name != "id"
            || schema.properties.front().type != PropertyType::text || schema.properties.front().optional) {
            invalid("Class " + schema.className + " has no text primary key \"id\"");
        }
        std::set<std::string> properties;
        for (const auto& property : schema.properties) {
            if (property.name.empty() || !properties.insert(property.name).second) {
                invalid("Invalid or repeated property \"" + property.name + "\" in " + schema.className);
            }
        }
    }
    for (const auto& schema : configuration.objectTypes) {
        for (const auto& property : schema.properties) {
            if (property.type == PropertyType::objectList && !configuration.objectSchema(property.objectClass)) {
                invalid(
                    schema.className + "." + property.name + " lists the unconfigured class " + property.objectClass);
            }
        }
    }
}

// Tables, columns and lists the configuration has and the file lacks.
void addMissing(
    SQLite::Database& database, const RealmConfiguration& configuration, const std::vector<std::string>& tables)
{
    for (const auto& schema : configuration.objectTypes) {
        if (!contains(tables, schema.className)) {
            createClass(database, schema);
            continue;
        }
        const auto columns = columnsOf(database, schema.className);
        if (!contains(columns, "id")) {
            throw RealmError(
                RealmError::Code::migrationFailed, "The stored class " + schema.className + " has no \"id\"");
        }
        for (const auto& property : schema.properties) {
            if (property.isList()) {
                if (!contains(tables, listTable(schema.className, property.name))) {
                    createList(database, schema.className, property);
                }
            } else if (!contains(columns, property.name)) {
                database.exec("ALTER TABLE " + sqlName(schema.className) + " ADD COLUMN " + columnDefinition(property));
            }
        }
    }
}

void setUserVersion(SQLite::Database& database, std::uint64_t version)
{
    database.exec("PRAGMA user_version = " + std::to_string(version));
}

} // namespace

// ---- Migration values -------------------------------------------------------------------------

std::optional<std::int64_t> integerValue(const MigrationValue& value)
{
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return *integer;
    }
    return std::nullopt;
}

std::optional<std::string> textValue(const MigrationValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    return std::nullopt;
}

std::optional<std::vector<std::int64_t>> integerListValue(const MigrationValue& value)
{
    const auto* list = std::get_if<std::vector<MigrationScalar>>(&value);
    if (!list) {
        return std::nullopt;
    }
    std::vector<std::int64_t> result;
    for (const auto& element : *list) {
        const auto* integer = std::get_if<std::int64_t>(&element);
        if (!integer) {
            return std::nullopt;
        }
        result.push_back(*integer);
    }
    return result;
}

// ---- Migration --------------------------------------------------------------------------------

const Migration::OldClass* Migration::oldClass(const std::string& className) const
{
    for (const auto& [name, stored] : oldClasses_) {
        if (name == className) {
            return &stored;
        }
    }
    return nullptr;
}

const ObjectSchema* Migration::newClass(const std::string& className) const
{
    for (const auto& schema : schema_) {
        if (schema.className == className) {
            return &schema;
        }
    }
    return nullptr;
}

void Migration::enumerateObjects(const std::string& className, const Visitor& visitor)
{
    if (!oldClass(className)) {
        return;
    }
    std::vector<std::string> keys;
    {
        SQLite::Statement query(database_, "SELECT \"id\" FROM " + sqlName(className) + " ORDER BY rowid");
        while (query.executeStep()) {
            keys.push_back(query.getColumn(0).getString());
        }
    }
    const bool configured = newClass(className) != nullptr;
    for (const auto& key : keys) {
        MigrationObject oldObject(*this, className, key, true);
        MigrationObject newObject(*this, className, key, false);
        visitor(&oldObject, configured ? &newObject : nullptr);
    }
}

MigrationValue MigrationObject::value(const std::string& name) const
{
    auto& database = migration_.database_;
    bool isColumn = false;
    bool isList = false;
    if (isOld_) {
        const auto* stored = migration_.oldClass(className_);
        isColumn = stored && contains(stored->columns, name);
        isList = stored && contains(stored->lists, name);
    } else if (const auto* schema = migration_.newClass(className_)) {
        const auto index = schema->indexOf(name);
        isColumn = index < schema->properties.size() && !schema->properties[index].isList();
        isList = index < schema->properties.size() && schema->properties[index].isList();
    }
    if (isColumn) {
        SQLite::Statement query(
            database, "SELECT " + sqlName(name) + " FROM " + sqlName(className_) + " WHERE \"id\" = ?");
        query.bind(1, primaryKey_);
        if (!query.executeStep()) {
            return std::monostate{};
        }
        return std::visit(
            [](auto&& scalar) -> MigrationValue { return std::move(scalar); }, readMigrationScalar(query.getColumn(0)));
    }
    if (isList) {
        SQLite::Statement query(database,
            "SELECT \"value\" FROM " + sqlName(listTable(className_, name))
                + " WHERE \"ownerId\" = ? ORDER BY \"position\"");
        query.bind(1, primaryKey_);
        std::vector<MigrationScalar> list;
        while (query.executeStep()) {
            list.push_back(readMigrationScalar(query.getColumn(0)));
        }
        return list;
    }
    return std::monostate{};
}

void MigrationObject::setValue(const std::string& name, const MigrationValue& value)
{
    const auto* schema = isOld_ ? nullptr : migration_.newClass(className_);
    const auto index = schema ? schema->indexOf(name) : 0;
    if (!schema || index >= schema->properties.size() || index == 0) {
        throw RealmError(
            RealmError::Code::unknownProperty, "Cannot write \"" + name + "\" of " + className_ + " in a migration");
    }
    auto& database = migration_.database_;
    const auto& property = schema->properties[index];
    if (!property.isList()) {
        SQLite::Statement update(
            database, "UPDATE " + sqlName(className_) + " SET " + sqlName(name) + " = ? WHERE \"id\" = ?");
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::vector<MigrationScalar>>) {
                    throw RealmError(RealmError::Code::unknownProperty, name + " of " + className_ + " is not a list");
                } else {
                    bindMigrationScalar(update, 1, v);
                }
            },
            value);
        update.bind(2, primaryKey_);
        update.exec();
        return;
    }
    const auto* list = std::get_if<std::vector<MigrationScalar>>(&value);
    if (!list) {
        throw RealmError(RealmError::Code::unknownProperty, name + " of " + className_ + " takes a list");
    }
    const auto table = sqlName(listTable(className_, name));
    SQLite::Statement clear(database, "DELETE FROM " + table + " WHERE \"ownerId\" = ?");
    clear.bind(1, primaryKey_);
    clear.exec();
    SQLite::Statement insert(
        database, "INSERT INTO " + table + " (\"ownerId\", \"position\", \"value\") VALUES (?, ?, ?)");
    std::int64_t position = 0;
    for (const auto& element : *list) {
        insert.reset();
        insert.bind(1, primaryKey_);
        insert.bind(2, static_cast<int64_t>(position++));
        bindMigrationScalar(insert, 3, element);
        insert.exec();
    }
}

// ---- Configuration ----------------------------------------------------------------------------

const ObjectSchema* RealmConfiguration::objectSchema(const std::string& className) const
{
    for (const auto& schema : objectTypes) {
        if (schema.className == className) {
            return &schema;
        }
    }
    return nullptr;
}

// ---- Opening ----------------------------------------------------------------------------------

namespace {

// SQLite refuses to drop an indexed column; indexes someone made on a removed property go with it.
void dropIndexesOn(SQLite::Database& database, const std::string& table, const std::string& column)
{
    std::vector<std::string> indexes;
    SQLite::Statement query(database,
        "SELECT DISTINCT l.name FROM pragma_index_list(?1) AS l, pragma_index_info(l.name) AS i "
        "WHERE l.origin = 'c' AND i.name = ?2");
    query.bind(1, table);
    query.bind(2, column);
    while (query.executeStep()) {
        indexes.push_back(query.getColumn(0).getString());
    }
    for (const auto& index : indexes) {
        database.exec("DROP INDEX " + sqlName(index));
    }
}

void migrate(SQLite::Database& database, const RealmConfiguration& configuration, std::uint64_t oldVersion,
    const std::vector<std::string>& tables)
{
    std::vector<std::pair<std::string, Migration::OldClass>> oldClasses;
    std::vector<std::string> lists;
    for (const auto& table : tables) {
        if (isListTable(database, table)) {
            lists.push_back(table);
        }
    }
    for (const auto& table : tables) {
        if (contains(lists, table)) {
            continue;
        }
        Migration::OldClass stored;
        stored.columns = columnsOf(database, table);
        const auto prefix = table + "_";
        for (const auto& list : lists) {
            if (list.size() > prefix.size() && list.compare(0, prefix.size(), prefix) == 0
                && list.find('_', prefix.size()) == std::string::npos) {
                stored.lists.push_back(list.substr(prefix.size()));
            }
        }
        oldClasses.emplace_back(table, std::move(stored));
    }

    addMissing(database, configuration, tables);

    Migration migration(database, configuration.objectTypes, oldClasses);
    if (configuration.migrationBlock) {
        try {
            configuration.migrationBlock(migration, oldVersion);
        } catch (const RealmError& error) {
            throw RealmError(RealmError::Code::migrationFailed, std::string("The migration failed: ") + error.what());
        } catch (const SQLite::Exception& error) {
            throw RealmError(RealmError::Code::migrationFailed, std::string("The migration failed: ") + error.what());
        } catch (const std::exception& error) {
            throw RealmError(RealmError::Code::migrationFailed, std::string("The migration failed: ") + error.what());
        }
    }

    // Only what a configured class no longer has goes; other classes' tables stay as they are.
    for (const auto& [table, stored] : oldClasses) {
        const auto* schema = configuration.objectSchema(table);
        if (!schema) {
            continue;
        }
        for (const auto& column : stored.columns) {
            const auto index = schema->indexOf(column);
            if (index >= schema->properties.size() || schema->properties[index].isList()) {
                dropIndexesOn(database, table, column);
                database.exec("ALTER TABLE " + sqlName(table) + " DROP COLUMN " + sqlName(column));
            }
        }
        for (const auto& list : stored.lists) {
            const auto index = schema->indexOf(list);
            if (index >= schema->properties.size() || !schema->properties[index].isList()) {
                database.exec("DROP TABLE " + sqlName(listTable(table, list)));
            }
        }
    }
}

void prepare(SQLite::Database& database, const RealmConfiguration& configuration)
{
    const std::int64_t stored = database.execAndGet("PRAGMA user_version").getInt64();
    if (stored < 0 || static_cast<std::uint64_t>(stored) > configuration.schemaVersion) {
        throw RealmError(RealmError::Code::schemaVersionTooNew,
            "The file's schema version " + std::to_string(stored) + " is newer than "
                + std::to_string(configuration.schemaVersion));
    }
    SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
    const auto tables = tablesOf(database);
    const auto oldVersion = static_cast<std::uint64_t>(stored);
    if (tables.empty() || oldVersion == configuration.schemaVersion) {
        addMissing(database, configuration, tables);
    } else {
        try {
            migrate(database, configuration, oldVersion, tables);
        } catch (const SQLite::Exception& failure) {
            const auto mapped = storageError(failure, "The migration failed");
            throw RealmError(mapped.code() == RealmError::Code::notADatabase ? mapped.code()
                                                                             : RealmError::Code::migrationFailed,
                mapped.what());
        }
    }
    if (oldVersion != configuration.schemaVersion) {
        setUserVersion(database, configuration.schemaVersion);
    }
    transaction.commit();
}

} // namespace

std::shared_ptr<Realm> Realm::open(const RealmConfiguration& configuration)
{
    validate(configuration);
    const auto& path = configuration.fileURL;
    std::error_code error;
    const auto status = fs::status(path, error);
    const bool exists = fs::exists(status);
    if (exists) {
        if (!fs::is_regular_file(status)) {
            throw RealmError(RealmError::Code::notADatabase, path.string() + " is not a database file");
        }
        requireDatabaseFile(path);
    }
    std::unique_ptr<SQLite::Database> database;
    try {
        // A link anywhere on the path is refused: the privileged extension opens a path another
        // process stored, and only the product's own folder may be where it lands.
        const int flags = SQLITE_OPEN_NOFOLLOW
                          | (exists ? SQLite::OPEN_READWRITE : (SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE));
        database = std::make_unique<SQLite::Database>(path.string(), flags);
    } catch (const SQLite::Exception& failure) {
        throw RealmError(RealmError::Code::fileAccess, "Cannot open " + path.string() + ": " + failure.what());
    }
    try {
        // Other handles on the file (another thread's Realm, the other process) hold its write lock
        // only for one write; wait for them instead of failing.
        database->setBusyTimeout(busyTimeoutMilliseconds);
        database->exec("PRAGMA foreign_keys = ON");
        prepare(*database, configuration);
    } catch (const SQLite::Exception& failure) {
        throw storageError(failure, "Cannot open " + path.string());
    }
    return std::shared_ptr<Realm>(new Realm(configuration, std::move(database)));
}

Realm::Realm(RealmConfiguration configuration, std::unique_ptr<SQLite::Database> database)
    : configuration_(std::move(configuration)), database_(std::move(database))
{
}

Realm::~Realm() = default;

// ---- Writes -----------------------------------------------------------------------------------

void Realm::write(const std::function<void()>& block)
{
    std::unique_lock lock(mutex_);
    if (writeDepth_ > 0) {
        ++writeDepth_;
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{writeDepth_};
        block();
        return;
    }
    auto transaction = guarded("Cannot begin a write",
        [&] { return std::make_unique<SQLite::Transaction>(*database_, SQLite::TransactionBehavior::IMMEDIATE); });
    writer_ = std::this_thread::get_id();
    writeDepth_ = 1;
    auto finish = [&] {
        writer_.reset();
        writeDepth_ = 0;
        pendingAdds_.clear();
        pendingRemoves_.clear();
    };
    try {
        block();
        guarded("Cannot commit a write", [&] { transaction->commit(); });
    } catch (...) {
        transaction.reset(); // rolls back
        for (auto& [state, values] : pendingAdds_) {
            state->realm.reset();
            state->primaryKey.clear();
            state->values = std::move(values);
        }
        for (auto& state : pendingRemoves_) {
            state->deleted = false;
        }
        finish();
        throw;
    }
    finish();
}

bool Realm::isInWriteTransaction() const
{
    std::lock_guard lock(mutex_);
    return writer_ == std::this_thread::get_id();
}

void Realm::requireWrite(const char* operation) const
{
    if (writer_ != std::this_thread::get_id()) {
        throw RealmError(RealmError::Code::notInWriteTransaction,
            std::string("Cannot ") + operation + " outside a write transaction");
    }
}

const ObjectSchema& Realm::configured(const std::string& className) const
{
    const auto* stored = configuration_.objectSchema(className);
    if (!stored) {
        throw RealmError(RealmError::Code::invalidConfiguration, "The class " + className + " is not in this database");
    }
    return *stored;
}

const ObjectSchema& Realm::configured(const ObjectSchema& schema) const
{
    const auto& stored = configured(schema.className);
    if (!(stored == schema)) {
        throw RealmError(RealmError::Code::invalidConfiguration,
            "The class " + schema.className + " is configured with another shape");
    }
    return stored;
}

std::shared_ptr<ObjectState> Realm::storedState(const ObjectSchema& schema, std::string primaryKey)
{
    auto state = std::make_shared<ObjectState>(schema);
    state->values.clear();
    state->realm = shared_from_this();
    state->primaryKey = std::move(primaryKey);
    return state;
}

void Realm::add(ObjectBase& object)
{
    std::lock_guard lock(mutex_);
    requireWrite("add an object");
    addState(object.state());
}

void Realm::addState(const std::shared_ptr<ObjectState>& state)
{
    if (state->realm) {
        if (state->realm.get() != this) {
            throw RealmError(RealmError::Code::wrongRealm, "The object is stored in another database");
        }
        if (state->deleted) {
            throw RealmError(RealmError::Code::objectInvalidated, "The object has been deleted");
        }
        return;
    }
    const auto& schema = configured(*state->schema);
    for (std::size_t index = 1; index < schema.properties.size(); ++index) {
        if (schema.properties[index].type == PropertyType::objectList) {
            for (const auto& linked : std::get<ObjectLinks>(state->values[index])) {
                addState(linked);
            }
        }
    }
    const auto& primaryKey = std::get<std::string>(state->values[0]);
    guarded("Cannot store an object", [&] {
        std::string columns = "\"id\"";
        std::string placeholders = "?";
        std::string updates;
        std::vector<std::size_t> bound;
        for (std::size_t index = 1; index < schema.properties.size(); ++index) {
            if (schema.properties[index].isList()) {
                continue;
            }
            const auto name = sqlName(schema.properties[index].name);
            columns += ", " + name;
            placeholders += ", ?";
            updates += (updates.empty() ? "" : ", ") + name + " = excluded." + name;
            bound.push_back(index);
        }
        std::string sql = "INSERT INTO " + sqlName(schema.className) + " (" + columns + ") VALUES (" + placeholders
            + ") ON CONFLICT(\"id\") DO " + (updates.empty() ? "NOTHING" : "UPDATE SET " + updates);
        SQLite::Statement insert(*database_, sql);
        insert.bind(1, primaryKey);
        int position = 2;
        for (auto index : bound) {
            bindScalar(insert, position++, state->values[index]);
        }
        insert.exec();
        for (std::size_t index = 1; index < schema.properties.size(); ++index) {
            if (schema.properties[index].isList()) {
                replaceList(schema, primaryKey, schema.properties[index], state->values[index]);
            }
        }
    });
    pendingAdds_.emplace_back(state, state->values);
    state->schema = &schema;
    state->realm = shared_from_this();
    state->primaryKey = primaryKey;
    state->values.clear();
}

void Realm::replaceList(const ObjectSchema& schema, const std::string& primaryKey, const PropertyDescription& property,
    const PropertyValue& value)
{
    const auto table = sqlName(listTable(schema.className, property.name));
    SQLite::Statement clear(*database_, "DELETE FROM " + table + " WHERE \"ownerId\" = ?");
    clear.bind(1, primaryKey);
    clear.exec();
    SQLite::Statement insert(
        *database_, "INSERT INTO " + table + " (\"ownerId\", \"position\", \"value\") VALUES (?, ?, ?)");
    std::int64_t position = 0;
    auto add = [&](auto bindValue) {
        insert.reset();
        insert.bind(1, primaryKey);
        insert.bind(2, static_cast<int64_t>(position++));
        bindValue();
        insert.exec();
    };
    if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&value)) {
        for (auto element : *integers) {
            add([&] { insert.bind(3, static_cast<int64_t>(element)); });
        }
    } else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
        for (const auto& element : *texts) {
            add([&] { insert.bind(3, element); });
        }
    } else if (const auto* links = std::get_if<ObjectLinks>(&value)) {
        for (const auto& element : *links) {
            add([&] { insert.bind(3, element->primaryKey); });
        }
    }
}

void Realm::remove(ObjectBase& object)
{
    std::lock_guard lock(mutex_);
    requireWrite("delete an object");
    auto& state = *object.state();
    if (!state.realm) {
        throw RealmError(RealmError::Code::objectInvalidated, "Only stored objects can be deleted");
    }
    if (state.realm.get() != this) {
        throw RealmError(RealmError::Code::wrongRealm, "The object is stored in another database");
    }
    const int changes = guarded("Cannot delete an object", [&] {
        SQLite::Statement erase(*database_, "DELETE FROM " + sqlName(state.schema->className) + " WHERE \"id\" = ?");
        erase.bind(1, state.primaryKey);
        return erase.exec();
    });
    if (state.deleted || changes == 0) {
        throw RealmError(RealmError::Code::objectInvalidated, "The object has already been deleted");
    }
    state.deleted = true;
    pendingRemoves_.push_back(object.state());
}

// ---- Reads ------------------------------------------------------------------------------------

bool Realm::exists(const ObjectState& state)
{
    std::lock_guard lock(mutex_);
    return guarded("Cannot read an object", [&] {
        SQLite::Statement query(*database_, "SELECT 1 FROM " + sqlName(state.schema->className) + " WHERE \"id\" = ?");
        query.bind(1, state.primaryKey);
        return query.executeStep();
    });
}

std::shared_ptr<ObjectState> Realm::find(const ObjectSchema& schema, const std::string& primaryKey)
{
    std::lock_guard lock(mutex_);
    const auto& stored = configured(schema);
    auto state = storedState(stored, primaryKey);
    return exists(*state) ? state : nullptr;
}

std::vector<std::shared_ptr<ObjectState>> Realm::findAll(const ObjectSchema& schema)
{
    std::lock_guard lock(mutex_);
    const auto& stored = configured(schema);
    return guarded("Cannot read objects", [&] {
        std::vector<std::shared_ptr<ObjectState>> states;
        SQLite::Statement query(*database_, "SELECT \"id\" FROM " + sqlName(stored.className) + " ORDER BY rowid");
        while (query.executeStep()) {
            states.push_back(storedState(stored, query.getColumn(0).getString()));
        }
        return states;
    });
}

PropertyValue Realm::readProperty(const ObjectState& state, std::size_t index)
{
    std::lock_guard lock(mutex_);
    const auto& schema = *state.schema;
    if (state.deleted || !exists(state)) {
        throw RealmError(RealmError::Code::objectInvalidated,
            "The " + schema.className + " object \"" + state.primaryKey + "\" has been deleted");
    }
    if (index == 0) {
        return state.primaryKey;
    }
    const auto& property = schema.properties[index];
    return guarded("Cannot read a property", [&]() -> PropertyValue {
        if (!property.isList()) {
            SQLite::Statement query(*database_,
                "SELECT " + sqlName(property.name) + " FROM " + sqlName(schema.className) + " WHERE \"id\" = ?");
            query.bind(1, state.primaryKey);
            query.executeStep();
            return readScalar(query.getColumn(0), property);
        }
        SQLite::Statement query(*database_,
            "SELECT \"value\" FROM " + sqlName(listTable(schema.className, property.name))
                + " WHERE \"ownerId\" = ? ORDER BY \"position\"");
        query.bind(1, state.primaryKey);
        if (property.type == PropertyType::integerList) {
            std::vector<std::int64_t> values;
            while (query.executeStep()) {
                values.push_back(query.getColumn(0).getInt64());
            }
            return values;
        }
        if (property.type == PropertyType::textList) {
            std::vector<std::string> values;
            while (query.executeStep()) {
                values.push_back(query.getColumn(0).getString());
            }
            return values;
        }
        const auto& target = configured(property.objectClass);
        ObjectLinks links;
        while (query.executeStep()) {
            links.push_back(storedState(target, query.getColumn(0).getString()));
        }
        return links;
    });
}

void Realm::writeProperty(ObjectState& state, std::size_t index, PropertyValue value)
{
    std::lock_guard lock(mutex_);
    requireWrite("modify a stored object");
    const auto& schema = *state.schema;
    if (state.deleted || !exists(state)) {
        throw RealmError(RealmError::Code::objectInvalidated,
            "The " + schema.className + " object \"" + state.primaryKey + "\" has been deleted");
    }
    if (index == 0) {
        const auto* key = std::get_if<std::string>(&value);
        if (!key || *key != state.primaryKey) {
            throw RealmError(RealmError::Code::primaryKeyChange,
                "The primary key of a stored " + schema.className + " cannot change");
        }
        return;
    }
    const auto& property = schema.properties[index];
    if (property.type == PropertyType::objectList) {
        for (const auto& linked : std::get<ObjectLinks>(value)) {
            addState(linked);
        }
    }
    guarded("Cannot write a property", [&] {
        if (property.isList()) {
            replaceList(schema, state.primaryKey, property, value);
            return;
        }
        SQLite::Statement update(*database_,
            "UPDATE " + sqlName(schema.className) + " SET " + sqlName(property.name) + " = ? WHERE \"id\" = ?");
        bindScalar(update, 1, value);
        update.bind(2, state.primaryKey);
        update.exec();
    });
}

} // namespace OVModels
