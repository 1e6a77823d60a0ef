/*
 * Replaces the kernel side of an event source with a Port that keeps answers in memory. newClient
 * builds a client around such a Port, starts it and remembers it as the last one. Events handed to
 * post go into the shared client core through ingest, and answers written to the Port are appended
 * to a list that tests read back as copies. The factory and the Port each guard their state with
 * their own mutex. Failures and refused event types have to be set before the newClient call they
 * are meant to affect.
 */
#include "Platform/EndpointSecurity/InMemoryEndpointSecurity.hpp"

namespace Platform {

class InMemoryEndpointSecurityClient::Port final : public ESKernelPort {
public:
    explicit Port(std::set<ESEventType> refused) : refused_(std::move(refused)) {}

    // An empty string means the type can be delivered. The refused set is looked at first, so a
    // test can also turn down a type that the switch would accept.
    std::string unsupportedReason(ESEventType type) const override
    {
        if (refused_.count(type) != 0) {
            return "refused by the test";
        }
        switch (type) {
        case ESEventType::authOpen:
        case ESEventType::authExec:
        case ESEventType::notifyCreate:
        case ESEventType::authCreate:
        case ESEventType::notifyWrite:
        case ESEventType::notifyUnlink:
            return {};
        default:
            return "not deliverable by this source";
        }
    }

    std::string applySubscription(const std::set<ESEventType>&) override { return {}; }

    // Reports success without storing a mark. What a test sees of caching is the cached flag
    // handed to writeResponse.
    bool addIgnoreMark(const ESMessageData&, int) override { return true; }

    bool clearIgnoreMarks() override
    {
        ++cacheClears_;
        return true;
    }
    // Atomic because clearIgnoreMarks increments it without taking mutex_.
    std::atomic<std::size_t> cacheClears_{0};

    bool writeResponse(const ESMessageData& message, int, bool allow, bool cached, ESAnswerSource source) override
    {
        // Answers may arrive from a delivery thread while the test reads the list, so both sides
        // take the lock.
        std::lock_guard lock(mutex_);
        responses_.push_back({message.id, message.eventType, allow, cached, source});
        return true;
    }

    void stopReading() override {}

    void closeKernel() override
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

    // Returns a copy made under the lock, so the caller can walk it while further answers are
    // appended.
    std::vector<ESRecordedResponse> responses() const
    {
        std::lock_guard lock(mutex_);
        return responses_;
    }

