#pragma once
// How the rest of the extension reaches the main application. Every message is a promise that
// settles when the application acknowledged it or the message failed (after its retries); the
// permission questions are sent without waiting, their failure discarded.

#include "Support/Promise/Promise.hpp"

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <string>

namespace Antivirus {

class SysEx2AppAntivirusServiceProtocol {
public:
    virtual ~SysEx2AppAntivirusServiceProtocol() = default;

    // 2 s, one attempt.
    virtual Support::Promise<void> pong() = 0;
    // The same, answering a ping of the user `requester`: to that user's application.
    virtual Support::Promise<void> pongTo(uid_t requester)
    {
        (void)requester;
        return pong();
    }
    // 2 s, one attempt.
    virtual Support::Promise<void> realTimeCountUpdatedTo(std::int64_t count) = 0;
    // 10 s, two attempts.
    virtual Support::Promise<void> realtimeExperiencedError(std::exception_ptr error) = 0;
    // 10 s, two attempts.
    virtual Support::Promise<void> esClientManagerExperiencedError(std::exception_ptr error) = 0;
    // 2 s, four attempts.
    virtual Support::Promise<void> requestToTerminate() = 0;
    // 2 s, four attempts each; not awaited.
    virtual void didRequestWebcamPermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout) = 0;
    virtual void didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout,
                                                const std::string& folder, const std::string& signingId) = 0;
};

} // namespace Antivirus
