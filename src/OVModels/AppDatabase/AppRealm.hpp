#pragma once
// Opening and observing the application's database. Handles are not confined: a Realm may be
// used from any thread, so the queue and actor arguments only say where the caller works; the
// actor forms open the file on the actor. Opening errors reach the caller unchanged.
// Observations deliver on the process's one serial queue "AppRealm notifications", never the
// main queue.

#include "OVModels/AppDatabase/AppRealmConfiguration.hpp"
#include "OVModels/Database/Realm.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <stdexcept>

namespace OVModels {

// No encrypted configuration could be built for an identifier; nothing was touched.
class AppRealmConfigurationException : public std::runtime_error {
public:
    explicit AppRealmConfigurationException(AppRealmConfigurationError error)
        : std::runtime_error("No database file can be named for the identifier"), error_(error)
    {
    }
    AppRealmConfigurationError error() const noexcept { return error_; }

private:
    AppRealmConfigurationError error_;
};

class AppRealm {
public:
    AppRealm() = delete;

    // getAppRealm() on the calling thread.
    static std::shared_ptr<Realm> get();
    static std::shared_ptr<Realm> getAppRealm(const std::optional<Platform::DispatchQueue>& queue = std::nullopt);
    static asio::awaitable<std::shared_ptr<Realm>> getAppRealm(asio::any_io_executor actor);
    // The identifier's encrypted file; AppRealmConfigurationException (missingRealmFilePath)
    // when it has no configuration, KeyProviderError when its key is unavailable.
    static std::shared_ptr<Realm> getSecureAppRealm(const Support::UUID& identifier, KeyProvider& keyProvider,
        const std::optional<Platform::DispatchQueue>& queue = std::nullopt);
    static asio::awaitable<std::shared_ptr<Realm>> getSecureAppRealm(
        Support::UUID identifier, KeyProvider& keyProvider, asio::any_io_executor actor);

    // All objects of `observedType` in the application's database, delivered on the
    // notification queue; no token (and never a callback) when the file cannot be opened.
    static std::optional<NotificationToken> observe(const ObjectSchema& observedType, RealmChangeCallback notificationCallback);
    template <class T> static std::optional<NotificationToken> observe(RealmChangeCallback notificationCallback)
    {
        return observe(T::schema(), std::move(notificationCallback));
    }
    // The same over another configuration.
    static std::optional<NotificationToken> observe(
        const RealmConfiguration& configuration, const ObjectSchema& observedType, RealmChangeCallback notificationCallback);

    // Made on first use, kept for the life of the process.
    static Platform::DispatchQueue notificationQueue();
};

} // namespace OVModels
