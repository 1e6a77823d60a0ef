/*
 * Watches one bundle folder and its direct subfolders through inotify and turns change notices
 * into one growing number. A caller records the number it got when it began watching and compares
 * it later: a different number, or none, means that texts kept from the tables may be out of date.
 * One process-wide object holds the descriptor and its folder list behind a mutex, while the
 * number, a usable flag and the next check time are atomics. Starting over closes the old
 * descriptor, adds the watches anew and only then marks them usable; a failure on the way leaves
 * nothing usable until the next start.
 */
#include "Localizations/TableChanges.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Localizations {

namespace fs = std::filesystem;

namespace {

// How stale a kept text may be after its table changed.
constexpr std::int64_t checkIntervalNs = 50'000'000;

// IN_ONLYDIR is no event but makes adding a watch fail for anything that is not a folder.
// IN_MOVED_TO is what a table renamed into place produces.
constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM
                                       | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::int64_t coarseNowNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

class Watcher {
public:
    // Tests usable_ twice, because drain() may stop watching in between.
    std::optional<std::uint64_t> generation()
    {
        if (!usable_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        const auto now = coarseNowNs();
        if (now >= nextCheckNs_.load(std::memory_order_relaxed)) {
            // One caller reads the notices; the others go on with what is known.
            std::unique_lock lock(mutex_, std::try_to_lock);
            if (lock.owns_lock()) {
                drain();
                nextCheckNs_.store(now + checkIntervalNs, std::memory_order_relaxed);
            }
        }
        if (!usable_.load(std::memory_order_acquire)) {
            return std::nullopt;
        }
        return generation_.load(std::memory_order_acquire);
    }

    std::optional<std::uint64_t> watch(const fs::path& bundlePath)
    {
        std::lock_guard lock(mutex_);
        // A failed start leaves fd_ at -1, so the next call tries again.
        if (fd_ < 0 || bundlePath != bundlePath_ || resetNeeded_) {
            start(bundlePath);
        } else {
            drain();
        }
        if (!usable_.load(std::memory_order_relaxed)) {
            return std::nullopt;
        }
        return generation_.load(std::memory_order_relaxed);
    }

    void noticeNow()
    {
        std::lock_guard lock(mutex_);
        drain();
    }

    void forget()
    {
        std::lock_guard lock(mutex_);
        stop();
        bundlePath_.clear();
        generation_.fetch_add(1, std::memory_order_release);
    }

private:
    // Callers hold mutex_.
    void start(const fs::path& bundlePath)
    {
        stop();
        bundlePath_ = bundlePath;
        resetNeeded_ = false;
        // Raised because changes made while nothing was watched, or another bundle was, left no
        // notice.
        generation_.fetch_add(1, std::memory_order_release);
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        struct stat status {};
        if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
            stop();
            return;
        }
        fdDevice_ = status.st_dev;
        fdInode_ = status.st_ino;
        owner_ = ::getpid();
        // The bundle first, so a language folder made while the others are added is noticed.
        if (!addWatch(bundlePath_)) {
            stop();
            return;
        }
        std::error_code error;
        // Only direct subfolders are watched. An entry whose type cannot be read counts as no
        // folder, but a listing that breaks off fails the start, since a folder could be missing
        // from it.
        for (fs::directory_iterator entries(bundlePath_, error), end; !error && entries != end; entries.increment(error)) {
            std::error_code typeError;
            if (entries->is_directory(typeError) && !addWatch(entries->path())) {
                stop();
                return;
            }
        }
        if (error) {
            stop();
            return;
        }
        usable_.store(true, std::memory_order_release);
    }

    // Leaves bundlePath_ alone: drain() passes that very member to start(), which calls this
    // before it uses the path.
    void stop()
    {
        usable_.store(false, std::memory_order_release);
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
        folders_.clear();
    }

    // inotify returns the same number for a folder already watched, so adding one twice just
    // overwrites its entry.
    bool addWatch(const fs::path& folder)
    {
        const int wd = ::inotify_add_watch(fd_, folder.c_str(), folderEvents);
        if (wd < 0) {
            return false;
        }
        folders_[wd] = folder;
        return true;
    }

    // Reads every pending notice; any notice raises the generation. Callers hold mutex_.
    void drain()
    {
        if (fd_ < 0) {
            return;
        }
        // A child made by fork shares the parent's notice queue, so each would take notices
        // the other needs: the child watches on its own.
        if (::getpid() != owner_) {
            start(bundlePath_);
            return;
        }
        // A descriptor closed behind our back and reused for another file is never read.
        struct stat status {};
        if (::fstat(fd_, &status) != 0 || status.st_dev != fdDevice_ || status.st_ino != fdInode_) {
            // Forgotten first, so stop() does not close a descriptor that now belongs to someone
            // else.
            fd_ = -1;
            stop();
            generation_.fetch_add(1, std::memory_order_release);
            return;
        }
        alignas(inotify_event) char buffer[8192];
        bool changed = false;
        while (true) {
            const auto got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                    stop();
                    changed = true;
                }
                break;
            }
            changed = true;
            // Notices vary in length: a 16-byte header with a 16-byte name puts the next one at
            // offset 32.
            for (std::size_t offset = 0; offset + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                handle(*event);
                offset += sizeof(inotify_event) + event->len;
            }
        }
        // Raised once per call, after new folders got their watches: a table written before its
        // folder was watched gives no notice of its own, but this increment covers it.
        if (changed) {
            generation_.fetch_add(1, std::memory_order_release);
        }
        // Restarting waits until here, as it closes the descriptor the loop above reads from.
        if (resetNeeded_ && !bundlePath_.empty()) {
            start(bundlePath_);
        }
    }

    void handle(const inotify_event& event)
    {
        if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            // Notices may be lost or a folder is gone: watch everything again.
            resetNeeded_ = true;
            return;
        }
        const auto folder = folders_.find(event.wd);
        if (folder != folders_.end() && folder->second == bundlePath_ && (event.mask & IN_ISDIR)
            && (event.mask & (IN_CREATE | IN_MOVED_TO)) && event.len > 0) {
            if (!addWatch(bundlePath_ / std::string(event.name))) {
                resetNeeded_ = true;
            }
        }
    }

    // Guards the members that are not atomic.
    std::mutex mutex_;
    int fd_ = -1;
    dev_t fdDevice_{};
    ino_t fdInode_{};
    pid_t owner_{};
    fs::path bundlePath_;
    std::map<int, fs::path> folders_;
    bool resetNeeded_ = false;
    std::atomic<bool> usable_{false};
    std::atomic<std::uint64_t> generation_{1};
    std::atomic<std::int64_t> nextCheckNs_{0};
};

// Lives until the process ends, so a lookup during exit never meets a destroyed watcher.
Watcher& watcher()
{
    static auto* instance = new Watcher();
    return *instance;
}

} // namespace

std::optional<std::uint64_t> tableGeneration()
{
    return watcher().generation();
}

std::optional<std::uint64_t> watchTables(const fs::path& bundlePath)
{
    return watcher().watch(bundlePath);
}

void noticeTableChangesNow()
{
    watcher().noticeNow();
}

void forgetWatchedTables()
{
    watcher().forget();
}

} // namespace Localizations
