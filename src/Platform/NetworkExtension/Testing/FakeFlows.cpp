#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include <utility>

namespace Platform::NetworkExtension::Testing {

namespace {

Error fakeFlowNotConnected() { return makeFlowError(NEAppProxyFlowErrorCode::notConnected); }

} // namespace

// ---- TCP

FakeTCPFlow::FakeTCPFlow(NWEndpoint remoteEndpoint, FakeFlowSetup setup)
    : remoteEndpoint_(std::move(remoteEndpoint)), setup_(std::move(setup)), queue_("FakeTCPFlow")
{
}

std::shared_ptr<FakeTCPFlow> FakeTCPFlow::make(NWEndpoint remoteEndpoint, FakeFlowSetup setup)
{
    return std::shared_ptr<FakeTCPFlow>(new FakeTCPFlow(std::move(remoteEndpoint), std::move(setup)));
}

void FakeTCPFlow::scriptAnswer(ReadAnswer answer)
{
    std::lock_guard lock(mutex_);
    readScript_.push_back(std::move(answer));
    deliverReadLocked();
}

void FakeTCPFlow::scriptRead(Data chunk) { scriptAnswer({std::move(chunk), std::nullopt}); }
void FakeTCPFlow::scriptEndOfData() { scriptAnswer({Data{}, std::nullopt}); }
void FakeTCPFlow::scriptNoData() { scriptAnswer({std::nullopt, std::nullopt}); }
void FakeTCPFlow::scriptReadError(Error error) { scriptAnswer({std::nullopt, std::move(error)}); }

void FakeTCPFlow::scriptWriteFailure(Error error)
{
    std::lock_guard lock(mutex_);
    writeFailures_.push_back(std::move(error));
}

void FakeTCPFlow::simulateReset()
{
    std::lock_guard lock(mutex_);
    reset_ = true;
    readScript_.clear();
    readScript_.push_back({std::nullopt, makeFlowError(NEAppProxyFlowErrorCode::peerReset)});
    deliverReadLocked();
}

void FakeTCPFlow::deliverReadLocked()
{
    if (!pendingRead_ || readScript_.empty()) {
        return;
    }
    auto completion = std::move(*pendingRead_);
    pendingRead_.reset();
    ReadAnswer answer = readScript_.front();
    // A reset keeps failing every read.
    if (!reset_) {
        readScript_.pop_front();
    }
    queue_.async([self = shared_from_this(), completion = std::move(completion), answer = std::move(answer)] {
        completion(answer.data, answer.error);
    });
}

void FakeTCPFlow::openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint, FlowCompletion completion)
{
    std::optional<Error> result;
    {
        std::lock_guard lock(mutex_);
        if (opened_) {
            result = makeFlowError(NEAppProxyFlowErrorCode::invalidArgument);
        } else if (setup_.openError) {
            result = setup_.openError;
        } else {
            opened_ = true;
            localEndpoint_ = std::move(localEndpoint);
        }
    }
    queue_.async([self = shared_from_this(), completion = std::move(completion), result = std::move(result)] {
        if (completion) {
            completion(result);
        }
    });
}

void FakeTCPFlow::closeReadWithError(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    if (!closedRead_) {
        closedRead_ = FakeClose{std::move(error)};
    }
    // A read left waiting would hold its completion (and whatever that holds) forever.
    if (pendingRead_) {
        auto completion = std::move(*pendingRead_);
        pendingRead_.reset();
        queue_.async([self = shared_from_this(), completion = std::move(completion)] { completion(std::nullopt, fakeFlowNotConnected()); });
    }
}

void FakeTCPFlow::closeWriteWithError(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    if (!closedWrite_) {
        closedWrite_ = FakeClose{std::move(error)};
    }
}

void FakeTCPFlow::readDataWithCompletionHandler(ReadCompletion completion)
{
    std::lock_guard lock(mutex_);
    ++readRequests_;
    std::optional<Error> refusal;
    if (pendingRead_) {
        refusal = makeFlowError(NEAppProxyFlowErrorCode::readAlreadyPending);
    } else if (!opened_ || closedRead_) {
        refusal = fakeFlowNotConnected();
    }
    if (refusal) {
        queue_.async([self = shared_from_this(), completion = std::move(completion), refusal = std::move(refusal)] {
            completion(std::nullopt, refusal);
        });
        return;
    }
    pendingRead_ = std::move(completion);
    deliverReadLocked();
}

