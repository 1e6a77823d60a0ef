/*
 * Stores typed objects in a SQLite file: a table per class, a side table per list or map property,
 * and triggers that delete embedded objects their owner lets go. Opening validates the
 * configuration, connects to the plain or encrypted file, then creates or migrates the tables in
 * one transaction. Reads copy a row into a compact block cached on the object, which counts as
 * current while a generation counter stands still. Writes run in a transaction under the Realm's
 * mutex, store new rows before links and lists, and put the in-memory handles back on failure.
 * Where both are needed, the mutex is taken before an object's own lock.
 */
#include "OVModels/Database/Realm.hpp"

#include "OVModels/AppDatabase/EncryptedVFS.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <system_error>
#include <unordered_map>

namespace OVModels {

namespace fs = std::filesystem;

namespace {

// How long SQLite keeps retrying on a locked file before the statement fails as busy: ten seconds.
constexpr int busyTimeoutMilliseconds = 10000;
// Generated integer key of a class without a required primary key. validate refuses a property of
// this name, which would collide with the column createClass adds.
constexpr const char* rowKeyColumn = "_rowKey";
// Default of a required UUID column; a NOT NULL column added to a table with rows must bring a
// default.
constexpr const char* zeroUUID = "00000000-0000-0000-0000-000000000000";

// Quotes an identifier by wrapping it in double quotes and doubling those inside, so a"b becomes
// "a""b". Names cannot be bound as parameters, so the SQL built by concatenation here passes them
// through this.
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

// Class Note with the list tags gives Note_tags. Configured class names hold no underscore, so the
// first one marks where the class name ends, and a child table cannot share its name with a class
// table.
std::string childTable(const std::string& className, const std::string& property)
{
    return className + "_" + property;
}

// Keyed by its own column: a primary key that always has a value.
bool keyedByColumn(const ObjectSchema& schema)
{
    // An index at or past the end means that the class has no key, so the range test has to come
    // before the subscript.
    const auto index = schema.primaryKeyIndex();
    return index < schema.properties.size() && !schema.properties[index].optional;
}

// The column child tables and links refer to.
std::string identityColumn(const ObjectSchema& schema)
{
    // An optional key may be NULL and cannot identify a row, so such a class uses the generated
    // integer and keeps its key as an ordinary unique column.
    return keyedByColumn(schema) ? schema.primaryKey : rowKeyColumn;
}

// Has to agree with identityColumn: ownerId and object references are declared with this type, and
// the read path picks text or integer keys by the same keyedByColumn test.
const char* identityType(const ObjectSchema& schema)
{
    return keyedByColumn(schema) ? "TEXT" : "INTEGER";
}

// For a list of integers or texts this is the type of one element in the side table. Links and
// object lists give an empty string, because their type depends on the referenced class and comes
// from references.
const char* sqlType(PropertyType type)
{
    switch (type) {
    case PropertyType::text:
    case PropertyType::textList:
    case PropertyType::uuid:
    case PropertyType::textMap:
        return "TEXT";
    case PropertyType::integer:
    case PropertyType::boolean:
    case PropertyType::integerList:
        return "INTEGER";
    case PropertyType::date:
    case PropertyType::real:
        return "REAL";
    case PropertyType::objectList:
    case PropertyType::link:
        return "";
    }
    return "";
}

std::string references(const ObjectSchema& target, const char* onDelete)
{
    return std::string(identityType(target)) + " REFERENCES " + sqlName(target.className) + "("
        + sqlName(identityColumn(target)) + ") ON DELETE " + onDelete + " ON UPDATE CASCADE";
}

// Serves CREATE TABLE as well as ALTER TABLE ADD COLUMN. The latter needs a default for a NOT NULL
// column, since existing rows must get a value: a required integer added to a filled table reads
// as 0 there.
std::string columnDefinition(const PropertyDescription& property, const RealmConfiguration& configuration)
{
    std::string result = sqlName(property.name) + " ";
    if (property.type == PropertyType::link) {
        // The dereference relies on validate having found the class. The column stays nullable
        // without a default, as SQLite demands of a REFERENCES column added while foreign keys are
        // on.
        return result + references(*configuration.objectSchema(property.objectClass), "SET NULL");
    }
    result += sqlType(property.type);
    if (!property.optional) {
        switch (property.type) {
        case PropertyType::text:
            result += " NOT NULL DEFAULT ''";
            break;
        case PropertyType::uuid:
            result += std::string(" NOT NULL DEFAULT '") + zeroUUID + "'";
            break;
        case PropertyType::date:
        case PropertyType::real:
            result += " NOT NULL DEFAULT 0.0";
            break;
        default:
            result += " NOT NULL DEFAULT 0";
            break;
        }
    }
    return result;
}

// The primary key is the owner plus the map key, or the owner plus the position, so a position
// occurs once per owner. Deleting the owner's row takes its child rows along. Positions are
// negative for a moment while replaceChild swaps a list.
void createChildTable(SQLite::Database& database, const ObjectSchema& schema, const PropertyDescription& property,
    const RealmConfiguration& configuration)
{
    std::string sql = "CREATE TABLE " + sqlName(childTable(schema.className, property.name)) + " (\"ownerId\" "
        + references(schema, "CASCADE") + " NOT NULL, ";
    if (property.type == PropertyType::textMap) {
        sql += "\"key\" TEXT NOT NULL, \"value\" TEXT NOT NULL, PRIMARY KEY (\"ownerId\", \"key\"))";
    } else {
        sql += "\"position\" INTEGER NOT NULL, \"value\" ";
        if (property.type == PropertyType::objectList) {
            // Deleting an object that is in a list removes its list row too and leaves a gap:
            // positions 0, 1, 2 become 0 and 2. readChildren has to cope with that.
            sql += references(*configuration.objectSchema(property.objectClass), "CASCADE");
        } else {
            sql += sqlType(property.type);
        }
        sql += " NOT NULL, PRIMARY KEY (\"ownerId\", \"position\"))";
    }
    database.exec(sql);
}

// At most one object without a value of an optional key: UNIQUE lets NULLs repeat.
std::string nullKeyIndex(const ObjectSchema& schema)
{
    return "ovNullKey_" + schema.className;
}

// The class's lists and maps are left to addMissing. A link may name a class whose table does not
// exist yet, because SQLite looks up a foreign key's parent when rows change, not at CREATE TABLE.
void createClass(SQLite::Database& database, const ObjectSchema& schema, const RealmConfiguration& configuration)
{
    std::string sql = "CREATE TABLE " + sqlName(schema.className) + " (";
    const auto keyIndex = schema.primaryKeyIndex();
    if (keyedByColumn(schema)) {
        sql += sqlName(schema.primaryKey) + " TEXT NOT NULL PRIMARY KEY";
    } else {
        // AUTOINCREMENT keeps SQLite from giving out the number of a deleted row again, so an old
        // handle's row key cannot come to mean a newer object.
        sql += sqlName(rowKeyColumn) + " INTEGER PRIMARY KEY AUTOINCREMENT";
        if (keyIndex < schema.properties.size()) {
            sql += ", " + sqlName(schema.primaryKey) + " TEXT UNIQUE";
        }
    }
    for (std::size_t index = 0; index < schema.properties.size(); ++index) {
        // The key column was written above with its constraints, and lists and maps have tables of
        // their own.
        if (index != keyIndex && !schema.properties[index].isChildTable()) {
            sql += ", " + columnDefinition(schema.properties[index], configuration);
        }
    }
    sql += ")";
    database.exec(sql);
    if (keyIndex < schema.properties.size() && !keyedByColumn(schema)) {
        const auto key = sqlName(schema.primaryKey);
        // The indexed expression is 1 for each row the WHERE clause lets in, so a second row with
        // a NULL key conflicts. The upsert of prepareInsert needs that conflict to update the row
        // that is already there.
        database.exec("CREATE UNIQUE INDEX " + sqlName(nullKeyIndex(schema)) + " ON " + sqlName(schema.className)
            + " ((" + key + " IS NULL)) WHERE " + key + " IS NULL");
    }
}

// For the link body of class Note the names begin with ovEmbedded_Note_body_ and end in delete or
// update. dropTriggersOn finds a property's triggers by this prefix, so both sides must keep using
// it.
std::string triggerPrefix(const std::string& table, const std::string& property)
{
    return "ovEmbedded_" + table + "_" + property + "_";
}

// An embedded object goes when the owner's row goes or its link or list lets the object go.
void createEmbeddedTriggers(SQLite::Database& database, const RealmConfiguration& configuration)
{
    // Runs at each opening through addMissing, hence the IF NOT EXISTS in the statements below.
    for (const auto& schema : configuration.objectTypes) {
        for (const auto& property : schema.properties) {
            if (property.type != PropertyType::link && property.type != PropertyType::objectList) {
                continue;
            }
            const auto* target = configuration.objectSchema(property.objectClass);
            if (!target || !target->embedded) {
                continue;
            }
            const auto prefix = triggerPrefix(schema.className, property.name);
            const auto erase = "DELETE FROM " + sqlName(target->className) + " WHERE " + sqlName(rowKeyColumn) + " = ";
            const auto column = sqlName(property.name);
            if (property.type == PropertyType::link) {
                // A foreign key acts from the target towards the row that refers to it, not the
                // other way, so deleting the owner would leave the embedded row behind without
                // this trigger.
                database.exec("CREATE TRIGGER IF NOT EXISTS " + sqlName(prefix + "delete") + " AFTER DELETE ON "
                    + sqlName(schema.className) + " WHEN OLD." + column + " IS NOT NULL BEGIN " + erase + "OLD."
                    + column + "; END");
                // IS NOT compares NULL like a value: a change from 5 to NULL or to 6 erases object
                // 5, while writing 5 over 5 does nothing. A plain <> would miss the change to
                // NULL.
                database.exec("CREATE TRIGGER IF NOT EXISTS " + sqlName(prefix + "update") + " AFTER UPDATE OF "
                    + column + " ON " + sqlName(schema.className) + " WHEN OLD." + column + " IS NOT NEW." + column
                    + " AND OLD." + column + " IS NOT NULL BEGIN " + erase + "OLD." + column + "; END");
            } else {
                const auto list = sqlName(childTable(schema.className, property.name));
                // The subquery keeps the object while another row of this table names it. With
                // object 7 at positions 0 and -1, deleting the first row keeps it and deleting the
                // second erases it. Rows removed by the owner's cascade fire this trigger too.
                database.exec("CREATE TRIGGER IF NOT EXISTS " + sqlName(prefix + "list") + " AFTER DELETE ON " + list
                    + " WHEN NOT EXISTS (SELECT 1 FROM " + list + " WHERE \"value\" = OLD.\"value\") BEGIN " + erase
                    + "OLD.\"value\"; END");
            }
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

// Leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings. The
// underscore is escaped because LIKE takes it as a wildcard and would also drop a table called
// sqliteX.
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

// Knows a list or map table by its exact set of columns, not by its name. Sorting first makes the
// order of declaration irrelevant; the expected names are written in sorted order for the same
// reason.
bool isChildTableShape(SQLite::Database& database, const std::string& table)
{
    auto columns = columnsOf(database, table);
    std::sort(columns.begin(), columns.end());
    return columns == std::vector<std::string>{"ownerId", "position", "value"}
        || columns == std::vector<std::string>{"key", "ownerId", "value"};
}

// The alternative held picks the binding: text for a class keyed by its own column, an integer for
// the generated row key.
void bindRowKey(SQLite::Statement& statement, int index, const RowKey& key)
{
    if (const auto* text = std::get_if<std::string>(&key)) {
        statement.bind(index, *text);
    } else {
        statement.bind(index, static_cast<int64_t>(std::get<std::int64_t>(key)));
    }
}

// Writes a value in the form the read path expects: a boolean as 0 or 1, a date as its seconds, a
// UUID as its text, a link as the target's row key. No value binds NULL. A collection throws,
// since lists and maps go through replaceChild.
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
            } else if constexpr (std::is_same_v<T, double>) {
                statement.bind(index, v);
            } else if constexpr (std::is_same_v<T, Support::UUID>) {
                statement.bind(index, v.uuidString());
            } else if constexpr (std::is_same_v<T, ObjectLink>) {
                // The target must have its row key by now, which is why store inserts the rows of
                // an add before it writes links.
                bindRowKey(statement, index, v->rowKey);
            } else {
                throw RealmError(RealmError::Code::unknownProperty, "A collection is not a column value");
            }
        },
        value);
}

// A primary key value as its column stores it: a text as it is, a UUID as its text; none otherwise.
std::optional<std::string> keyText(const PropertyValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* uuid = std::get_if<Support::UUID>(&value)) {
        return uuid->uuidString();
    }
    return std::nullopt;
}

// Goes by the value's own type and does not consult the property's: a real set on an integer
// property reaches SQLite as a real, and the column's affinity decides how it is kept.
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

// Follows the storage class of the cell, so a migration sees a date as a double, a boolean as an
// integer and a UUID as text.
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
    // The closing NUL is the sixteenth byte of the header and takes part in the comparison.
    static constexpr std::array<char, 16> magic{
        'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw RealmError(RealmError::Code::fileAccess, "Cannot read the database file " + path.string());
    }
    std::array<char, 16> header{};
    file.read(header.data(), header.size());
    // The count tells an empty file, which is accepted, from a short one: with 5 bytes the length
    // test below refuses it.
    const auto count = file.gcount();
    if (count == 0) {
        return;
    }
    if (count != static_cast<std::streamsize>(header.size()) || header != magic) {
        throw RealmError(RealmError::Code::notADatabase, path.string() + " is not a database file");
    }
}

// The low byte of an extended SQLite code is the primary code, so the mask makes the finer
// corruption codes count as well: 267 & 255 is 11, SQLITE_CORRUPT.
RealmError storageError(const SQLite::Exception& error, const std::string& what)
{
    const int code = error.getErrorCode() & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_CORRUPT) {
        return RealmError(RealmError::Code::notADatabase, what + ": " + error.what());
    }
    return RealmError(RealmError::Code::storage, what + ": " + error.what());
}

// Turns a SQLiteCpp exception into a RealmError whose text starts with what. Other exceptions,
// RealmError included, pass unchanged, so a check inside the body keeps its own code.
template <class F> auto guarded(const char* what, F&& body)
{
    try {
        return body();
    } catch (const SQLite::Exception& error) {
        throw storageError(error, what);
    }
}

