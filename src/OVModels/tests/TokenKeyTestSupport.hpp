/*
 * Stands in for the key store and the diagnostics log in the token key tests. The store keeps one
 * optional byte string in memory, and its public fields let a test preset the value, switch
 * failures on and read the counts. The log turns each message into a line of level, function and
 * text, which a test takes and compares. The methods of both lock a mutex, as several threads may
 * call them; direct use of the store's fields bypasses it.
 */
#pragma once
// A store of the token key that counts its reads and fails on demand, and a diagnostics log
// that records the lines the token key writes.

#include "OVLog/DiagLog.hpp"
#include "OVModels/Crypto/OTTokensCryptKey.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace TokenKeyTest {

// A type of its own, so that a test can tell a store error that came through unchanged from a
// TokenCryptKeyFailure.
class StoreFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FakeTokensKeyStorage final : public OVModels::OTTokensCryptKeyStorage {
public:
    std::optional<OVModels::Bytes> getTokensKey() override
    {
        // Counted before the failure check, so a refused read counts too.
        ++reads;
        std::lock_guard lock(mutex);
        if (failReads) {
            throw StoreFailure("store read failed");
        }
        return stored;
    }
    void saveTokensKey(std::span<const std::uint8_t> key) override
    {
        std::lock_guard lock(mutex);
        // Counts attempts: a refused write raises it but leaves `stored` as it was.
        ++writes;
        if (failWrites) {
            throw StoreFailure("store write failed");
        }
        stored = OVModels::Bytes(key.begin(), key.end());
    }
    void deleteTokensKey() override
    {
        std::lock_guard lock(mutex);
        if (failDeletes) {
            throw StoreFailure("store delete failed");
        }
        stored.reset();
    }

    std::mutex mutex;
    // No value means no key; an empty byte string is a different state, which tests preset as
    // well.
    std::optional<OVModels::Bytes> stored;
    std::atomic<int> reads = 0;
    int writes = 0;
    bool failReads = false;
    bool failWrites = false;
    bool failDeletes = false;
};

// The using declarations keep the base class overloads visible, which the overrides would
// otherwise hide.
class RecordingDiagLog final : public OVLog::DiagLog {
public:
    struct Line {
        std::string level;
        std::string function;
        std::string message;
        friend bool operator==(const Line&, const Line&) = default;
    };

    RecordingDiagLog() : DiagLog(OVLog::DiagLogEnvironment{}) {}

    using DiagLog::logError;
    using DiagLog::logInfo;
    void logInfo(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource source) override
    {
        record("info", std::move(message), source);
    }
    void logError(std::string message, std::optional<OVLog::DiagValue>, OVLog::DiagSource source) override
    {
        record("error", std::move(message), source);
    }

    // Hands over the lines and empties the list, so the next call returns just what was logged
    // since.
    std::vector<Line> take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }
    // Not emptied by take(): it covers the log's whole life.
    std::vector<std::string> files()
    {
        std::lock_guard lock(mutex_);
        return files_;
    }

private:
    void record(std::string level, std::string message, const OVLog::DiagSource& source)
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({std::move(level), source.function, std::move(message)});
        files_.push_back(source.file);
    }
    std::mutex mutex_;
    std::vector<Line> lines_;
    std::vector<std::string> files_;
};

// Lets GoogleTest print lines when a comparison fails; it must stay in this namespace to be found
// by argument-dependent lookup.
inline std::ostream& operator<<(std::ostream& out, const RecordingDiagLog::Line& line)
{
    return out << line.level << " " << line.function << " " << line.message;
}

} // namespace TokenKeyTest
