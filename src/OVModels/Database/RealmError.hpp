#pragma once
// The object database's failures: opening (not a database, a newer schema, a failed migration)
// and misuse that the database engine would trap on (a write outside a write transaction, a
// deleted object, a primary key changed after storing).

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
    };

    RealmError(Code code, const std::string& message) : std::runtime_error(message), code_(code) { }

    Code code() const noexcept { return code_; }

private:
    Code code_;
};

} // namespace OVModels
