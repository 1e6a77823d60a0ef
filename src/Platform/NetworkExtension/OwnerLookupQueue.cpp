/*
 * Runs jobs on a fixed set of workers, serving users in rotation. submit files a job under its
 * user and gives an idle user a place in the turn queue; a worker takes the front user, runs its
 * expired jobs and one timely job without the lock, then requeues or forgets that user. The shared
 * state is guarded by one mutex and outlives the queue object while a worker still uses it.
 */
#include "Platform/NetworkExtension/OwnerLookupQueue.hpp"

#include <algorithm>
#include <optional>

namespace Platform::NetworkExtension {

OwnerLookupQueue::OwnerLookupQueue(unsigned workers, std::size_t waitingPerUser, std::chrono::milliseconds deadline)
    : state_(std::make_shared<State>())
{
    state_->waitingPerUser = std::max<std::size_t>(1, waitingPerUser);
    state_->deadline = deadline;
    for (unsigned index = 0; index < std::max(1u, workers); ++index) {
        workers_.emplace_back([state = state_] { work(state); });
    }
}

OwnerLookupQueue::~OwnerLookupQueue()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->ready.notify_all();
    for (auto& worker : workers_) {
        // A job that let go of the queue's last owner ends on its own worker, which then returns.
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
        } else {
            worker.join();
        }
    }
}

void OwnerLookupQueue::submit(std::int64_t user, Job job)
{
    {
        std::lock_guard lock(state_->mutex);
        auto& entry = state_->users[user];
        if (!state_->stopping && entry.waiting.size() < state_->waitingPerUser) {
            entry.waiting.push_back(Waiting{std::move(job), std::chrono::steady_clock::now() + state_->deadline});
            // A user already in turn, or being served, is not added again: a second place would
            // let two workers run its jobs at once.
            if (!entry.running && entry.waiting.size() == 1) {
                state_->turn.push_back(user);
                state_->ready.notify_one();
            }
            return;
        }
        if (entry.waiting.empty() && !entry.running) {
            state_->users.erase(user);
        }
    }
    // The job was not moved from on this path, and the lock is released, so it may submit again.
    job(false);
}

void OwnerLookupQueue::work(const std::shared_ptr<State>& state)
{
    std::unique_lock lock(state->mutex);
    while (true) {
        state->ready.wait(lock, [&] { return state->stopping || !state->turn.empty(); });
        // Waking with no turn left means stopping; users still in turn are drained first.
        if (state->turn.empty()) {
            return;
        }
        const std::int64_t user = state->turn.front();
        state->turn.pop_front();
        auto& entry = state->users[user];
        // Those past their deadline are told so first, without a lookup.
        std::vector<Job> late;
        const auto now = std::chrono::steady_clock::now();
        // The deadline offset is constant, so the front job expires first and the scan can stop
        // there.
        while (!entry.waiting.empty() && (state->stopping || entry.waiting.front().deadline < now)) {
            late.push_back(std::move(entry.waiting.front().job));
            entry.waiting.pop_front();
        }
        std::optional<Job> next;
        if (!entry.waiting.empty()) {
            next = std::move(entry.waiting.front().job);
            entry.waiting.pop_front();
        }
        entry.running = true;
        lock.unlock();
        for (auto& job : late) {
            job(false);
        }
        // Captures are destroyed while unlocked, since releasing one may run the queue's
        // destructor, which takes this mutex.
        late.clear();
        if (next) {
            (*next)(true);
            next.reset();
        }
        lock.lock();
        auto& after = state->users[user];
        after.running = false;
        if (!after.waiting.empty()) {
            // Behind every other user waiting now.
            state->turn.push_back(user);
            state->ready.notify_one();
        } else {
            state->users.erase(user);
        }
    }
}

} // namespace Platform::NetworkExtension
