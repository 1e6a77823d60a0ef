/*
 * Lets a test decide how a proxied flow behaves and then inspect what was done to it. A read parks
 * its completion and a scripted answer parks its data; whichever arrives second makes
 * deliverReadLocked pair them in order. A write is decided and recorded during the call itself, so
 * its effect can be inspected before its completion has run. State is guarded by one non-recursive
 * mutex, and results are posted to the flow's queue, so completions run without that mutex and may
 * call the flow again. Reads and writes are refused until an open has succeeded, though answers
 * can be scripted earlier.
 */
#include "Platform/NetworkExtension/Testing/FakeFlows.hpp"

#include <utility>

namespace Platform::NetworkExtension::Testing {

namespace {

Error fakeFlowNotConnected() { return makeFlowError(NEAppProxyFlowErrorCode::notConnected); }

} // namespace

// ---- Shared by TCP and UDP

namespace FakeFlowDetail {

template <class Flow, class Interface, class ReadAnswer>
FakeFlowBase<Flow, Interface, ReadAnswer>::FakeFlowBase(FakeFlowSetup setup, const char* queueLabel)
    : setup_(std::move(setup)), queue_(queueLabel)
{
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::scriptAnswer(ReadAnswer answer)
{
    std::lock_guard lock(mutex_);
    readScript_.push_back(std::move(answer));
    deliverReadLocked();
}

// Takes no lock itself: scriptAnswer locks mutex_, which cannot be locked twice by one thread. The
// error takes its turn behind answers already scripted.
template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::scriptReadError(Error error)
{
    ReadAnswer answer;
    answer.error = std::move(error);
    scriptAnswer(std::move(answer));
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::scriptWriteFailure(Error error)
{
    std::lock_guard lock(mutex_);
    writeFailures_.push_back(std::move(error));
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::failEveryReadLocked(Error error)
{
    // Must be set before deliverReadLocked runs; otherwise a waiting read would pop the only
    // answer and later reads would wait instead of failing.
    repeatsLastAnswer_ = true;
    // Answers not yet handed to a read are dropped: with two chunks scripted and unread, neither
    // is seen. An answer already posted to the queue still arrives.
    readScript_.clear();
    ReadAnswer answer;
    answer.error = std::move(error);
    readScript_.push_back(std::move(answer));
    deliverReadLocked();
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::deliverReadLocked()
{
    // Called from both sides, after a read is stored and after an answer is scripted, so either
    // half may be missing.
    if (!pendingRead_ || readScript_.empty()) {
        return;
    }
    auto completion = std::move(*pendingRead_);
    pendingRead_.reset();
    // A repeating answer is copied because it must stay intact at the front for the next read.
    // Answers scripted after it sit behind it and are never reached.
    ReadAnswer answer = repeatsLastAnswer_ ? readScript_.front() : std::move(readScript_.front());
    if (!repeatsLastAnswer_) {
        readScript_.pop_front();
    }
    // Holding `self` keeps the flow alive until the completion has run, even if the test has
    // dropped its last pointer.
    queue_.async([self = this->shared_from_this(), completion = std::move(completion), answer = std::move(answer)] {
        answer.deliver(completion);
    });
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::completeLater(FlowCompletion completion, std::optional<Error> result)
{
    queue_.async([self = this->shared_from_this(), completion = std::move(completion), result = std::move(result)] {
        // The completion of an open or a write may be empty; the result is then dropped.
        if (completion) {
            completion(result);
        }
    });
}

// Bypasses the script, so a refused read uses up no scripted answer. It touches only the queue,
// which lets callers use it with mutex_ held.
template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::failReadLater(ReadCompletion completion, Error error)
{
    ReadAnswer answer;
    answer.error = std::move(error);
    queue_.async([self = this->shared_from_this(), completion = std::move(completion), answer = std::move(answer)] {
        answer.deliver(completion);
    });
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint,
                                                                      FlowCompletion completion)
{
    std::optional<Error> result;
    {
        std::lock_guard lock(mutex_);
        if (opened_) {
            result = makeFlowError(NEAppProxyFlowErrorCode::invalidArgument);
        } else if (setup_.openError) {
            // opened_ stays false here, so a retry gets the same error again rather than
            // invalidArgument.
            result = setup_.openError;
        } else {
            opened_ = true;
            openedLocalEndpoint_ = std::move(localEndpoint);
        }
    }
    completeLater(std::move(completion), std::move(result));
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::closeReadWithError(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    // The first close is the one kept; the error of a repeated close is ignored.
    if (!closedRead_) {
        closedRead_ = FakeClose{std::move(error)};
    }
    // A read left waiting would hold its completion (and whatever that holds) forever.
    if (pendingRead_) {
        auto completion = std::move(*pendingRead_);
        pendingRead_.reset();
        failReadLater(std::move(completion), fakeFlowNotConnected());
    }
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::closeWriteWithError(std::optional<Error> error)
{
    std::lock_guard lock(mutex_);
    if (!closedWrite_) {
        closedWrite_ = FakeClose{std::move(error)};
    }
}

template <class Flow, class Interface, class ReadAnswer>
void FakeFlowBase<Flow, Interface, ReadAnswer>::read(ReadCompletion completion)
{
    std::lock_guard lock(mutex_);
    // Refused reads count too: one read before open gives readRequests() == 1 while readPending()
    // is false.
    ++readRequests_;
    if (pendingRead_) {
        failReadLater(std::move(completion), makeFlowError(NEAppProxyFlowErrorCode::readAlreadyPending));
        return;
    }
    if (!opened_ || closedRead_) {
        failReadLater(std::move(completion), fakeFlowNotConnected());
        return;
    }
    // Stored first because deliverReadLocked looks for it there. If an answer was already
    // scripted, the read is no longer pending when this call returns.
    pendingRead_ = std::move(completion);
    deliverReadLocked();
}

template <class Flow, class Interface, class ReadAnswer>
std::optional<Error> FakeFlowBase<Flow, Interface, ReadAnswer>::writeRefusalLocked() const
{
    if (!opened_ || closedWrite_) {
        return fakeFlowNotConnected();
    }
    return std::nullopt;
}

// The refusal is asked first, so a refused write leaves the scripted failures in place. With two
// failures scripted, a write before open is refused; after open the next two writes fail and the
// one after is recorded, with failedWrites() at 3. Both callables run before this returns, so they
// may capture the caller's arguments by reference.
template <class Flow, class Interface, class ReadAnswer>
template <class Refusal, class Accept>
void FakeFlowBase<Flow, Interface, ReadAnswer>::answerWrite(FlowCompletion completion, Refusal refusal, Accept accept)
{
    std::optional<Error> result;
    {
        std::lock_guard lock(mutex_);
        result = refusal();
        if (!result && !writeFailures_.empty()) {
            result = std::move(writeFailures_.front());
            writeFailures_.pop_front();
        }
        if (result) {
            ++failedWrites_;
        } else {
            accept();
        }
    }
    completeLater(std::move(completion), std::move(result));
}

// Stays true after both sides are closed, since nothing resets opened_.
template <class Flow, class Interface, class ReadAnswer>
bool FakeFlowBase<Flow, Interface, ReadAnswer>::isOpen() const
{
    std::lock_guard lock(mutex_);
    return opened_;
}

// Empty before a successful open, and also after an open that was given no endpoint.
template <class Flow, class Interface, class ReadAnswer>
std::optional<NWHostEndpoint> FakeFlowBase<Flow, Interface, ReadAnswer>::openedLocalEndpoint() const
{
    std::lock_guard lock(mutex_);
    return openedLocalEndpoint_;
}

template <class Flow, class Interface, class ReadAnswer>
int FakeFlowBase<Flow, Interface, ReadAnswer>::readRequests() const
{
    std::lock_guard lock(mutex_);
    return readRequests_;
}

template <class Flow, class Interface, class ReadAnswer>
bool FakeFlowBase<Flow, Interface, ReadAnswer>::readPending() const
{
    std::lock_guard lock(mutex_);
    return pendingRead_.has_value();
}

template <class Flow, class Interface, class ReadAnswer>
int FakeFlowBase<Flow, Interface, ReadAnswer>::failedWrites() const
{
    std::lock_guard lock(mutex_);
    return failedWrites_;
}

template <class Flow, class Interface, class ReadAnswer>
std::optional<FakeClose> FakeFlowBase<Flow, Interface, ReadAnswer>::closedRead() const
{
    std::lock_guard lock(mutex_);
    return closedRead_;
}

template <class Flow, class Interface, class ReadAnswer>
std::optional<FakeClose> FakeFlowBase<Flow, Interface, ReadAnswer>::closedWrite() const
{
    std::lock_guard lock(mutex_);
    return closedWrite_;
}

} // namespace FakeFlowDetail

// ---- TCP

FakeTCPFlow::FakeTCPFlow(NWEndpoint remoteEndpoint, FakeFlowSetup setup)
    : FakeFlowBase(std::move(setup), "FakeTCPFlow"), remoteEndpoint_(std::move(remoteEndpoint))
{
}

std::shared_ptr<FakeTCPFlow> FakeTCPFlow::make(NWEndpoint remoteEndpoint, FakeFlowSetup setup)
{
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr must own the
    // flow because posting any completion calls shared_from_this().
    return std::shared_ptr<FakeTCPFlow>(new FakeTCPFlow(std::move(remoteEndpoint), std::move(setup)));
}

void FakeTCPFlow::scriptRead(Data chunk) { scriptAnswer({std::move(chunk), std::nullopt}); }
// An empty chunk that is present marks the end, unlike scriptNoData, whose data is absent.
// scriptRead with an empty chunk therefore scripts the same answer.
void FakeTCPFlow::scriptEndOfData() { scriptAnswer({Data{}, std::nullopt}); }
void FakeTCPFlow::scriptNoData() { scriptAnswer({std::nullopt, std::nullopt}); }

void FakeTCPFlow::simulateReset()
{
    // One lock covers both changes, so no write can slip in between the reset flag and the failing
    // reads.
    std::lock_guard lock(mutex_);
    reset_ = true;
    failEveryReadLocked(makeFlowError(NEAppProxyFlowErrorCode::peerReset));
}

void FakeTCPFlow::writeData(Data data, FlowCompletion completion)
{
    answerWrite(
        std::move(completion),
        [this]() -> std::optional<Error> {
            // Tested before the open and closed checks, so after a reset a write gets peerReset
            // even on a closed write side.
            if (reset_) {
                return makeFlowError(NEAppProxyFlowErrorCode::peerReset);
            }
            return writeRefusalLocked();
        },
        [this, &data] { writes_.push_back(std::move(data)); });
}

std::vector<Data> FakeTCPFlow::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

// Chunk boundaries are lost: writes of "ab" and "c" give "abc". Use writes() to check how the data
// was split.
Data FakeTCPFlow::written() const
{
    std::lock_guard lock(mutex_);
    Data joined;
    for (const auto& chunk : writes_) {
        joined.insert(joined.end(), chunk.begin(), chunk.end());
    }
    return joined;
}

// ---- UDP

FakeUDPFlow::FakeUDPFlow(std::optional<NWEndpoint> localEndpoint, FakeFlowSetup setup)
    : FakeFlowBase(std::move(setup), "FakeUDPFlow"), localEndpoint_(std::move(localEndpoint))
{
}

std::shared_ptr<FakeUDPFlow> FakeUDPFlow::make(std::optional<NWEndpoint> localEndpoint, FakeFlowSetup setup)
{
    return std::shared_ptr<FakeUDPFlow>(new FakeUDPFlow(std::move(localEndpoint), std::move(setup)));
}

void FakeUDPFlow::scriptDatagrams(std::vector<FakeDatagram> batch)
{
    std::vector<Data> datagrams;
    std::vector<NWEndpoint> endpoints;
    for (auto& datagram : batch) {
        datagrams.push_back(std::move(datagram.data));
        endpoints.push_back(std::move(datagram.endpoint));
    }
    // An empty batch gives two lists that are present but empty, not absent ones;
    // scriptEndOfDatagrams relies on this.
    scriptAnswer({std::move(datagrams), std::move(endpoints), std::nullopt});
}

void FakeUDPFlow::scriptRawBatch(std::optional<std::vector<Data>> datagrams, std::optional<std::vector<NWEndpoint>> endpoints)
{
    scriptAnswer({std::move(datagrams), std::move(endpoints), std::nullopt});
}

void FakeUDPFlow::writeDatagrams(std::vector<Data> datagrams, std::vector<NWEndpoint> sentByEndpoints,
                                 FlowCompletion completion)
{
    answerWrite(
        std::move(completion),
        [&]() -> std::optional<Error> {
            if (auto refusal = writeRefusalLocked()) {
                return refusal;
            }
            // A mismatched batch is refused whole: two datagrams with one endpoint record nothing.
            // This also keeps the indexing in the accept step within both lists.
            if (datagrams.size() != sentByEndpoints.size()) {
                return makeFlowError(NEAppProxyFlowErrorCode::invalidArgument);
            }
            return std::nullopt;
        },
        [&] {
            for (std::size_t index = 0; index < datagrams.size(); ++index) {
                written_.push_back(FakeDatagram{std::move(datagrams[index]), std::move(sentByEndpoints[index])});
            }
        });
}

std::vector<FakeDatagram> FakeUDPFlow::written() const
{
    std::lock_guard lock(mutex_);
    return written_;
}

// The base's members are defined in this file and the header declares these instantiations extern,
// so other files link against the two made here. A further flow type needs its own line.
// answerWrite is a member template and is not covered by them; it is instantiated by the write
// methods above.
template class FakeFlowDetail::FakeFlowBase<FakeTCPFlow, NEAppProxyTCPFlow, FakeFlowDetail::StreamReadAnswer>;
template class FakeFlowDetail::FakeFlowBase<FakeUDPFlow, NEAppProxyUDPFlow, FakeFlowDetail::DatagramReadAnswer>;

} // namespace Platform::NetworkExtension::Testing
