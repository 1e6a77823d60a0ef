// The per-bundle logger against spdlog's asynchronous logger: admitted lines written to rolling
// files in the same temporary folder (1 MiB files, 5 kept, for both), and the cost of a line below
// the level against a filtered spdlog call.

#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_TRACE

#include "OVLog/LogFileManagerDefault.hpp"
#include "OVLog/OVDDLogProxy.hpp"
#include "OVLog/OVLogger.hpp"

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Both admitted-line benchmarks share this size and multiply it into their item counts, so
// changing it keeps their per-line rates comparable.
constexpr int linesPerBatch = 1000;

struct Folder {
    Folder()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string rather
        // than a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "ovlog-bench-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~Folder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::filesystem::path path;
};

Folder& folder()
{
    // Built on first use. The Ours and Peer constructors call this, so the folder is complete
    // before they are and is destroyed after them, once their loggers are gone.
    static Folder f;
    return f;
}

class Silent final : public OVLog::OVDDLoggerFactoryProtocol {
public:
    std::shared_ptr<OVLog::FileLogger> makeFileLogger(std::shared_ptr<OVLog::LogFileManagerDefault> manager) override
    {
        return standard.makeFileLogger(std::move(manager));
    }
    // The unified log is off in these runs; it still needs a sink.
    std::shared_ptr<OVLog::Logger> makeConsoleLogger() override
    {
        return std::make_shared<OVLog::UnifiedLogLogger>(std::make_shared<spdlog::sinks::null_sink_mt>());
    }
    // File loggers still come from the standard factory, so only the console side differs from its
    // setup.
    OVLog::OVDDLoggerFactory standard;
};

struct Ours {
    Ours()
    {
        Silent factory;
        proxy = std::make_shared<OVLog::OVDDLogProxy>(factory,
                                                      std::make_shared<OVLog::LogFileManagerDefault>(folder().path / "ours"));
        bundle = std::make_shared<const Platform::Bundle>(folder().path, nlohmann::json{{"CFBundleName", "Bench"}});
        // The level-change lines would mix with the report.
        std::fflush(stdout);
        // Keeps a duplicate of the real stdout so descriptor 1 can be put back after both loggers
        // are made.
        const int saved = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        // Both loggers share one proxy and bundle and differ only in level: info lets the info
        // lines through, error stops the debug lines.
        admitting = OVLog::OVLogger::make(bundle, proxy, OVLog::LogLevel::info, OVLog::LogLevel::off);
        filtering = OVLog::OVLogger::make(bundle, proxy, OVLog::LogLevel::error, OVLog::LogLevel::off);
        // Must come before descriptor 1 is restored, otherwise text still in the stdio buffer
        // would land in the report.
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(null);
        ::close(saved);
    }
    std::shared_ptr<OVLog::OVDDLogProxy> proxy;
    std::shared_ptr<const Platform::Bundle> bundle;
    std::shared_ptr<OVLog::OVLogger> admitting;
    std::shared_ptr<OVLog::OVLogger> filtering;
};

Ours& ours()
{
    static Ours o;
    return o;
}

// Counts what reached the file so a batch can wait for its last line.
class Counting final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit Counting(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}
    std::atomic<long> written{0};

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        inner_->log(message);
        // Incremented only after the inner sink has taken the line. The release pairs with the
        // acquire load in the waiting loop, so a count seen there covers finished writes.
        written.fetch_add(1, std::memory_order_release);
    }
    void flush_() override { inner_->flush(); }

private:
    std::shared_ptr<spdlog::sinks::sink> inner_;
};

struct Peer {
    Peer()
    {
        // The queue has 8192 slots and one worker. A batch is 1000 lines and is waited for before
        // the next starts, so the blocking overflow policy should not come into play.
        pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto rotating = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((folder().path / "peer" / "bench.log").string(), 1048576, 5);
        counting = std::make_shared<Counting>(rotating);
        asyncLogger = std::make_shared<spdlog::async_logger>("bench", counting, pool, spdlog::async_overflow_policy::block);
        asyncLogger->set_pattern("%Y-%m-%d %H:%M:%S.%e %z [%n] [%l] > %v");
        asyncLogger->set_level(spdlog::level::info);
        filtered = std::make_shared<spdlog::logger>("filtered", std::make_shared<spdlog::sinks::null_sink_mt>());
        filtered->set_level(spdlog::level::off);
    }
    // spdlog's async logger holds its pool only weakly, so this member keeps the worker thread
    // alive.
    std::shared_ptr<spdlog::details::thread_pool> pool;
    std::shared_ptr<Counting> counting;
    std::shared_ptr<spdlog::async_logger> asyncLogger;
    std::shared_ptr<spdlog::logger> filtered;
};

Peer& peer()
{
    static Peer p;
    return p;
}

// A batch of lines, timed until the last one is in its file.
void BM_OVLogger_AdmittedLines(benchmark::State& state)
{
    auto& logger = *ours().admitting;
    // Runs on across batches, so each line carries a different number.
    long n = 0;
    for (auto _ : state) {
        for (int i = 0; i < linesPerBatch; ++i, ++n) {
            logger.info([n] { return fmt::format("connection {} established to server {} in {} ms", n, "de-fra-01", 42); });
        }
        ours().proxy->flush();
    }
    state.SetItemsProcessed(state.iterations() * linesPerBatch);
}

void BM_SpdlogAsync_AdmittedLines(benchmark::State& state)
{
    auto& p = peer();
    long n = 0;
    for (auto _ : state) {
        // Read before the first line is queued, because the worker counts while the loop still
        // logs. The counter outlives a run, so the target is relative: 3000 written gives 4000.
        const long target = p.counting->written.load() + linesPerBatch;
        for (int i = 0; i < linesPerBatch; ++i, ++n) {
            p.asyncLogger->info("connection {} established to server {} in {} ms", n, "de-fra-01", 42);
        }
        while (p.counting->written.load(std::memory_order_acquire) < target) {
            std::this_thread::yield();
        }
        // The count shows that lines reached the file sink, not that its buffer was emptied, so
        // the flush belongs in the timed part.
        p.counting->flush();
    }
    state.SetItemsProcessed(state.iterations() * linesPerBatch);
}

void BM_OVLogger_FilteredLine(benchmark::State& state)
{
    auto& logger = *ours().filtering;
    long n = 0;
    for (auto _ : state) {
        logger.debug([n] { return fmt::format("connection {} established to server {} in {} ms", n, "de-fra-01", 42); });
        benchmark::DoNotOptimize(++n);
    }
}

void BM_Spdlog_FilteredLine(benchmark::State& state)
{
    // Fetched once, outside the loop, so the static's initialisation check is not timed with the
    // call.
    auto* logger = peer().filtered.get();
    long n = 0;
    for (auto _ : state) {
        // SPDLOG_ACTIVE_LEVEL at trace keeps this macro compiled in, so the run-time level check
        // is what gets measured.
        SPDLOG_LOGGER_TRACE(logger, "connection {} established to server {} in {} ms", n, "de-fra-01", 42);
        benchmark::DoNotOptimize(++n);
    }
}

} // namespace

// Much of the peer's work happens on its worker thread, which the calling thread's CPU time would
// miss, so both admitted cases use wall time.
BENCHMARK(BM_OVLogger_AdmittedLines)->UseRealTime();
BENCHMARK(BM_SpdlogAsync_AdmittedLines)->UseRealTime();
BENCHMARK(BM_OVLogger_FilteredLine);
BENCHMARK(BM_Spdlog_FilteredLine);
