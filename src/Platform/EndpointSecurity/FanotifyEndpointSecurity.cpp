/*
 * Turns fanotify events into messages for an ESClientCore and writes the core's answers back to
 * the kernel. newClient() opens groups for permission, name and change events and an eventfd,
 * gives them to a FanotifyPort owned by the core, and starts its threads. One thread reads the
 * groups, optional further readers take the permission events, and a follower adjusts the marks as
 * file systems come and go. Threads must be stopped before the descriptors they wait on are
 * closed. A separate probe tests in a child process whether opens of character devices are
 * reported.
 */
#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"

#include "Platform/EndpointSecurity/ProcProcessReader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

namespace Platform {

namespace fanotifyESDetail {

std::string errnoText(int error)
{
    return std::strerror(error);
}

// Empty on failure. readlink() cuts a long target without saying so, so a result that fills the
// buffer counts as cut: 4095 bytes are the most that is returned.
std::string readLink(const std::string& path)
{
    std::array<char, 4096> buffer{};
    const ssize_t count = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (count <= 0 || static_cast<std::size_t>(count) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(count));
}

std::string pathOfFd(int fd)
{
    return readLink("/proc/self/fd/" + std::to_string(fd));
}

// On the heap, owned by the reader: as thread-local storage it would be made and zeroed for
// every thread of every program that links this file. New storage is aligned for the metadata.
using EventBuffer = std::array<char, 64 * 1024>;


// The kernel side of one client, and owner of the descriptors it is given. The core owns the port,
// so the port refers back by a raw and a weak pointer; a shared one would keep both alive for
// good. Threads start in startReading(), because they need the core.
class FanotifyPort final : public ESKernelPort {
public:
    FanotifyPort(const FanotifyEndpointSecurityOptions& options, int permFd, int notifFd, std::string notifError,
                 int changeFd, std::vector<int> mountFds, int wakeFd, std::vector<std::filesystem::path> followed)
        : options_(options),
          permFd_(permFd),
          notifFd_(notifFd),
          changeFd_(changeFd),
          notifError_(std::move(notifError)),
          mountFds_(std::move(mountFds)),
          wakeFd_(wakeFd),
          followed_(std::move(followed))
    {
    }

    // Both calls may have been made before and then do nothing. The order matters: a thread still
    // polling must not have its descriptor number closed and reused.
    ~FanotifyPort() override
    {
        FanotifyPort::stopReading();
        FanotifyPort::closeKernel();
    }

    // Sets the core pointers before any thread can use them. The authorisation readers come first
    // because readLoop() looks at authReaders_ once, before its loop, to decide whether it reads
    // the permission group itself.
    void startReading(const std::shared_ptr<ESClientCore>& core)
    {
        core_ = core.get();
        weakCore_ = core;
        startAuthorisationReaders();
        reader_ = std::thread([this] { readLoop(); });
        if (options_.mountSource) {
            startFollowing();
        }
    }

    // Empty means the kind can be delivered. Opens and executions need the permission group alone,
    // without which newClient() makes no port.
    std::string unsupportedReason(ESEventType type) const override
    {
        switch (type) {
        case ESEventType::authOpen:
        case ESEventType::authExec:
            return {};
        case ESEventType::notifyCreate:
        case ESEventType::authCreate:
        case ESEventType::notifyUnlink:
            return notifFd_ >= 0 ? std::string() : "name events are unavailable: " + notifError_;
        case ESEventType::notifyWrite:
            return changeFd_ >= 0 ? std::string() : "change events are unavailable";
        default:
            return "fanotify cannot deliver this event kind";
        }
    }

    // Moves the marks from the masks in force to those the given set needs. The stored masks are
    // replaced at the end, so an error leaves them as they were.
    std::string applySubscription(const std::set<ESEventType>& events) override
    {
        std::lock_guard lock(markMutex_);
        std::uint64_t perm = 0;
        if (events.count(ESEventType::authOpen) != 0) {
            perm |= FAN_OPEN_PERM;
        }
        if (events.count(ESEventType::authExec) != 0) {
            perm |= FAN_OPEN_EXEC_PERM;
        }
        std::uint64_t notif = 0;
        if (events.count(ESEventType::notifyCreate) != 0) {
            notif |= kCreateMask | FAN_ONDIR;
        }
        if (events.count(ESEventType::notifyUnlink) != 0) {
            notif |= kUnlinkMask | FAN_ONDIR;
        }
        const unsigned scope = options_.markScope == FanotifyEndpointSecurityOptions::MarkScope::mount
                                   ? FAN_MARK_MOUNT
                                   : FAN_MARK_FILESYSTEM;
        // Changes are watched exactly while answers can be cached, i.e. while anything is asked.
        const std::uint64_t changes =
            (perm != 0 || events.count(ESEventType::notifyWrite) != 0) && changeFd_ >= 0 ? kChangeMask : 0;
        // New kinds first, then drop the old ones, so no kind lapses in between.
        if (auto error = change(changeFd_, scope, FAN_MARK_ADD, changes & ~changeMask_); !error.empty()) {
            return error;
        }
        // The change marks are already in place, so an open cannot be asked about, and its answer
        // cached, before writes to the file are watched. A failure here or below takes back the
        // additions of the earlier groups.
        if (auto error = change(permFd_, scope, FAN_MARK_ADD, perm & ~permMask_); !error.empty()) {
            change(changeFd_, scope, FAN_MARK_REMOVE, changes & ~changeMask_);
            return error;
        }
        // Name events are marked by file system even when the scope is mount, because the kernel
        // does not take creations, deletions and renames on mount marks.
        if (auto error = change(notifFd_, FAN_MARK_FILESYSTEM, FAN_MARK_ADD, notif & ~notifMask_); !error.empty()) {
            change(permFd_, scope, FAN_MARK_REMOVE, perm & ~permMask_);
            change(changeFd_, scope, FAN_MARK_REMOVE, changes & ~changeMask_);
            return error;
        }
        // The calls work on differences. With opens in force and only executions wanted, the
        // additions were executions and this takes opens away; a kind in both masks is left alone.
        // Failed removals are ignored.
        change(permFd_, scope, FAN_MARK_REMOVE, permMask_ & ~perm);
        change(notifFd_, FAN_MARK_FILESYSTEM, FAN_MARK_REMOVE, notifMask_ & ~notif);
        change(changeFd_, scope, FAN_MARK_REMOVE, changeMask_ & ~changes);
        permMask_ = perm;
        notifMask_ = notif;
        changeMask_ = changes;
        return {};
    }

