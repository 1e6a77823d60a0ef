/*
 * Opens databases by building a configuration and handing it to Realm::open, for the application's
 * file or for an identifier's encrypted one. The coroutine forms build the configuration where
 * they are awaited and move just the opening to the given executor. The observe forms end in one
 * overload that opens the file, subscribes and turns a RealmError into an empty result.
 */
#include "OVModels/AppDatabase/AppRealm.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

namespace OVModels {

namespace {

// Takes its configuration as a parameter (copied into the frame), never as a capture.
asio::awaitable<std::shared_ptr<Realm>> openOnActor(RealmConfiguration configuration)
{
    co_return Realm::open(configuration);
}

RealmConfiguration encryptedConfiguration(const Support::UUID& identifier, KeyProvider& keyProvider)
{
    auto configuration = AppRealmConfiguration::getEncryptedConfig(identifier, keyProvider);
    if (!configuration) {
        throw AppRealmConfigurationException(AppRealmConfigurationError::missingRealmFilePath);
    }
    return std::move(*configuration);
}

} // namespace

std::shared_ptr<Realm> AppRealm::get()
{
    return getAppRealm();
}

std::shared_ptr<Realm> AppRealm::getAppRealm(const std::optional<Platform::DispatchQueue>&)
{
    return Realm::open(AppRealmConfiguration::getConfig());
}

asio::awaitable<std::shared_ptr<Realm>> AppRealm::getAppRealm(asio::any_io_executor actor)
{
    auto configuration = AppRealmConfiguration::getConfig();
    // An awaitable starts suspended, so nothing is opened until co_spawn runs it on the actor. An
    // exception from Realm::open comes back out of the co_await.
    auto opening = openOnActor(configuration);
    co_return co_await asio::co_spawn(actor, std::move(opening), asio::use_awaitable);
}

std::shared_ptr<Realm> AppRealm::getSecureAppRealm(
    const Support::UUID& identifier, KeyProvider& keyProvider, const std::optional<Platform::DispatchQueue>&)
{
    return Realm::open(encryptedConfiguration(identifier, keyProvider));
}

asio::awaitable<std::shared_ptr<Realm>> AppRealm::getSecureAppRealm(
    Support::UUID identifier, KeyProvider& keyProvider, asio::any_io_executor actor)
{
    // The coroutine owns a copy of the identifier but holds only a reference to keyProvider, which
    // must stay alive until the first await has run this line.
    auto configuration = encryptedConfiguration(identifier, keyProvider);
    auto opening = openOnActor(configuration);
    co_return co_await asio::co_spawn(actor, std::move(opening), asio::use_awaitable);
}

std::optional<NotificationToken> AppRealm::observe(const ObjectSchema& observedType, RealmChangeCallback notificationCallback)
{
    // The optional lets the try block cover getConfig alone while the value outlives it.
    std::optional<RealmConfiguration> configuration;
    try {
        configuration = AppRealmConfiguration::getConfig();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return observe(*configuration, observedType, std::move(notificationCallback));
}

std::optional<NotificationToken> AppRealm::observe(
    const RealmConfiguration& configuration, const ObjectSchema& observedType, RealmChangeCallback notificationCallback)
{
    std::shared_ptr<Realm> realm;
    try {
        realm = Realm::open(configuration);
        return realm->observe(observedType, std::move(notificationCallback), notificationQueue());
    } catch (const RealmError&) {
        // Exceptions of other types pass on to the caller.
        return std::nullopt;
    }
}

Platform::DispatchQueue AppRealm::notificationQueue()
{
    static const Platform::DispatchQueue queue("AppRealm notifications");
    return queue;
}

} // namespace OVModels
