/*
 * Follows logind's signals on a thread of its own and turns them into posts on a notification
 * centre. The constructor prepares the shared State and starts the thread, which connects, finds
 * the session, registers its matches and then alternates between handling messages and sleeping in
 * poll. The signal handlers run inside sd_bus_process, hence on that thread. The phase goes once
 * from starting to listening or failed, which releases waitUntilListening. The destructor wakes
 * the poll through an eventfd and joins the thread before closing that descriptor.
 */
#include "Platform/Workspace/LogindSessionEvents.hpp"

#include "Platform/Workspace/Workspace.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>

namespace Platform {

namespace {

constexpr const char* logindBusName = "org.freedesktop.login1";

// Takes both conventions: sd-bus returns negative error codes, errno is positive, so -2 and 2 give
// the same text.
std::string logindBusError(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error < 0 ? -error : error);
}

} // namespace

// Owned jointly by the LogindSessionEvents object and the thread's lambda. Centre, options and
// stopFd are set before the thread starts and not changed afterwards, so they are read without the
// lock; the mutex guards only the phase.
struct LogindSessionEvents::State {
    std::shared_ptr<NotificationCenter> center;
    Options options;
    // Stays negative when no eventfd could be made, in which case there is no thread and nothing
    // to close.
    int stopFd = -1;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    enum class Phase { starting, listening, failed } phase = Phase::starting;

    // The phase changes under the lock, so a waiter cannot test the old value and then miss the
    // wake-up.
    void settle(Phase next)
    {
        std::lock_guard lock(mutex);
        phase = next;
        changed.notify_all();
    }

    // Logs before settling, so whoever sees waitUntilListening return false finds the line already
    // written. Runs on the watching thread, or on the constructing one when the eventfd fails.
    void fail(const std::string& why)
    {
        const std::string line = "workspace: no session or power notifications: " + why;
        if (options.log) {
            options.log(line);
        } else {
            std::cerr << line << std::endl;
        }
        settle(Phase::failed);
    }

