/*
 * Reports which objects of a class were inserted, modified or deleted by comparing a digest of
 * each row with those kept from the previous scan. RealmObservers holds the observations weakly
 * and wakes them through committed(), which its own thread calls when inotify shows a change to
 * the database file or its WAL. A wake-up only queues Observation::run(), which compares on the
 * observation's queue and hands the result to deliver(). scanMutex_ guards the snapshot during a
 * scan, deliveryMutex_ the callback and the active flag. start() comes first, since it takes the
 * snapshot that later scans compare with.
 */
#include "OVModels/Database/RealmNotifier.hpp"

#include "OVModels/Database/Realm.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace OVModels {

namespace Detail {

// ---- Observation ------------------------------------------------------------------------------

Observation::Observation(std::shared_ptr<Realm> realm, const ObjectSchema& schema, RealmChangeCallback callback,
    Platform::DispatchQueue queue)
    : realm_(std::move(realm)), schema_(schema), queue_(std::move(queue)), callback_(std::move(callback))
{
    // The first run is queued by start(); commits seen before only mark it local.
    scheduled_.store(true);
}

// The snapshot is read on the caller's thread, so the initial state is the one at this call; a
// commit made before the queue reaches run() arrives as an update after it.
void Observation::start()
{
    {
        std::lock_guard scan(scanMutex_);
        std::vector<RowDigest> rows;
        if (!realm_->digestRows(schema_, dataVersion_, true, rows)) {
            // Only a write open on this thread keeps the rows from being read.
            throw RealmError(RealmError::Code::inWriteTransaction, "Cannot observe inside a write transaction");
        }
        snapshot_ = std::move(rows);
    }
    queue_.async([self = shared_from_this()] { self->run(); });
}

// Commits that arrive before a queued run begins share that run. The local flag is set before
// scheduled_, and run() clears scheduled_ before taking the flag; otherwise a local commit could
// miss its forced read.
void Observation::schedule(bool local)
{
    if (local) {
        localCommit_.store(true);
    }
    if (!scheduled_.exchange(true)) {
        queue_.async([self = shared_from_this()] { self->run(); });
    }
}

bool Observation::isActive() const
{
    std::lock_guard lock(deliveryMutex_);
    return active_;
}

// From another thread this waits for a running callback, since deliver() holds the mutex
// throughout. delivering_ is true here only when the callback ends its own observation; the
// function must then outlive its call, so deliver() clears it.
void Observation::end()
{
    std::lock_guard lock(deliveryMutex_);
    active_ = false;
    if (!delivering_) {
        callback_ = nullptr;
    }
}

void Observation::run()
{
    scheduled_.store(false);
    const bool local = localCommit_.exchange(false);
    std::lock_guard scan(scanMutex_);
    if (!isActive()) {
        return;
    }
    if (initialPending_) {
        initialPending_ = false;
        RealmCollectionChange initial;
        initial.kind = RealmCollectionChange::Kind::initial;
        for (const auto& row : snapshot_) {
            initial.keys.push_back(row.key);
        }
        deliver(initial);
    }
    std::vector<RowDigest> rows;
    try {
        // A commit on this Realm's own connection does not change SQLite's data_version, so local
        // forces the read.
        if (!realm_->digestRows(schema_, dataVersion_, local, rows)) {
            if (realm_->isInWriteTransaction()) {
                schedule(local); // this thread's write is open; look again once it is over
            }
            return;
        }
    } catch (const std::exception& failure) {
        RealmCollectionChange error;
        error.kind = RealmCollectionChange::Kind::error;
        error.error = "Cannot read the " + schema_.className + " objects to observe: " + failure.what();
        // Delivered before end(), which clears active_ and would make deliver() drop the error.
        deliver(error);
        end();
        return;
    }
    // Keys found in both scans leave the map, so those that stay were deleted. Going from A:1,
    // B:2, C:3 to A:1, C:9, D:4 gives D inserted, C modified and B deleted.
    std::map<RowKey, std::uint64_t> before;
    for (const auto& row : snapshot_) {
        before.emplace(row.key, row.digest);
    }
    RealmCollectionChange change;
    change.kind = RealmCollectionChange::Kind::update;
    for (const auto& row : rows) {
        change.keys.push_back(row.key);
        const auto found = before.find(row.key);
        if (found == before.end()) {
            change.insertions.push_back(row.key);
        } else {
            if (found->second != row.digest) {
                change.modifications.push_back(row.key);
            }
            before.erase(found);
        }
    }
    for (const auto& row : snapshot_) {
        if (before.count(row.key)) {
            change.deletions.push_back(row.key);
        }
    }
    snapshot_ = std::move(rows);
    if (!change.isEmpty()) {
        deliver(change);
    }
}

void Observation::deliver(const RealmCollectionChange& change)
{
    std::lock_guard lock(deliveryMutex_);
    if (!active_ || !callback_) {
        return;
    }
    struct Delivering {
        Observation& observation;
        explicit Delivering(Observation& o) : observation(o) { observation.delivering_ = true; }
        ~Delivering()
        {
            observation.delivering_ = false;
            if (!observation.active_) {
                observation.callback_ = nullptr;
            }
        }
    } delivering(*this);
    callback_(change);
}

// ---- RealmObservers ---------------------------------------------------------------------------

namespace {

// The folder is watched rather than the files, so a WAL created later is noticed too.
constexpr std::uint32_t watchedEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

} // namespace

RealmObservers::~RealmObservers()
{
    stop();
    if (inotifyFd_ >= 0) {
        ::close(inotifyFd_);
    }
    if (stopFd_ >= 0) {
        ::close(stopFd_);
    }
}

// The first observation sets up the watch and its thread. The descriptors reach the members only
// once the watch is in place, so a failed setup leaves inotifyFd_ negative and the next call tries
// again.
void RealmObservers::add(const std::shared_ptr<Observation>& observation, const std::string& folder)
{
    std::lock_guard lock(mutex_);
    if (inotifyFd_ < 0) {
        const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        const int stopFd = inotifyFd < 0 ? -1 : ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (inotifyFd < 0 || stopFd < 0 || ::inotify_add_watch(inotifyFd, folder.c_str(), watchedEvents) < 0) {
            const int error = errno;
            if (inotifyFd >= 0) {
                ::close(inotifyFd);
            }
            if (stopFd >= 0) {
                ::close(stopFd);
            }
            throw RealmError(RealmError::Code::fileAccess,
                "Cannot watch " + folder + " for other connections' commits: " + std::strerror(error));
        }
        inotifyFd_ = inotifyFd;
        stopFd_ = stopFd;
        // The thread owns this object too, so a Realm ended from a callback it started stays valid.
        thread_ = std::thread([self = shared_from_this()] { self->watch(); });
    }
    observations_.push_back(observation);
}

void RealmObservers::committed(bool local)
{
    std::vector<std::shared_ptr<Observation>> live;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(observations_, [&](const std::weak_ptr<Observation>& weak) {
            auto observation = weak.lock();
            if (!observation || !observation->isActive()) {
                return true;
            }
            live.push_back(std::move(observation));
            return false;
        });
    }
    for (const auto& observation : live) {
        observation->schedule(local);
    }
}