    bool closed() const
    {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::set<ESEventType> refused_;
    mutable std::mutex mutex_;
    std::vector<ESRecordedResponse> responses_;
    bool closed_ = false;
};

InMemoryEndpointSecurityClient::InMemoryEndpointSecurityClient(ESMessageHandler handler, Options options,
                                                               std::unique_ptr<Port> port)
    : ESClientCore(std::move(handler), options, std::move(port))
{
}

InMemoryEndpointSecurityClient::Port& InMemoryEndpointSecurityClient::fakePort() const
{
    // The constructor accepts only a Port of this class, which is why the downcast needs no check.
    // The const_cast lets the const accessors reach the port.
    return static_cast<Port&>(const_cast<InMemoryEndpointSecurityClient*>(this)->port());
}

std::pair<ESIngestResult, std::uint64_t> InMemoryEndpointSecurityClient::post(ESMessageData data, int fd)
{
    return ingest(std::move(data), fd);
}

std::vector<ESRecordedResponse> InMemoryEndpointSecurityClient::responses() const
{
    return fakePort().responses();
}

std::vector<ESRecordedResponse> InMemoryEndpointSecurityClient::responsesFor(std::uint64_t messageId) const
{
    std::vector<ESRecordedResponse> matching;
    // Walks a snapshot in the order the answers were recorded; one that arrives during the loop is
    // not included.
    for (const auto& response : fakePort().responses()) {
        if (response.messageId == messageId) {
            matching.push_back(response);
        }
    }
    return matching;
}

std::size_t InMemoryEndpointSecurityClient::cacheClears() const
{
    return fakePort().cacheClears_.load();
}

bool InMemoryEndpointSecurityClient::kernelClosed() const
{
    return fakePort().closed();
}

InMemoryEndpointSecurity::InMemoryEndpointSecurity(Options options) : options_(std::move(options)) {}

InMemoryEndpointSecurity::InMemoryEndpointSecurity() : InMemoryEndpointSecurity(Options{}) {}

ESNewClientOutcome InMemoryEndpointSecurity::newClient(ESMessageHandler handler)
{
    ESNewClientOutcome outcome;
    std::lock_guard lock(mutex_);
    // Tested before the requested failure, so a call without a handler leaves that failure pending
    // for the next call.
    if (!handler) {
        outcome.result = ESNewClientResult::errInvalidArgument;
        outcome.message = "no message handler";
        return outcome;
    }
    if (nextFailure_) {
        // The exchange empties nextFailure_ while reading it, so the failure hits one call and the
        // next can succeed.
        outcome.result = *std::exchange(nextFailure_, std::nullopt);
        outcome.message = "failure requested by the test";
        return outcome;
    }
    ESClientCore::Options core;
    core.deadline = options_.deadline;
    core.queueCapacity = options_.queueCapacity;
    core.workers = options_.workers;
    core.clock = options_.clock;
    core.ownPid = options_.ownPid;
    // The Port gets its own copy of refused_, so a type refused later affects only clients made
    // after that.
    auto client = std::make_shared<InMemoryEndpointSecurityClient>(
        std::move(handler), core, std::make_unique<InMemoryEndpointSecurityClient::Port>(refused_));
    client->start();
    // Shared ownership keeps the client and its recorded answers readable through lastClient until
    // another successful newClient replaces it. Failed calls return earlier and change neither
    // last_ nor created_.
    last_ = client;
    ++created_;
    outcome.result = ESNewClientResult::success;
    outcome.client = ESClientCore::makeHandle(client);
    return outcome;
}

void InMemoryEndpointSecurity::failNextNewClient(ESNewClientResult result)
{
    std::lock_guard lock(mutex_);
    // A second request before the next newClient replaces the first; they do not queue up.
    nextFailure_ = result;
}

void InMemoryEndpointSecurity::refuseEventType(ESEventType type)
{
    std::lock_guard lock(mutex_);
    refused_.insert(type);
}

std::shared_ptr<InMemoryEndpointSecurityClient> InMemoryEndpointSecurity::lastClient() const
{
    std::lock_guard lock(mutex_);
    return last_;
}

std::size_t InMemoryEndpointSecurity::clientsCreated() const
{
    std::lock_guard lock(mutex_);
    return created_;
}

namespace inMemoryESDetail {

// Fills what the three event builders share. The caller must still set the event payload, and it
// has to match the type passed here.
ESMessageData baseEvent(const ProcessToken& process, ESEventType type, ESActionType action)
{
    ESMessageData data;
    data.eventType = type;
    data.actionType = action;
    data.process.token = process;
    data.process.ppid = 1;
    data.process.euid = 0;
    data.process.executablePath = "/usr/bin/test";
    return data;
}

} // namespace inMemoryESDetail

ESMessageData InMemoryEndpointSecurity::openEvent(const ProcessToken& process, std::string path)
{
    auto data = inMemoryESDetail::baseEvent(process, ESEventType::authOpen, ESActionType::auth);
    data.event = ESEventOpen{std::move(path)};
    return data;
}

ESMessageData InMemoryEndpointSecurity::execEvent(const ProcessToken& process, std::string executedPath)
{
    auto data = inMemoryESDetail::baseEvent(process, ESEventType::authExec, ESActionType::auth);
    // The target starts as a copy of the calling process, so it keeps the same token, ppid and
    // euid, and only the path differs. For "/bin/ls" the target names "/bin/ls" while data.process
    // still names "/usr/bin/test".
    ESProcess target = data.process;
    target.executablePath = std::move(executedPath);
    data.event = ESEventExec{std::move(target)};
    return data;
}

ESMessageData InMemoryEndpointSecurity::createEvent(const ProcessToken& process, std::string directory,
                                                    std::string filename)
{
    auto data = inMemoryESDetail::baseEvent(process, ESEventType::notifyCreate, ESActionType::notify);
    ESEventCreate create;
    // Says that the destination is given as a folder plus a file name, the two fields set next.
    create.destinationType = ESEventCreate::DestinationType::newPath;
    create.directory = std::move(directory);
    create.filename = std::move(filename);
    data.event = std::move(create);
    return data;
}

} // namespace Platform