    static int onSleep(sd_bus_message* message, void* data, sd_bus_error*)
    {
        // sd-bus stores a "b" as an int; a C++ bool here would be too small for what it writes.
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) >= 0) {
            static_cast<State*>(data)->center->post(starting ? Workspace::willSleepNotification()
                                                             : Workspace::didWakeNotification());
        }
        return 0;
    }

    static int onShutdown(sd_bus_message* message, void* data, sd_bus_error*)
    {
        int starting = 0;
        // A false value announces that a shutdown was called off or is over, and there is no
        // notification for that.
        if (sd_bus_message_read(message, "b", &starting) >= 0 && starting) {
            static_cast<State*>(data)->center->post(Workspace::willPowerOffNotification());
        }
        return 0;
    }

    // PropertiesChanged(s interface, a{sv} changed, as invalidated): only Active of the session.
    static int onSessionProperties(sd_bus_message* message, void* data, sd_bus_error*)
    {
        const char* interface = nullptr;
        if (sd_bus_message_read(message, "s", &interface) < 0 || std::strcmp(interface, "org.freedesktop.login1.Session") != 0
            || sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
            return 0;
        }
        // Entering yields 0 at the end of the array and a negative value on error; both end the
        // loop. With IdleHint and then Active in the array, the first entry is skipped and the
        // second is posted.
        while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
            const char* name = nullptr;
            if (sd_bus_message_read(message, "s", &name) < 0) {
                return 0;
            }
            if (std::strcmp(name, "Active") == 0) {
                int active = 0;
                if (sd_bus_message_read(message, "v", "b", &active) >= 0) {
                    static_cast<State*>(data)->center->post(active ? Workspace::sessionDidBecomeActiveNotification()
                                                                   : Workspace::sessionDidResignActiveNotification());
                }
                return 0;
            }
            // The value has to be skipped and the entry left before the next one can be entered.
            if (sd_bus_message_skip(message, "v") < 0 || sd_bus_message_exit_container(message) < 0) {
                return 0;
            }
        }
        return 0;
    }

    void run()
    {
        sd_bus* bus = nullptr;
        int result = 0;
        if (options.busAddress.empty()) {
            result = sd_bus_open_system(&bus);
        } else if ((result = sd_bus_new(&bus)) >= 0) {
            // A bus made by hand must be told that it talks to a message bus, so that it
            // introduces itself as a client. The chain stops at the first failing step and result
            // keeps that step's error.
            if ((result = sd_bus_set_address(bus, options.busAddress.c_str())) >= 0
                && (result = sd_bus_set_bus_client(bus, 1)) >= 0) {
                result = sd_bus_start(bus);
            }
        }
        if (result < 0) {
            // The pointer is still null if no bus object was made; sd_bus_unref accepts that.
            sd_bus_unref(bus);
            fail(logindBusError("cannot connect to the bus", result));
            return;
        }
        serve(bus);
        sd_bus_flush_close_unref(bus);
    }

    void serve(sd_bus* bus)
    {
        std::string session = options.sessionPath;
        if (session.empty()) {
            sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
            sd_bus_message* reply = nullptr;
            const char* path = nullptr;
            // "auto" lets logind choose the caller's session. The path points into the reply, so
            // it is copied to session before the reply is released. NoSuchSession is not a
            // failure: session stays empty and only the Manager signals are followed.
            if (sd_bus_call_method(bus, logindBusName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                                   &error, &reply, "s", "auto") >= 0
                && sd_bus_message_read(reply, "o", &path) >= 0) {
                session = path;
            } else if (!sd_bus_error_has_name(&error, "org.freedesktop.login1.NoSuchSession")) {
                // Copied before the error is freed, since the message belongs to it.
                const std::string why = error.message ? error.message : "no answer";
                sd_bus_error_free(&error);
                sd_bus_message_unref(reply);
                fail("logind does not answer on the bus (" + why + ")");
                return;
            }
            sd_bus_error_free(&error);
            sd_bus_message_unref(reply);
        }
        // The slots keep the matches alive; releasing them unregisters the handlers. Unused ones
        // stay null, which sd_bus_slot_unref accepts, so the cleanup loops need not know how many
        // were made.
        sd_bus_slot* slots[3] = {nullptr, nullptr, nullptr};
        int result = sd_bus_match_signal(bus, &slots[0], logindBusName, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                         "PrepareForSleep", &State::onSleep, this);
        if (result >= 0) {
            result = sd_bus_match_signal(bus, &slots[1], logindBusName, "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForShutdown", &State::onShutdown, this);
        }
        if (result >= 0 && !session.empty()) {
            result = sd_bus_match_signal(bus, &slots[2], logindBusName, session.c_str(), "org.freedesktop.DBus.Properties",
                                         "PropertiesChanged", &State::onSessionProperties, this);
        }
        if (result < 0) {
            for (auto* slot : slots) {
                sd_bus_slot_unref(slot);
            }
            fail(logindBusError("cannot follow logind's signals", result));
            return;
        }
        // Only now are all matches in place, so a caller released by waitUntilListening does not
        // miss signals sent afterwards.
        settle(Phase::listening);
        while (true) {
            // Drained until nothing is left, because messages already read into the bus object's
            // queue would not make poll return.
            while ((result = sd_bus_process(bus, nullptr)) > 0) {
            }
            if (result < 0) {
                break;
            }
            // Built afresh in each round: the events wanted by the bus can change, and revents
            // starts at 0, so after an interrupted poll the check below sees no stop and the loop
            // goes on.
            pollfd fds[2] = {{stopFd, POLLIN, 0}, {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                break;
            }
            if (fds[0].revents != 0) {
                break;
            }
        }
        for (auto* slot : slots) {
            sd_bus_slot_unref(slot);
        }
    }
};

LogindSessionEvents::LogindSessionEvents(std::shared_ptr<NotificationCenter> center, Options options)
    : state_(std::make_shared<State>())
{
    // Checked before the eventfd and the thread exist, so throwing leaves nothing to clean up.
    if (!center) {
        throw std::invalid_argument("LogindSessionEvents: a notification centre is required");
    }
    state_->center = std::move(center);
    state_->options = std::move(options);
    state_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->stopFd < 0) {
        state_->fail(logindBusError("eventfd", errno));
        return;
    }
    // Started last, when State is complete. The lambda holds its own reference to it.
    thread_ = std::thread([state = state_] { state->run(); });
}

LogindSessionEvents::~LogindSessionEvents()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // An eventfd takes exactly eight bytes. Nothing reads the counter back, so it stays
        // readable, and a thread that is still connecting sees the stop at its first poll.
        [[maybe_unused]] const ssize_t written = ::write(state_->stopFd, &one, sizeof one);
        // The join must come before the close, as the thread polls this descriptor until it ends.
        // For the same reason the destructor must not run on that thread.
        thread_.join();
    }
    if (state_->stopFd >= 0) {
        ::close(state_->stopFd);
    }
}

bool LogindSessionEvents::waitUntilListening() const
{
    std::unique_lock lock(state_->mutex);
    // The predicate is tested before sleeping, so a call made after the phase has settled returns
    // at once.
    state_->changed.wait(lock, [this] { return state_->phase != State::Phase::starting; });
    return state_->phase == State::Phase::listening;
}

} // namespace Platform