void FakeTCPFlow::writeData(Data data, FlowCompletion completion)
{
    std::optional<Error> result;
    {
        std::lock_guard lock(mutex_);
        if (reset_) {
            result = makeFlowError(NEAppProxyFlowErrorCode::peerReset);
        } else if (!opened_ || closedWrite_) {
            result = fakeFlowNotConnected();
        } else if (!writeFailures_.empty()) {
            result = std::move(writeFailures_.front());
            writeFailures_.pop_front();
        }
        if (result) {
            ++failedWrites_;
        } else {
            writes_.push_back(std::move(data));
        }
    }
    queue_.async([self = shared_from_this(), completion = std::move(completion), result = std::move(result)] {
        if (completion) {
            completion(result);
        }
    });
}

bool FakeTCPFlow::isOpen() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

std::optional<NWHostEndpoint> FakeTCPFlow::openedLocalEndpoint() const
{
    std::lock_guard lock(mutex_);
    return localEndpoint_;
}

int FakeTCPFlow::readRequests() const
{
    std::lock_guard lock(mutex_);
    return readRequests_;
}

bool FakeTCPFlow::readPending() const
{
    std::lock_guard lock(mutex_);
    return pendingRead_.has_value();
}

std::vector<Data> FakeTCPFlow::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

Data FakeTCPFlow::written() const
{
    std::lock_guard lock(mutex_);
    Data joined;
    for (const auto& chunk : writes_) {
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    return joined;
}

int FakeTCPFlow::failedWrites() const
{
    std::lock_guard lock(mutex_);
    return failedWrites_;
}

std::optional<FakeClose> FakeTCPFlow::closedRead() const
{
    std::lock_guard lock(mutex_);
    return closedRead_;
}

std::optional<FakeClose> FakeTCPFlow::closedWrite() const
{
    std::lock_guard lock(mutex_);
    return closedWrite_;
}

// ---- UDP

FakeUDPFlow::FakeUDPFlow(std::optional<NWEndpoint> localEndpoint, FakeFlowSetup setup)
    : localEndpoint_(std::move(localEndpoint)), setup_(std::move(setup)), queue_("FakeUDPFlow")
{
}

std::shared_ptr<FakeUDPFlow> FakeUDPFlow::make(std::optional<NWEndpoint> localEndpoint, FakeFlowSetup setup)
{
    return std::shared_ptr<FakeUDPFlow>(new FakeUDPFlow(std::move(localEndpoint), std::move(setup)));
}

void FakeUDPFlow::scriptAnswer(ReadAnswer answer)
{
    std::lock_guard lock(mutex_);
    readScript_.push_back(std::move(answer));
    deliverReadLocked();
}

void FakeUDPFlow::scriptDatagrams(std::vector<FakeDatagram> batch)
{
    std::vector<Data> datagrams;
    std::vector<NWEndpoint> endpoints;
    for (auto& datagram : batch) {
        datagrams.push_back(std::move(datagram.data));
        endpoints.push_back(std::move(datagram.endpoint));
    }
    scriptAnswer({std::move(datagrams), std::move(endpoints), std::nullopt});
}

void FakeUDPFlow::scriptRawBatch(std::optional<std::vector<Data>> datagrams, std::optional<std::vector<NWEndpoint>> endpoints)
{
    scriptAnswer({std::move(datagrams), std::move(endpoints), std::nullopt});
}

void FakeUDPFlow::scriptReadError(Error error) { scriptAnswer({std::nullopt, std::nullopt, std::move(error)}); }

void FakeUDPFlow::scriptWriteFailure(Error error)
{
    std::lock_guard lock(mutex_);
    writeFailures_.push_back(std::move(error));
}

void FakeUDPFlow::deliverReadLocked()
{
    if (!pendingRead_ || readScript_.empty()) {
        return;
    }
    auto completion = std::move(*pendingRead_);
    pendingRead_.reset();
    ReadAnswer answer = std::move(readScript_.front());
    readScript_.pop_front();
    queue_.async([self = shared_from_this(), completion = std::move(completion), answer = std::move(answer)] {
        completion(answer.datagrams, answer.endpoints, answer.error);
    });
}

void FakeUDPFlow::openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint, FlowCompletion completion)
{
    std::optional<Error> result;
    {
        std::lock_guard lock(mutex_);
        if (opened_) {
            result = makeFlowError(NEAppProxyFlowErrorCode::invalidArgument);
        } else if (setup_.openError) {
            result = setup_.openError;
        } else {
            opened_ = true;
            openedLocalEndpoint_ = std::move(localEndpoint);
        }
    }
    queue_.async([self = shared_from_this(), completion = std::move(completion), result = std::move(result)] {
        if (completion) {
            completion(result);
        }
    });
}

