#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysEx2AppAntivirusXPCManager.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

#include "OVLog/DiagLog.hpp"
#include "OVLog/OVLogger.hpp"

namespace Antivirus {

SysEx2AppAntivirusXPCManager::SysEx2AppAntivirusXPCManager(std::shared_ptr<OVLog::OVLogger> logger)
    : serial_("SysEx2AppAntivirusXPCManager.queue"), logger_(std::move(logger))
{
}

SysEx2AppAntivirusXPCManager::~SysEx2AppAntivirusXPCManager()
{
    std::shared_ptr<Platform::XPC::Connection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = std::move(currentConnection_);
    }
    if (connection) {
        connection->setInvalidationHandler({});
        connection->invalidate();
    }
}

std::optional<Platform::XPC::Endpoint> SysEx2AppAntivirusXPCManager::appXPCEndpoint() const
{
    std::lock_guard lock(mutex_);
    return appXPCEndpoint_;
}

void SysEx2AppAntivirusXPCManager::setAppXPCEndpoint(std::optional<Platform::XPC::Endpoint> endpoint)
{
    // The application that set up last is the one served: its endpoint replaces the connection to
    // the one before at once, on the queue where connections are made, so no message can still
    // open one to the old endpoint afterwards.
    auto replaced = serial_.sync([&] {
        std::lock_guard lock(mutex_);
        appXPCEndpoint_ = std::move(endpoint);
        ++setUps_;
        return std::move(currentConnection_);
    });
    if (replaced) {
        replaced->setInvalidationHandler({});
        replaced->invalidate();
        OVLog::DiagLog::shared()->logInfo("closed the connection to the application that set up before");
    }
    std::function<void()> onSetUp;
    {
        std::lock_guard lock(mutex_);
        onSetUp = onSetUp_;
    }
    if (onSetUp) {
        onSetUp();
    }
}

void SysEx2AppAntivirusXPCManager::setOnSetUp(std::function<void()> onSetUp)
{
    std::lock_guard lock(mutex_);
    onSetUp_ = std::move(onSetUp);
}

std::shared_ptr<Platform::XPC::Connection> SysEx2AppAntivirusXPCManager::currentConnection() const
{
    std::lock_guard lock(mutex_);
    return currentConnection_;
}

std::uint64_t SysEx2AppAntivirusXPCManager::setUps() const
{
    std::lock_guard lock(mutex_);
    return setUps_;
}

std::shared_ptr<SysExAntivirusDelegateProtocol> SysEx2AppAntivirusXPCManager::getAppService(ErrorHandler errorHandler,
                                                                                           Platform::Clock::Duration callTimeLimit)
{
    // An open connection is taken as it is: every file's call back comes here, from several scan
    // threads at once, and must not queue behind the others. Only making one goes through the
    // queue, where the endpoint is read: one set up meanwhile is never connected to after its
    // successor.
    std::shared_ptr<Platform::XPC::Connection> connection;
    {
        std::lock_guard lock(mutex_);
        if (currentConnection_ && currentConnection_->isValid()) {
            connection = currentConnection_;
        }
    }
    if (!connection) {
        connection = serial_.sync([&]() -> std::shared_ptr<Platform::XPC::Connection> {
            const auto endpoint = appXPCEndpoint();
            return endpoint ? xpcConnection(*endpoint) : nullptr;
        });
    }
    if (!connection) {
        OVLog::DiagLog::shared()->logError("[Antivirus] SysEx->App App XPC endpoint not found");
        if (errorHandler) {
            errorHandler(std::make_exception_ptr(XPCConnectionError::noAppXPCEndpoint()));
        }
        return nullptr;
    }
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

std::shared_ptr<Platform::XPC::Connection> SysEx2AppAntivirusXPCManager::xpcConnection(const Platform::XPC::Endpoint& endpoint)
{
    {
        std::lock_guard lock(mutex_);
        // One that ended and whose clearing is still queued is not used again.
        if (currentConnection_ && currentConnection_->isValid()) {
            return currentConnection_;
        }
    }
    Platform::XPC::ConnectionOptions options;
    options.queueLabel = "SysEx2AppAntivirusXPCManager.connection";
    auto connection = Platform::XPC::Connection::toEndpoint(endpoint, options);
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
        currentConnection_ = connection;
    }
    connection->resume();
    OVLog::DiagLog::shared()->logInfo("did start new connection");
    return connection;
}

void SysEx2AppAntivirusXPCManager::connectionTerminated()
{
    connectionTerminated(nullptr);
}

void SysEx2AppAntivirusXPCManager::connectionTerminated(const Platform::XPC::Connection* ended)
{
    std::weak_ptr<SysEx2AppAntivirusXPCManager> weak = weak_from_this();
    serial_.async([weak, ended] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        std::shared_ptr<Platform::XPC::Connection> connection;
        {
            std::lock_guard lock(self->mutex_);
            // The end of a replaced connection leaves its successor alone.
            if (ended && self->currentConnection_.get() != ended) {
                return;
            }
            connection = std::move(self->currentConnection_);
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
