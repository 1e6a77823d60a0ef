/*
 * Turns inotify events on suite folders into fileChangedOnDisk() calls. watch() ties a folder's
 * watch descriptor to the suites in it, and the thread in run() looks up each event's descriptor
 * and file name in that table. Both sides hold mutex_ while they use the table, but suites are
 * called with it released. A failed setup leaves inotifyFd_ at -1 and no thread, which makes
 * watch() do nothing.
 */
#include "Platform/UserDefaults/UserDefaultsWatcher.hpp"

#include "Platform/UserDefaults/SuiteFile.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace Platform::UserDefaultsDetail {

void reportUserDefaultsProblem(const std::string& message); // UserDefaults.cpp

namespace {

// A rename into place arrives as IN_MOVED_TO, an in-place write as IN_CLOSE_WRITE. IN_ONLYDIR is a
// flag, not an event: it makes adding the watch fail when the path is not a folder.
constexpr std::uint32_t watchedEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;

} // namespace

UserDefaultsWatcher& UserDefaultsWatcher::shared()
{
    // Constructed on first observe(), so destroyed before the statics it was built after.
    static UserDefaultsWatcher watcher;
    return watcher;
}

UserDefaultsWatcher::UserDefaultsWatcher()
{
    // IN_NONBLOCK is what lets run() read until the queue is empty; a blocking read there would
    // hang while holding mutex_.
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        reportUserDefaultsProblem(std::string("UserDefaults: cannot watch suite files for other processes' changes: ")
                                  + std::strerror(errno));
        return;
    }
    stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stopFd_ < 0) {
        reportUserDefaultsProblem(std::string("UserDefaults: cannot start the suite watcher: ") + std::strerror(errno));
        ::close(inotifyFd_);
        // Tells watch() that there is nothing to watch with, and keeps the destructor from closing
        // the descriptor twice.
        inotifyFd_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

UserDefaultsWatcher::~UserDefaultsWatcher()
{
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        // A thread that joins itself gets std::system_error, so this case has to be told apart.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach(); // exit() called from a change callback
        } else {
            thread_.join();
        }
    }
    if (inotifyFd_ >= 0) {
        ::close(inotifyFd_);
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

void UserDefaultsWatcher::watch(const std::shared_ptr<UserDefaults>& suite)
{
    if (inotifyFd_ < 0) {
        return;
    }
    const auto folder = suite->path_.parent_path();
    try {
        suite->folder(true);
    } catch (const std::exception& error) {
        reportUserDefaultsProblem(std::string(error.what()) + "; changes by other processes to suite \""
                                  + suite->name() + "\" go unnoticed");
        return;
    }
    // Held across both adding the watch and filling the table, so run() cannot read an event whose
    // descriptor has no entry yet.
    std::lock_guard lock(mutex_);
    const int wd = ::inotify_add_watch(inotifyFd_, folder.c_str(), watchedEvents);
    if (wd < 0) {
        reportUserDefaultsProblem("UserDefaults: cannot watch " + folder.string() + ": " + std::strerror(errno)
                                  + "; changes by other processes to suite \"" + suite->name() + "\" go unnoticed");
        return;
    }
    // inotify returns the same descriptor for a folder already watched, so a second suite in that
    // folder joins the existing entry.
    auto& entry = folders_[wd];
    if (entry.path != folder) {
        entry = Folder{folder, {}};
    }
    if (std::find(entry.suites.begin(), entry.suites.end(), suite) == entry.suites.end()) {
        entry.suites.push_back(suite);
    }
}

void UserDefaultsWatcher::run()
{
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            reportUserDefaultsProblem(std::string("UserDefaults: suite watcher stopped: ") + std::strerror(errno));
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        // Collected under the lock and called after it, because a change callback may call
        // observe(), which can come back to watch() and lock mutex_ again.
        std::vector<std::shared_ptr<UserDefaults>> changed;
        {
            std::lock_guard lock(mutex_);
            for (;;) {
                const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
                if (n <= 0) {
                    break; // EAGAIN: drained
                }
                for (ssize_t offset = 0; offset < n;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                    // Advanced before any continue below, or the loop would repeat the same event.
                    // With a 16-byte header and len 16, the next event starts 32 bytes on.
                    offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                    // Events were lost, so every watched suite counts as changed. This comes
                    // before the lookup because an overflow event carries descriptor -1, which has
                    // no entry.
                    if (event->mask & IN_Q_OVERFLOW) {
                        for (const auto& [wd, folder] : folders_) {
                            changed.insert(changed.end(), folder.suites.begin(), folder.suites.end());
                        }
                        continue;
                    }
                    const auto found = folders_.find(event->wd);
                    if (found == folders_.end()) {
                        continue;
                    }
                    if (event->mask & IN_IGNORED) {
                        folders_.erase(found); // folder removed; a later observe() watches it again
                        continue;
                    }
                    if (event->len == 0) {
                        continue;
                    }
                    const std::string name(event->name);
                    for (const auto& suite : found->second.suites) {
                        if (suite->path_.filename() == name) {
                            changed.push_back(suite);
                        }
                    }
                }
            }
        }
        // unique() drops only neighbouring duplicates, hence the sort: A, B, A becomes A, A, B and
        // then A, B, so each suite is called once per batch.
        std::sort(changed.begin(), changed.end());
        changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
        for (const auto& suite : changed) {
            suite->fileChangedOnDisk();
        }
    }
}

} // namespace Platform::UserDefaultsDetail
