#include "OVLog/OVDDLogProxy.hpp"

#include "OVLog/OVDDLogMessage.hpp"
#include "OVLog/OVLogFileManager.hpp"
#include "OVLog/OVLogger.hpp"

#include <new>
#include <vector>

namespace OVLog {

namespace {
// Message blocks are reused by the thread that releases them (the dispatcher hands written
// messages back to logging threads), so a steady stream of lines does not go through the
// allocator at all. Each thread keeps at most `limit` spare blocks.
template <std::size_t Size, std::size_t Align>
class SpareBlocks {
public:
    static constexpr std::size_t limit = 4096;

    static void* take()
    {
        if (alive) {
            auto& spare = cache().blocks;
            if (!spare.empty()) {
                void* block = spare.back();
                spare.pop_back();
                return block;
            }
        }
        return ::operator new(Size, std::align_val_t(Align));
    }

    static void give(void* block) noexcept
    {
        if (alive) {
            auto& spare = cache().blocks;
            if (spare.size() < limit) {
                try {
                    spare.push_back(block);
                    return;
                } catch (...) {
                }
            }
        }
        ::operator delete(block, std::align_val_t(Align));
    }

private:
    struct Cache {
        std::vector<void*> blocks;
        ~Cache()
        {
            alive = false;
            for (void* block : blocks) {
                ::operator delete(block, std::align_val_t(Align));
            }
        }
    };
    static Cache& cache()
    {
        thread_local Cache spare;
        return spare;
    }
    // Trivially destructible, so still readable while the thread's objects are destroyed.
    static inline thread_local bool alive = true;
};

template <typename T>
struct RecyclingAllocator {
    using value_type = T;
    RecyclingAllocator() = default;
    template <typename U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n == 1) {
            return static_cast<T*>(SpareBlocks<sizeof(T), alignof(T)>::take());
        }
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n == 1) {
            SpareBlocks<sizeof(T), alignof(T)>::give(p);
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }
    template <typename U>
    bool operator==(const RecyclingAllocator<U>&) const noexcept
    {
        return true;
    }
};
} // namespace

std::shared_ptr<OVDDLogProxy> OVDDLogProxy::shared(const std::string& groupIdentifier, std::shared_ptr<const Platform::Bundle> bundle,
                                                   std::shared_ptr<Platform::Clock> clock)
{
    OVDDLoggerFactory factory(OVLoggingOptions::file(), OVLoggingOptions::console());
    auto manager = std::make_shared<OVLogFileManager>(groupIdentifier, std::move(bundle), clock);
    return std::make_shared<OVDDLogProxy>(factory, std::move(manager), std::move(clock));
}

OVDDLogProxy::OVDDLogProxy(OVDDLoggerFactoryProtocol& factory, std::shared_ptr<LogFileManagerDefault> logFileManager,
                           std::shared_ptr<Platform::Clock> clock)
    : clock_(clock ? std::move(clock) : Platform::Clock::current()),
      fileDispatcher_(std::make_unique<LogDispatcher>()),
      consoleDispatcher_(std::make_unique<LogDispatcher>()),
      logFileManager_(std::move(logFileManager))
{
    systemClock_ = dynamic_cast<Platform::SystemClock*>(clock_.get()) != nullptr;
    auto fileLogger = factory.makeFileLogger(logFileManager_);
    fileLogger_ = fileLogger;
    fileDispatcher_->addLogger(std::move(fileLogger), LogLevel::all);
    consoleDispatcher_->addLogger(factory.makeConsoleLogger(), LogLevel::all);
}

OVDDLogProxy::~OVDDLogProxy() { flush(); }

std::shared_ptr<OVLogFilterProtocol> OVDDLogProxy::logFilter() const
{
    std::lock_guard lock(filterMutex_);
    return logFilter_;
}

void OVDDLogProxy::setLogFilter(std::shared_ptr<OVLogFilterProtocol> filter)
{
    std::lock_guard lock(filterMutex_);
    hasFilter_.store(filter != nullptr, std::memory_order_release);
    logFilter_ = std::move(filter);
}

std::optional<std::string> OVDDLogProxy::currentLogFilePath()
{
    auto logger = fileLogger_.lock();
    if (!logger) {
        return std::nullopt;
    }
    return logger->currentLogFilePath();
}

std::vector<std::string> OVDDLogProxy::sortedLogFilePaths()
{
    auto logger = fileLogger_.lock();
    return logger ? logger->logFileManager()->sortedLogFilePaths() : std::vector<std::string>{};
}

void OVDDLogProxy::log(const DeferredMessage& message, LogFlag flag, long context, const char* file, const char* function, long line,
                       std::any tag, std::optional<TimePoint> timestamp, const OVLogger& logger, bool async)
{
    const auto levels = logger.levelsInForce();
    const bool toFile = admits(levels.fileLogLevel, flag);
    const bool toConsole = admits(levels.consoleLogLevel, flag);
    if (!toFile && !toConsole) {
        return;
    }
    std::shared_ptr<const OVDDLogMessage> built;
    try {
        built = std::allocate_shared<const OVDDLogMessage>(RecyclingAllocator<OVDDLogMessage>(), logger.shared_from_this(), redactingSensitiveValues(message()), levelForFlag(flag),
                                                       flag, context, file, function, line < 0 ? 0 : line,
                                                       std::move(tag),
                                                       timestamp ? *timestamp
                                                       : systemClock_ ? std::chrono::system_clock::now()
                                                                      : wallClockNow(*clock_));
    } catch (...) {
        // A message that cannot be evaluated or a logger not owned by a shared_ptr: no line.
        return;
    }
    if (auto filter = hasFilter_.load(std::memory_order_acquire) ? logFilter() : nullptr) {
        filter->inspect(built->file());
        if (!filter->shouldLog(built->file())) {
            return;
        }
    }
    if (toFile) {
        fileDispatcher_->log(toConsole ? built : std::move(built), async);
        if (!async && (rawValue(flag) & rawValue(LogFlag::error)) != 0) {
            if (auto fileLogger = fileLogger_.lock()) {
                fileLogger->flush();
            }
        }
    }
    if (toConsole) {
        consoleDispatcher_->log(std::move(built), async);
    }
}

void OVDDLogProxy::flush()
{
    fileDispatcher_->flush();
    consoleDispatcher_->flush();
}

} // namespace OVLog
