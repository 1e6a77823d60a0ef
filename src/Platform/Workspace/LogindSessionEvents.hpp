#pragma once
// Feeds a workspace's notification centre from logind on the system bus (sd-bus):
//   PrepareForSleep(true)            -> willSleepNotification
//   PrepareForSleep(false)           -> didWakeNotification
//   PrepareForShutdown(true)         -> willPowerOffNotification
//   the session's Active turning on  -> sessionDidBecomeActiveNotification
//   the session's Active turning off -> sessionDidResignActiveNotification
// Only signals sent by the owner of org.freedesktop.login1 count. The bus connection lives on a
// thread of its own, which also posts (no object, no user info). Without a bus, or without logind
// on it, nothing is posted and one log line says why; nothing fails.

#include "Platform/NotificationCenter.hpp"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace Platform {

class LogindSessionEvents {
public:
    struct Options {
        // A bus address ("unix:path=..."); empty: the system bus.
        std::string busAddress;
        // logind's object of the session to follow; empty: the caller's own session as logind
        // names it (GetSession("auto")). Without a session only sleep, wake and power-off come.
        std::string sessionPath;
        // Where the one line about a missing bus or logind goes; default: standard error.
        std::function<void(const std::string&)> log;
    };

    // Starts following at once; std::invalid_argument for a null centre.
    LogindSessionEvents(std::shared_ptr<NotificationCenter> center, Options options = {});
    ~LogindSessionEvents();
    LogindSessionEvents(const LogindSessionEvents&) = delete;
    LogindSessionEvents& operator=(const LogindSessionEvents&) = delete;

    // Blocks until the connection is made and listening, or has failed; true when listening.
    bool waitUntilListening() const;

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace Platform
