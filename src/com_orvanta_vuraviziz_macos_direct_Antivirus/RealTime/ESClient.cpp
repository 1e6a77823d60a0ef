/*
 * Keeps one connection to the event source and passes its messages to callback_. Starting,
 * stopping and changing the subscription run one after another on serial_, while messages come in
 * on the source's threads; mutex_ guards the fields both sides use and is held only to read or
 * replace them, not across a call to the source or the callback. A message goes through
 * handleMessage and process, where makeEvent translates it, and the answer travels back through
 * the completion to the client that delivered it. Queued work and the message handler hold the
 * object weakly, so neither keeps it alive.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESClient.hpp"

#include "OVAVModels/AVConstants.hpp"
#include "OVLog/OVLogger.hpp"

#include <algorithm>
#include <atomic>

namespace Antivirus {

namespace {

// Tries the known alternatives of the message variant in turn. A kind not listed gives nullopt;
// makeEvent then still returns an event with its type and process fields, only without a detail.
std::optional<ESEventSpec> detailOf(const Platform::ESMessageData& message)
{
    if (const auto* open = std::get_if<Platform::ESEventOpen>(&message.event)) {
        return ESEventOpen{open->path};
    }
    if (const auto* exec = std::get_if<Platform::ESEventExec>(&message.event)) {
        const auto& target = exec->target;
        // These fields describe the program being started. The process that asks for the start is
        // described separately, by the event's own fields in makeEvent.
        return ESEventExec{target.executablePath, static_cast<std::int32_t>(target.token.pid()),
                           static_cast<std::int32_t>(target.ppid), usernameForUid(target.euid), target.signingId};
    }
    if (const auto* write = std::get_if<Platform::ESEventWrite>(&message.event)) {
        return ESEventWrite{write->path};
    }
    if (const auto* create = std::get_if<Platform::ESEventCreate>(&message.event)) {
        if (create->destinationType == Platform::ESEventCreate::DestinationType::existingFile) {
            return ESEventCreate::existingFile(create->existingFile);
        }
        return ESEventCreate::newFile(create->directory, create->filename);
    }
    if (const auto* unlink = std::get_if<Platform::ESEventUnlink>(&message.event)) {
        // Builds the removed file's path through newFile, so an unlink target has the same form as
        // the destination of a newly created file and the two can be compared.
        return ESEventUnlink{ESEventCreate::newFile(unlink->directory, unlink->filename).destination, unlink->directory};
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<ESClient> ESClient::make(std::shared_ptr<Platform::EndpointSecurity> endpointSecurity,
                                         std::vector<std::uint32_t> subscribedEvents, Callback callback,
                                         std::shared_ptr<OVLog::OVLogger> logger)
{
    // The constructor is private, so make_shared cannot reach it. Ownership by a shared_ptr is
    // required: without it weak_from_this() is empty, and queued work and message handlers would
    // return without doing anything.
    return std::shared_ptr<ESClient>(
        new ESClient(std::move(endpointSecurity), std::move(subscribedEvents), std::move(callback), std::move(logger)));
}

ESClient::ESClient(std::shared_ptr<Platform::EndpointSecurity> endpointSecurity,
                   std::vector<std::uint32_t> subscribedEvents, Callback callback,
                   std::shared_ptr<OVLog::OVLogger> logger)
    : endpointSecurity_(std::move(endpointSecurity)), callback_(std::move(callback)), logger_(std::move(logger)),
      subscribedEvents_(std::move(subscribedEvents))
{
}

// The list is stored at once, so subscribedEvents() returns it before the source has been told.
// The queued work reads the list when it runs, not when it was queued, so after two quick calls
// the first job may already apply the newer list.
void ESClient::setSubscribedEvents(std::vector<std::uint32_t> events)
{
    {
        std::lock_guard lock(mutex_);
        subscribedEvents_ = std::move(events);
    }
    std::weak_ptr<ESClient> weakSelf = weak_from_this();
    serial_.async([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        std::shared_ptr<Platform::EndpointSecurityClient> client;
        std::vector<std::uint32_t> wanted;
        {
            std::lock_guard lock(self->mutex_);
            if (!self->connected_) {
                return; // the next start subscribes to the list
            }
            client = self->client_;
            wanted = self->subscribedEvents_;
        }
        std::vector<Platform::ESEventType> add;
        for (const auto type : wanted) {
            add.push_back(static_cast<Platform::ESEventType>(type));
        }
        std::vector<Platform::ESEventType> drop;
        for (const auto type : client->subscriptions()) {
            // With open, exec and write subscribed and create and unlink newly wanted, add holds
            // all five and drop stays empty. Going back, add holds the three and drop holds create
            // and unlink.
            if (std::find(add.begin(), add.end(), type) == add.end()) {
                drop.push_back(type);
            }
        }
        // The whole wanted list is passed, kinds already subscribed included, and kinds in both
        // lists are not dropped in between. A failure is only logged: the stored list stays as
        // requested and the next start uses it.
        if (client->subscribe(add) != Platform::ESReturn::success && self->logger_) {
            self->logger_->error("Failed to subscribe to ES events: " + client->lastError());
        }
        if (!drop.empty() && client->unsubscribe(drop) != Platform::ESReturn::success && self->logger_) {
            self->logger_->error("Failed to unsubscribe from ES events: " + client->lastError());
        }
    });
}

std::vector<std::uint32_t> ESClient::subscribedEvents() const
{
    std::lock_guard lock(mutex_);
    return subscribedEvents_;
}

ESClientError ESClient::clientError(Platform::ESNewClientResult result) noexcept
{
    switch (result) {
    case Platform::ESNewClientResult::errInvalidArgument:
        return ESClientError::ES_NEW_CLIENT_ERR_INVALID_ARGUMENT;
    case Platform::ESNewClientResult::errInternal:
        return ESClientError::ES_NEW_CLIENT_ERR_INTERNAL;
    case Platform::ESNewClientResult::errNotEntitled:
        return ESClientError::ES_NEW_CLIENT_ERR_NOT_ENTITLED;
    case Platform::ESNewClientResult::errNotPermitted:
        return ESClientError::ES_NEW_CLIENT_ERR_NOT_PERMITTED;
    case Platform::ESNewClientResult::errNotPrivileged:
        return ESClientError::ES_NEW_CLIENT_ERR_NOT_PRIVILEGED;
    case Platform::ESNewClientResult::errTooManyClients:
        return ESClientError::ES_NEW_CLIENT_ERR_TOO_MANY_CLIENTS;
    // Reached when the source reports success but hands over no client; startEventProducer treats
    // that as a failure and needs an error to throw.
    case Platform::ESNewClientResult::success:
        break;
    }
    return ESClientError::ES_NEW_CLIENT_ERR_UNKNOWN;
}

ESEvent ESClient::makeEvent(const Platform::ESMessageData& message)
{
    ESEvent event;
    event.type = static_cast<std::uint32_t>(message.eventType);
    // Seconds with a fraction: tv_sec 100 and tv_nsec 250000000 give 100.25.
    event.timestamp = static_cast<double>(message.time.tv_sec) + static_cast<double>(message.time.tv_nsec) / 1e9;
    event.deadline = message.deadline;
    event.processPath = message.process.executablePath;
    event.pid = static_cast<std::int32_t>(message.process.token.pid());
    event.ppid = static_cast<std::int32_t>(message.process.ppid);
    event.username = usernameForUid(message.process.euid);
    event.signingId = message.process.signingId;
    event.event = detailOf(message);
    // Without a positive pid there is no usable identity, so process and parent are both left
    // unset.
    if (message.process.token.pid() > 0) {
        event.process = message.process.token;
        if (message.process.ppid > 0) {
            // A parent always started no later than its child; a younger process took a recycled pid.
            // The source reads the parent with the event when it can; /proc again only otherwise.
            const auto parent = message.process.parentStartTime != 0
                                    ? std::optional<Platform::ProcessToken>(Platform::ProcessToken(
                                          message.process.ppid, message.process.parentStartTime))
                                    : Platform::ProcessToken::forProcess(message.process.ppid);
            // For a child started at 2000, a parent started at 1000 is kept, as is one started at
            // exactly 2000. If the pid now belongs to a process started at 3000, parent stays
            // unset.
            if (parent && parent->startTime() <= message.process.token.startTime()) {
                event.parent = parent;
            }
        }
    }
    return event;
}

void ESClient::startEventProducer()
{
    serial_.sync([this] {
        {
            std::lock_guard lock(mutex_);
            // The answer still holds after the lock is released, because connected_ is changed
            // only by work on this serial queue.
            if (connected_) {
                throw ESClientException(ESClientError::alreadyConnected);
            }
        }
        std::weak_ptr<ESClient> weakSelf = weak_from_this();
        // The handler must not own this object: the object owns the client, and a strong capture
        // could make the two keep each other alive.
        auto outcome = endpointSecurity_->newClient([weakSelf](const Platform::ESMessagePtr& message) {
            if (const auto self = weakSelf.lock()) {
                self->handleMessage(message);
            }
        });
        if (outcome.result != Platform::ESNewClientResult::success || !outcome.client) {
            const auto error = clientError(outcome.result);
            if (logger_) {
                logger_->error(std::string(esClientErrorMessage(error)));
            }
            throw ESClientException(error);
        }
        auto client = outcome.client;
        // The own process is muted by the source from creation, before any I/O of ours.
        for (const auto& path : OVAVModels::AVConstants::excludedPathList()) {
            // Muted before subscribing, so the exclusions are in place when the first message can
            // come.
            client->mutePath(path, Platform::ESMutePathType::targetPrefix);
        }
        std::vector<Platform::ESEventType> events;
        bool caching = false;
        {
            std::lock_guard lock(mutex_);
            // A list set after this copy is not lost: its job waits behind this start on the
            // serial queue, then finds connected_ true and applies the difference.
            for (const auto type : subscribedEvents_) {
                events.push_back(static_cast<Platform::ESEventType>(type));
            }
            caching = inodeCaching_;
        }
        client->setInodeCachingEnabled(caching);
        {
            // Stored before subscribing: the first message may arrive before subscribe() returns.
            std::lock_guard lock(mutex_);
            client_ = client;
        }
        if (client->subscribe(events) != Platform::ESReturn::success) {
            {
                // The stored handle goes first, so messages handled from here on no longer pick it
                // up; the local copy keeps the client alive for lastError() and deleteClient().
                // connected_ was not set yet and needs no undoing.
                std::lock_guard lock(mutex_);
                client_.reset();
            }
            if (logger_) {
                logger_->error("Failed to subscribe to ES events: " + client->lastError());
            }
            client->deleteClient();
            throw ESClientException(ESClientError::failedEventSubscription);
        }
        if (logger_) {
            logger_->info("Endpoint Security client successfully created.");
        }
        std::lock_guard lock(mutex_);
        // Set last, so isConnected() can still be false while the first messages are already being
        // handled.
        connected_ = true;
    });
}

void ESClient::stopEventProducer()
{
    // A start called right after a stop queues behind it and therefore finds the old connection
    // gone. A second stop in the queue finds connected_ false and returns.
    std::weak_ptr<ESClient> weakSelf = weak_from_this();
    serial_.async([weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        std::shared_ptr<Platform::EndpointSecurityClient> client;
        {
            std::lock_guard lock(self->mutex_);
            if (!self->connected_ || !self->client_) {
                return;
            }
            client = self->client_;
        }
        // Delivery is ended before the client is deleted. Failures in either step are logged but
        // do not stop the teardown: the fields are cleared regardless, so a later start can create
        // a new client.
        if (client->unsubscribeAll() != Platform::ESReturn::success && self->logger_) {
            self->logger_->error("Failed to unsubscribe from ES");
        }
        if (client->deleteClient() != Platform::ESReturn::success && self->logger_) {
            self->logger_->error("Unable to delete ES client - resource leak");
        }
        {
            std::lock_guard lock(self->mutex_);
            self->connected_ = false;
            self->client_.reset();
        }
        if (self->logger_) {
            self->logger_->info("Successfully deregistered ES client.");
        }
    });
}

bool ESClient::isConnected() const
{
    std::lock_guard lock(mutex_);
    return connected_;
}

void ESClient::drain() const
{
    // The empty block runs only after everything queued before it, subscription changes included.
    // It does not wait for notifications that handleMessage gave to the global queue.
    serial_.sync([] {});
}

void ESClient::setInodeCachingEnabled(bool enabled)
{
    std::shared_ptr<Platform::EndpointSecurityClient> client;
    {
        std::lock_guard lock(mutex_);
        inodeCaching_ = enabled;
        // The copied pointer keeps the client alive if a stop clears client_ meanwhile, and lets
        // the call below run without the mutex. clearCache does the same.
        client = client_;
    }
    if (client) {
        client->setInodeCachingEnabled(enabled);
    }
}

void ESClient::clearCache()
{
    std::shared_ptr<Platform::EndpointSecurityClient> client;
    {
        std::lock_guard lock(mutex_);
        client = client_;
    }
    if (client && client->clearCache() != Platform::ESReturn::success && logger_) {
        logger_->error("Failed to clear the cached answers: " + client->lastError());
    }
}

void ESClient::handleMessage(const Platform::ESMessagePtr& message)
{
    std::shared_ptr<Platform::EndpointSecurityClient> client;
    {
        std::lock_guard lock(mutex_);
        // May be null for a message that arrives before startEventProducer has stored the client;
        // process then reads the field again.
        client = client_;
    }
    if (message->eventType == Platform::ESEventType::notifyWrite) {
        // On the delivery thread, in order: a verdict of the changed file is gone before any later
        // open of it is decided.
        process(message, client);
        return;
    }
    if (message->actionType == Platform::ESActionType::auth) {
        // Decided where it was delivered: the source delivers authorisations side by side, and the
        // opener waits for every hand-off on the way.
        process(message, client);
        return;
    }
    // Messages may arrive between the source's creation and storing its handle: answer through the
    // handle read when the work runs.
    std::weak_ptr<ESClient> weakSelf = weak_from_this();
    Platform::DispatchQueue::global().async([weakSelf, message, client] {
        // If the object is gone by now the message is dropped without a callback. Only messages
        // that are not authorisations come this way, so nobody is left waiting for an answer.
        if (const auto self = weakSelf.lock()) {
            self->process(message, client);
        }
    });
}

void ESClient::process(const Platform::ESMessagePtr& message,
                       const std::shared_ptr<Platform::EndpointSecurityClient>& deliveredClient)
{
    auto client = deliveredClient;
    if (!client) {
        std::lock_guard lock(mutex_);
        client = client_;
    }
    auto event = makeEvent(*message);
    event.fd = message->fd();
    event.source = message;
    // Shared, because copies of the completion must agree on one answer. The atomic exchange picks
    // a single winner even across threads: after a deny, a later allow returns without reaching
    // the source.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Held weakly, so a completion kept for a long time does not keep a stopped client alive.
    std::weak_ptr<Platform::EndpointSecurityClient> weakClient = client;
    ESAuthCompletion completion = [answered, message, weakClient](ESEventAuthAction action) {
        if (answered->exchange(true)) {
            return;
        }
        const auto client = weakClient.lock();
        // The completion may be called for notifications too; it then does nothing, so callbacks
        // need not tell the two kinds apart. The first call uses up the answer even when it ends
        // here.
        if (!client || message->actionType != Platform::ESActionType::auth) {
            return;
        }
        // An open is answered with a mask of permitted open flags instead of allow or deny: all
        // bits set permits any mode, zero permits none and so refuses the open.
        if (message->eventType == Platform::ESEventType::authOpen) {
            client->respondFlagsResult(*message, action.isAllow() ? 0xFFFFFFFFu : 0u, action.cache);
        } else {
            client->respondAuthResult(*message,
                                      action.isAllow() ? Platform::ESAuthResult::allow : Platform::ESAuthResult::deny,
                                      action.cache);
        }
    };
    // The event is a local of this call, so a callback that needs it after returning must copy it.
    // The completion is handed over and may be called later, from another thread.
    callback_(event, std::move(completion));
}

} // namespace Antivirus
