/*
 * Takes events from a kernel-side port and turns them into messages for a handler, giving an
 * authorisation at most one answer. An event enters through ingest, which settles it at once when
 * it is muted or not subscribed, and otherwise arms a deadline and runs the handler directly or
 * queues the message for the delivery threads. The handler, a lapsed deadline, a full queue and a
 * message's release meet in answer, where the first one wins. Locks nest in one direction:
 * tablesMutex_ or a message's own mutex first, portMutex_ after it. Shutdown sets deleted_ before
 * anything else, and the other paths check it.
 */
#include "Platform/EndpointSecurity/ESClientCore.hpp"

#include <unistd.h>

#include <algorithm>

namespace Platform {

namespace esClientCoreDetail {

// Equality as containment both ways, so literal mutes follow the same matching rules as prefix
// mutes.
bool samePath(std::string_view a, std::string_view b)
{
    return pathIsWithin(a, b) && pathIsWithin(b, a);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    // "/" and "etc" give "/etc", "/tmp" and "a" give "/tmp/a"; an empty directory yields the bare
    // name.
    if (directory.empty() || directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

// The file the event is about; empty when none.
std::string targetPath(const ESMessageData& data)
{
    if (const auto* open = std::get_if<ESEventOpen>(&data.event)) {
        return open->path;
    }
    if (const auto* exec = std::get_if<ESEventExec>(&data.event)) {
        return exec->target.executablePath;
    }
    // A file that exists already carries its full path; a new one is known by directory and name,
    // so its path is put together here.
    if (const auto* create = std::get_if<ESEventCreate>(&data.event)) {
        return create->destinationType == ESEventCreate::DestinationType::existingFile
                   ? create->existingFile
                   : joinPath(create->directory, create->filename);
    }
    if (const auto* unlink = std::get_if<ESEventUnlink>(&data.event)) {
        return joinPath(unlink->directory, unlink->filename);
    }
    return {};
}

void closeFd(int& fd)
{
    // Resetting to -1 makes a second call on the same variable do nothing, which keeps a reused
    // descriptor number from being closed by mistake.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace esClientCoreDetail

// The clock is chosen once, so a timer is cancelled on the same clock that scheduled it. No thread
// starts here, because shared_from_this() does not work until a shared_ptr owns the object.
ESClientCore::ESClientCore(ESMessageHandler handler, Options options, std::unique_ptr<ESKernelPort> port)
    : handler_(std::move(handler)),
      options_(options),
      clock_(options.clock ? options.clock : Clock::current()),
      port_(std::move(port)),
      ownPid_(options.ownPid != 0 ? options.ownPid : ::getpid())
{
    // Muted before anything is read: our own opens must never wait for our own answer.
    mutedProcesses_.insert({ownPid_, 0});
}

ESClientCore::~ESClientCore()
{
    // The exchange lets the kernel side be closed once, whether deleteClient ran before or the
    // destructor is first.
    if (!deleted_.exchange(true)) {
        port_->stopReading();
        std::unique_lock lock(portMutex_);
        port_->closeKernel();
    }
    // Taken without deadlineMutex_: with the last owner gone, the timer callback can no longer
    // lock its weak reference and so does not touch this field.
    if (deadlineTimer_) {
        clock_->cancel(*deadlineTimer_);
    }
    {
        std::lock_guard lock(queueMutex_);
        stopDelivery_ = true;
    }
    queueChanged_.notify_all();
    joinDeliveryThreads();
}

void ESClientCore::joinDeliveryThreads()
{
    for (auto& thread : deliveryThreads_) {
        // Threads already joined or detached by deleteClient are passed over when the destructor
        // calls this again.
        if (!thread.joinable()) {
            continue;
        }
        // A thread cannot join itself. This happens when the handler deletes the client, or when a
        // delivery thread drops the last reference to the core.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

void ESClientCore::start()
{
    // With capacity 0 ingest calls the handler itself, so no threads are needed. A second call
    // finds the threads present and does nothing.
    if (options_.queueCapacity == 0 || !deliveryThreads_.empty()) {
        return;
    }
    // Each thread keeps the core alive until deleteClient stops it, so a message released on it
    // never destroys the core under the running loop.
    const std::size_t count = std::max<std::size_t>(options_.workers, 1);
    // A workers value of 0 still starts one thread; otherwise queued messages would have no one to
    // take them.
    for (std::size_t i = 0; i < count; ++i) {
        deliveryThreads_.emplace_back([self = shared_from_this()] { self->deliveryLoop(); });
    }
}

std::shared_ptr<EndpointSecurityClient> ESClientCore::makeHandle(const std::shared_ptr<ESClientCore>& core)
{
    // Boxed so the deleter can let go of the core even while weak handles keep the deleter.
    auto box = std::make_shared<std::shared_ptr<ESClientCore>>(core);
    // This pointer has its own reference count, apart from the core's, and its deleter shuts the
    // client down instead of freeing it. The box still holds the core while deleteClient runs and
    // lets go afterwards. If the client was deleted explicitly before, that call merely returns an
    // error.
    return std::shared_ptr<EndpointSecurityClient>(core.get(), [box](EndpointSecurityClient*) {
        (*box)->deleteClient();
        box->reset();
    });
}

// Locks tablesMutex_, which is not recursive, so code that already holds it must set lastError_
// directly instead of calling this.
ESReturn ESClientCore::fail(std::string reason)
{
    std::lock_guard lock(tablesMutex_);
    lastError_ = std::move(reason);
    return ESReturn::error;
}

// Called with tablesMutex_ held.
ESReturn ESClientCore::applySubscriptionLocked(std::set<ESEventType> wanted)
{
    // Both create kinds become one for the kernel: {authCreate, notifyCreate} is sent as
    // {notifyCreate}. The unfolded set is what subscribed_ keeps, and isSubscribed bridges the
    // difference.
    std::set<ESEventType> kernel;
    for (const auto type : wanted) {
        kernel.insert(type == ESEventType::authCreate ? ESEventType::notifyCreate : type);
    }
    // Shared with answers, exclusive with closing: the kernel side stays open while marked.
    std::shared_lock portLock(portMutex_);
    // Checked again because the callers looked before taking any lock, and deleteClient may have
    // run since.
    if (deleted_) {
        lastError_ = "the client was deleted";
        return ESReturn::error;
    }
    if (auto reason = port_->applySubscription(kernel); !reason.empty()) {
        lastError_ = std::move(reason);
        return ESReturn::error;
    }
    // Stored after the port has accepted, so a refusal leaves the old table in force. An event
    // arriving in between waits for tablesMutex_ in ingest and then sees the new set.
    subscribed_ = std::move(wanted);
    return ESReturn::success;
}

// Adds to the present subscription, all or nothing: one unsupported kind in the list returns an
// error before the port or the table is changed.
ESReturn ESClientCore::subscribe(const std::vector<ESEventType>& events)
{
    if (deleted_) {
        return fail("the client was deleted");
    }
    std::lock_guard lock(tablesMutex_);
    std::set<ESEventType> wanted = subscribed_;
    for (const auto type : events) {
        if (auto reason = port_->unsupportedReason(type); !reason.empty()) {
            lastError_ = esEventTypeName(type) + ": " + reason;
            return ESReturn::error;
        }
        wanted.insert(type);
    }
    return applySubscriptionLocked(std::move(wanted));
}

// Kinds that are not subscribed are ignored, and an empty remainder is still passed to the port.
ESReturn ESClientCore::unsubscribe(const std::vector<ESEventType>& events)
{
    if (deleted_) {
        return fail("the client was deleted");
    }
    std::lock_guard lock(tablesMutex_);
    std::set<ESEventType> wanted = subscribed_;
    for (const auto type : events) {
        wanted.erase(type);
    }
    return applySubscriptionLocked(std::move(wanted));
}

ESReturn ESClientCore::unsubscribeAll()
{
    // subscriptions() returns a copy and has released tablesMutex_ by the time unsubscribe locks
    // it again.
    return unsubscribe(subscriptions());
}

std::vector<ESEventType> ESClientCore::subscriptions() const
{
    std::lock_guard lock(tablesMutex_);
    return {subscribed_.begin(), subscribed_.end()};
}

bool ESClientCore::isSubscribed(ESEventType type) const
{
    std::lock_guard lock(tablesMutex_);
    if (subscribed_.count(type) != 0) {
        return true;
    }
    return type == ESEventType::notifyCreate && subscribed_.count(ESEventType::authCreate) != 0;
}

ESReturn ESClientCore::muteProcess(const ProcessToken& process)
{
    if (process.pid() <= 0) {
        return fail("no such process id: " + std::to_string(process.pid()));
    }
    std::lock_guard lock(tablesMutex_);
    // The start time is part of the key, so a later process that is given the same pid does not
    // inherit the mute.
    mutedProcesses_.insert({process.pid(), process.startTime()});
    return ESReturn::success;
}

ESReturn ESClientCore::unmuteProcess(const ProcessToken& process)
{
    // Compares the pid alone, so no start time gets round it; unmuting ourselves could leave our
    // own opens waiting for our own answer.
    if (process.pid() == ownPid_) {
        return fail("the own process stays muted");
    }
    std::lock_guard lock(tablesMutex_);
    if (mutedProcesses_.erase({process.pid(), process.startTime()}) == 0) {
        lastError_ = "the process was not muted";
        return ESReturn::error;
    }
    return ESReturn::success;
}

ESReturn ESClientCore::mutePath(std::string_view path, ESMutePathType type)
{
    if (path.empty() || path.front() != '/') {
        return fail("a muted path must be absolute: \"" + std::string(path) + "\"");
    }
    std::lock_guard lock(tablesMutex_);
    // The table is a set: muting the same path twice keeps one entry, and one unmutePath removes
    // it.
    mutedPaths_.insert({type, std::string(path)});
    return ESReturn::success;
}

ESReturn ESClientCore::unmutePath(std::string_view path, ESMutePathType type)
{
    std::lock_guard lock(tablesMutex_);
    // Needs the same type and the exact string given to mutePath; the looser comparison of
    // samePath is not used here.
    if (mutedPaths_.erase({type, std::string(path)}) == 0) {
        lastError_ = "the path was not muted: \"" + std::string(path) + "\"";
        return ESReturn::error;
    }
    return ESReturn::success;
}

bool ESClientCore::isMuted(const ESMessageData& data) const
{
    // Built before locking, so the string work does not hold up other users of the tables.
    const std::string target = esClientCoreDetail::targetPath(data);
    std::lock_guard lock(tablesMutex_);
    const auto& token = data.process.token;
    // Start time 0 on our own entry: the own pid is ours whatever /proc said.
    if (mutedProcesses_.count({token.pid(), token.startTime()}) != 0 || token.pid() == ownPid_) {
        return true;
    }
    for (const auto& [type, muted] : mutedPaths_) {
        // The first two kinds look at the executable of the acting process, the target kinds at
        // the file the event concerns.
        switch (type) {
        case ESMutePathType::prefix:
            if (pathIsWithin(data.process.executablePath, muted)) {
                return true;
            }
            break;
        case ESMutePathType::literal:
            if (esClientCoreDetail::samePath(data.process.executablePath, muted)) {
                return true;
            }
            break;
        case ESMutePathType::targetPrefix:
            if (pathIsWithin(target, muted)) {
                return true;
            }
            break;
        case ESMutePathType::targetLiteral:
            if (esClientCoreDetail::samePath(target, muted)) {
                return true;
            }
            break;
        }
    }
    return false;
}

ESRespondResult ESClientCore::respondAuthResult(const ESMessage& message, ESAuthResult result, bool cache)
{
    const auto& state = message.answerState();
    // A message refers to its core weakly; one that belongs to another client, or whose core is
    // gone, is refused here.
    if (!state || state->core.lock().get() != this) {
        return ESRespondResult::errInvalidArgument;
    }
    if (message.actionType != ESActionType::auth || message.eventType == ESEventType::authOpen) {
        return ESRespondResult::errEventType;
    }
    return answer(*state, result == ESAuthResult::allow, cache, ESAnswerSource::handler);
}

ESRespondResult ESClientCore::respondFlagsResult(const ESMessage& message, std::uint32_t authorizedFlags, bool cache)
{
    const auto& state = message.answerState();
    if (!state || state->core.lock().get() != this) {
        return ESRespondResult::errInvalidArgument;
    }
    if (message.actionType != ESActionType::auth || message.eventType != ESEventType::authOpen) {
        return ESRespondResult::errEventType;
    }
    // The flags are reduced to yes or no: 0 denies the open, while 1 or any other nonzero value
    // allows it as a whole.
    return answer(*state, authorizedFlags != 0, cache, ESAnswerSource::handler);
}

void ESClientCore::setInodeCachingEnabled(bool enabled)
{
    // Goes on only when caching turns from on to off. The flag changes before the flush, so
    // answers that read it later place no new marks, and clearCache waits for those already under
    // way.
    if (!inodeCaching_.exchange(enabled) || enabled) {
        return;
    }
    clearCache();
}

ESReturn ESClientCore::clearCache()
{
    bool cleared = false;
    {
        // Exclusive: an answer that saw caching on has placed its mark by now, and is flushed with
        // the rest.
        std::unique_lock portLock(portMutex_);
        if (deleted_) {
            // Unlocked before fail() takes tablesMutex_: applySubscriptionLocked takes portMutex_
            // while holding tablesMutex_, and the opposite order here could deadlock.
            portLock.unlock();
            return fail("the client was deleted");
        }
        cleared = port_->clearIgnoreMarks();
    }
    return cleared ? ESReturn::success : fail("the kernel refused to drop the cached answers");
}

bool ESClientCore::inodeCachingEnabled() const
{
    return inodeCaching_;
}

// The single place where a message's answer is decided. The state's mutex is held from the check
// to the write, so racing callers are served one after the other and release cannot close the
// descriptor in between.
ESRespondResult ESClientCore::answer(detail::ESAnswerState& state, bool allow, bool cache, ESAnswerSource source)
{
    std::atomic<std::uint64_t>* counter = nullptr;
    switch (source) {
    case ESAnswerSource::deadline: counter = &deadlinesLapsed_; break;
    case ESAnswerSource::overflow: counter = &queueOverflows_; break;
    case ESAnswerSource::release: counter = &releasedUnanswered_; break;
    case ESAnswerSource::mute:
    case ESAnswerSource::handler: break;
    }
    ESRespondResult result = ESRespondResult::success;
    std::lock_guard lock(state.mutex);
    // The first answer stands. If the deadline has allowed an open, a handler that denies it later
    // gets errDuplicateResponse and changes no counter.
    if (state.answered) {
        return ESRespondResult::errDuplicateResponse;
    }
    if (state.data.actionType != ESActionType::auth) {
        return ESRespondResult::errEventType;
    }
    // Set before the write and not taken back, so a failed write is not tried again by the
    // deadline or by release.
    state.answered = true;
    std::shared_lock portLock(portMutex_);
    if (deleted_) {
        return ESRespondResult::notFound;
    }
    // Counted before the answer is written: whoever the answer lets go already sees it counted.
    if (counter != nullptr) {
        ++*counter;
    }
    // The ignore mark goes in before the answer, so a second open cannot slip in between.
    const bool cached = allow && cache && inodeCaching_ && port_->addIgnoreMark(state.data, state.fd);
    if (!port_->writeResponse(state.data, state.fd, allow, cached, source)) {
        result = ESRespondResult::errInternal;
        // No answer went out, so the count made in advance is withdrawn.
        if (counter != nullptr) {
            --*counter;
        }
    }
    return result;
}

void ESClientCore::release(detail::ESAnswerState& state)
{
    bool unanswered = false;
    {
        // The lock ends before answer() is called, since that locks the same mutex. Should the
        // deadline answer in the gap, answer() returns errDuplicateResponse and nothing is written
        // twice.
        std::lock_guard lock(state.mutex);
        unanswered = state.data.actionType == ESActionType::auth && !state.answered;
    }
    if (unanswered) {
        answer(state, true, false, ESAnswerSource::release);
    }
    std::lock_guard lock(state.mutex);
    esClientCoreDetail::closeFd(state.fd);
    state.released = true;
}

// For events that have no message or answer state yet: no one else can answer them, so the
// once-only check is not needed. Nothing is counted here; ingest counts mutes itself.
void ESClientCore::settleUndelivered(const ESMessageData& data, int fd, ESAnswerSource source)
{
    if (data.actionType == ESActionType::auth) {
        std::shared_lock portLock(portMutex_);
        if (!deleted_) {
            port_->writeResponse(data, fd, true, false, source);
        }
    }
    esClientCoreDetail::closeFd(fd);
}

std::pair<ESIngestResult, std::uint64_t> ESClientCore::ingest(ESMessageData data, int fd, bool here)
{
    // No answer is written on this path: closing the kernel side lets waiting openers proceed.
    if (deleted_) {
        esClientCoreDetail::closeFd(fd);
        return {ESIngestResult::clientDeleted, 0};
    }
    // Ids start at 1, and muted or unsubscribed events use one up too; 0 is returned for a deleted
    // client.
    data.id = nextId_.fetch_add(1);
    if (data.time.tv_sec == 0 && data.time.tv_nsec == 0) {
        ::clock_gettime(CLOCK_REALTIME, &data.time);
    }
    if (data.actionType == ESActionType::auth) {
        // With the default of 10 seconds, an event taken when the clock reads 100 s lapses at 110
        // s. The time spent in the queue counts against it.
        data.deadline = clock_->now() + options_.deadline;
    }
    const std::uint64_t id = data.id;
    // Mutes are checked before subscriptions, so an event that is both muted and unsubscribed is
    // reported and counted as muted.
    if (isMuted(data)) {
        ++mutedAllowed_;
        settleUndelivered(data, fd, ESAnswerSource::mute);
        return {ESIngestResult::muted, id};
    }
    if (!isSubscribed(data.eventType)) {
        settleUndelivered(data, fd, ESAnswerSource::mute);
        return {ESIngestResult::notSubscribed, id};
    }

    auto state = std::make_shared<detail::ESAnswerState>();
    state->fd = fd;
    state->core = weak_from_this();
    // The answer needs everything but the event: copied without it (a path, for an open).
    ESEventDetail event = std::move(data.event);
    // A moved-from variant still holds its old alternative, so it is emptied explicitly before the
    // copy.
    data.event = std::monostate{};
    state->data = data;
    data.event = std::move(event);
    if (data.actionType == ESActionType::auth) {
        // Armed before the handler or the queue sees the message, so a handler that blocks is
        // covered from the start. The list keeps a weak reference, and the message owns the state.
        armDeadline(state, data.deadline);
    }
    ESMessagePtr message = std::make_shared<const ESMessage>(std::move(data), std::move(state));

    const bool notification = message->actionType != ESActionType::auth;
    // A notification handled here comes from the one thread that reads notifications, in order; an
    // authorisation handled here waits for no notification still queued.
    if (options_.queueCapacity == 0 || (here && (notification || notificationsPending_.load() == 0))) {
        deliver(message);
        return {ESIngestResult::delivered, id};
    }
    bool queued = false;
    {
        std::lock_guard lock(queueMutex_);
        // After shutdown nothing more is accepted, even with room left, since no thread would take
        // it.
        if (!stopDelivery_ && queue_.size() < options_.queueCapacity) {
            // Moved from only when accepted; on overflow the message is still needed below.
            queue_.push_back(std::move(message));
            queued = true;
            if (notification) {
                // Raised under the same lock as the push, so the worker that lowers it cannot get
                // there first and wrap the unsigned count below zero.
                ++notificationsPending_;
            }
        }
    }
    if (queued) {
        // After unlocking: a thread woken under the lock would only wait for it again.
        queueChanged_.notify_one();
        // For a queued message this means accepted, not yet seen by the handler.
        return {ESIngestResult::delivered, id};
    }
    // Never wait for the handler: the opener goes on, unscanned, and we count it.
    if (message->actionType == ESActionType::auth) {
        // answer() raises queueOverflows_ for an authorisation; a notification has no answer, so
        // the other branch raises it directly.
        answer(*message->answerState(), true, false, ESAnswerSource::overflow);
    } else {
        ++queueOverflows_;
    }
    return {ESIngestResult::overflow, id};
}

void ESClientCore::armDeadline(const std::shared_ptr<detail::ESAnswerState>& state, Clock::TimePoint deadline)
{
    std::lock_guard lock(deadlineMutex_);
    // Released messages need no deadline any more.
    while (!deadlines_.empty() && deadlines_.front().second.expired()) {
        deadlines_.pop_front();
    }
    // Deadlines arrive in order but for a race between ingesting threads: insert from the back.
    auto position = deadlines_.end();
    while (position != deadlines_.begin() && std::prev(position)->first > deadline) {
        --position;
    }
    // Keeps the list sorted: 11 goes between 10 and 12, and an equal deadline goes after those
    // already there.
    deadlines_.insert(position, {deadline, state});
    // The timer may stand earlier than the first entry. If it is set for 10 and that entry was
    // released, a new front of 12 leaves it alone; it fires at 10, finds nothing lapsed and is set
    // again for 12.
    if (!deadlineTimer_ || deadlines_.front().first < deadlineTimerAt_) {
        scheduleDeadlineTimerLocked();
    }
}

void ESClientCore::scheduleDeadlineTimerLocked()
{
    if (deadlineTimer_) {
        clock_->cancel(*deadlineTimer_);
        deadlineTimer_.reset();
    }
    // deleteClient sets deleted_ before it takes deadlineMutex_, so no timer is armed after it has
    // cancelled the last one.
    if (deadlines_.empty() || deleted_) {
        return;
    }
    deadlineTimerAt_ = deadlines_.front().first;
    std::weak_ptr<ESClientCore> weakCore = weak_from_this();
    deadlineTimer_ = clock_->schedule(deadlineTimerAt_, [weakCore] {
        if (auto core = weakCore.lock()) {
            core->deadlineTimerFired();
        }
    });
}

void ESClientCore::deadlineTimerFired()
{
    std::vector<std::shared_ptr<detail::ESAnswerState>> lapsed;
    {
        std::lock_guard lock(deadlineMutex_);
        deadlineTimer_.reset();
        const auto now = clock_->now();
        // A deadline equal to the present time has lapsed. Entries whose message is gone are
        // dropped without an answer.
        while (!deadlines_.empty() && deadlines_.front().first <= now) {
            if (auto state = deadlines_.front().second.lock()) {
                lapsed.push_back(std::move(state));
            }
            deadlines_.pop_front();
        }
        scheduleDeadlineTimerLocked();
    }
    // Answered after deadlineMutex_ is free, so a slow write does not block ingesting threads in
    // armDeadline. States the handler has answered already are turned away there and not counted
    // as lapsed.
    for (const auto& state : lapsed) {
        answer(*state, true, false, ESAnswerSource::deadline);
    }
}

void ESClientCore::deliver(const ESMessagePtr& message)
{
    // Counted before the call, so a message whose handler throws is included.
    ++delivered_;
    try {
        handler_(message);
    } catch (...) {
        // A throwing handler drops the message; its release answers it.
    }
}

void ESClientCore::deliveryLoop()
{
    std::unique_lock lock(queueMutex_);
    while (true) {
        // Stopping takes precedence over queued messages. With authorisation A, notification N and
        // authorisation B queued and two workers, A and N may run together, but B waits until N
        // has returned.
        queueChanged_.wait(lock, [this] { return stopDelivery_ || (!queue_.empty() && !notificationRunning_); });
        if (stopDelivery_) {
            break;
        }
        ESMessagePtr message = std::move(queue_.front());
        queue_.pop_front();
        // A notification (a file changed, created, removed) is handled before anything read after it.
        const bool notification = message->actionType != ESActionType::auth;
        notificationRunning_ = notification;
        lock.unlock();
        deliver(message);
        // Dropped while unlocked, because giving up the last reference may write an answer and
        // close a descriptor. For a notification it also comes before the next message is let
        // through.
        message.reset();
        lock.lock();
        if (notification) {
            --notificationsPending_;
            notificationRunning_ = false;
            if (!queue_.empty()) {
                // Wakes all waiters: a wake-up sent by ingest while the notification ran may have
                // been used up by a thread that had to go back to waiting.
                queueChanged_.notify_all();
            }
        }
    }
    // The leftovers are destroyed outside the lock. By now the client is deleted, so their release
    // writes no answer and just closes the descriptors. The first thread to stop takes them all.
    std::deque<ESMessagePtr> left;
    left.swap(queue_);
    lock.unlock();
    left.clear();
}

// The order matters: deleted_ turns new work away, reading stops, and the exclusive lock then
// waits for answers being written before the kernel side closes. Timers and threads follow.
ESReturn ESClientCore::deleteClient()
{
    if (deleted_.exchange(true)) {
        return fail("the client was deleted already");
    }
    port_->stopReading();
    {
        std::unique_lock lock(portMutex_);
        port_->closeKernel();
    }
    {
        std::lock_guard lock(deadlineMutex_);
        if (deadlineTimer_) {
            clock_->cancel(*deadlineTimer_);
            deadlineTimer_.reset();
        }
        // The openers behind these entries were let go when the kernel side closed. A timer
        // callback already running finds deleted_ set in answer() and writes nothing.
        deadlines_.clear();
    }
    {
        std::lock_guard lock(queueMutex_);
        stopDelivery_ = true;
    }
    queueChanged_.notify_all();
    // Called from the handler: that thread's loop ends after it returns.
    joinDeliveryThreads();
    return ESReturn::success;
}

// The counters are read one by one without a common lock, so figures taken during traffic may not
// match one another exactly.
ESClientStatistics ESClientCore::statistics() const
{
    ESClientStatistics statistics;
    statistics.delivered = delivered_;
    statistics.deadlinesLapsed = deadlinesLapsed_;
    statistics.queueOverflows = queueOverflows_;
    statistics.mutedAllowed = mutedAllowed_;
    statistics.releasedUnanswered = releasedUnanswered_;
    statistics.kernelOverflows = kernelOverflows_;
    return statistics;
}

// Holds the latest failure; a later success does not clear it, so it means something only after a
// call has returned an error.
std::string ESClientCore::lastError() const
{
    std::lock_guard lock(tablesMutex_);
    return lastError_;
}

} // namespace Platform
