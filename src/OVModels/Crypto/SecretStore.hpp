#pragma once
// A store of named secrets (the keychain, for the token key), kept behind this small interface
// so the token key can be bound to whichever store the program assembles. The store seals what
// it keeps; callers hand it bytes that are already encrypted where the design says so.

#include "Platform/FileSystem/SecretFile.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace OVModels {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Nothing when no secret has the name; throws when the store fails.
    virtual std::optional<Platform::SecretBytes> secret(const std::string& name) = 0;
    // Replaces any earlier secret of the name; throws when the store fails.
    virtual void setSecret(const std::string& name, std::span<const std::uint8_t> bytes) = 0;
    // Removing a missing secret succeeds; throws when the store fails.
    virtual void removeSecret(const std::string& name) = 0;
};

// In memory, for tests and for programs without a keychain. Any operation can be made to fail.
class InMemorySecretStore final : public SecretStore {
public:
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    std::optional<Platform::SecretBytes> secret(const std::string& name) override;
    void setSecret(const std::string& name, std::span<const std::uint8_t> bytes) override;
    void removeSecret(const std::string& name) override;

    // Makes every following operation throw Failure until cleared.
    void setFailing(bool failing);

private:
    std::mutex mutex_;
    std::map<std::string, Platform::SecretBytes> secrets_;
    bool failing_ = false;
};

} // namespace OVModels
