#pragma once
// The object database's failures: opening (not a database, a newer schema, a failed migration)
// and misuse that the database engine would trap on (a write outside a write transaction, a
// deleted object, a primary key changed after storing, an embedded object given a second owner
// or stored alone, two different objects under one key in one add), and stored values no property
// can hold (a UUID's text in another form).
// Messages name classes and properties, never a stored key or value.

#include <stdexcept>
#include <string>

namespace OVModels {

class RealmError : public std::runtime_error {
public:
    enum class Code {
        invalidConfiguration,
        fileAccess,
        notADatabase,
        schemaVersionTooNew,
        migrationFailed,
        notInWriteTransaction,
        objectInvalidated,
        primaryKeyChange,
        wrongRealm,
        unknownProperty,
        storage,
        invalidStoredValue,
        embeddedObject,
        wrongEncryptionKey,
        inWriteTransaction, // observing from inside a write
        duplicatePrimaryKey, // two different free objects under one key in one add
    };

    RealmError(Code code, const std::string& message) : std::runtime_error(message), code_(code) { }

    Code code() const noexcept { return code_; }

private:
    Code code_;
};

} // namespace OVModels