// Settles what later code relies on without testing again: names that fit the table scheme, usable
// keys and configured link targets. Realm::open calls it before touching the file, so a refused
// configuration changes nothing on disk.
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
        // The underscore is reserved as the separator in child table names: a class A_b would
        // share its table name with the list b of class A.
        if (schema.className.empty() || schema.className.find('_') != std::string::npos
            || !names.insert(schema.className).second) {
            invalid("Invalid or repeated class name \"" + schema.className + "\"");
        }
        std::set<std::string> properties;
        for (const auto& property : schema.properties) {
            if (property.name.empty() || property.name == rowKeyColumn || !properties.insert(property.name).second) {
                invalid("Invalid or repeated property \"" + property.name + "\" in " + schema.className);
            }
        }
        if (schema.hasPrimaryKey()) {
            const auto index = schema.primaryKeyIndex();
            // Accepted are a text key, required or optional, and a UUID key if required. The range
            // test guards the subscripts against a key that names no property. An embedded class
            // may have no key, so it gets the generated row key by which the embedded triggers
            // delete.
            if (schema.embedded || index >= schema.properties.size()
                || (schema.properties[index].type != PropertyType::text
                    && !(schema.properties[index].type == PropertyType::uuid && !schema.properties[index].optional))) {
                invalid("Class " + schema.className + " has no text or UUID primary key \"" + schema.primaryKey + "\"");
            }
        }
    }
    for (const auto& schema : configuration.objectTypes) {
        for (const auto& property : schema.properties) {
            if (property.type != PropertyType::objectList && property.type != PropertyType::link) {
                continue;
            }
            if (!configuration.objectSchema(property.objectClass)) {
                invalid(schema.className + "." + property.name + " links the unconfigured class " + property.objectClass);
            }
            // Deleting the target sets the link's column to NULL, which a link that must have a
            // value could not take.
            if (property.type == PropertyType::link && !property.optional) {
                invalid(schema.className + "." + property.name + " is a link, which is always optional");
            }
        }
    }
}

// Tables, columns and lists the configuration has and the file lacks.
void addMissing(
    SQLite::Database& database, const RealmConfiguration& configuration, const std::vector<std::string>& tables)
{
    // Also runs when the schema version is unchanged, so a new property turns up in an existing
    // file without a new version. It removes nothing; that is left to migrate.
    std::vector<std::string> created;
    for (const auto& schema : configuration.objectTypes) {
        if (!contains(tables, schema.className)) {
            createClass(database, schema, configuration);
            created.push_back(schema.className);
        }
    }
    for (const auto& schema : configuration.objectTypes) {
        // tables was read before the first loop, so classes made just now are missing from it and
        // are told by created. createClass has given them their columns, which leaves their child
        // tables to make.
        const bool isNew = contains(created, schema.className);
        const auto columns = isNew ? std::vector<std::string>{} : columnsOf(database, schema.className);
        // An identity cannot be added afterwards. A class that was keyed by its own column and now
        // has no key would need the generated row key, which its table lacks, so the opening fails
        // and the transaction rolls back.
        if (!isNew && !contains(columns, identityColumn(schema))) {
            throw RealmError(RealmError::Code::migrationFailed,
                "The stored class " + schema.className + " has no \"" + identityColumn(schema) + "\"");
        }
        for (const auto& property : schema.properties) {
            if (property.isChildTable()) {
                if (isNew || !contains(tables, childTable(schema.className, property.name))) {
                    createChildTable(database, schema, property, configuration);
                }
            } else if (!isNew && !contains(columns, property.name)) {
                database.exec("ALTER TABLE " + sqlName(schema.className) + " ADD COLUMN "
                    + columnDefinition(property, configuration));
            }
        }
    }
    // Comes last because CREATE TRIGGER needs the tables it names to exist.
    createEmbeddedTriggers(database, configuration);
}

void setUserVersion(SQLite::Database& database, std::uint64_t version)
{
    database.exec("PRAGMA user_version = " + std::to_string(version));
}

// A cached statement in use; reset when the use ends, so the next user starts clean.
class InUse {
public:
    // The statement belongs to Internals::statements. One left halfway through its rows would keep
    // a read open on the file, so the reset matters above all when an exception leaves a loop
    // early.
    explicit InUse(SQLite::Statement& statement) : statement_(statement) { }
    // tryReset reports trouble through its result and does not throw, as a destructor requires.
    ~InUse() { statement_.tryReset(); }
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
    SQLite::Statement* operator->() { return &statement_; }
    SQLite::Statement& operator*() { return statement_; }

private:
    SQLite::Statement& statement_;
};