// Moving the thread out under the lock makes a second call return early. The join waits until the
// lock is released, because the watching thread may need the same mutex in committed().
void RealmObservers::stop()
{
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            return;
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopFd_, &one, sizeof one);
        thread = std::move(thread_);
    }
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // the Realm ended inside a scan this thread started
    } else {
        thread.join();
    }
}

void RealmObservers::watch()
{
    const std::string wal = fileName_ + "-wal";
    alignas(struct inotify_event) char buffer[8 * 1024];
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        bool changed = false;
        for (;;) {
            const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
            if (n <= 0) {
                break; // drained
            }
            for (ssize_t offset = 0; offset < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
                // Records vary in length: a 16-byte header, then len bytes of padded name, so with
                // len 16 the next record starts 32 bytes on.
                offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                // The kernel dropped events, and a commit may have been among them.
                if (event->mask & IN_Q_OVERFLOW) {
                    changed = true;
                } else if (event->len > 0) {
                    const std::string name(event->name);
                    changed = changed || name == fileName_ || name == wal;
                }
            }
        }
        // This Realm's own file writes also lead here; with false, a scan that finds data_version
        // unchanged reads no rows.
        if (changed) {
            committed(false);
        }
    }
}

} // namespace Detail

// A repeated call does nothing; after the first, the token no longer keeps the observation alive.
void NotificationToken::invalidate()
{
    if (observation_) {
        observation_->end();
        observation_.reset();
    }
}

} // namespace OVModels
