/*
 * Keeps named secrets in a map, with one mutex guarding both the map and the failure switch. Each
 * operation on a secret tests the switch before it touches the map, so a simulated failure changes
 * nothing.
 */
#include "OVModels/Crypto/SecretStore.hpp"

namespace OVModels {

std::optional<Platform::SecretBytes> InMemorySecretStore::secret(const std::string& name)
{
    std::lock_guard lock(mutex_);
    if (failing_) {
        throw Failure("in-memory secret store: reading failed");
    }
    const auto found = secrets_.find(name);
    if (found == secrets_.end()) {
        return std::nullopt;
    }
    // Returns a copy, so the caller's bytes survive a later setSecret() or removeSecret() of the
    // same name.
    return found->second;
}

void InMemorySecretStore::setSecret(const std::string& name, std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(mutex_);
    if (failing_) {
        throw Failure("in-memory secret store: writing failed");
    }
    secrets_[name] = Platform::SecretBytes(bytes.begin(), bytes.end());
}

void InMemorySecretStore::removeSecret(const std::string& name)
{
    std::lock_guard lock(mutex_);
    if (failing_) {
        throw Failure("in-memory secret store: removing failed");
    }
    secrets_.erase(name);
}

void InMemorySecretStore::setFailing(bool failing)
{
    std::lock_guard lock(mutex_);
    failing_ = failing;
}

} // namespace OVModels