// A statement of the read path, used through SQLite's C interface: each value goes from the row
// straight into the object's storage, without a wrapper object per value. Errors are thrown as
// SQLiteCpp's, so they map to RealmError like every other failure.
class ReadStatement {
public:
    ReadStatement(sqlite3* database, const std::string& sql) : database_(database)
    {
        // The persistent flag tells SQLite that the statement will be kept for long, which affects
        // where it takes the memory from.
        const int result = sqlite3_prepare_v3(
            database, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
        if (result != SQLITE_OK) {
            // A destructor does not run for an object whose constructor throws, so the statement
            // is released here. Finalizing a null pointer does nothing.
            sqlite3_finalize(statement_);
            throw SQLite::Exception(database, result);
        }
    }
    ~ReadStatement() { sqlite3_finalize(statement_); }
    ReadStatement(const ReadStatement&) = delete;
    ReadStatement& operator=(const ReadStatement&) = delete;

    // True with a row to read, false when done.
    bool step()
    {
        const int result = sqlite3_step(statement_);
        if (result == SQLITE_ROW) {
            return true;
        }
        if (result == SQLITE_DONE) {
            return false;
        }
        throw SQLite::Exception(database_, result);
    }
    void reset() noexcept
    {
        // sqlite3_reset repeats the error of the last step, which step has thrown already, so its
        // result is dropped. Clearing the bindings frees the copies of key text that SQLite would
        // otherwise hold until the next use.
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    void bind(int index, const RowKey& key)
    {
        int result = SQLITE_OK;
        if (const auto* text = std::get_if<std::string>(&key)) {
            // SQLITE_TRANSIENT makes SQLite copy the text at once, so the key may change or go
            // before the statement is stepped.
            result = sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else {
            result = sqlite3_bind_int64(statement_, index, std::get<std::int64_t>(key));
        }
        check(result);
    }
    void bindNull(int index) { check(sqlite3_bind_null(statement_, index)); }
    void bindText(int index, std::string_view text)
    {
        check(sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    }

    // Ask for the type before reading the cell in another form: once SQLite has converted a value,
    // the reported type is undefined.
    int type(int column) const noexcept { return sqlite3_column_type(statement_, column); }
    std::int64_t integer(int column) const noexcept { return sqlite3_column_int64(statement_, column); }
    double real(int column) const noexcept { return sqlite3_column_double(statement_, column); }
    // Valid until the next step or reset; none for NULL.
    std::optional<std::string_view> textOrNull(int column) const
    {
        // A null pointer means a NULL cell or a lack of memory for the conversion, and the error
        // code tells them apart. The size is asked after the text, so that it counts the UTF-8
        // form just produced.
        const auto* data = sqlite3_column_text(statement_, column);
        if (!data) {
            if (sqlite3_errcode(database_) == SQLITE_NOMEM) {
                throw SQLite::Exception(database_, SQLITE_NOMEM);
            }
            return std::nullopt;
        }
        return std::string_view(
            reinterpret_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    // Valid until the next step or reset; empty for NULL.
    std::string_view text(int column) const { return textOrNull(column).value_or(std::string_view()); }

private:
    void check(int result) const
    {
        if (result != SQLITE_OK) {
            throw SQLite::Exception(database_, result);
        }
    }

    // Not owned; needed for the message of the exceptions thrown here.
    sqlite3* database_;
    sqlite3_stmt* statement_ = nullptr;
};

// A read statement in use; reset when the use ends, so the next user starts clean.
class Reading {
public:
    // Text views taken from the statement end with this object, as the reset invalidates them.
    // Copy the text before the scope closes.
    explicit Reading(ReadStatement& statement) : statement_(statement) { }
    ~Reading() { statement_.reset(); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ReadStatement* operator->() { return &statement_; }
    ReadStatement& operator*() { return statement_; }

private:
    ReadStatement& statement_;
};

} // namespace

// ---- Migration values -------------------------------------------------------------------------

std::optional<std::int64_t> integerValue(const MigrationValue& value)
{
    // Nothing is converted: the real 3.0 or the text 3 gives none.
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

// All or nothing: one element that is no integer, a NULL included, gives none instead of a
// shortened list. An empty list gives an empty vector.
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
    // Null means that the file had no such class table when the migration began, even if
    // addMissing has made one since.
    for (const auto& [name, stored] : oldClasses_) {
        if (name == className) {
            return &stored;
        }
    }
    return nullptr;
}

const ObjectSchema* Migration::newClass(const std::string& className) const
{
    // Null marks a class the configuration no longer has. Its rows can still be visited, but
    // enumerateObjects then passes no new object.
    for (const auto& schema : schema_) {
        if (schema.className == className) {
            return &schema;
        }
    }
    return nullptr;
}

std::string Migration::ownerColumn(const std::string& className) const
{
    // Finds the column that ownerId values refer to. The stored shape comes first, because child
    // rows written under the generated row key still hold it after the class has gained a key of
    // its own. A table with neither a row key nor a configuration falls back to a column called
    // id.
    const auto* stored = oldClass(className);
    if (stored && contains(stored->columns, rowKeyColumn)) {
        return rowKeyColumn;
    }
    const auto* schema = newClass(className);
    return schema ? identityColumn(*schema) : std::string("id");
}

// Does nothing for a class the file did not have. The row numbers are gathered before the first
// visit, so the visitor may change the table without disturbing a running query; rows that appear
// during the visits are not visited.
void Migration::enumerateObjects(const std::string& className, const Visitor& visitor)
{
    if (!oldClass(className)) {
        return;
    }
    std::vector<std::int64_t> rows;
    {
        // rowid works for both kinds of class: it is the hidden row number of a text-keyed table
        // and another name for an INTEGER PRIMARY KEY column.
        SQLite::Statement query(database_, "SELECT rowid FROM " + sqlName(className) + " ORDER BY rowid");
        while (query.executeStep()) {
            rows.push_back(query.getColumn(0).getInt64());
        }
    }
    const bool configured = newClass(className) != nullptr;
    for (const auto row : rows) {
        SQLite::Statement still(database_, "SELECT 1 FROM " + sqlName(className) + " WHERE rowid = ?");
        still.bind(1, static_cast<int64_t>(row));
        if (!still.executeStep()) {
            continue; // deleted by an earlier visit
        }
        // Both objects stand for the same row and differ in the names they accept: the old one
        // takes the stored columns and lists, the new one the configured properties. For a
        // property found in both, a value set through the new object is what the old one reads
        // afterwards.
        MigrationObject oldObject(*this, className, row, true);
        MigrationObject newObject(*this, className, row, false);
        visitor(&oldObject, configured ? &newObject : nullptr);
    }
}

// Child rows and embedded objects go along by foreign keys and triggers, which are in place before
// the migration block runs. A row that is already gone is no error.
void Migration::deleteObject(const MigrationObject& object)
{
    SQLite::Statement erase(database_, "DELETE FROM " + sqlName(object.className_) + " WHERE rowid = ?");
    erase.bind(1, static_cast<int64_t>(object.row_));
    erase.exec();
}

// Skips a class the file did not have, so a block may name one that only some older files contain.
void Migration::deleteAll(const std::string& className)
{
    if (oldClass(className)) {
        database_.exec("DELETE FROM " + sqlName(className));
    }
}

// Looks up whether the name is a column or a list, in the stored shape for an old object and in
// the configured one for a new object, and only then builds SQL with it. An unknown name, a
// vanished row, a NULL and a map all give std::monostate.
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
        // An unknown name gives an index past the end, so the range test guards each subscript.
        isColumn = index < schema->properties.size() && !schema->properties[index].isChildTable();
        isList = index < schema->properties.size() && schema->properties[index].isList();
    }
    if (isColumn) {
        SQLite::Statement query(
            database, "SELECT " + sqlName(name) + " FROM " + sqlName(className_) + " WHERE rowid = ?");
        query.bind(1, static_cast<int64_t>(row_));
        if (!query.executeStep()) {
            return std::monostate{};
        }
        return std::visit(
            [](auto&& scalar) -> MigrationValue { return std::move(scalar); }, readMigrationScalar(query.getColumn(0)));
    }
    if (isList) {
        const auto table = sqlName(childTable(className_, name));
        if (!contains(columnsOf(database, childTable(className_, name)), "position")) {
            return std::monostate{}; // a map
        }
        // Child rows hold the owner's identity, not its rowid, so the subquery translates one into
        // the other.
        SQLite::Statement query(database,
            "SELECT \"value\" FROM " + table + " WHERE \"ownerId\" = (SELECT "
                + sqlName(migration_.ownerColumn(className_)) + " FROM " + sqlName(className_)
                + " WHERE rowid = ?) ORDER BY \"position\"");
        query.bind(1, static_cast<int64_t>(row_));
        std::vector<MigrationScalar> list;
        while (query.executeStep()) {
            list.push_back(readMigrationScalar(query.getColumn(0)));
        }
        return list;
    }
    return std::monostate{};
}

// Old objects can only be read. They, an unknown name, the primary key and a map are refused with
// the same error; leaving schema null for an old object lets one test cover them all.
void MigrationObject::setValue(const std::string& name, const MigrationValue& value)
{
    const auto* schema = isOld_ ? nullptr : migration_.newClass(className_);
    const auto index = schema ? schema->indexOf(name) : 0;
    if (!schema || index >= schema->properties.size() || index == schema->primaryKeyIndex()
        || schema->properties[index].type == PropertyType::textMap) {
        throw RealmError(
            RealmError::Code::unknownProperty, "Cannot write \"" + name + "\" of " + className_ + " in a migration");
    }
    auto& database = migration_.database_;
    const auto& property = schema->properties[index];
    if (!property.isList()) {
        SQLite::Statement update(
            database, "UPDATE " + sqlName(className_) + " SET " + sqlName(name) + " = ? WHERE rowid = ?");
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
        update.bind(2, static_cast<int64_t>(row_));
        update.exec();
        return;
    }
    const auto* list = std::get_if<std::vector<MigrationScalar>>(&value);
    if (!list) {
        throw RealmError(RealmError::Code::unknownProperty, name + " of " + className_ + " takes a list");
    }
    // The child rows need the owner's identity, which is read from its row first. If the row has
    // been deleted meanwhile, the call ends without writing.
    MigrationScalar owner;
    {
        SQLite::Statement query(database,
            "SELECT " + sqlName(identityColumn(*schema)) + " FROM " + sqlName(className_) + " WHERE rowid = ?");
        query.bind(1, static_cast<int64_t>(row_));
        if (!query.executeStep()) {
            return;
        }
        owner = readMigrationScalar(query.getColumn(0));
    }
    const auto table = sqlName(childTable(className_, name));
    // The list is replaced whole and renumbered from 0: three old elements replaced by two new
    // ones leave positions 0 and 1.
    SQLite::Statement clear(database, "DELETE FROM " + table + " WHERE \"ownerId\" = ?");
    bindMigrationScalar(clear, 1, owner);
    clear.exec();
    SQLite::Statement insert(
        database, "INSERT INTO " + table + " (\"ownerId\", \"position\", \"value\") VALUES (?, ?, ?)");
    std::int64_t position = 0;
    for (const auto& element : *list) {
        // A statement that has been executed must be reset before it takes new bindings.
        insert.reset();
        bindMigrationScalar(insert, 1, owner);
        insert.bind(2, static_cast<int64_t>(position++));
        bindMigrationScalar(insert, 3, element);
        insert.exec();
    }
}

// ---- Configuration ----------------------------------------------------------------------------

const ObjectSchema* RealmConfiguration::objectSchema(const std::string& className) const
{
    // The pointer leads into objectTypes, so it holds while that vector is left alone. ClassInfo
    // keeps such pointers into the Realm's own copy of the configuration.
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
    // Origin c means made by CREATE INDEX; the indexes behind UNIQUE and PRIMARY KEY cannot be
    // dropped and are left out. The names are collected first, so that no schema change happens
    // under a running query.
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

// Our triggers on a property that goes (they name its column or child table).
void dropTriggersOn(SQLite::Database& database, const std::string& table, const std::string& property)
{
    std::vector<std::string> triggers;
    // Compares the prefix with substr, because the underscores in it would be wildcards for LIKE.
    SQLite::Statement query(database, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND substr(name, 1, ?) = ?");
    const auto prefix = triggerPrefix(table, property);
    query.bind(1, static_cast<int>(prefix.size()));
    query.bind(2, prefix);
    while (query.executeStep()) {
        triggers.push_back(query.getColumn(0).getString());
    }
    for (const auto& trigger : triggers) {
        database.exec("DROP TRIGGER " + sqlName(trigger));
    }
}

// Runs inside prepare's transaction. It records the stored shape, adds what the configuration has
// and the file lacks, runs the migration block while old and new columns stand side by side, and
// drops the leftovers at the end. Dropping any earlier would take away the values the block is
// there to carry over.
void migrate(SQLite::Database& database, const RealmConfiguration& configuration, std::uint64_t oldVersion,
    const std::vector<std::string>& tables)
{
    std::vector<std::pair<std::string, Migration::OldClass>> oldClasses;
    std::vector<std::string> lists;
    // Child tables are picked out first, so the next loop can hand them to their class instead of
    // taking them for classes.
    for (const auto& table : tables) {
        if (isChildTableShape(database, table)) {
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
            // For table Note the child table Note_tags gives the list tags. The size test keeps
            // out a table whose name ends right after the underscore.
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
            // Each of the three handlers ends in migrationFailed with the cause's text. The
            // exception then leaves prepare, whose transaction rolls back, so the file keeps its
            // old tables and version.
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
            // The identity stays because child tables refer to it, and the generated row key stays
            // even when the class has since gained a required key of its own.
            if (column == identityColumn(*schema) || column == rowKeyColumn) {
                continue;
            }
            const auto index = schema->indexOf(column);
            // A column goes when its property is gone or has turned into a list or map, which
            // lives in a side table.
            if (index >= schema->properties.size() || schema->properties[index].isChildTable()) {
                dropIndexesOn(database, table, column);
                // DROP COLUMN also fails while a trigger names the column, so the embedded
                // triggers have to go before it.
                dropTriggersOn(database, table, column);
                database.exec("ALTER TABLE " + sqlName(table) + " DROP COLUMN " + sqlName(column));
            }
        }
        for (const auto& list : stored.lists) {
            const auto index = schema->indexOf(list);
            // The counterpart for side tables: the property is gone or is now kept in a column.
            if (index >= schema->properties.size() || !schema->properties[index].isChildTable()) {
                dropTriggersOn(database, table, list);
                database.exec("DROP TABLE " + sqlName(childTable(table, list)));
            }
        }
    }
}

// Brings the file to the configured schema. With stored version 2 and configured version 3,
// migrate runs with 2 as the old version; with equal versions only missing parts are added. The
// tables and the version number share one transaction, so a failure leaves the file as it was.
void prepare(SQLite::Database& database, const RealmConfiguration& configuration)
{
    const std::int64_t stored = database.execAndGet("PRAGMA user_version").getInt64();
    if (stored < 0 || static_cast<std::uint64_t>(stored) > configuration.schemaVersion) {
        throw RealmError(RealmError::Code::schemaVersionTooNew,
            "The file's schema version " + std::to_string(stored) + " is newer than "
                + std::to_string(configuration.schemaVersion));
    }
    // IMMEDIATE takes the write lock before the tables are listed. Otherwise two processes opening
    // the same file could both find a table missing, and the second CREATE TABLE would fail.
    SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
    const auto tables = tablesOf(database);
    const auto oldVersion = static_cast<std::uint64_t>(stored);
    // A file without tables has nothing to migrate whatever its version, so the migration block is
    // not run for a new database.
    if (tables.empty() || oldVersion == configuration.schemaVersion) {
        addMissing(database, configuration, tables);
    } else {
        try {
            migrate(database, configuration, oldVersion, tables);
        } catch (const SQLite::Exception& failure) {
            // Failures count as migrationFailed unless SQLite found the file itself damaged, in
            // which case notADatabase is kept. A RealmError from inside migrate is not caught here
            // and keeps its code.
            const auto mapped = storageError(failure, "The migration failed");
            throw RealmError(mapped.code() == RealmError::Code::notADatabase ? mapped.code()
                                                                             : RealmError::Code::migrationFailed,
                mapped.what());
        }
    }
    // Left out when the version already matches, so an opening that adds nothing has nothing to
    // write.
    if (oldVersion != configuration.schemaVersion) {
        setUserVersion(database, configuration.schemaVersion);
    }
    transaction.commit();
}

} // namespace

// The length is settled here once; Realm::open copies the bytes into a fixed array without another
// test.
RealmEncryptionKey::RealmEncryptionKey(Platform::SecretBytes bytes) : bytes_(std::move(bytes))
{
    if (bytes_.size() != size) {
        throw RealmError(RealmError::Code::invalidConfiguration, "An encryption key has 32 bytes");
    }
}

// Goes from what costs nothing to what changes the file: configuration, kind of file, connection,
// schema. The Realm is built after all of that has worked, so a failure leaves nothing half open;
// the local pointers release the connection and the key scope.
std::shared_ptr<Realm> Realm::open(const RealmConfiguration& configuration)
{
    validate(configuration);
    const auto& path = configuration.fileURL;
    const bool encrypted = configuration.encryptionKey.has_value();
    std::error_code error;
    // The error_code overload does not throw. A missing path gives a not-found status, for which
    // exists is false and the file is created.
    const auto status = fs::status(path, error);
    const bool exists = fs::exists(status);
    if (exists) {
        if (!fs::is_regular_file(status)) {
            throw RealmError(RealmError::Code::notADatabase, path.string() + " is not a database file");
        }
        if (!encrypted) {
            // An encrypted file is not held to the plain header; trouble with it shows as an error
            // code when the connection is opened.
            requireDatabaseFile(path);
        }
    }
    // Declared before the connection, so that an exception destroys the connection first and the
    // key scope after it.
    std::shared_ptr<void> keyScope;
    std::unique_ptr<SQLite::Database> database;
    try {
        if (encrypted) {
            using AppDatabase::EncryptedVFS;
            EncryptedVFS::Key key{};
            std::copy(configuration.encryptionKey->bytes().begin(), configuration.encryptionKey->bytes().end(), key.begin());
            keyScope = std::make_shared<EncryptedVFS::KeyScope>(path, key);
            // Wipes the local copy of the key. A plain memset on a variable that is not read again
            // could be removed by the optimiser.
            OPENSSL_cleanse(key.data(), key.size());
            database = std::make_unique<SQLite::Database>(EncryptedVFS::open(path, !exists));
        } else {
            // A link anywhere on the path is refused: the privileged extension opens a path another
            // process stored, and only the product's own folder may be where it lands.
            // The Realm's own lock serialises every use of the connection; SQLite's per-call one
            // would only cost time.
            const int flags = SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX
                | (exists ? SQLite::OPEN_READWRITE : (SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE));
            database = std::make_unique<SQLite::Database>(path.string(), flags);
        }
    } catch (const SQLite::Exception& failure) {
        // For an existing encrypted file these codes are reported as a wrong key, since the bytes
        // were there but made no database. The first test needs the extended code: its low byte
        // alone is the general SQLITE_IOERR, which covers other read failures as well.
        const int code = failure.getExtendedErrorCode();
        if (encrypted && exists
            && (code == SQLITE_IOERR_DATA || (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT)) {
            throw RealmError(RealmError::Code::wrongEncryptionKey,
                "Cannot open " + path.string() + ": it does not decrypt with the configured key");
        }
        throw RealmError(RealmError::Code::fileAccess, "Cannot open " + path.string() + ": " + failure.what());
    } catch (const std::exception& failure) {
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
    // The Realm must be owned by a shared_ptr, because stored handles keep it alive through
    // shared_from_this.
    auto realm = std::shared_ptr<Realm>(new Realm(configuration, std::move(database)));
    realm->keyScope_ = std::move(keyScope);
    return realm;
}

// ---- Internals --------------------------------------------------------------------------------

namespace {

// What a column's cell of a cached row holds.
enum class CellKind : std::uint8_t {
    text, // a place in the row's text
    integer,
    real,
    optionalInteger,
    optionalReal,
    uuid, // a place in the row's text holding the 16 bytes, or the stored text when it is no UUID
    integerLink, // the target's row number
    textLink, // a place in the row's text holding the target's key
};

// Per property of a cached row.
enum RowFlag : std::uint8_t {
    // The flags combine: an optional column holding NULL has present and noValue, 3, and a text
    // that is no UUID has present and notUUID, 9.
    present = 1, // the cell or slot holds the stored value (a list or map is read on first use)
    noValue = 2,
    served = 4, // read since the row was fetched: a second read looks for newer commits
    notUUID = 8, // a UUID property whose stored text is no upper-case UUID
    resolved = 16, // a link's slot holds the target's state
};

// A zeroed cell reads as the integer 0, the real 0.0 or an empty text, which is how a required
// property whose column is NULL gets its empty value.
union Cell {
    std::int64_t integer;
    double real;
    struct {
        std::uint32_t offset;
        std::uint32_t size;
    } text;
};

// One class's SQL, made once per Realm.
struct ClassInfo {
    const ObjectSchema* schema = nullptr;
    // The cached row's shape: per column its cell's kind; per list or map its value slot, per link
    // its place among the links; the byte offsets of the cells, slots, flags and texts.
    std::vector<CellKind> cellKinds;
    // Lists and links are counted apart, so a list and a link may both have 0, as do properties
    // that are neither. The property's type tells which array the number belongs to.
    std::vector<std::uint32_t> slotOf;
    std::size_t slotCount = 0;
    // Offsets in bytes from the start of the CachedRow, worked out in the Realm's constructor.
    std::size_t slotsAt = 0;
    std::size_t flagsAt = 0;
    std::size_t textAt = 0;
    std::string table;
    std::string identity; // quoted column
    bool integerIdentity = false;
    std::size_t keyIndex = 0; // properties.size() without a key
    std::vector<std::size_t> columns; // properties kept in columns, the key included
    std::vector<std::size_t> links;
    std::vector<std::size_t> children; // lists and maps
    // measureRow and fillRow depend on this order: the property at place p in columns is result
    // column p + 1.
    std::string selectColumns; // the identity, then the columns
    std::vector<const ClassInfo*> targets; // per property: the class a link or object list refers to
    // Read statements, prepared on first use: one row by identity, every row in storage order, one
    // row by primary key; per child property, one owner's rows and every owner's rows.
    mutable std::unique_ptr<ReadStatement> selectRow;
    mutable std::unique_ptr<ReadStatement> selectAll;
    mutable std::unique_ptr<ReadStatement> selectByKey;
    mutable std::vector<std::unique_ptr<ReadStatement>> childOf;
    mutable std::vector<std::unique_ptr<ReadStatement>> childAll;
    // Fallback for childAll, sorted by owner and position, for lists whose storage order is not
    // their list order.
    mutable std::vector<std::unique_ptr<ReadStatement>> childOrdered;
    // Write statements, made on first use and kept: the row's upsert and its links' update; per
    // child property, clearing, inserting, dropping old list rows and renumbering.
    mutable SQLite::Statement* insertRow = nullptr;
    mutable SQLite::Statement* insertKnownRow = nullptr; // the same without RETURNING, keyed by column
    // Property indexes in the order of the insert's placeholders. Links are missing here, as
    // writeLinks sets them later.
    mutable std::vector<std::size_t> insertBound;
    mutable SQLite::Statement* updateLinks = nullptr;
    struct ChildWrite {
        SQLite::Statement* clear = nullptr;
        SQLite::Statement* insert = nullptr;
        SQLite::Statement* dropOld = nullptr;
        SQLite::Statement* renumber = nullptr;
    };
    mutable std::vector<ChildWrite> childWrites; // per property
    mutable std::vector<SQLite::Statement*> updateColumn; // per property: one column's update
};

} // namespace

// A stored object's row as last read, in one block: a cell per property (numbers in place, texts
// as places in the row's one run of text), the value slots of its lists and maps, a flag byte per
// property, then the text. A value is built from it when it is read. A row read with its object
// lives in the object's own allocation.
struct CachedRow {
    const ClassInfo* info;
    // Kept so that copyOf can size its copy without adding up the cells.
    std::uint32_t textSize;
    // True for a row from make, whose memory the deleter frees. False for a row inside its
    // object's allocation, where the deleter runs destructors and leaves the memory alone.
    bool ownsBlock;
    std::unique_ptr<ObjectLink[]> links; // the links' target states, made when first read

    // Needs a block of info.textAt + textSize bytes. Cells and flags are zeroed and each value
    // slot is constructed in place, while the text stays uninitialised until fillRow or copyOf
    // copies into it. The first memset reaches from the end of the header to slotsAt, which is
    // exactly the cells.
    static CachedRow* construct(void* block, const ClassInfo& info, std::size_t textSize, bool ownsBlock)
    {
        auto* row = new (block) CachedRow{&info, static_cast<std::uint32_t>(textSize), ownsBlock, nullptr};
        std::memset(row->cells(), 0, info.slotsAt - sizeof(CachedRow));
        for (std::size_t slot = 0; slot < info.slotCount; ++slot) {
            new (row->bytes() + info.slotsAt + slot * sizeof(PropertyValue)) PropertyValue();
        }
        std::memset(row->flags(), 0, info.textAt - info.flagsAt);
        return row;
    }
    static CachedRow* make(const ClassInfo& info, std::size_t textSize)
    {
        return construct(::operator new(info.textAt + textSize), info, textSize, true);
    }

    // There is one cell per property, in schema order; those of lists and maps stay unused, so a
    // property's index serves as the cell's index.
    Cell* cells() noexcept { return reinterpret_cast<Cell*>(bytes() + sizeof(CachedRow)); }
    PropertyValue& slot(std::size_t slot) noexcept
    {
        // The value was built by placement new in the bytes behind the header, so the pointer
        // computed from the header needs launder to reach it.
        return *std::launder(reinterpret_cast<PropertyValue*>(bytes() + info->slotsAt + slot * sizeof(PropertyValue)));
    }
    ObjectLink& link(std::size_t index)
    {
        // Allocated for all links of the class when the first one is touched, so a row whose links
        // are not followed pays for one null pointer. index is the property's; slotOf turns it
        // into the place among the links.
        if (!links) {
            links = std::make_unique<ObjectLink[]>(info->links.size());
        }
        return links[info->slotOf[index]];
    }
    std::uint8_t* flags() noexcept { return reinterpret_cast<std::uint8_t*>(bytes() + info->flagsAt); }
    char* text() noexcept { return reinterpret_cast<char*>(bytes() + info->textAt); }
    std::string_view textOf(const Cell& cell) noexcept { return {text() + cell.text.offset, cell.text.size}; }

private:
    std::byte* bytes() noexcept { return reinterpret_cast<std::byte*>(this); }
};

// The slots are placed by offsets from the block's start, so the header size and the alignment of
// operator new must both suit PropertyValue. Otherwise construct would build misaligned values.
static_assert(sizeof(CachedRow) % alignof(PropertyValue) == 0 && alignof(PropertyValue) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

// The slots came from placement new, so their destructors are called by hand. ownsBlock is copied
// out first, since the header may not be read once it has been destroyed.
void CachedRowDeleter::operator()(CachedRow* row) const noexcept
{
    for (std::size_t slot = 0; slot < row->info->slotCount; ++slot) {
        row->slot(slot).~PropertyValue();
    }
    const bool ownsBlock = row->ownsBlock;
    row->~CachedRow();
    if (ownsBlock) {
        ::operator delete(static_cast<void*>(row));
    }
}

namespace {

// Allocates a shared object's control block with `extra` bytes after it, where its row goes.
template <class T> struct TrailingAllocator {
    using value_type = T;
    static constexpr std::size_t alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

    TrailingAllocator(std::size_t extra, void** trailing) : extra(extra), trailing(trailing) { }
    // allocate_shared rebinds the allocator to its own control block type, and this constructor
    // carries both fields over to it.
    template <class U> TrailingAllocator(const TrailingAllocator<U>& other) : extra(other.extra), trailing(other.trailing) { }

    T* allocate(std::size_t count)
    {
        // Rounds the head up so that the row behind it is aligned: with an alignment of 16, a head
        // of 200 bytes becomes 208. The row's place goes back to the caller through trailing.
        const auto head = (count * sizeof(T) + alignment - 1) / alignment * alignment;
        auto* block = static_cast<std::byte*>(::operator new(head + extra));
        *trailing = block + head;
        return reinterpret_cast<T*>(block);
    }
    // Frees the control block, the object and the row behind it in one go, which is why such a row
    // must not free itself.
    void deallocate(T* block, std::size_t) noexcept { ::operator delete(static_cast<void*>(block)); }
    template <class U> friend bool operator==(const TrailingAllocator& a, const TrailingAllocator<U>& b)
    {
        return a.extra == b.extra && a.trailing == b.trailing;
    }

    std::size_t extra;
    // Points to a local variable of withEmptyRow. The copy kept in the control block outlives that
    // variable, so it may be followed in allocate but not later.
    void** trailing;
};

} // namespace

using RowPointer = std::unique_ptr<CachedRow, CachedRowDeleter>;

namespace {

// FNV-1a: a row's digest only has to change when the row does.
constexpr std::uint64_t digestSeed = 14695981039346656037ull;

// Each byte is folded in by xor and then multiplied, with the product wrapping at 64 bits. The
// result depends on the order of the calls, so the same content must be fed in the same order each
// time.
void mix(std::uint64_t& digest, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t index = 0; index < size; ++index) {
        digest = (digest ^ bytes[index]) * 1099511628211ull;
    }
}

// The type byte and the length go in before the bytes so that neighbouring values cannot run
// together: ab and c differ from a and bc, and a NULL differs from an empty text.
void mixColumn(std::uint64_t& digest, const SQLite::Column& column)
{
    const int type = column.getType();
    const auto tag = static_cast<unsigned char>(type);
    mix(digest, &tag, 1);
    if (type == SQLITE_INTEGER) {
        const std::int64_t value = column.getInt64();
        mix(digest, &value, sizeof value);
    } else if (type == SQLITE_FLOAT) {
        const double value = column.getDouble();
        mix(digest, &value, sizeof value);
    } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
        const void* data = type == SQLITE_TEXT ? static_cast<const void*>(column.getText()) : column.getBlob();
        const std::uint64_t size = static_cast<std::uint64_t>(column.getBytes());
        mix(digest, &size, sizeof size);
        mix(digest, data, size);
    }
}

// Embedded objects count as part of their owner down to this depth.
constexpr int embeddedDigestDepth = 4;

} // namespace

// Working state of a Realm: class layouts, cached statements, the generation and the undo lists of
// the open write. Its methods expect the Realm's lock to be held; the quick path of readProperty
// gets by with the object's lock because it touches just the generation and the object's own row.
struct Realm::Internals {
    // A std::map does not move its elements, so the ClassInfo pointers held in targets and in
    // cached rows stay good.
    std::map<std::string, ClassInfo> classes;
    // Keyed by SQL text. Statements sit behind pointers and entries are not removed, so the raw
    // pointers kept in ClassInfo survive a rehash.
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements;
    // Bumped at every change this Realm makes and whenever another connection committed; stored
    // objects keep what they read for one generation. Changed under the Realm's lock, read also
    // by readers that take only their object's lock.
    std::atomic<std::uint64_t> generation{1};
    // Schemas found equal to the configured ones: an add compares a class's shape once.
    std::vector<std::pair<const ObjectSchema*, const ObjectSchema*>> verified;
    // makeRow's scratch: per column its SQLite type and text.
    struct ColumnRead {
        bool isNull = false;
        bool isUUID = false;
        std::string_view text;
    };
    // Reused from row to row to save allocations. The text views point into the statement's
    // current row and are void after its next step or reset.
    std::vector<ColumnRead> columnReads;
    std::int64_t dataVersion = -1;
    std::unique_ptr<ReadStatement> dataVersionQuery;
    // What the open write changed on handles, undone when it rolls back.
    std::vector<std::pair<std::shared_ptr<ObjectState>, std::vector<PropertyValue>>> pendingAdds;
    std::vector<std::shared_ptr<ObjectState>> pendingRemoves;
    // The savepoint statements of `atomically`, made on first use and kept.
    SQLite::Statement* savepoint = nullptr;
    SQLite::Statement* rollbackTo = nullptr;
    SQLite::Statement* release = nullptr;
    SQLite::Statement* beginRead = nullptr;
    SQLite::Statement* endRead = nullptr;

    // A read transaction for reads of several statements outside a write; it ends when it goes.
    class ReadTransaction {
    public:
        // An open write already gives one consistent view, and SQLite refuses a BEGIN inside a
        // transaction, so nothing is started in that case.
        explicit ReadTransaction(Realm& realm) : realm_(realm), active_(realm.writeDepth_ == 0)
        {
            if (active_) {
                auto& internals = *realm_.internals_;
                internals.run(*realm_.database_, internals.beginRead, "BEGIN");
            }
        }
        ~ReadTransaction()
        {
            if (active_) {
                // The transaction only read, so a failed COMMIT loses nothing, and a destructor
                // must not throw.
                try {
                    auto& internals = *realm_.internals_;
                    internals.run(*realm_.database_, internals.endRead, "COMMIT");
                } catch (const SQLite::Exception&) {
                }
            }
        }
        ReadTransaction(const ReadTransaction&) = delete;
        ReadTransaction& operator=(const ReadTransaction&) = delete;

    private:
        Realm& realm_;
        bool active_;
    };

    void run(SQLite::Database& database, SQLite::Statement*& kept, const char* sql)
    {
        // The caller's field keeps the pointer, which saves the search by SQL text on later calls.
        if (!kept) {
            kept = &statement(database, sql);
        }
        InUse step(*kept);
        step->exec();
    }

    SQLite::Statement& statement(SQLite::Database& database, const std::string& sql)
    {
        // Two uses of the same text share one statement and must not overlap. If preparing throws,
        // the empty entry stays and the next call tries again.
        auto& cached = statements[sql];
        if (!cached) {
            cached = std::make_unique<SQLite::Statement>(database, sql);
        }
        return *cached;
    }

    const ClassInfo& info(const std::string& className) const { return classes.at(className); }

    // info is the class the key belongs to: for a link or a list element that is the target's
    // class, not the owner's.
    static RowKey rowKeyFrom(const ClassInfo& info, const SQLite::Column& column)
    {
        if (info.integerIdentity) {
            return static_cast<std::int64_t>(column.getInt64());
        }
        return column.getString();
    }

    static RowKey rowKeyFrom(const ClassInfo& info, const ReadStatement& row, int column)
    {
        if (info.integerIdentity) {
            return row.integer(column);
        }
        return std::string(row.text(column));
    }

    // Gives a handle without a row; the first property read fetches it by the key. Nothing is
    // looked up here, so a row that does not exist shows at that read. The handle shares ownership
    // of the Realm.
    static std::shared_ptr<ObjectState> stored(Realm& realm, const ObjectSchema& schema, RowKey key)
    {
        auto state = std::make_shared<ObjectState>(schema, ObjectState::stored);
        state->realm = realm.shared_from_this();
        state->rowKey = std::move(key);
        return state;
    }

    // A class's read statement, prepared on its first use and kept.
    template <class MakeSql> static ReadStatement& prepared(Realm& realm, std::unique_ptr<ReadStatement>& slot, MakeSql&& sql)
    {
        // ClassInfo is const for its users, so its statement slots are mutable and get filled
        // here. sql is a callable, so the text is put together just once.
        if (!slot) {
            slot = std::make_unique<ReadStatement>(realm.database_->getHandle(), sql());
        }
        return *slot;
    }

    // Our own UUID text: upper-case hexadecimal digits in the 8-4-4-4-12 groups.
    static bool isUUIDText(std::string_view text)
    {
        // 32 digits and 4 dashes make 36. Lower-case digits fail, so such a text is kept as text
        // and reading the property throws invalidStoredValue.
        if (text.size() != 36) {
            return false;
        }
        for (std::size_t index = 0; index < text.size(); ++index) {
            const char c = text[index];
            const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
            if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
                return false;
            }
        }
        return true;
    }

    // The size of the text of a selected row (its identity in column 0, then the columns), whose
    // columns are kept in columnReads for fillRow.
    std::size_t measureRow(const ClassInfo& info, const ReadStatement& row)
    {
        const auto count = info.columns.size();
        // Grows to the widest class met and does not shrink, so just the first count entries
        // belong to the current row.
        if (columnReads.size() < count) {
            columnReads.resize(count);
        }
        std::size_t textSize = 0;
        for (std::size_t position = 0; position < count; ++position) {
            auto& read = columnReads[position];
            const int column = static_cast<int>(position) + 1;
            // The entry may still hold the answer for an earlier row.
            read.isUUID = false;
            // A required number without a value reads as 0, the value SQLite gives for NULL, so only
            // optional numbers, links and UUIDs ask for the type; a text's NULL is its null pointer.
            switch (info.cellKinds[position]) {
            case CellKind::integer:
            case CellKind::real:
                read.isNull = false;
                break;
            case CellKind::optionalInteger:
            case CellKind::optionalReal:
            case CellKind::integerLink:
                read.isNull = row.type(column) == SQLITE_NULL;
                break;
            case CellKind::text:
            case CellKind::textLink: {
                const auto text = row.textOrNull(column);
                read.isNull = !text;
                read.text = text.value_or(std::string_view());
                textSize += read.text.size();
                break;
            }
            case CellKind::uuid: {
                const int type = row.type(column);
                read.isNull = type == SQLITE_NULL;
                if (!read.isNull) {
                    read.text = row.text(column);
                    read.isUUID = type == SQLITE_TEXT && isUUIDText(read.text);
                    // A recognised UUID takes 16 bytes in the row instead of 36 characters; any
                    // other text needs its full length.
                    textSize += read.isUUID ? sizeof(Support::UUID::Bytes) : read.text.size();
                }
                break;
            }
            }
        }
        // Offsets and sizes in a cell have 32 bits.
        if (textSize > UINT32_MAX) {
            throw RealmError(RealmError::Code::storage, "A stored " + info.schema->className + " object is too large");
        }
        return textSize;
    }

    // Fills a row made for the size measureRow gave.
    void fillRow(CachedRow& cached, const ClassInfo& info, const ReadStatement& row)
    {
        const auto count = info.columns.size();
        auto* cells = cached.cells();
        auto* flags = cached.flags();
        char* text = cached.text();
        std::uint32_t used = 0;
        // Appends to the run of text and notes where it went: texts of 5 and 3 bytes get offsets 0
        // and 5, and used ends at 8. The sum must equal what measureRow returned, because nothing
        // here checks the end of the block.
        auto place = [&](Cell& cell, const void* data, std::size_t size) {
            cell.text.offset = used;
            cell.text.size = static_cast<std::uint32_t>(size);
            // An empty text may come with a null pointer, which memcpy does not allow even for
            // zero bytes.
            if (size > 0) {
                std::memcpy(text + used, data, size);
            }
            used += static_cast<std::uint32_t>(size);
        };
        for (std::size_t position = 0; position < count; ++position) {
            // Two numberings meet here. position counts the selected columns and goes with
            // cellKinds and columnReads; index counts the schema's properties and goes with cells
            // and flags. With title, a list tags and size, the property size has index 2 but
            // position 1.
            const auto index = info.columns[position];
            const auto& property = info.schema->properties[index];
            const auto& read = columnReads[position];
            const int column = static_cast<int>(position) + 1;
            if (read.isNull) {
                // A required property without a value reads as its empty value: the cell's zero.
                flags[index] = property.optional || property.type == PropertyType::link ? present | noValue : present;
                continue;
            }
            flags[index] = present;
            auto& cell = cells[index];
            switch (info.cellKinds[position]) {
            case CellKind::integer:
            case CellKind::optionalInteger:
            case CellKind::integerLink:
                cell.integer = row.integer(column);
                break;
            case CellKind::real:
            case CellKind::optionalReal:
                cell.real = row.real(column);
                break;
            case CellKind::text:
            case CellKind::textLink:
                place(cell, read.text.data(), read.text.size());
                break;
            case CellKind::uuid:
                // Any other text stays text, so only reading this property fails.
                if (read.isUUID) {
                    // The dereference relies on isUUIDText having accepted this text in
                    // measureRow.
                    place(cell, Support::UUID::fromString(read.text)->bytes().data(), sizeof(Support::UUID::Bytes));
                } else {
                    place(cell, read.text.data(), read.text.size());
                    flags[index] |= notUUID;
                }
                break;
            }
        }
    }

    // The row of a selected row, in a block of its own.
    RowPointer makeRow(const ClassInfo& info, const ReadStatement& row)
    {
        // measureRow must run first and for the same row: it yields the block's size and leaves in
        // columnReads what fillRow copies.
        RowPointer cached(CachedRow::make(info, measureRow(info, row)));
        fillRow(*cached, info, row);
        return cached;
    }

    // A stored object's state whose empty row, for `textSize` bytes of text, is in its own allocation.
    static std::shared_ptr<ObjectState> withEmptyRow(const ClassInfo& info, std::size_t textSize)
    {
        void* trailing = nullptr;
        auto state = std::allocate_shared<ObjectState>(
            TrailingAllocator<ObjectState>(info.textAt + textSize, &trailing), *info.schema, ObjectState::stored);
        // The allocator sets trailing during allocate_shared, so it has a value only after that
        // call.
        state->row.reset(CachedRow::construct(trailing, info, textSize, false));
        return state;
    }

    // A stored object read from a selected row, its row in the object's own allocation.
    std::shared_ptr<ObjectState> storedWithRow(Realm& realm, const ClassInfo& info, const ReadStatement& row)
    {
        auto state = withEmptyRow(info, measureRow(info, row));
        state->realm = realm.shared_from_this();
        state->rowKey = rowKeyFrom(info, row, 0);
        fillRow(*state->row, info, row);
        // Marks the row as current, so a first read of a column needs no query. Relaxed order is
        // enough under the Realm's lock, which each change of the generation takes.
        state->cacheGeneration = generation.load(std::memory_order_relaxed);
        return state;
    }

    // A property's value from a row that holds it; under the object's lock. A link's target state
    // is made on the first read and kept with the row.
    [[gnu::always_inline]] static inline PropertyValue valueOf(Realm& realm, CachedRow& row, std::size_t index)
    {
        // Builds the value from the cell by the property's type, or copies it from the slot of a
        // list or map. Such a slot must have been filled by ensurePresent, readChildren or copyOf;
        // before that it holds a default-constructed value.
        const auto& info = *row.info;
        const auto& property = info.schema->properties[index];
        auto& flags = row.flags()[index];
        if (property.isChildTable()) {
            return row.slot(info.slotOf[index]);
        }
        if (flags & noValue) {
            return std::monostate{};
        }
        const auto& cell = row.cells()[index];
        switch (property.type) {
        case PropertyType::text:
            return PropertyValue(std::in_place_type<std::string>, row.textOf(cell));
        case PropertyType::integer:
            return PropertyValue(std::in_place_type<std::int64_t>, cell.integer);
        case PropertyType::boolean:
            return PropertyValue(std::in_place_type<bool>, cell.integer != 0);
        case PropertyType::date:
            return PropertyValue(std::in_place_type<Platform::Date>, Platform::Date{cell.real});
        case PropertyType::real:
            return PropertyValue(std::in_place_type<double>, cell.real);
        case PropertyType::uuid: {
            if (flags & notUUID) {
                return PropertyValue(std::in_place_type<std::string>, row.textOf(cell));
            }
            // The cell holds 16 bytes, or size 0 when a required column was NULL. In the second
            // case the zeroed bytes are the value.
            Support::UUID::Bytes bytes{};
            if (cell.text.size == bytes.size()) {
                std::memcpy(bytes.data(), row.text() + cell.text.offset, bytes.size());
            }
            return PropertyValue(std::in_place_type<Support::UUID>, bytes);
        }
        case PropertyType::link: {
            // The handle stays with the row, so reading the link again gives the same object until
            // the row is replaced; the new row then makes a new handle.
            auto& slot = row.link(index);
            if (!(flags & resolved)) {
                const auto& target = *info.targets[index];
                slot = stored(realm, *target.schema,
                    target.integerIdentity ? RowKey(cell.integer) : RowKey(std::string(row.textOf(cell))));
                flags |= resolved;
            }
            return slot;
        }
        default:
            return defaultValue(property);
        }
    }

    // The stored value of a property of a loaded row, as a write compares it.
    static PropertyValue currentValue(Realm& realm, ObjectState& state, std::size_t index)
    {
        // Expects a loaded row and, for a list or map, a call of ensurePresent before. The lock is
        // needed because valueOf may fill a link's slot and set its flag.
        std::lock_guard guard(state.lock);
        return valueOf(realm, *state.row, index);
    }

    // A new row for an object, published to its readers.
    void setRow(ObjectState& state, RowPointer row)
    {
        {
            std::lock_guard guard(state.lock);
            // The swap leaves the old row in the parameter, which lives until the function
            // returns, past the end of the inner scope and its lock.
            state.row.swap(row);
            state.cacheGeneration = generation.load(std::memory_order_relaxed);
        }
        // The old row goes outside the lock: freeing it may free other objects' states.
    }

    // Another connection's commit makes everything read before it stale.
    void refresh(Realm& realm)
    {
        if (realm.writeDepth_ > 0) {
            return; // nobody else writes while this write holds the lock
        }
        Reading query(prepared(realm, dataVersionQuery, [] { return std::string("PRAGMA data_version"); }));
        query->step();
        const std::int64_t version = query->integer(0);
        // The version is a sign of change and not a count to be ordered, so it is tested for
        // inequality alone.
        if (version != dataVersion) {
            dataVersion = version;
            changed();
        }
    }

    // One step makes each cached row of this Realm stale; they are read again singly as they are
    // needed. The release pairs with the acquire load in readProperty, which does not hold the
    // Realm's lock.
    void changed() { generation.fetch_add(1, std::memory_order_release); }

    // The row of a stored object, current or read anew; false when its row is gone. Called under
    // the Realm's lock, which every change of a state's row takes.
    bool loadRow(Realm& realm, ObjectState& state)
    {
        if (state.row && state.cacheGeneration == generation.load(std::memory_order_relaxed)) {
            return true;
        }
        // An old row knows its class already, which saves the search by name.
        const auto& info = state.row ? *state.row->info : this->info(state.schema->className);
        Reading query(prepared(realm, info.selectRow,
            [&] { return "SELECT " + info.selectColumns + " FROM " + info.table + " WHERE " + info.identity + " = ?"; }));
        query->bind(1, state.rowKey);
        if (!query->step()) {
            return false;
        }
        // The whole row is replaced, with its lists, maps and link handles, so those are fetched
        // again when next used.
        setRow(state, makeRow(info, *query));
        return true;
    }

    // A loaded row's list or map, read on its first use.
    void ensurePresent(Realm& realm, ObjectState& state, std::size_t index)
    {
        // A plain column was marked present by fillRow and returns at once. For a list or map the
        // query runs without the object's lock, which works because the Realm's lock held by the
        // caller keeps the row from being replaced meanwhile.
        auto& row = *state.row;
        {
            std::lock_guard guard(state.lock);
            if (row.flags()[index] & present) {
                return;
            }
        }
        auto value = readChild(realm, state, index);
        std::lock_guard guard(state.lock);
        row.slot(row.info->slotOf[index]) = std::move(value);
        row.flags()[index] |= present;
    }

    PropertyValue readChild(Realm& realm, const ObjectState& state, std::size_t index)
    {
        const auto& info = this->info(state.schema->className);
        const auto& property = info.schema->properties[index];
        const bool isMap = property.type == PropertyType::textMap;
        Reading query(prepared(realm, info.childOf[index], [&] {
            const auto table = sqlName(childTable(info.schema->className, property.name));
            return isMap ? "SELECT \"key\", \"value\" FROM " + table + " WHERE \"ownerId\" = ? ORDER BY \"key\""
                         : "SELECT \"value\" FROM " + table + " WHERE \"ownerId\" = ? ORDER BY \"position\"";
        }));
        query->bind(1, state.rowKey);
        // An owner without child rows keeps this value, so it must be the property's empty
        // container: appendChild fetches the container with std::get, which throws for another
        // alternative.
        PropertyValue result = defaultValue(property);
        while (query->step()) {
            appendChild(realm, *query, 0, property, info.targets[index], result);
        }
        return result;
    }

    // Called with list values; a value without a size counts as 0.
    static std::size_t listSize(const PropertyValue& value)
    {
        return std::visit(
            [](const auto& list) -> std::size_t {
                if constexpr (requires { list.size(); }) {
                    return list.size();
                } else {
                    return 0;
                }
            },
            value);
    }

    // One child-table row's value (from `column` on) at the end of a list or map.
    static void appendChild(Realm& realm, const ReadStatement& row, int column, const PropertyDescription& property,
        const ClassInfo* target, PropertyValue& value)
    {
        // column is where the child's own data starts: 0 in readChild, 1 in readChildren for a map
        // or a sorted list, 2 when the position comes before the value. A map takes two columns
        // from there, key and value.
        switch (property.type) {
        case PropertyType::integerList:
            std::get<std::vector<std::int64_t>>(value).push_back(row.integer(column));
            return;
        case PropertyType::textList:
            std::get<std::vector<std::string>>(value).emplace_back(row.text(column));
            return;
        case PropertyType::objectList:
            // Elements become handles without a row, so the file is asked for one when a property
            // of it is read.
            std::get<ObjectLinks>(value).push_back(stored(realm, *target->schema, rowKeyFrom(*target, row, column)));
            return;
        case PropertyType::textMap:
            std::get<TextMap>(value).emplace(std::string(row.text(column)), std::string(row.text(column + 1)));
            return;
        default:
            return;
        }
    }

    // Objects by identity, for matching child rows and links to the objects of one read: an open
    // addressing table of positions in one allocation.
    class ByIdentity {
    public:
        // Keeps references to both arguments, so the vector must neither change nor go while this
        // object is in use.
        ByIdentity(const ClassInfo& info, const std::vector<std::shared_ptr<ObjectState>>& states)
            : info_(info), states_(states)
        {
            // The table is at most half full, so a search is sure to meet an empty slot and end. A
            // power of two lets a mask stand in for the remainder: for 20 objects the size goes
            // 16, 32, 64 and stops, as 64 is not below 40.
            std::size_t size = 16;
            while (size < states.size() * 2) {
                size *= 2;
            }
            slots_.assign(size, 0);
            for (std::size_t position = 0; position < states.size(); ++position) {
                auto slot = hash(states[position]->rowKey) & (size - 1);
                while (slots_[slot] != 0) {
                    slot = (slot + 1) & (size - 1);
                }
                // Stored plus one, which leaves 0 to mark an empty slot.
                slots_[slot] = position + 1;
            }
        }
        // The object whose identity is in `column`, or none.
        ObjectState* find(const ReadStatement& row, int column) const
        {
            if (info_.integerIdentity) {
                return find(row.integer(column));
            }
            return find(row.text(column));
        }
        // The state of the object with this row number or key text, or none.
        template <class Key> const std::shared_ptr<ObjectState>* state(Key key) const
        {
            const auto position = lookup(key);
            return position ? &states_[position - 1] : nullptr;
        }

    private:
        template <class Key> ObjectState* find(Key key) const
        {
            const auto position = lookup(key);
            return position ? states_[position - 1].get() : nullptr;
        }
        static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
        // In common libraries std::hash of an integer is the number itself, so it is multiplied
        // before the mask takes the low bits.
        static std::size_t hash(std::int64_t key) { return std::hash<std::int64_t>{}(key) * 0x9E3779B97F4A7C15ull; }
        static std::size_t hash(const RowKey& key)
        {
            // A stored key and a view into a statement's row must hash alike, so both go through
            // string_view.
            return std::holds_alternative<std::string>(key) ? hash(std::string_view(std::get<std::string>(key)))
                                                            : hash(std::get<std::int64_t>(key));
        }
        // A position plus one, 0 when absent.
        template <class Key> std::size_t lookup(Key key) const
        {
            const auto mask = slots_.size() - 1;
            for (auto slot = hash(key) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
                const auto& stored = states_[slots_[slot] - 1]->rowKey;
                if constexpr (std::is_same_v<Key, std::string_view>) {
                    if (const auto* text = std::get_if<std::string>(&stored); text && *text == key) {
                        return slots_[slot];
                    }
                } else if (const auto* integer = std::get_if<std::int64_t>(&stored); integer && *integer == key) {
                    return slots_[slot];
                }
            }
            return 0;
        }

        const ClassInfo& info_;
        const std::vector<std::shared_ptr<ObjectState>>& states_;
        std::vector<std::size_t> slots_;
    };

    // One child property of every object read, from rows in storage order (a list's rows are
    // stored in position order, which the positions confirm) or, when `ordered`, sorted by SQLite.
    // False, leaving the lists partly filled, when storage order turns out not to be list order.
    bool readChildren(Realm& realm, const ClassInfo& info, std::size_t index, const ByIdentity& byIdentity,
        std::vector<std::shared_ptr<ObjectState>>& states, bool ordered)
    {
        const auto& property = info.schema->properties[index];
        const auto slot = info.slotOf[index];
        for (auto& state : states) {
            // Each object starts with an empty value marked present, so an owner without child
            // rows needs no query later. In the ordered pass this also clears what the abandoned
            // first pass had added.
            state->row->slot(slot) = defaultValue(property);
            state->row->flags()[index] = present;
        }
        const bool isMap = property.type == PropertyType::textMap;
        const auto table = [&] { return sqlName(childTable(info.schema->className, property.name)); };
        auto& statement = ordered ? prepared(realm, info.childOrdered[index], [&] {
            return "SELECT \"ownerId\", \"value\" FROM " + table() + " ORDER BY \"ownerId\", \"position\"";
        })
                                  : prepared(realm, info.childAll[index], [&] {
                                        return std::string("SELECT \"ownerId\", ") + (isMap ? "\"key\"" : "\"position\"")
                                            + ", \"value\" FROM " + table();
                                    });
        Reading rows(statement);
        // Rows come grouped by owner: the owner is looked up once per group.
        ObjectState* owner = nullptr;
        while (rows->step()) {
            // Grouping only saves lookups: if an owner's rows were scattered, the owner would be
            // looked up again and the result would be the same.
            const bool sameOwner = owner
                && (info.integerIdentity ? std::get<std::int64_t>(owner->rowKey) == rows->integer(0)
                                         : std::get<std::string>(owner->rowKey) == rows->text(0));
            if (!sameOwner) {
                owner = byIdentity.find(*rows, 0);
                // Rows of an owner that is not in the table are passed over. owner is null then,
                // so the next row is looked up afresh.
                if (!owner) {
                    continue;
                }
            }
            auto& value = owner->row->slot(slot);
            if (ordered || isMap) {
                appendChild(realm, *rows, 1, property, info.targets[index], value);
                continue;
            }
            // A position must equal the number of elements gathered so far: 0, 1, 2 passes, while
            // a list that begins with 1 or runs 0, 2 after a deletion ends this pass.
            if (rows->integer(1) != static_cast<std::int64_t>(listSize(value))) {
                return false;
            }
            appendChild(realm, *rows, 2, property, info.targets[index], value);
        }
        return true;
    }

    // After every row of a class was read: its lists and maps for all objects at once, one query
    // each rather than one per object, and links to objects of the same read served by those
    // objects' states, so following them asks the file nothing.
    void completeAll(Realm& realm, const ClassInfo& info, std::vector<std::shared_ptr<ObjectState>>& states)
    {
        if (states.empty() || (info.children.empty() && info.links.empty())) {
            return;
        }
        const ByIdentity byIdentity(info, states);
        for (const auto index : info.children) {
            if (!readChildren(realm, info, index, byIdentity, states, false)) {
                readChildren(realm, info, index, byIdentity, states, true);
            }
        }
        // A link gets a state of its own holding a copy of the target's row: states never hold each
        // other in a cycle, and each is served apart, so reading the target directly after reading
        // it through the link asks the file nothing either.
        for (const auto index : info.links) {
            // byIdentity holds the objects of this read, which are all of one class, so links to
            // other classes are left for valueOf to resolve.
            if (info.targets[index] != &info) {
                continue;
            }
            for (auto& state : states) {
                auto& row = *state->row;
                auto& flags = row.flags()[index];
                if (flags & noValue) {
                    continue;
                }
                const auto& cell = row.cells()[index];
                const auto* target
                    = info.integerIdentity ? byIdentity.state(cell.integer) : byIdentity.state(row.textOf(cell));
                if (target) {
                    // The children were filled above, so the copy brings its lists and maps along.
                    // A target that is not found stays unresolved and gets a plain handle when
                    // read.
                    row.link(index) = copyOf(**target);
                    flags |= resolved;
                }
            }
        }
    }

    // Another state of a read object, with a copy of its row as read.
    static std::shared_ptr<ObjectState> copyOf(ObjectState& original)
    {
        auto& source = *original.row;
        const auto& info = *source.info;
        auto state = withEmptyRow(info, source.textSize);
        state->realm = original.realm;
        state->rowKey = original.rowKey;
        auto& row = *state->row;
        const auto count = info.schema->properties.size();
        // Cells point to text by offset and not by address, so they stay right in the copied
        // block.
        std::memcpy(row.cells(), source.cells(), count * sizeof(Cell));
        for (std::size_t slot = 0; slot < info.slotCount; ++slot) {
            row.slot(slot) = source.slot(slot);
        }
        for (std::size_t index = 0; index < count; ++index) {
            // The copy's links array is still empty. With resolved left set, valueOf would hand
            // out a null link instead of making the handle.
            row.flags()[index] = source.flags()[index] & ~(served | resolved);
        }
        std::memcpy(row.text(), source.text(), source.textSize);
        state->cacheGeneration = original.cacheGeneration;
        return state;
    }

    // ---- Observing ----

    // Each object's digest: its columns, its lists' and maps' rows, and the embedded objects it
    // holds. `order` receives the keys in storage order.
    std::map<RowKey, std::uint64_t> digests(Realm& realm, const ClassInfo& info, int depth, std::vector<RowKey>* order)
    {
        // Embedded targets are digested first, by recursion, and then mixed into their owners, so
        // a change inside an embedded object shows as a change of the owner. With a limit of 4 the
        // calls at depths 0 to 3 recurse, which also ends a class that embeds itself.
        const auto& schema = *info.schema;
        std::map<std::size_t, std::pair<const ClassInfo*, std::map<RowKey, std::uint64_t>>> held;
        if (depth < embeddedDigestDepth) {
            for (std::size_t index = 0; index < schema.properties.size(); ++index) {
                const auto& property = schema.properties[index];
                if (property.type != PropertyType::link && property.type != PropertyType::objectList) {
                    continue;
                }
                const auto& target = this->info(property.objectClass);
                if (target.schema->embedded) {
                    held.emplace(index, std::make_pair(&target, digests(realm, target, depth + 1, nullptr)));
                }
            }
        }
        auto mixHeld = [&](std::uint64_t& digest, std::size_t index, const SQLite::Column& column) {
            // mixColumn has mixed in the reference itself; this adds the digest of the embedded
            // object it names. Properties without embedded targets and NULLs add nothing.
            const auto found = held.find(index);
            if (found == held.end() || column.isNull()) {
                return;
            }
            const auto target = found->second.second.find(rowKeyFrom(*found->second.first, column));
            if (target != found->second.second.end()) {
                mix(digest, &target->second, sizeof target->second);
            }
        };
        std::map<RowKey, std::uint64_t> result;
        {
            // The recursive calls above have finished, so a statement shared with a class that
            // embeds itself is free again here.
            InUse query(statement(*realm.database_, "SELECT " + info.selectColumns + " FROM " + info.table + " ORDER BY rowid"));
            while (query->executeStep()) {
                auto key = rowKeyFrom(info, query->getColumn(0));
                std::uint64_t digest = digestSeed;
                int column = 1;
                for (const auto index : info.columns) {
                    const auto value = query->getColumn(column++);
                    mixColumn(digest, value);
                    mixHeld(digest, index, value);
                }
                if (order) {
                    order->push_back(key);
                }
                result.emplace(std::move(key), digest);
            }
        }
        for (const auto index : info.children) {
            const bool isMap = schema.properties[index].type == PropertyType::textMap;
            // Sorting makes the digest independent of how rows happen to be stored. The position
            // is not selected, so the order of the values counts and their numbering does not:
            // positions 0, 2 and 0, 1 with the same values give the same digest.
            InUse rows(statement(*realm.database_, "SELECT \"ownerId\", " + std::string(isMap ? "\"key\", " : "")
                    + "\"value\" FROM " + sqlName(childTable(schema.className, schema.properties[index].name))
                    + " ORDER BY \"ownerId\", " + (isMap ? "\"key\"" : "\"position\"")));
            const int count = isMap ? 3 : 2;
            while (rows->executeStep()) {
                const auto owner = result.find(rowKeyFrom(info, rows->getColumn(0)));
                if (owner == result.end()) {
                    continue;
                }
                // The property's index goes in with each row, so moving a value from one list to
                // another changes the digest.
                const std::uint64_t tag = index;
                mix(owner->second, &tag, sizeof tag);
                for (int column = 1; column < count; ++column) {
                    const auto value = rows->getColumn(column);
                    mixColumn(owner->second, value);
                    mixHeld(owner->second, index, value);
                }
            }
        }
        return result;
    }

    // ---- Storing ----

    // The row a link or list element refers to: stored here, or free and about to be.
    void requireHere(Realm& realm, const ObjectState& state) const
    {
        // A free object has no Realm and passes both tests. A stored one must belong to this very
        // Realm; another Realm on the same file is refused.
        if (state.realm && state.realm.get() != &realm) {
            throw RealmError(RealmError::Code::wrongRealm, "The object is stored in another database");
        }
        if (state.realm && state.deleted) {
            throw RealmError(RealmError::Code::objectInvalidated, "A linked " + state.schema->className + " object has been deleted");
        }
    }

    // Every free object reachable from `root`, each once, in the order met; an embedded object may
    // be met only once (one owner).
    void collect(Realm& realm, const std::shared_ptr<ObjectState>& root, std::vector<std::shared_ptr<ObjectState>>& order,
        std::set<const ObjectState*>& seen)
    {
        // Walks depth first with its own stack, so a long chain of links does not use up the call
        // stack. Properties and elements are pushed in reverse and therefore come off in schema
        // and list order. Objects already stored are checked but not added, and their own links
        // are not followed.
        std::vector<std::shared_ptr<ObjectState>> pending{root};
        while (!pending.empty()) {
            auto state = std::move(pending.back());
            pending.pop_back();
            requireHere(realm, *state);
            if (state->realm) {
                continue;
            }
            // Meeting an ordinary object again is normal, through a second link or a cycle, and
            // the walk turns back there.
            if (!seen.insert(state.get()).second) {
                if (realm.configured(*state->schema).embedded) {
                    throw RealmError(RealmError::Code::embeddedObject,
                        "An embedded " + state->schema->className + " object can have only one owner");
                }
                continue;
            }
            // configured also compares the shape with the configuration, so values[index] belongs
            // to the property of the same index in the stored schema.
            const auto& schema = realm.configured(*state->schema);
            order.push_back(state);
            for (std::size_t index = schema.properties.size(); index-- > 0;) {
                const auto& value = state->values[index];
                std::vector<std::shared_ptr<ObjectState>> targets;
                if (const auto* link = std::get_if<ObjectLink>(&value)) {
                    targets.push_back(*link);
                } else if (const auto* links = std::get_if<ObjectLinks>(&value)) {
                    targets = *links;
                }
                for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
                    if (!*it) {
                        continue;
                    }
                    // Being stored already means that it has an owner.
                    if ((*it)->realm && realm.configured(*(*it)->schema).embedded) {
                        throw RealmError(RealmError::Code::embeddedObject,
                            "An embedded " + (*it)->schema->className + " object can have only one owner");
                    }
                    pending.push_back(*it);
                }
            }
        }
    }

    // The row of a free object with its columns but no links (they may point at rows not yet made).
    void insertRow(Realm& realm, ObjectState& state)
    {
        // Upserts the columns and leaves the identity in state.rowKey. A row with the same primary
        // key is updated in place, so links and lists of other objects that refer to it stay good.
        const auto& info = this->info(state.schema->className);
        const auto& schema = *info.schema;
        if (!info.insertRow) {
            prepareInsert(realm, info);
        }
        auto bindValues = [&](SQLite::Statement& insert) {
            int position = 1;
            for (auto index : info.insertBound) {
                bindScalar(insert, position++, state.values[index]);
            }
        };
        // A row keyed by its key column is known by the key text bound, so nothing need come back.
        if (info.insertKnownRow) {
            if (auto key = keyText(state.values[info.keyIndex])) {
                InUse insert(*info.insertKnownRow);
                bindValues(*insert);
                insert->exec();
                state.rowKey = std::move(*key);
                return;
            }
        }
        InUse insert(*info.insertRow);
        bindValues(*insert);
        // SQLite makes the whole change during the first step of a statement with RETURNING, so
        // one step is enough.
        if (!insert->executeStep()) {
            throw RealmError(RealmError::Code::storage, "Cannot store a " + schema.className + " object");
        }
        state.rowKey = rowKeyFrom(info, insert->getColumn(0));
    }

    void prepareInsert(Realm& realm, const ClassInfo& info)
    {
        const auto& schema = *info.schema;
        std::string columns;
        std::string placeholders;
        std::string updates;
        std::vector<std::size_t> bound;
        for (const auto index : info.columns) {
            if (schema.properties[index].type == PropertyType::link) {
                continue;
            }
            const auto name = sqlName(schema.properties[index].name);
            columns += (columns.empty() ? "" : ", ") + name;
            placeholders += placeholders.empty() ? "?" : ", ?";
            if (index != info.keyIndex) {
                updates += (updates.empty() ? "" : ", ") + name + " = excluded." + name;
            }
            bound.push_back(index);
        }
        // For a class Note with the required key id and a text title this yields: INSERT INTO
        // "Note" ("id", "title") VALUES (?, ?) ON CONFLICT DO UPDATE SET "title" =
        // excluded."title" RETURNING "id". A class with no columns to bind uses DEFAULT VALUES, as
        // an empty column list is no valid SQL.
        std::string sql = "INSERT INTO " + info.table
            + (columns.empty() ? " DEFAULT VALUES" : " (" + columns + ") VALUES (" + placeholders + ")");
        if (info.keyIndex < schema.properties.size()) {
            const auto key = sqlName(schema.primaryKey);
            // Naming no conflict target covers both the key's own uniqueness and the index for a
            // NULL key. A class with nothing but its key sets the key to itself, because with DO
            // NOTHING a conflict would return no row.
            sql += " ON CONFLICT DO UPDATE SET " + (updates.empty() ? key + " = excluded." + key : updates);
        }
        if (!info.integerIdentity && info.keyIndex < schema.properties.size()) {
            info.insertKnownRow = &statement(*realm.database_, sql);
        }
        sql += " RETURNING " + info.identity;
        info.insertRow = &statement(*realm.database_, sql);
        info.insertBound = std::move(bound);
    }

    void writeLinks(Realm& realm, const ObjectState& state, const std::vector<PropertyValue>& values)
    {
        // Sets the links of one row in a single UPDATE, with the identity bound after them: two
        // links take parameters 1 and 2 and the key 3. The targets' rows must exist by now, or the
        // foreign keys refuse them.
        const auto& info = this->info(state.schema->className);
        if (info.links.empty()) {
            return;
        }
        if (!info.updateLinks) {
            std::string sets;
            for (const auto index : info.links) {
                sets += (sets.empty() ? "" : ", ") + sqlName(info.schema->properties[index].name) + " = ?";
            }
            info.updateLinks
                = &statement(*realm.database_, "UPDATE " + info.table + " SET " + sets + " WHERE " + info.identity + " = ?");
        }
        InUse update(*info.updateLinks);
        int position = 1;
        for (const auto index : info.links) {
            bindScalar(*update, position++, values[index]);
        }
        bindRowKey(*update, position, state.rowKey);
        update->exec();
    }

    // A whole list or map anew. New list rows go in before the old ones leave, so an embedded
    // object the list keeps is never let go.
    const ClassInfo::ChildWrite& childWrite(Realm& realm, const ClassInfo& info, std::size_t index)
    {
        if (info.childWrites.empty()) {
            info.childWrites.resize(info.schema->properties.size());
        }
        auto& write = info.childWrites[index];
        // insert is filled in last, for maps and lists alike, so it shows that the whole set is
        // ready. If preparing an earlier statement throws, the next call starts over.
        if (write.insert) {
            return write;
        }
        const auto& property = info.schema->properties[index];
        const auto table = sqlName(childTable(info.schema->className, property.name));
        auto& database = *realm.database_;
        if (property.type == PropertyType::textMap) {
            write.clear = &statement(database, "DELETE FROM " + table + " WHERE \"ownerId\" = ?");
            write.insert = &statement(database, "INSERT INTO " + table + " (\"ownerId\", \"key\", \"value\") VALUES (?, ?, ?)");
            return write;
        }
        write.dropOld = &statement(database, "DELETE FROM " + table + " WHERE \"ownerId\" = ? AND \"position\" >= 0");
        // New rows wait at negative positions, where they cannot collide with old ones in the
        // primary key. -1 - position turns -1, -2, -3 into 0, 1, 2, numbers that are free because
        // dropOld has removed the rows from 0 up.
        write.renumber = &statement(database, "UPDATE " + table + " SET \"position\" = -1 - \"position\" WHERE \"ownerId\" = ?");
        write.insert = &statement(database, "INSERT INTO " + table + " (\"ownerId\", \"position\", \"value\") VALUES (?, ?, ?)");
        return write;
    }

    void replaceChild(Realm& realm, const ObjectState& state, std::size_t propertyIndex, const PropertyValue& value)
    {
        const auto& info = this->info(state.schema->className);
        const auto& property = info.schema->properties[propertyIndex];
        const auto& write = childWrite(realm, info, propertyIndex);
        // Map values are plain text, so there is no embedded object to keep and the old rows can
        // go first, which frees their keys for the new rows.
        if (property.type == PropertyType::textMap) {
            {
                InUse clear(*write.clear);
                bindRowKey(*clear, 1, state.rowKey);
                clear->exec();
            }
            InUse insert(*write.insert);
            for (const auto& [key, text] : std::get<TextMap>(value)) {
                // One use of the statement spans the loop, so it is reset by hand between rows.
                insert->tryReset();
                bindRowKey(*insert, 1, state.rowKey);
                insert->bind(2, key);
                insert->bind(3, text);
                insert->exec();
            }
            return;
        }
        {
            InUse insert(*write.insert);
            // Counts down: the list a, b replacing x goes in at -1 and -2 beside x at 0, then x is
            // deleted, and a and b end up at 0 and 1.
            std::int64_t position = -1;
            auto add = [&](auto bindValue) {
                insert->tryReset();
                bindRowKey(*insert, 1, state.rowKey);
                insert->bind(2, static_cast<int64_t>(position--));
                bindValue();
                insert->exec();
            };
            if (const auto* integers = std::get_if<std::vector<std::int64_t>>(&value)) {
                for (auto element : *integers) {
                    add([&] { insert->bind(3, static_cast<int64_t>(element)); });
                }
            } else if (const auto* texts = std::get_if<std::vector<std::string>>(&value)) {
                for (const auto& element : *texts) {
                    add([&] { insert->bind(3, element); });
                }
            } else if (const auto* links = std::get_if<ObjectLinks>(&value)) {
                for (const auto& element : *links) {
                    // The elements have row keys by now, since store inserts all rows before it
                    // writes lists, and writeProperty stores free elements beforehand.
                    add([&] { bindRowKey(*insert, 3, element->rowKey); });
                }
            }
        }
        {
            InUse clear(*write.dropOld);
            bindRowKey(*clear, 1, state.rowKey);
            clear->exec();
        }
        InUse renumber(*write.renumber);
        bindRowKey(*renumber, 1, state.rowKey);
        renumber->exec();
    }

    void markStored(Realm& realm, const std::shared_ptr<ObjectState>& state)
    {
        // The values move into the undo list, from which a failed write gives them back. From here
        // on, reads of this object come from the file.
        pendingAdds.emplace_back(state, std::move(state->values));
        state->schema = &realm.configured(*state->schema);
        state->realm = realm.shared_from_this();
        state->values.clear();
        // Generations start at 1, so 0 does not match the current one and the next read loads the
        // row.
        state->cacheGeneration = 0;
    }

    // Two different free objects under one primary key would become one row holding whichever
    // came last, so the add is refused before anything is written. No key value is named: a key
    // may be a secret.
    void requireDistinctKeys(const std::vector<std::shared_ptr<ObjectState>>& order)
    {
        if (order.size() < 2) {
            return;
        }
        std::set<std::pair<std::string, std::optional<std::string>>> keys;
        for (const auto& state : order) {
            const auto& schema = *info(state->schema->className).schema;
            const auto keyIndex = schema.primaryKeyIndex();
            if (keyIndex >= schema.properties.size()) {
                continue;
            }
            // Without a value keyText gives none, and none equals none, so two objects lacking an
            // optional key count as duplicates, in line with the index on NULL keys.
            if (!keys.emplace(schema.className, keyText(state->values[keyIndex])).second) {
                throw RealmError(RealmError::Code::duplicatePrimaryKey, "Two different " + schema.className
                        + " objects in one add have the same " + schema.primaryKey);
            }
        }
    }

    // Stores `root` and the free objects it reaches: rows first, then links and lists.
    void store(Realm& realm, const std::shared_ptr<ObjectState>& root)
    {
        // Inserting all rows before the first link makes cycles storable: with A linking to B and
        // B to A, both rows exist when either link is set. Handles are marked as stored at the
        // end, after the SQL has worked. Moving the generation on lets other handles of an updated
        // row read it again.
        std::vector<std::shared_ptr<ObjectState>> order;
        std::set<const ObjectState*> seen;
        collect(realm, root, order, seen);
        requireDistinctKeys(order);
        for (const auto& state : order) {
            insertRow(realm, *state);
        }
        for (const auto& state : order) {
            writeLinks(realm, *state, state->values);
            for (const auto index : info(state->schema->className).children) {
                replaceChild(realm, *state, index, state->values[index]);
            }
        }
        for (const auto& state : order) {
            markStored(realm, state);
        }
        changed();
    }
};

// A part of a write that lands whole or not at all, so a caught failure leaves no half-made rows.
template <class F> void Realm::atomically(F&& body)
{
    // A savepoint nests inside the open write transaction. ROLLBACK TO undoes the body's changes
    // but leaves the savepoint in place, hence the RELEASE after it. If the caller catches the
    // exception, the write around it can go on.
    auto& internals = *internals_;
    internals.run(*database_, internals.savepoint, "SAVEPOINT ovStep");
    try {
        body();
    } catch (...) {
        // If undoing fails too, for example because SQLite has already rolled back the whole
        // transaction, the body's own exception is still the one that leaves.
        try {
            internals.run(*database_, internals.rollbackTo, "ROLLBACK TO ovStep");
            internals.run(*database_, internals.release, "RELEASE ovStep");
        } catch (const SQLite::Exception&) {
        }
        // Rows read while the body ran may show what was just undone.
        internals.changed();
        throw;
    }
    internals.run(*database_, internals.release, "RELEASE ovStep");
}

Realm::Realm(RealmConfiguration configuration, std::unique_ptr<SQLite::Database> database)
    : configuration_(std::move(configuration)), database_(std::move(database)), internals_(std::make_unique<Internals>()),
      observers_(std::make_shared<Detail::RealmObservers>(configuration_.fileURL.filename().string()))
{
    // The schemas are taken from the member and not from the parameter, which has been moved from.
    // ClassInfo points at them, so configuration_ must not change later.
    for (const auto& schema : configuration_.objectTypes) {
        ClassInfo info;
        info.schema = &schema;
        info.table = sqlName(schema.className);
        info.identity = sqlName(identityColumn(schema));
        info.integerIdentity = !keyedByColumn(schema);
        info.keyIndex = schema.primaryKeyIndex();
        // A class keyed by its own column selects the key twice, first as the identity and again
        // among its columns, which keeps the column numbers the same for both kinds of class.
        info.selectColumns = info.identity;
        for (std::size_t index = 0; index < schema.properties.size(); ++index) {
            const auto& property = schema.properties[index];
            if (property.isChildTable()) {
                info.children.push_back(index);
                continue;
            }
            info.columns.push_back(index);
            info.selectColumns += ", " + sqlName(property.name);
            if (property.type == PropertyType::link) {
                info.links.push_back(index);
            }
        }
        info.slotOf.assign(schema.properties.size(), 0);
        for (std::size_t index = 0, links = 0; index < schema.properties.size(); ++index) {
            const auto& property = schema.properties[index];
            if (property.isChildTable()) {
                info.slotOf[index] = static_cast<std::uint32_t>(info.slotCount++);
            } else if (property.type == PropertyType::link) {
                info.slotOf[index] = static_cast<std::uint32_t>(links++);
            }
        }
        // For three properties of which one is a list: the header and 3 cells, then 1 value slot,
        // 3 flag bytes and the text. Flags and text are single bytes and need no alignment after
        // the slots.
        info.slotsAt = sizeof(CachedRow) + schema.properties.size() * sizeof(Cell);
        info.flagsAt = info.slotsAt + info.slotCount * sizeof(PropertyValue);
        info.textAt = info.flagsAt + schema.properties.size();
        info.childOf.resize(schema.properties.size());
        info.childAll.resize(schema.properties.size());
        info.childOrdered.resize(schema.properties.size());
        internals_->classes.emplace(schema.className, std::move(info));
    }
    // Needs a second pass, since a class may link to one whose entry is made later.
    for (auto& [name, info] : internals_->classes) {
        for (const auto& property : info.schema->properties) {
            const bool refers = property.type == PropertyType::link || property.type == PropertyType::objectList;
            info.targets.push_back(refers ? &internals_->info(property.objectClass) : nullptr);
        }
        for (const auto index : info.columns) {
            switch (info.schema->properties[index].type) {
            case PropertyType::integer:
            case PropertyType::boolean:
                info.cellKinds.push_back(
                    info.schema->properties[index].optional ? CellKind::optionalInteger : CellKind::integer);
                break;
            case PropertyType::date:
            case PropertyType::real:
                info.cellKinds.push_back(info.schema->properties[index].optional ? CellKind::optionalReal : CellKind::real);
                break;
            case PropertyType::uuid:
                info.cellKinds.push_back(CellKind::uuid);
                break;
            case PropertyType::link:
                // A link stores its target's identity, so the target's class decides between
                // number and text.
                info.cellKinds.push_back(info.targets[index]->integerIdentity ? CellKind::integerLink : CellKind::textLink);
                break;
            default:
                info.cellKinds.push_back(CellKind::text);
                break;
            }
        }
    }
}

Realm::~Realm()
{
    // The body runs before the members are destroyed, so the observers are told to stop while the
    // connection still exists.
    observers_->stop();
}

// ---- Writes -----------------------------------------------------------------------------------

void Realm::write(const std::function<void()>& block)
{
    // The outermost write owns the transaction; a nested one raises the depth, runs its block and
    // lets exceptions travel out. The lock is held throughout, so other threads wait for the whole
    // write. The mutex must allow the same thread to lock it again, since nested writes and the
    // operations in the block do so.
    std::unique_lock lock(mutex_);
    if (writeDepth_ > 0) {
        ++writeDepth_;
        // Lowers the depth on an exception as well.
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{writeDepth_};
        block();
        return;
    }
    internals_->refresh(*this);
    // IMMEDIATE takes SQLite's write lock now, so waiting for another writer happens here and not
    // at the block's first change.
    auto transaction = guarded("Cannot begin a write",
        [&] { return std::make_unique<SQLite::Transaction>(*database_, SQLite::TransactionBehavior::IMMEDIATE); });
    // Another connection may have committed between the check above and taking the lock.
    internals_->refresh(*this);
    // Set after the second refresh, because refresh returns at once while writeDepth_ is above 0.
    writer_ = std::this_thread::get_id();
    writeDepth_ = 1;
    auto finish = [&] {
        writer_.reset();
        writeDepth_ = 0;
        internals_->pendingAdds.clear();
        internals_->pendingRemoves.clear();
    };
    try {
        block();
        guarded("Cannot commit a write", [&] { transaction->commit(); });
    } catch (...) {
        // After the rollback the handles follow: added objects become free again with their values
        // back, and removed ones lose their deleted mark.
        transaction.reset(); // rolls back
        for (auto& [state, values] : internals_->pendingAdds) {
            // Declared outside the inner scope, so the old row is freed after the object's lock
            // has been released, as in setRow.
            RowPointer row;
            {
                std::lock_guard guard(state->lock);
                state->realm.reset();
                state->rowKey = RowKey{};
                state->values = std::move(values);
                state->cacheGeneration = 0;
                row.swap(state->row);
            }
        }
        for (auto& state : internals_->pendingRemoves) {
            std::lock_guard guard(state->lock);
            state->deleted = false;
        }
        // Rows cached during the block may hold values that no longer exist in the file.
        internals_->changed();
        finish();
        throw;
    }
    // The write is marked as over before the observers hear of it, as digestRows turns its caller
    // away while writeDepth_ is above 0.
    finish();
    observers_->committed(true);
}

bool Realm::isInWriteTransaction() const
{
    // Answers for the calling thread. Another thread waits here until a running write has ended
    // and then gets false.
    std::lock_guard lock(mutex_);
    return writer_ == std::this_thread::get_id();
}

void Realm::requireWrite(const char* operation) const
{
    // The callers hold the lock. Without an open write writer_ is empty and equals no thread's id.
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
    // A class's schema is one object that keeps its shape, so it is compared once.
    auto& verified = internals_->verified;
    for (const auto& [seen, stored] : verified) {
        if (seen == &schema) {
            return *stored;
        }
    }
    const auto& stored = configured(schema.className);
    if (!(stored == schema)) {
        throw RealmError(RealmError::Code::invalidConfiguration,
            "The class " + schema.className + " is configured with another shape");
    }
    // Recorded after the comparison has passed, so a class with another shape is refused at each
    // use.
    verified.emplace_back(&schema, &stored);
    return stored;
}

void Realm::add(ObjectBase& object)
{
    std::lock_guard lock(mutex_);
    requireWrite("add an object");
    const auto& state = object.state();
    // Throws for an object of another Realm and for a deleted one. What is stored here and passes
    // returns below, so adding an object twice does nothing.
    internals_->requireHere(*this, *state);
    if (state->realm) {
        return;
    }
    if (configured(*state->schema).embedded) {
        throw RealmError(RealmError::Code::embeddedObject,
            "An embedded " + state->schema->className + " object is stored only through its owner");
    }
    // A class without links or lists is one upsert, which SQLite already applies whole or not at
    // all, so it needs no savepoint of its own.
    const auto& info = internals_->info(state->schema->className);
    if (info.links.empty() && info.children.empty()) {
        guarded("Cannot store an object", [&] {
            try {
                internals_->store(*this, state);
            } catch (...) {
                // Does what atomically does after a failure, so either way cached rows are read
                // again.
                internals_->changed();
                throw;
            }
        });
        return;
    }
    guarded("Cannot store an object", [&] { atomically([&] { internals_->store(*this, state); }); });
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
    const auto& info = internals_->info(state.schema->className);
    // exec counts the rows this DELETE removed itself; 0 means that the row was gone, perhaps
    // through another handle. Child rows, links and embedded objects follow by foreign keys and
    // triggers.
    const int changes = guarded("Cannot delete an object", [&] {
        InUse erase(internals_->statement(*database_, "DELETE FROM " + info.table + " WHERE " + info.identity + " = ?"));
        bindRowKey(*erase, 1, state.rowKey);
        return erase->exec();
    });
    // The deletion may have cleared links and list entries in rows cached on other objects.
    internals_->changed();
    if (state.deleted || changes == 0) {
        throw RealmError(RealmError::Code::objectInvalidated,
            "The " + state.schema->className + " object has already been deleted");
    }
    {
        std::lock_guard guard(state.lock);
        state.deleted = true;
    }
    internals_->pendingRemoves.push_back(object.state());
}

// ---- Observing --------------------------------------------------------------------------------

NotificationToken Realm::observe(const ObjectSchema& schema, RealmChangeCallback callback, Platform::DispatchQueue queue)
{
    // The lambda confines the lock to the checks, so this call does not hold it while the
    // observation is added and started.
    const auto& stored = [&]() -> const ObjectSchema& {
        std::lock_guard lock(mutex_);
        if (writer_ == std::this_thread::get_id()) {
            throw RealmError(RealmError::Code::inWriteTransaction, "Cannot observe inside a write transaction");
        }
        return configured(schema);
    }();
    if (stored.embedded) {
        throw RealmError(RealmError::Code::embeddedObject,
            "Embedded " + stored.className + " objects are observed only through their owners");
    }
    auto observation = std::make_shared<Detail::Observation>(shared_from_this(), stored, std::move(callback), std::move(queue));
    // A bare file name has an empty parent path, which stands for the current folder.
    auto folder = configuration_.fileURL.parent_path();
    try {
        // Watched before the first snapshot, so no commit falls between the two.
        observers_->add(observation, (folder.empty() ? fs::path(".") : folder).string());
        observation->start();
    } catch (...) {
        observation->end();
        throw;
    }
    return NotificationToken(std::move(observation));
}

// Returns false and leaves rows alone while a write is open or, without force, when data_version
// is still the caller's. dataVersion goes in and out, so the caller keeps it from call to call.
// Commits of this same connection do not move data_version, so only force picks those up.
bool Realm::digestRows(const ObjectSchema& schema, std::int64_t& dataVersion, bool force, std::vector<Detail::RowDigest>& rows)
{
    std::lock_guard lock(mutex_);
    if (writeDepth_ > 0) {
        return false;
    }
    const auto& info = internals_->info(schema.className);
    return guarded("Cannot read objects", [&] {
        database_->exec("BEGIN");
        // Ends the transaction on each way out, the early return and exceptions included. tryExec
        // does not throw, which a destructor needs.
        struct End {
            SQLite::Database& database;
            ~End() { database.tryExec("COMMIT"); }
        } end{*database_};
        std::int64_t version = 0;
        {
            // Read inside the transaction, so that the version and the rows belong to the same
            // snapshot.
            InUse query(internals_->statement(*database_, "PRAGMA data_version"));
            query->executeStep();
            version = query->getColumn(0).getInt64();
        }
        if (!force && version == dataVersion) {
            return false;
        }
        dataVersion = version;
        std::vector<RowKey> order;
        auto digests = internals_->digests(*this, info, 0, &order);
        rows.clear();
        rows.reserve(order.size());
        for (auto& key : order) {
            const auto digest = digests.at(key);
            // The key is moved away only after the lookup has used it. Going through order keeps
            // storage order, as the map is sorted by key.
            rows.push_back(Detail::RowDigest{std::move(key), digest});
        }
        return true;
    });
}

// ---- Reads ------------------------------------------------------------------------------------

bool Realm::exists(const ObjectState& state)
{
    std::lock_guard lock(mutex_);
    return guarded("Cannot read an object", [&] {
        internals_->refresh(*this);
        // Loading the row is the test. The cast is there because loading replaces the cached row
        // of an object that is otherwise left as it is.
        return !state.deleted && internals_->loadRow(*this, const_cast<ObjectState&>(state));
    });
}

std::shared_ptr<ObjectState> Realm::find(const ObjectSchema& schema, const PropertyValue& primaryKey)
{
    std::lock_guard lock(mutex_);
    const auto& stored = configured(schema);
    if (!stored.hasPrimaryKey()) {
        throw RealmError(RealmError::Code::invalidConfiguration, "The class " + stored.className + " has no primary key");
    }
    const auto& info = internals_->info(stored.className);
    return guarded("Cannot read objects", [&]() -> std::shared_ptr<ObjectState> {
        internals_->refresh(*this);
        // IS lets a NULL parameter find the object without a key value; with = a NULL would match
        // no row.
        Reading query(Internals::prepared(*this, info.selectByKey, [&] {
            return "SELECT " + info.selectColumns + " FROM " + info.table + " WHERE " + sqlName(stored.primaryKey) + " IS ?";
        }));
        if (const auto key = keyText(primaryKey)) {
            query->bindText(1, *key);
        } else {
            query->bindNull(1);
        }
        if (!query->step()) {
            return nullptr;
        }
        return internals_->storedWithRow(*this, info, *query);
    });
}

std::vector<std::shared_ptr<ObjectState>> Realm::findAll(const ObjectSchema& schema)
{
    std::lock_guard lock(mutex_);
    const auto& stored = configured(schema);
    if (stored.embedded) {
        throw RealmError(RealmError::Code::embeddedObject,
            "Embedded " + stored.className + " objects are reached only through their owners");
    }
    const auto& info = internals_->info(stored.className);
    return guarded("Cannot read objects", [&] {
        // The rows and their lists come from one snapshot, under one lock of the file.
        Internals::ReadTransaction transaction(*this);
        // Comes after BEGIN, so the version is taken from the snapshot the rows are read from and
        // they are stamped with a fitting generation.
        internals_->refresh(*this);
        std::vector<std::shared_ptr<ObjectState>> states;
        {
            Reading query(Internals::prepared(*this, info.selectAll,
                [&] { return "SELECT " + info.selectColumns + " FROM " + info.table + " ORDER BY rowid"; }));
            while (query->step()) {
                states.push_back(internals_->storedWithRow(*this, info, *query));
            }
        }
        internals_->completeAll(*this, info, states);
        return states;
    });
}

PropertyValue Realm::readProperty(ObjectState& state, std::size_t index)
{
    // A row fetched once serves each property once without asking the file again, so reading an
    // object costs one query; reading a property again looks for newer commits. Serving from the
    // row takes only the object's own lock.
    {
        std::lock_guard guard(state.lock);
        auto* row = state.row.get();
        if (row && !state.deleted && state.cacheGeneration == internals_->generation.load(std::memory_order_acquire)) {
            auto& flags = row->flags()[index];
            // Wants present set and the other two clear: 1 passes, 5 has been served and 9 is no
            // UUID, so both take the long way. Other bits do not count; 3, an optional without a
            // value, passes too.
            if ((flags & (present | served | notUUID)) == present) {
                flags |= served;
                return Internals::valueOf(*this, *row, index);
            }
        }
    }
    std::lock_guard lock(mutex_);
    const auto& schema = *state.schema;
    return guarded("Cannot read a property", [&]() -> PropertyValue {
        // Decides whether to look for newer commits. Reading title and then a list of the same row
        // does not look, so both can come from one state of the file; reading title a second time
        // does. Without a row it stays true.
        bool again = true;
        if (state.row) {
            // The quick path above sets flags under the object's lock alone, so holding the
            // Realm's lock is not enough to read them.
            std::lock_guard guard(state.lock);
            again = (state.row->flags()[index] & served) != 0;
        }
        if (again) {
            internals_->refresh(*this);
        }
        if (state.deleted || !internals_->loadRow(*this, state)) {
            throw RealmError(RealmError::Code::objectInvalidated, "The " + schema.className + " object has been deleted");
        }
        internals_->ensurePresent(*this, state, index);
        std::lock_guard guard(state.lock);
        auto& flags = state.row->flags()[index];
        // loadRow may have put in a new row with its flags cleared, so the mark goes on the row
        // that is there now.
        flags |= served;
        if (flags & notUUID) {
            throw RealmError(RealmError::Code::invalidStoredValue,
                "A stored " + schema.className + "." + schema.properties[index].name + " is not an upper-case UUID");
        }
        return Internals::valueOf(*this, *state.row, index);
    });
}

void Realm::writeProperty(ObjectState& state, std::size_t index, PropertyValue value)
{
    std::lock_guard lock(mutex_);
    requireWrite("modify a stored object");
    const auto& schema = *state.schema;
    const auto& info = internals_->info(schema.className);
    const auto& property = schema.properties[index];
    // Loads the row, handles a key and embedded targets apart, and then stores free targets and
    // changes the column or list as one savepoint.
    guarded("Cannot write a property", [&] {
        if (state.deleted || !internals_->loadRow(*this, state)) {
            throw RealmError(RealmError::Code::objectInvalidated, "The " + schema.className + " object has been deleted");
        }
        if (index == info.keyIndex) {
            // Assigning the key its present value is accepted and writes nothing.
            if (value != Internals::currentValue(*this, state, index)) {
                throw RealmError(RealmError::Code::primaryKeyChange,
                    "The primary key of a stored " + schema.className + " cannot change");
            }
            return;
        }
        // An embedded object already stored may stay where it is, never move to a second owner.
        const auto* target = property.objectClass.empty() ? nullptr : &configured(property.objectClass);
        std::vector<std::shared_ptr<ObjectState>> targets;
        if (const auto* link = std::get_if<ObjectLink>(&value)) {
            targets.push_back(*link);
        } else if (const auto* links = std::get_if<ObjectLinks>(&value)) {
            targets = *links;
        }
        if (target && target->embedded) {
            std::set<RowKey> held;
            std::set<const ObjectState*> distinct;
            internals_->ensurePresent(*this, state, index);
            // An unset link reads as std::monostate here, so held stays empty and just free
            // objects are accepted below.
            const auto current = Internals::currentValue(*this, state, index);
            if (const auto* link = std::get_if<ObjectLink>(&current)) {
                held.insert((*link)->rowKey);
            } else if (const auto* links = std::get_if<ObjectLinks>(&current)) {
                for (const auto& element : *links) {
                    held.insert(element->rowKey);
                }
            }
            for (const auto& element : targets) {
                // Accepted are free objects and those this property holds already, each once. If
                // it holds object 7, a list of 7 and a new object passes, while object 8 of
                // another owner or 7 given twice through one handle is refused.
                if (!element || !distinct.insert(element.get()).second
                    || (element->realm && (element->realm.get() != this || !held.count(element->rowKey)))) {
                    throw RealmError(RealmError::Code::embeddedObject,
                        "An embedded " + target->className + " object can have only one owner");
                }
            }
        }
        atomically([&] {
            for (const auto& element : targets) {
                // The throw happens inside the savepoint, so elements stored in earlier rounds of
                // this loop are undone as well.
                if (!element) {
                    throw RealmError(RealmError::Code::unknownProperty, "A list cannot hold no object");
                }
                internals_->requireHere(*this, *element);
                // An element reached from an earlier one has been stored by then and is skipped.
                if (!element->realm) {
                    internals_->store(*this, element);
                }
            }
            if (property.isChildTable()) {
                internals_->replaceChild(*this, state, index, value);
            } else {
                if (info.updateColumn.empty()) {
                    info.updateColumn.resize(schema.properties.size());
                }
                auto*& kept = info.updateColumn[index];
                if (!kept) {
                    kept = &internals_->statement(*database_, "UPDATE " + info.table + " SET " + sqlName(property.name)
                            + " = ? WHERE " + info.identity + " = ?");
                }
                InUse update(*kept);
                bindScalar(*update, 1, value);
                bindRowKey(*update, 2, state.rowKey);
                update->exec();
            }
        });
        // atomically moves the generation on only after a failure and store only for new objects,
        // so the changed property needs its own step to be read anew.
        internals_->changed();
    });
}

} // namespace OVModels