    bool addIgnoreMark(const ESMessageData& message, int fd) override
    {
        if (fd < 0) {
            return false;
        }
        // The ignore mark covers the kind that was answered: after an allowed execution, a plain
        // open of the same file is still asked about. The descriptor itself names the file, so a
        // rename meanwhile cannot put the mark on another one.
        const std::uint64_t mask = message.eventType == ESEventType::authExec ? FAN_OPEN_EXEC_PERM : FAN_OPEN_PERM;
        // No FAN_MARK_IGNORED_SURV_MODIFY: the kernel drops the mark at every write(); a write through
        // a shared mapping calls no write(), so the change group drops it when that file is closed.
        return ::fanotify_mark(permFd_, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, mask, fd, nullptr) == 0;
    }

    bool clearIgnoreMarks() override
    {
        // Without a scope flag the flush takes the inode marks only: our ignore marks, never the
        // file-system or mount marks that ask.
        return permFd_ >= 0 && ::fanotify_mark(permFd_, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr) == 0;
    }

    // The kernel finds the waiting opener by the number in response.fd, so the answer has to go
    // out before that descriptor is closed. False means the answer was not delivered, for example
    // because the group is closed already.
    bool writeResponse(const ESMessageData&, int fd, bool allow, bool, ESAnswerSource) override
    {
        if (fd < 0 || permFd_ < 0) {
            return false;
        }
        fanotify_response response{};
        response.fd = fd;
        response.response = allow ? FAN_ALLOW : FAN_DENY;
        while (true) {
            const ssize_t written = ::write(permFd_, &response, sizeof response);
            if (written == static_cast<ssize_t>(sizeof response)) {
                return true;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
    }

    // Ends the threads and waits for those it can. It may run on one of them, when a handler
    // deletes the client; that thread cannot join itself and is detached.
    void stopReading() override
    {
        // True on a second call, and also when startReading() never ran and control_ is still
        // null.
        if (!reader_.joinable()) {
            return;
        }
        {
            // A reader inside the handler is let go: it holds the core (and so this port) until the
            // handler returns, then sees the stop and ends without touching either.
            std::lock_guard lock(control_->mutex);
            // A reader tests `stopping` and raises its inHandler flag under this same mutex. So it
            // either raised the flag first and is detached below, or it sees the stop and ends
            // without calling the handler, and can be joined.
            control_->stopping = true;
            for (std::size_t i = 0; i < authReaders_.size(); ++i) {
                if (authReaders_[i].joinable()
                    && (control_->inHandler[i] || authReaders_[i].get_id() == std::this_thread::get_id())) {
                    authReaders_[i].detach();
                }
            }
        }
        // One write ends every thread: nobody reads the eventfd, so it stays readable for each
        // poll() and epoll_wait() that looks at it.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        std::vector<std::thread*> threads{&reader_, &follower_};
        for (auto& thread : authReaders_) {
            threads.push_back(&thread);
        }
        for (std::thread* thread : threads) {
            if (!thread->joinable()) {
                continue;
            }
            if (thread->get_id() == std::this_thread::get_id()) {
                thread->detach();
            } else {
                thread->join();
            }
        }
    }

    void closeKernel() override
    {
        // Closing the content group lets every opener still waiting proceed (the kernel allows).
        for (int* fd : {&permFd_, &notifFd_, &changeFd_, &wakeFd_}) {
            // A descriptor set to -1 is skipped by a second call, and writeResponse() and
            // clearIgnoreMarks() then return false instead of using a number that may belong to
            // something else by now.
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
        for (int& fd : mountFds_) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
        if (tableFd_ >= 0) {
            ::close(tableFd_);
            tableFd_ = -1;
        }
    }

private:
    // Applies one mark action to the configured mount points, then to the followed ones. Failures
    // count for additions alone: a configured point that fails ends the call with an error.
    std::string change(int group, unsigned scope, unsigned action, std::uint64_t mask)
    {
        // The kernel refuses an empty mask, and applySubscription() passes one whenever there is
        // no difference, even for a group that could not be opened.
        if (mask == 0) {
            return {};
        }
        for (const auto& mountPoint : options_.mountPoints) {
            if (::fanotify_mark(group, action | scope, mask, AT_FDCWD, mountPoint.c_str()) != 0 && action == FAN_MARK_ADD) {
                return "cannot watch " + mountPoint.string() + ": " + fanotifyESDetail::errnoText(errno);
            }
        }
        // A followed file system that cannot be watched is dropped, not the whole subscription.
        std::lock_guard lock(followMutex_);
        for (auto it = followed_.begin(); it != followed_.end();) {
            if (::fanotify_mark(group, action | scope, mask, AT_FDCWD, it->c_str()) != 0 && action == FAN_MARK_ADD) {
                report(*it, fanotifyESDetail::errnoText(errno));
                it = followed_.erase(it);
                continue;
            }
            ++it;
        }
        return {};
    }

    // An empty error means the file system is now followed. change() and refreshFollowed() call
    // this with markMutex_ held, so the callback must not lead back to applySubscription() on the
    // same thread, which would lock that mutex twice.
    void report(const std::filesystem::path& mountPoint, const std::string& error) const
    {
        if (options_.onFollowedMount) {
            options_.onFollowedMount(mountPoint, error);
        }
    }

    // Marks one newly followed file system with the subscription of the moment. Under markMutex_.
    std::string markFollowed(const std::filesystem::path& mountPoint)
    {
        const unsigned scope = options_.markScope == FanotifyEndpointSecurityOptions::MarkScope::mount
                                   ? FAN_MARK_MOUNT
                                   : FAN_MARK_FILESYSTEM;
        const std::uint64_t perm = permMask_;
        // Changes are watched before the permission mark can bring in an answer to cache, the same
        // order as in applySubscription().
        if (changeMask_ != 0
            && ::fanotify_mark(changeFd_, FAN_MARK_ADD | scope, changeMask_, AT_FDCWD, mountPoint.c_str()) != 0) {
            return fanotifyESDetail::errnoText(errno);
        }
        if (perm != 0 && ::fanotify_mark(permFd_, FAN_MARK_ADD | scope, perm, AT_FDCWD, mountPoint.c_str()) != 0) {
            const std::string error = fanotifyESDetail::errnoText(errno);
            if (changeMask_ != 0) {
                ::fanotify_mark(changeFd_, FAN_MARK_REMOVE | scope, changeMask_, AT_FDCWD, mountPoint.c_str());
            }
            return error;
        }
        if (notifMask_ != 0
            && ::fanotify_mark(notifFd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, notifMask_, AT_FDCWD, mountPoint.c_str()) != 0) {
            const std::string error = fanotifyESDetail::errnoText(errno);
            if (perm != 0) {
                ::fanotify_mark(permFd_, FAN_MARK_REMOVE | scope, perm, AT_FDCWD, mountPoint.c_str());
            }
            return error;
        }
        return {};
    }

    // The table is followed on a thread of its own: reading it (an ordinary file may lie on a watched
    // file system) can wait for an answer only the reader gives.
    void startFollowing()
    {
        const auto& table = options_.mountTable;
        // A table below /proc is watched through its own descriptor, on which poll() reports
        // changed mounts. For an ordinary file the folder is watched, so that replacing the file
        // by a rename is noticed as well as writing it.
        procTable_ = table.string().rfind("/proc/", 0) == 0;
        if (procTable_) {
            tableFd_ = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
        } else {
            tableFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (tableFd_ >= 0
                && ::inotify_add_watch(tableFd_, table.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE) < 0) {
                ::close(tableFd_);
                tableFd_ = -1;
            }
        }
        if (tableFd_ < 0) {
            report(table, "cannot follow the mount table: " + fanotifyESDetail::errnoText(errno));
            return;
        }
        follower_ = std::thread([this] { followLoop(); });
    }

    void followLoop()
    {
        std::array<char, 4096> buffer{};
        while (true) {
            std::array<pollfd, 2> fds{{{wakeFd_, POLLIN, 0}, {tableFd_, static_cast<short>(procTable_ ? POLLPRI : POLLIN), 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[0].revents != 0) {
                return;
            }
            if (fds[1].revents == 0) {
                continue;
            }
            if (!procTable_) {
                // Empties the inotify queue, or the next poll() would return at once. The contents
                // do not matter: even an event for another file in the folder leads to a fresh
                // look at the list.
                while (::read(tableFd_, buffer.data(), buffer.size()) > 0) {
                }
            }
            refreshFollowed();
        }
    }

    // Brings followed_ and the marks in line with the current list. With /home configured, /a and
    // /b followed, and a list of /home, /b, /c, /c, it forgets /a and marks /c once; /home and /b
    // stay as they are.
    void refreshFollowed()
    {
        // Asked before a lock is taken: the source may open a watched file and wait for the
        // reader's answer, while the reader may need followMutex_ in resolveDirectory().
        const auto current = options_.mountSource();
        const auto fixed = [this](const std::filesystem::path& point) {
            return std::find(options_.mountPoints.begin(), options_.mountPoints.end(), point) != options_.mountPoints.end();
        };
        // Held to the end, so that a subscription change cannot fall between marking a new file
        // system and adding it to followed_, which would leave it with the old marks.
        std::lock_guard marks(markMutex_);
        std::vector<std::filesystem::path> added;
        {
            std::lock_guard lock(followMutex_);
            // A file system gone from the table took its marks with it.
            std::erase_if(followed_, [&](const auto& point) {
                return std::find(current.begin(), current.end(), point) == current.end();
            });
            for (const auto& point : current) {
                if (!fixed(point) && std::find(followed_.begin(), followed_.end(), point) == followed_.end()
                    && std::find(added.begin(), added.end(), point) == added.end()) {
                    added.push_back(point);
                }
            }
        }
        // A point that could not be marked stays out of followed_, so the next change of the table
        // tries it again.
        for (const auto& point : added) {
            const auto error = markFollowed(point);
            if (error.empty()) {
                std::lock_guard lock(followMutex_);
                followed_.push_back(point);
            }
            report(point, error);
        }
    }

    // Shared with the authorisation readers, which may outlive the port by the end of a handler.
    struct ReaderControl {
        std::mutex mutex;
        bool stopping = false;
        // Readers actually started, which may be fewer than asked for; 0 when the single reader
        // does everything.
        std::size_t readers = 0;
        // Readers handling an event on their own thread.
        std::size_t busy = 0;
        // By reader index: set while that reader runs the handler, when stopReading() must detach
        // it instead of joining.
        std::vector<char> inHandler;
    };

    void startAuthorisationReaders()
    {
        // Made even when no reader is added, because stopReading() locks its mutex in either case.
        control_ = std::make_shared<ReaderControl>();
        if (options_.readers <= 1) {
            return;
        }
        std::vector<int> polls;
        for (std::size_t i = 0; i < options_.readers; ++i) {
            // EPOLLEXCLUSIVE works between epoll sets that watch the same descriptor, so each
            // reader needs a set of its own. The eventfd is added without it, so a stop wakes
            // every reader.
            const int poll = ::epoll_create1(EPOLL_CLOEXEC);
            epoll_event wake{};
            wake.events = EPOLLIN;
            wake.data.u32 = 0;
            // Exclusive: an event wakes one waiting reader, not all of them.
            epoll_event permission{};
            permission.events = EPOLLIN | EPOLLEXCLUSIVE;
            permission.data.u32 = 1;
            // The first failure ends the loop and the sets made before it are used: with four
            // asked for and the third failing, two readers run.
            if (poll < 0 || ::epoll_ctl(poll, EPOLL_CTL_ADD, wakeFd_, &wake) != 0
                || ::epoll_ctl(poll, EPOLL_CTL_ADD, permFd_, &permission) != 0) {
                if (poll >= 0) {
                    ::close(poll);
                }
                break;
            }
            polls.push_back(poll);
        }
        if (polls.size() < 2) {
            // One reader reads every group, as without the option.
            for (const int poll : polls) {
                ::close(poll);
            }
            return;
        }
        control_->readers = polls.size();
        control_->inHandler.assign(polls.size(), 0);
        for (std::size_t i = 0; i < polls.size(); ++i) {
            authReaders_.emplace_back([this, control = control_, i, poll = polls[i]] { authorisationReadLoop(control, i, poll); });
        }
    }

    // One authorisation reader: it waits, takes a single event, and either runs the handler itself
    // or leaves the event to the core's delivery threads.
    void authorisationReadLoop(const std::shared_ptr<ReaderControl>& control, std::size_t index, int poll)
    {
        ProcProcessReader processes(16);
        // Room for one event only: the reader answers what it takes before taking more.
        alignas(fanotify_event_metadata) std::array<char, 2 * FAN_EVENT_METADATA_LEN - 1> one{};
        std::unique_ptr<EventBuffer> spill;
        while (true) {
            std::array<epoll_event, 2> ready{};
            const int count = ::epoll_wait(poll, ready.data(), static_cast<int>(ready.size()), -1);
            if (count < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            // The array is zeroed and 0 marks the eventfd, so just the first `count` entries may
            // be looked at; an unused one would pass for a stop.
            if (std::any_of(ready.begin(), ready.begin() + count, [](const epoll_event& e) { return e.data.u32 == 0; })) {
                break;
            }
            // A plain record is 24 bytes and the buffer 47, so one read takes one event and leaves
            // the next for another reader.
            const ssize_t length = ::read(permFd_, one.data(), one.size());
            if (length < 0) {
                // With EAGAIN another reader took the event between the wake-up and this read.
                if (errno == EINTR || errno == EAGAIN) {
                    continue;
                }
                if (errno == EINVAL) {
                    // An event with more than one record: read as the single reader does, passed on.
                    if (!spill) {
                        spill = std::make_unique<EventBuffer>();
                    }
                    drain(permFd_, spill->data(), spill->size(), Group::permission, processes);
                    continue;
                }
                break;
            }
            auto* metadata = reinterpret_cast<fanotify_event_metadata*>(one.data());
            if (!FAN_EVENT_OK(metadata, length)) {
                continue;
            }
            if (metadata->vers != FANOTIFY_METADATA_VERSION) {
                if (metadata->fd >= 0) {
                    ::close(metadata->fd);
                }
                continue;
            }
            bool here = false;
            {
                std::lock_guard lock(control->mutex);
                if (control->stopping) {
                    // Unanswered: closing the group lets the opener proceed.
                    if (metadata->fd >= 0) {
                        ::close(metadata->fd);
                    }
                    break;
                }
                // One reader is kept back from the handler so that events go on being read. With
                // four readers, the third to become busy passes (2 + 1 < 4), while the next finds
                // 3 + 1 < 4 false and hands its event on.
                here = control->busy + 1 < control->readers;
                if (here) {
                    ++control->busy;
                    control->inHandler[index] = 1;
                }
            }
            if (!here) {
                permissionEvent(*metadata, processes, false);
                continue;
            }
            // The shared pointer keeps the core, and the port it owns, alive until the handler
            // returns, even when the client is deleted meanwhile.
            if (auto core = weakCore_.lock()) {
                permissionEvent(*metadata, processes, true);
            } else if (metadata->fd >= 0) {
                ::close(metadata->fd);
            }
            bool stopping = false;
            {
                // From here the shared control is used and not the port: if `core` was the last
                // owner, both ended with the block above.
                std::lock_guard lock(control->mutex);
                --control->busy;
                control->inHandler[index] = 0;
                stopping = control->stopping;
            }
            if (stopping) {
                // The port may be gone: nothing of it is touched from here.
                break;
            }
        }
        ::close(poll);
    }

    void readLoop()
    {
        const auto events = std::make_unique<EventBuffer>();
        auto& buffer = *events;
        // With readers of their own, authorisations are not read here.
        const int permFd = authReaders_.empty() ? permFd_ : -1;
        while (true) {
            // A negative descriptor is skipped by poll.
            std::array<pollfd, 4> fds{
                {{wakeFd_, POLLIN, 0}, {permFd, POLLIN, 0}, {notifFd_, POLLIN, 0}, {changeFd_, POLLIN, 0}}};
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[0].revents != 0) {
                return;
            }
            // Changes first: a mark of a file changed before this open was asked about is gone
            // before anything is answered.
            if (fds[3].revents & POLLIN) {
                drain(changeFd_, buffer.data(), buffer.size(), Group::change);
            }
            if (fds[1].revents & POLLIN) {
                drain(permFd_, buffer.data(), buffer.size(), Group::permission);
            }
            if (fds[2].revents & POLLIN) {
                drain(notifFd_, buffer.data(), buffer.size(), Group::creation);
            }
        }
    }

    // Decides which method gets a group's events; `creation` carries removed names as well as new
    // ones.
    enum class Group { permission, creation, change };

    void drain(int group, char* buffer, std::size_t size, Group kind) { drain(group, buffer, size, kind, processes_); }

    // Reads a group until it is empty, which shows as EAGAIN because the groups are non-blocking.
    // The caller passes its own process reader, so threads do not share one.
    void drain(int group, char* buffer, std::size_t size, Group kind, ProcProcessReader& processes)
    {
        while (true) {
            const ssize_t length = ::read(group, buffer, size);
            if (length < 0 && errno == EINTR) {
                continue;
            }
            if (length <= 0) {
                return;
            }
            auto* metadata = reinterpret_cast<fanotify_event_metadata*>(buffer);
            ssize_t left = length;
            // FAN_EVENT_NEXT steps by the event's own length and lowers `left`: three 24-byte
            // events take it from 72 to 48, 24 and 0, where the loop ends.
            while (FAN_EVENT_OK(metadata, left)) {
                if (metadata->vers == FANOTIFY_METADATA_VERSION) {
                    switch (kind) {
                    case Group::permission: permissionEvent(*metadata, processes, false); break;
                    case Group::creation: notificationEvent(*metadata); break;
                    case Group::change: changeEvent(*metadata); break;
                    }
                } else if (metadata->fd >= 0) {
                    ::close(metadata->fd);
                }
                metadata = FAN_EVENT_NEXT(metadata, left);
            }
        }
    }

    // `here`: handled on this thread (see ESClientCore::ingest).
    void permissionEvent(const fanotify_event_metadata& metadata, ProcProcessReader& processes, bool here)
    {
        // An overflow record carries no file and no process, so there is nobody to answer.
        if (metadata.mask & FAN_Q_OVERFLOW) {
            ++core_->kernelOverflowsCounter();
            return;
        }
        const int fd = metadata.fd;
        ESMessageData data;
        data.actionType = ESActionType::auth;
        data.eventType = (metadata.mask & FAN_OPEN_EXEC_PERM) ? ESEventType::authExec : ESEventType::authOpen;
        const pid_t pid = metadata.pid;
        if (pid == core_->ownPid()) {
            // Before any I/O of ours: answered at once by the core's mute rule.
            data.process.token = ProcessToken(pid, 0);
            core_->ingest(std::move(data), fd);
            return;
        }
        data.process = processes.read(pid);
        std::string path = processes.pathOfDescriptor(fd);
        if (data.eventType == ESEventType::authExec) {
            ESProcess target = data.process;
            target.executablePath = std::move(path);
            data.event = ESEventExec{std::move(target)};
        } else {
            data.event = ESEventOpen{std::move(path)};
        }
        // The descriptor goes with the message: nothing here closes it afterwards, and the answer
        // needs its number.
        core_->ingest(std::move(data), fd, here);
    }

    // A file written and closed: whatever was cached for it no longer holds.
    void changeEvent(const fanotify_event_metadata& metadata)
    {
        if (metadata.mask & FAN_Q_OVERFLOW) {
            // Changes were lost: nothing cached can be trusted any more.
            ++core_->kernelOverflowsCounter();
            clearIgnoreMarks();
            return;
        }
        if (metadata.fd < 0) {
            return;
        }
        ::fanotify_mark(permFd_, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM,
                        metadata.fd, nullptr);
        // The cached answer has been dropped by now whether or not anyone wants NOTIFY_WRITE,
        // since changes are also watched for the sake of the cache alone.
        if (!core_->isSubscribed(ESEventType::notifyWrite)) {
            ::close(metadata.fd);
            return;
        }
        ESMessageData data;
        data.actionType = ESActionType::notify;
        data.eventType = ESEventType::notifyWrite;
        // The writer by its pid alone: nobody decides by it, and reading it from /proc for every file
        // an unpacking writes would cost more than the rest of the handling.
        data.process = ESProcess{ProcessToken(metadata.pid, 0), 0, 0, {}, {}};
        data.event = ESEventWrite{processes_.pathOfDescriptor(metadata.fd)};
        core_->ingest(std::move(data), metadata.fd, notificationsHere());
    }

    // Turns one name event into a removal message, a creation message or both. The group reports
    // no open file but a record with the parent folder's handle and the name, which has to be
    // found behind the fixed part.
    void notificationEvent(const fanotify_event_metadata& metadata)
    {
        if (metadata.mask & FAN_Q_OVERFLOW) {
            ++core_->kernelOverflowsCounter();
            return;
        }
        if (metadata.fd >= 0) {
            ::close(metadata.fd);
        }
        const bool created = (metadata.mask & kCreateMask) != 0 && core_->isSubscribed(ESEventType::notifyCreate);
        const bool removed = (metadata.mask & kUnlinkMask) != 0 && core_->isSubscribed(ESEventType::notifyUnlink);
        if (!created && !removed) {
            return;
        }
        // The records lie between metadata_len and event_len. With 24 and 64, one record of 40
        // bytes follows: 4 of header, 8 of file-system id, 8 plus 12 of handle, then at offset 32
        // the name "a.txt" with its NUL and padding.
        const auto* begin = reinterpret_cast<const char*>(&metadata);
        const char* end = begin + metadata.event_len;
        const char* cursor = begin + metadata.metadata_len;
        while (cursor + sizeof(fanotify_event_info_header) <= end) {
            const auto* header = reinterpret_cast<const fanotify_event_info_header*>(cursor);
            // A length of 0 would keep the loop on the same record, and one past the end would
            // have it read beyond the event.
            if (header->len == 0 || cursor + header->len > end) {
                return;
            }
            if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
                const auto* fid = reinterpret_cast<const fanotify_event_info_fid*>(cursor);
                auto* handle = reinterpret_cast<file_handle*>(const_cast<unsigned char*>(fid->handle));
                const char* name = reinterpret_cast<const char*>(handle->f_handle + handle->handle_bytes);
                if (name >= cursor + header->len) {
                    return;
                }
                // Empty when none of the file systems could open the folder, as when it was
                // deleted meanwhile. The event is dropped then, since a name without its folder
                // leads nowhere.
                const std::string directory = resolveDirectory(handle);
                if (directory.empty()) {
                    return;
                }
                const ESProcess process = metadata.pid == core_->ownPid()
                                              ? ESProcess{ProcessToken(metadata.pid, 0), 0, 0, {}, {}}
                                              : processes_.read(metadata.pid);
                // The record bounds strnlen(), and NUL padding may follow the name: of the 8 bytes
                // left for "a.txt" in the layout above, 5 are taken.
                std::string filename(name, ::strnlen(name, static_cast<std::size_t>(cursor + header->len - name)));
                // Events on one name may come merged: a removal is told first, then the creation.
                if (removed) {
                    ESMessageData data;
                    data.actionType = ESActionType::notify;
                    data.eventType = ESEventType::notifyUnlink;
                    data.process = process;
                    data.event = ESEventUnlink{directory, filename};
                    core_->ingest(std::move(data), -1, notificationsHere());
                }
                if (created) {
                    ESMessageData data;
                    data.actionType = ESActionType::notify;
                    data.eventType = ESEventType::notifyCreate;
                    data.process = process;
                    ESEventCreate create;
                    create.destinationType = ESEventCreate::DestinationType::newPath;
                    create.directory = directory;
                    create.filename = std::move(filename);
                    data.event = std::move(create);
                    core_->ingest(std::move(data), -1, notificationsHere());
                }
                return;
            }
            cursor += header->len;
        }
    }

    // With readers of its own for authorisations, this thread reads only notifications, and hands
    // each to the handler itself, in order: a queue and a delivery thread's wake-up for every file an
    // unpacking writes would cost the writer more than the handling does.
    bool notificationsHere() const noexcept { return !authReaders_.empty(); }

    // Turns a folder handle into a path by opening it on one file system after another, the
    // configured ones first, through descriptors kept open for this. The first that accepts the
    // handle gives the path.
    std::string resolveDirectory(file_handle* handle) const
    {
        for (const int mountFd : mountFds_) {
            const int directory = ::open_by_handle_at(mountFd, handle, O_PATH | O_CLOEXEC);
            if (directory >= 0) {
                std::string path = fanotifyESDetail::pathOfFd(directory);
                ::close(directory);
                return path;
            }
        }
        // Copied so that followMutex_ is not held while folders are opened.
        std::vector<std::filesystem::path> followed;
        {
            std::lock_guard lock(followMutex_);
            followed = followed_;
        }
        // Opened only for this lookup. Opening a folder raises no permission event (the marks carry
        // no FAN_ONDIR), so the reader cannot wait on itself here.
        for (const auto& point : followed) {
            const int mountFd = ::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (mountFd < 0) {
                continue;
            }
            const int directory = ::open_by_handle_at(mountFd, handle, O_PATH | O_CLOEXEC);
            ::close(mountFd);
            if (directory >= 0) {
                std::string path = fanotifyESDetail::pathOfFd(directory);
                ::close(directory);
                return path;
            }
        }
        return {};
    }

    static constexpr std::uint64_t kChangeMask = FAN_CLOSE_WRITE;
    // A name that appears (created or renamed in) and one that goes (deleted or renamed away).
    static constexpr std::uint64_t kCreateMask = FAN_CREATE | FAN_MOVED_TO;
    static constexpr std::uint64_t kUnlinkMask = FAN_DELETE | FAN_MOVED_FROM;

    FanotifyEndpointSecurityOptions options_;
    int permFd_;
    int notifFd_;
    int changeFd_;
    std::string notifError_;
    std::vector<int> mountFds_;
    int wakeFd_;
    ESClientCore* core_ = nullptr;
    std::weak_ptr<ESClientCore> weakCore_;
    // The reader's own: every event is read on its thread.
    ProcProcessReader processes_;
    std::thread reader_;
    std::shared_ptr<ReaderControl> control_;
    std::vector<std::thread> authReaders_;
    // Guards the three masks, and keeps subscription changes and the follower's marking apart.
    std::mutex markMutex_;
    // The masks in force: applySubscription() works out differences from them, and markFollowed()
    // gives them to a new file system.
    std::uint64_t permMask_ = 0;
    std::uint64_t notifMask_ = 0;
    std::uint64_t changeMask_ = 0;
    // Lock order: markMutex_, then followMutex_.
    mutable std::mutex followMutex_;
    std::vector<std::filesystem::path> followed_;
    std::thread follower_;
    int tableFd_ = -1;
    bool procTable_ = false;
};

// EMFILE can mean the limit on fanotify groups per user as well as the limit on open descriptors.
ESNewClientResult resultForInitError(int error)
{
    switch (error) {
    case EPERM: return ESNewClientResult::errNotPrivileged;
    case EMFILE: return ESNewClientResult::errTooManyClients;
    default: return ESNewClientResult::errInternal;
    }
}

} // namespace fanotifyESDetail

FanotifyEndpointSecurity::FanotifyEndpointSecurity(FanotifyEndpointSecurityOptions options)
    : options_(std::move(options))
{
}

// Being root is not enough, because the kernel or a sandbox may refuse fanotify; so a group is
// really opened, and closed again without marks.
bool FanotifyEndpointSecurity::available()
{
    if (::geteuid() != 0) {
        return false;
    }
    const int fd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

namespace {

// Exit statuses of the probe child, by which its result gets back to runDeviceProbe(). Silent is
// an answer too; failed means the question could not be put.
enum DeviceProbeExit { probeReported = 0, probeSilent = 1, probeFailed = 2 };

// In the forked child: system calls only (the parent may have other threads). With a private
// mount, `folder` gets a tmpfs of the child's own namespace, marked whole; without one, `node` is
// made in `folder` as it is and only that node is marked.
[[noreturn]] void probeDeviceOpens(const char* folder, const char* node, bool privateMount)
{
    // The mounts are made private first so that the tmpfs does not spread to the parent's
    // namespace. It goes away with the child, and the node in it too.
    if (privateMount
        && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("ovdevprobe", folder, "tmpfs", MS_NOSUID | MS_NOEXEC, "size=64k,mode=0700") != 0)) {
        ::_exit(probeFailed);
    }
    if (::mknod(node, S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
        ::_exit(probeFailed);
    }
    const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    // A scope of 0 marks the one inode, so the probe does not hold up opens of the other devices
    // in /dev.
    const unsigned scope = privateMount ? FAN_MARK_FILESYSTEM : 0;
    if (group < 0
        || ::fanotify_mark(group, FAN_MARK_ADD | scope, FAN_OPEN_PERM, AT_FDCWD, privateMount ? folder : node) != 0) {
        ::_exit(probeFailed);
    }
    // The open has to come from another process, because it waits for the answer that this one
    // writes.
    const pid_t opener = ::fork();
    if (opener < 0) {
        ::_exit(probeFailed);
    }
    if (opener == 0) {
        const int fd = ::open(node, O_RDONLY | O_CLOEXEC);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    // A permission event is queued before the open can return: once the opener has ended with
    // nothing queued, none is sent. The limit only bounds a stuck opener.
    int result = probeFailed;
    // With nothing queued a round lasts 50 ms, so 100 rounds give the opener about five seconds.
    for (int waited = 0; waited < 100 && result == probeFailed; ++waited) {
        pollfd entry{group, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) {
            alignas(fanotify_event_metadata) char buffer[4096];
            const ssize_t length = ::read(group, buffer, sizeof buffer);
            auto* metadata = reinterpret_cast<fanotify_event_metadata*>(buffer);
            ssize_t left = length;
            while (length > 0 && FAN_EVENT_OK(metadata, left)) {
                if (metadata->fd >= 0) {
                    fanotify_response response{metadata->fd, FAN_ALLOW};
                    [[maybe_unused]] const ssize_t written = ::write(group, &response, sizeof response);
                    ::close(metadata->fd);
                    result = probeReported;
                }
                metadata = FAN_EVENT_NEXT(metadata, left);
            }
            continue;
        }
        int status = 0;
        if (::waitpid(opener, &status, WNOHANG) == opener) {
            // A second look, without waiting, catches an event that came between the timeout above
            // and the opener's end.
            pollfd last{group, POLLIN, 0};
            result = ::poll(&last, 1, 0) > 0 ? probeReported : probeSilent;
            ::_exit(result);
        }
    }
    ::kill(opener, SIGKILL);
    ::_exit(result);
}

// Runs the probe in a child, so that its namespace, mount and group end with it. A failed fork, a
// failed wait and death by a signal count as probeFailed.
int runDeviceProbe(const std::string& folder, const std::string& node, bool privateMount)
{
    const pid_t child = ::fork();
    if (child == 0) {
        probeDeviceOpens(folder.c_str(), node.c_str(), privateMount);
    }
    int status = 0;
    const bool ended = child > 0 && ::waitpid(child, &status, 0) == child;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : probeFailed;
}

} // namespace

// Empty when device opens are reported, otherwise the reason. The second attempt follows a failed
// probe, not a silent one, whose answer is already clear.
std::string FanotifyEndpointSecurity::deviceOpenPermissionUnavailable()
{
    int result = probeFailed;
    char folder[] = "/tmp/ov-device-probe-XXXXXX";
    if (::mkdtemp(folder) != nullptr) {
        result = runDeviceProbe(folder, std::string(folder) + "/camera", true);
        ::rmdir(folder);
    }
    if (result == probeFailed) {
        // A service sandbox may forbid mount namespaces: a node of our own among the devices, only
        // it marked, for the moment of the probe.
        const std::string node = "/dev/.ov-device-probe-" + std::to_string(::getpid());
        ::unlink(node.c_str());
        // The name was unlinked beforehand because mknod() fails on an existing one, such as a
        // leftover of an earlier process with this pid.
        result = runDeviceProbe("/dev", node, false);
        ::unlink(node.c_str());
    }
    if (result == probeSilent) {
        return "this kernel sends no fanotify open-permission event for character devices";
    }
    if (result != probeReported) {
        return "the device-open probe failed (it needs root and fanotify)";
    }
    return {};
}

// Opens everything a client needs, then hands it to the port. Until then each error path closes by
// hand what was opened before it.
ESNewClientOutcome FanotifyEndpointSecurity::newClient(ESMessageHandler handler)
{
    ESNewClientOutcome outcome;
    if (!handler) {
        outcome.result = ESNewClientResult::errInvalidArgument;
        outcome.message = "no message handler";
        return outcome;
    }
    std::vector<std::filesystem::path> followed;
    // With a mount source the list may be empty now and grow later, so having no configured points
    // is an error just without one. Duplicates and configured points are left out of `followed`.
    if (options_.mountSource) {
        for (auto& point : options_.mountSource()) {
            if (std::find(options_.mountPoints.begin(), options_.mountPoints.end(), point) == options_.mountPoints.end()
                && std::find(followed.begin(), followed.end(), point) == followed.end()) {
                followed.push_back(std::move(point));
            }
        }
    } else if (options_.mountPoints.empty()) {
        outcome.result = ESNewClientResult::errInvalidArgument;
        outcome.message = "no file system to watch";
        return outcome;
    }
    std::vector<int> mountFds;
    const auto closeAll = [&mountFds] {
        for (const int fd : mountFds) {
            ::close(fd);
        }
    };
    for (const auto& mountPoint : options_.mountPoints) {
        // Not O_PATH: open_by_handle_at needs a real descriptor of the file system.
        const int fd = ::open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            outcome.result = ESNewClientResult::errInvalidArgument;
            outcome.message = "cannot open " + mountPoint.string() + ": " + fanotifyESDetail::errnoText(errno);
            closeAll();
            return outcome;
        }
        mountFds.push_back(fd);
    }
    // The content class is what allows permission events, the unlimited queue keeps the kernel
    // from dropping them under load, and non-blocking reads let drain() find the end.
    const int permFd = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE,
                                       O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (permFd < 0) {
        const int error = errno;
        outcome.result = fanotifyESDetail::resultForInitError(error);
        outcome.message = "fanotify_init: " + fanotifyESDetail::errnoText(error);
        closeAll();
        return outcome;
    }
    std::string notifError;
    // FAN_REPORT_DFID_NAME brings the folder handle and name that notificationEvent() reads. A
    // refusal is not fatal: the reason is kept, and unsupportedReason() gives it for name events
    // alone.
    const int notifFd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_UNLIMITED_QUEUE
                                            | FAN_REPORT_DFID_NAME,
                                        O_RDONLY | O_CLOEXEC);
    if (notifFd < 0) {
        notifError = "fanotify_init with directory handles: " + fanotifyESDetail::errnoText(errno);
    }
    // Reports files written and closed, so their cached answers go (an event descriptor each).
    const int changeFd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    // Fatal, unlike a refusal of the name group, because cached answers depend on this one. Its
    // queue is limited, and changeEvent() meets an overflow by dropping every cached answer.
    if (changeFd < 0) {
        outcome.result = fanotifyESDetail::resultForInitError(errno);
        outcome.message = "fanotify_init for changes: " + fanotifyESDetail::errnoText(errno);
        ::close(permFd);
        if (notifFd >= 0) {
            ::close(notifFd);
        }
        closeAll();
        return outcome;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        outcome.result = ESNewClientResult::errInternal;
        outcome.message = "eventfd: " + fanotifyESDetail::errnoText(errno);
        ::close(permFd);
        ::close(changeFd);
        if (notifFd >= 0) {
            ::close(notifFd);
        }
        closeAll();
        return outcome;
    }
    // The port closes the descriptors from here on, so no closeAll() follows.
    auto port = std::make_unique<fanotifyESDetail::FanotifyPort>(options_, permFd, notifFd, std::move(notifError), changeFd,
                                               std::move(mountFds), wakeFd, followed);
    // Kept because the core takes the port over below, and startReading() needs both.
    fanotifyESDetail::FanotifyPort* rawPort = port.get();
    ESClientCore::Options core;
    core.deadline = options_.deadline;
    core.queueCapacity = options_.queueCapacity == 0 ? 1 : options_.queueCapacity;
    core.workers = options_.workers;
    core.clock = options_.clock;
    auto client = std::make_shared<ESClientCore>(std::move(handler), core, std::move(port));
    // The core is started before the threads that hand it events through ingest(). Nothing is
    // marked yet, so no file events arrive until applySubscription() has run.
    client->start();
    rawPort->startReading(client);
    outcome.result = ESNewClientResult::success;
    outcome.client = ESClientCore::makeHandle(client);
    return outcome;
}

} // namespace Platform