void FakeUDPFlow::closeReadWithError(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    if (!closedRead_) {
        closedRead_ = FakeClose{std::move(error)};
    }
    // A read left waiting would hold its completion (and whatever that holds) forever.
    if (pendingRead_) {
        auto completion = std::move(*pendingRead_);
        pendingRead_.reset();
        queue_.async([self = shared_from_this(), completion = std::move(completion)] { completion(std::nullopt, std::nullopt, fakeFlowNotConnected()); });
    }
}

void FakeUDPFlow::closeWriteWithError(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    if (!closedWrite_) {
        closedWrite_ = FakeClose{std::move(error)};
    }
}

void FakeUDPFlow::readDatagramsWithCompletionHandler(ReadDatagramsCompletion completion)
{
    std::lock_guard lock(mutex_);
    ++readRequests_;
    std::optional<Error> refusal;
    if (pendingRead_) {
        refusal = makeFlowError(NEAppProxyFlowErrorCode::readAlreadyPending);
    } else if (!opened_ || closedRead_) {
        refusal = fakeFlowNotConnected();
    }
    if (refusal) {
        queue_.async([self = shared_from_this(), completion = std::move(completion), refusal = std::move(refusal)] {
            completion(std::nullopt, std::nullopt, refusal);
        });
        return;
    }
    pendingRead_ = std::move(completion);
    deliverReadLocked();
}

void FakeUDPFlow::writeDatagrams(std::vector<Data> datagrams, std::vector<NWEndpoint> sentByEndpoints,
                                 FlowCompletion completion)
{
    std::optional<Error> result;
    {
        std::lock_guard lock(mutex_);
        if (!opened_ || closedWrite_) {
            result = fakeFlowNotConnected();
        } else if (datagrams.size() != sentByEndpoints.size()) {
            result = makeFlowError(NEAppProxyFlowErrorCode::invalidArgument);
        } else if (!writeFailures_.empty()) {
            result = std::move(writeFailures_.front());
            writeFailures_.pop_front();
        }
        if (result) {
            ++failedWrites_;
        } else {
            for (std::size_t index = 0; index < datagrams.size(); ++index) {
                written_.push_back(FakeDatagram{std::move(datagrams[index]), std::move(sentByEndpoints[index])});
            }
        }
    }
    queue_.async([self = shared_from_this(), completion = std::move(completion), result = std::move(result)] {
        if (completion) {
            completion(result);
        }
    });
}

bool FakeUDPFlow::isOpen() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

std::optional<NWHostEndpoint> FakeUDPFlow::openedLocalEndpoint() const
{
    std::lock_guard lock(mutex_);
    return openedLocalEndpoint_;
}

int FakeUDPFlow::readRequests() const
{
    std::lock_guard lock(mutex_);
    return readRequests_;
}

bool FakeUDPFlow::readPending() const
{
    std::lock_guard lock(mutex_);
    return pendingRead_.has_value();
}

std::vector<FakeDatagram> FakeUDPFlow::written() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

int FakeUDPFlow::failedWrites() const
{
    std::lock_guard lock(mutex_);
    return failedWrites_;
}

std::optional<FakeClose> FakeUDPFlow::closedRead() const
{
    std::lock_guard lock(mutex_);
    return closedRead_;
}

std::optional<FakeClose> FakeUDPFlow::closedWrite() const
{
    std::lock_guard lock(mutex_);
    return closedWrite_;
}

} // namespace Platform::NetworkExtension::Testing
