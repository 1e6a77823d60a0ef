#pragma once
// Observation of all stored objects of one class. Each object's row is summed up by a digest of
// its columns, its lists and maps and the embedded objects it holds; a change is the difference
// between two such snapshots, by primary key (or row of a class without one).
//
// A snapshot is taken again after every commit of the observed Realm, and after another
// connection or process committed: inotify reports a write to the file or its WAL and the
// connection's PRAGMA data_version has moved. The first delivery is the initial state; a scan
// that finds nothing changed delivers nothing. Deliveries run on the given queue, one at a time
// per observation, in the order of the snapshots.
//
// The token ends the observation: once invalidate() has returned (or the token is gone) no
// callback starts, also not one already queued; a callback running on another thread is waited
// for. A callback may end its own observation.

#include "OVModels/Database/Object.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OVModels {

class Realm;

struct RealmCollectionChange {
    enum class Kind {
        initial, // `keys` holds the collection as the observation began
        update,
        error, // reading the file failed; the observation has ended
    };
    Kind kind = Kind::initial;
    std::vector<RowKey> keys; // every object of the class after the change, in storage order
    std::vector<RowKey> deletions;
    std::vector<RowKey> insertions;
    std::vector<RowKey> modifications;
    std::string error; // names the class, never a stored value

    bool isEmpty() const { return deletions.empty() && insertions.empty() && modifications.empty(); }
};

using RealmChangeCallback = std::function<void(const RealmCollectionChange& change)>;

namespace Detail {

struct RowDigest {
    RowKey key;
    std::uint64_t digest = 0;
};

class Observation : public std::enable_shared_from_this<Observation> {
public:
    Observation(std::shared_ptr<Realm> realm, const ObjectSchema& schema, RealmChangeCallback callback,
        Platform::DispatchQueue queue);
    Observation(const Observation&) = delete;
    Observation& operator=(const Observation&) = delete;

    // Takes the first snapshot now (RealmError when the file cannot be read) and queues the
    // initial delivery.
    void start();
    // A commit was seen: `local` by this Realm (always scanned), otherwise another connection's
    // (scanned when PRAGMA data_version moved).
    void schedule(bool local);
    void end();
    bool isActive() const;

private:
    void run();
    void deliver(const RealmCollectionChange& change);

    std::shared_ptr<Realm> realm_;
    const ObjectSchema& schema_;
    Platform::DispatchQueue queue_;

    std::atomic<bool> scheduled_{false};
    std::atomic<bool> localCommit_{false};

    std::mutex scanMutex_; // snapshot and delivery order
    std::vector<RowDigest> snapshot_;
    std::int64_t dataVersion_ = -1;
    bool initialPending_ = true;

    mutable std::recursive_mutex deliveryMutex_; // a callback may end its own observation
    RealmChangeCallback callback_;
    bool active_ = true;
    bool delivering_ = false;
};

// A Realm's observations and, from the first one on, an inotify watch of the file's folder.
class RealmObservers : public std::enable_shared_from_this<RealmObservers> {
public:
    explicit RealmObservers(std::string fileName) : fileName_(std::move(fileName)) { }
    ~RealmObservers();
    RealmObservers(const RealmObservers&) = delete;
    RealmObservers& operator=(const RealmObservers&) = delete;

    // RealmError (fileAccess) when the folder cannot be watched.
    void add(const std::shared_ptr<Observation>& observation, const std::string& folder);
    void committed(bool local);
    // Ends the watch; the thread is joined unless this is the thread itself.
    void stop();

private:
    void watch();

    std::string fileName_;
    std::mutex mutex_;
    std::vector<std::weak_ptr<Observation>> observations_;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

} // namespace Detail

class NotificationToken {
public:
    NotificationToken() = default;
    NotificationToken(NotificationToken&&) noexcept = default;
    NotificationToken& operator=(NotificationToken&& other) noexcept
    {
        if (this != &other) {
            invalidate();
            observation_ = std::move(other.observation_);
        }
        return *this;
    }
    ~NotificationToken() { invalidate(); }

    void invalidate();

private:
    friend class Realm;
    explicit NotificationToken(std::shared_ptr<Detail::Observation> observation)
        : observation_(std::move(observation))
    {
    }

    std::shared_ptr<Detail::Observation> observation_;
};

} // namespace OVModels
