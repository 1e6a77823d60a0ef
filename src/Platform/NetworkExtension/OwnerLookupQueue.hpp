#pragma once
// Where the owner lookups of new flows wait, by the socket's user, so one user's flood delays
// only that user's flows. Users are served in turn, at most one lookup of a user runs at a time,
// and a few workers run them: a user whose lookups are slow (many processes, many descriptors)
// holds one worker, never the others. A lookup that waited past its deadline, or that finds its
// user's queue full, is not run: it is told so at once and its flow takes the default decision.
// Nothing in it is about flows: the antivirus service's costly calls wait in one the same way.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform::NetworkExtension {

class OwnerLookupQueue {
public:
    // `inTime` false: the lookup is not to be made (it waited too long, or its user's queue was
    // full); it runs on the caller's thread for a full queue, otherwise on a worker.
    using Job = std::function<void(bool inTime)>;

    OwnerLookupQueue(unsigned workers, std::size_t waitingPerUser, std::chrono::milliseconds deadline);
    // Jobs still waiting are told they are not in time; running ones are waited for.
    ~OwnerLookupQueue();
    OwnerLookupQueue(const OwnerLookupQueue&) = delete;
    OwnerLookupQueue& operator=(const OwnerLookupQueue&) = delete;

    // Any thread. `user` -1: a socket whose user is unknown (a user of its own).
    void submit(std::int64_t user, Job job);

private:
    struct Waiting {
        Job job;
        std::chrono::steady_clock::time_point deadline;
    };
    struct User {
        std::deque<Waiting> waiting;
        bool running = false;
    };
    // Shared with the workers: a job may drop the last hold on the queue from a worker.
    struct State {
        std::size_t waitingPerUser = 1;
        std::chrono::milliseconds deadline{0};
        std::mutex mutex;
        std::condition_variable ready;
        std::map<std::int64_t, User> users;
        // Users with a waiting job and none running, in the order they are served.
        std::deque<std::int64_t> turn;
        bool stopping = false;
    };

    static void work(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

} // namespace Platform::NetworkExtension
