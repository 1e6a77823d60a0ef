/*
 * Keeps one endpoint and at most one stored connection per user's application, and hands out
 * proxies that send the extension's messages over them. A set-up stores the endpoint and closes
 * the connection it replaces; the next request for a proxy opens a new one when no valid one is
 * there. mutex_ guards the maps and counters for short reads and writes, while the serial queue
 * orders the steps that replace, create or clear a connection. The mutex is taken inside queue
 * blocks, and the queue is not waited on while the mutex is held; keep that order, or the two can
 * deadlock.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVLog/OVLogger.hpp"

#include <vector>

namespace Antivirus {

SysEx2AppAntivirusXPCManager::SysEx2AppAntivirusXPCManager(std::shared_ptr<OVLog::OVLogger> logger)
    : serial_("SysEx2AppAntivirusXPCManager.queue"), logger_(std::move(logger))
{
}

SysEx2AppAntivirusXPCManager::~SysEx2AppAntivirusXPCManager()
{
    // The connections are moved out under the lock and closed after it is released, so
    // invalidate() does not run with mutex_ held.
    std::vector<std::shared_ptr<Platform::XPC::Connection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (auto& [uid, app] : apps_) {
            if (app.connection) {
                connections.push_back(std::move(app.connection));
            }
        }
    }
    for (const auto& connection : connections) {
        connection->setInvalidationHandler({});
        connection->invalidate();
    }
}

// A named route stands for itself even when that user never set up, so the lookup in apps_ can
// still miss. The empty route gives nullopt until an administrator has set up.
std::optional<uid_t> SysEx2AppAntivirusXPCManager::uidOfLocked(const AppRoute& route) const
{
    return route ? route : administrator_;
}

std::optional<Platform::XPC::Endpoint> SysEx2AppAntivirusXPCManager::appXPCEndpoint() const
{
    std::lock_guard lock(mutex_);
    const auto uid = uidOfLocked(std::nullopt);
    const auto found = uid ? apps_.find(*uid) : apps_.end();
    return found != apps_.end() ? found->second.endpoint : std::nullopt;
}

void SysEx2AppAntivirusXPCManager::setAppXPCEndpoint(std::optional<Platform::XPC::Endpoint> endpoint,
                                                     const CallerRights& owner)
{
    // Each user's application that set up last is the one that user's messages go to: its
    // endpoint replaces the connection to that user's one before at once, on the queue where
    // connections are made, so no message can still open one to the old endpoint afterwards.
    bool administrator = false;
    auto replaced = serial_.sync([&] {
        std::lock_guard lock(mutex_);
        auto& app = apps_[owner.uid];
        app.endpoint = std::move(endpoint);
        unreachedUsers_.erase(owner.uid);
        ++app.setUps;
        // A user no longer in the administrators' group hears the service's messages no more.
        if (owner.administrator || administrator_ == owner.uid) {
            // Example: 501 sets up as administrator (administrator_ = 501, count 1); plain user
            // 502 sets up and neither changes; 501 sets up again without the rights, so
            // administrator_ becomes empty and the count 2. It does not fall back to an earlier
            // administrator.
            administrator_ = owner.administrator ? std::optional<uid_t>(owner.uid) : std::nullopt;
            ++administratorSetUps_;
        }
        administrator = owner.administrator;
        // Moving the pointer out leaves the entry without a connection, so the next message to
        // this user opens one to the endpoint just stored.
        return std::move(app.connection);
    });
    if (replaced) {
        // The handler is cleared first, so this deliberate close does not queue a
        // connectionTerminated() for a connection already taken out of apps_.
        replaced->setInvalidationHandler({});
        replaced->invalidate();
        OVLog::DiagLog::shared()->logInfo("closed the connection to the application that set up before");
    }
    std::function<void(uid_t, bool)> onSetUp;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock and called outside it, so the callback may use this manager again
        // without deadlocking on mutex_.
        onSetUp = onSetUp_;
    }
    if (onSetUp) {
        onSetUp(owner.uid, administrator);
    }
}

void SysEx2AppAntivirusXPCManager::setOnSetUp(std::function<void(uid_t, bool)> onSetUp)
{
    std::lock_guard lock(mutex_);
    onSetUp_ = std::move(onSetUp);
}

// Validity is not checked: a connection that has ended is still returned until its queued clearing
// has run. openConnectionLocked() filters those out.
std::shared_ptr<Platform::XPC::Connection> SysEx2AppAntivirusXPCManager::currentConnection(const AppRoute& route) const
{
    std::lock_guard lock(mutex_);
    const auto uid = uidOfLocked(route);
    const auto found = uid ? apps_.find(*uid) : apps_.end();
    return found != apps_.end() ? found->second.connection : nullptr;
}

// The empty route has its own counter, which also moves when another administrator takes over:
// after 501 and 502 each set up once as administrators, it gives 2 while each uid's route gives 1.
std::uint64_t SysEx2AppAntivirusXPCManager::setUps(const AppRoute& route) const
{
    std::lock_guard lock(mutex_);
    if (!route) {
        return administratorSetUps_;
    }
    const auto found = apps_.find(*route);
    return found != apps_.end() ? found->second.setUps : 0;
}

std::shared_ptr<Platform::XPC::Connection> SysEx2AppAntivirusXPCManager::openConnectionLocked(const AppRoute& route) const
{
    const auto uid = uidOfLocked(route);
    const auto found = uid ? apps_.find(*uid) : apps_.end();
    if (found != apps_.end() && found->second.connection && found->second.connection->isValid()) {
        return found->second.connection;
    }
    return nullptr;
}

std::shared_ptr<SysExAntivirusDelegateProtocol> SysEx2AppAntivirusXPCManager::getAppService(ErrorHandler errorHandler,
                                                                                           Platform::Clock::Duration callTimeLimit)
{
    // Calls proxyOf() directly, because appServiceFor() with an empty route comes back here and
    // would recurse.
    return proxyOf(std::nullopt, std::move(errorHandler), callTimeLimit);
}

std::shared_ptr<SysExAntivirusDelegateProtocol> SysEx2AppAntivirusXPCManager::appServiceFor(const AppRoute& route,
                                                                                           ErrorHandler errorHandler,
                                                                                           Platform::Clock::Duration callTimeLimit)
{
    // The administrators' route goes through the overridable entry, as it always did.
    if (!route) {
        return getAppService(std::move(errorHandler), callTimeLimit);
    }
    return proxyOf(route, std::move(errorHandler), callTimeLimit);
}

std::shared_ptr<SysExAntivirusDelegateProtocol> SysEx2AppAntivirusXPCManager::proxyOf(const AppRoute& route,
                                                                                     ErrorHandler errorHandler,
                                                                                     Platform::Clock::Duration callTimeLimit)
{
    // An open connection is taken as it is: every file's call back comes here, from several scan
    // threads at once, and must not queue behind the others. Only making one goes through the
    // queue, where the endpoint is read: one set up meanwhile is never connected to after its
    // successor.
    std::shared_ptr<Platform::XPC::Connection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = openConnectionLocked(route);
    }
    if (!connection) {
        // Threads that all missed the open connection above line up here; the first creates it and
        // the others get the same one from the second check in xpcConnection(). The route is
        // resolved on the queue too, so a set-up that ran just before is honoured.
        connection = serial_.sync([&]() -> std::shared_ptr<Platform::XPC::Connection> {
            std::optional<uid_t> uid;
            {
                std::lock_guard lock(mutex_);
                uid = uidOfLocked(route);
            }
            return uid ? xpcConnection(*uid) : nullptr;
        });
    }
    if (!connection) {
        // Once per user until it sets up: a user's scan without an application must not fill the log.
        bool log = !route;
        if (route) {
            std::lock_guard lock(mutex_);
            // insert() reports true only for a uid not yet in the set: three failed messages to
            // 501 give one log line, and its next set-up erases the entry so a later failure is
            // logged again.
            log = unreachedUsers_.insert(*route).second;
        }
        if (log) {
            OVLog::DiagLog::shared()->logError("[Antivirus] SysEx->App App XPC endpoint not found");
        }
        if (errorHandler) {
            // Runs on the caller's thread before the null is returned, so the handler must not
            // count on the caller having seen the result.
            errorHandler(std::make_exception_ptr(XPCConnectionError::noAppXPCEndpoint()));
        }
        return nullptr;
    }
    // The failure handler captures the logger and the caller's handler but not the manager, so it
    // stays usable if the proxy outlives the manager.
    return std::make_shared<SysExAntivirusDelegateProxy>(
        std::move(connection), [logger = logger_, errorHandler](std::exception_ptr error) {
            std::string text = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                text = e.what();
            } catch (...) {
            }
            const std::string line = "[Antivirus] SysEx->App XPC connection encountered an error: " + text;
            if (logger) {
                logger->error(line);
            }
            OVLog::DiagLog::shared()->logError(line);
            if (errorHandler) {
                errorHandler(error);
            }
        },
        callTimeLimit);
}

// Must run on the serial queue: mutex_ is released between the check and the store below, and only
// the queue keeps two callers from each creating a connection.
std::shared_ptr<Platform::XPC::Connection> SysEx2AppAntivirusXPCManager::xpcConnection(uid_t uid)
{
    std::optional<Platform::XPC::Endpoint> endpoint;
    {
        std::lock_guard lock(mutex_);
        const auto found = apps_.find(uid);
        if (found == apps_.end() || !found->second.endpoint) {
            return nullptr;
        }
        // One that ended and whose clearing is still queued is not used again.
        if (found->second.connection && found->second.connection->isValid()) {
            return found->second.connection;
        }
        endpoint = found->second.endpoint;
    }
    Platform::XPC::ConnectionOptions options;
    options.queueLabel = "SysEx2AppAntivirusXPCManager.connection";
    auto connection = Platform::XPC::Connection::toEndpoint(*endpoint, options);
    // The manager owns the connection and the connection owns this handler, so a strong pointer to
    // either would form a cycle that is never freed. `made` is only compared, not dereferenced.
    std::weak_ptr<SysEx2AppAntivirusXPCManager> weak = weak_from_this();
    const Platform::XPC::Connection* made = connection.get();
    connection->setInvalidationHandler([weak, made] {
        if (auto self = weak.lock()) {
            self->connectionTerminated(made);
        }
    });
    // An application that stops reading is cut off by the connection; the log says so.
    connection->setRefusalHandler([](const Platform::XPC::Failure& failure) {
        OVLog::DiagLog::shared()->logError("[Antivirus] SysEx->App connection: " + failure.message);
    });
    {
        std::lock_guard lock(mutex_);
        apps_[uid].connection = connection;
    }
    // Resumed last, with both handlers set and the connection stored, so an end that comes at once
    // is not missed; its clearing waits behind this queue block.
    connection->resume();
    OVLog::DiagLog::shared()->logInfo("did start new connection");
    return connection;
}

void SysEx2AppAntivirusXPCManager::connectionTerminated(const Platform::XPC::Connection* ended)
{
    std::weak_ptr<SysEx2AppAntivirusXPCManager> weak = weak_from_this();
    serial_.async([weak, ended] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Declared outside the locked scope, so a last reference is released after mutex_ is.
        std::shared_ptr<Platform::XPC::Connection> connection;
        {
            std::lock_guard lock(self->mutex_);
            // For a null `ended` the administrator's uid is matched instead; when there is none,
            // the empty optional equals no owner and nothing is cleared.
            const auto uid = ended ? std::nullopt : self->uidOfLocked(std::nullopt);
            for (auto& [owner, app] : self->apps_) {
                // The end of a replaced connection leaves its successor alone.
                if (ended ? app.connection.get() == ended : uid == owner) {
                    connection = std::move(app.connection);
                    break;
                }
            }
        }
        if (connection) {
            connection->setInvalidationHandler({});
        }
        OVLog::DiagLog::shared()->logInfo("connection terminated");
    });
}

void SysEx2AppAntivirusXPCManager::drain() const
{
    serial_.sync([] {});
}

} // namespace Antivirus
