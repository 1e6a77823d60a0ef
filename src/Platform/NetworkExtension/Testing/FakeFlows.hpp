#pragma once
// Scripted flows for tests of code that relays flows. A test scripts what reads answer and which
// writes fail, then inspects what was written and how the flow was closed. Completions run on
// the fake's own serial queue, never inside the call, as the system's do; await their effects
// with TestSupport::eventually.
//
// Platform behaviour the fakes keep: a read while another is pending fails at once with
// readAlreadyPending; reads and writes before open, or after the side was closed, fail with
// notConnected; a second open fails with invalidArgument; closing the read side fails a waiting
// read with notConnected.

#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlow.hpp"
#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform::NetworkExtension::Testing {

struct FakeFlowSetup {
    NEFlowMetaData metaData;
    std::optional<std::string> remoteHostname;
    // Answer of open; none opens.
    std::optional<Error> openError;
};

// What one close call passed.
struct FakeClose {
    std::optional<Error> error;
};

struct FakeDatagram {
    Data data;
    NWEndpoint endpoint;
    friend bool operator==(const FakeDatagram&, const FakeDatagram&) = default;
};

namespace FakeFlowDetail {

// A scripted answer to one TCP read.
struct StreamReadAnswer {
    using Completion = NEAppProxyTCPFlow::ReadCompletion;
    std::optional<Data> data;
    std::optional<Error> error;
    void deliver(const Completion& completion) const { completion(data, error); }
};

// A scripted answer to one UDP read.
struct DatagramReadAnswer {
    using Completion = NEAppProxyUDPFlow::ReadDatagramsCompletion;
    std::optional<std::vector<Data>> datagrams;
    std::optional<std::vector<NWEndpoint>> endpoints;
    std::optional<Error> error;
    void deliver(const Completion& completion) const { completion(datagrams, endpoints, error); }
};

// What the TCP and UDP fakes share: opening, closing, the read script with its one pending read,
// scripted write failures and what tests inspect. Flow is the fake itself, kept alive by every
// completion queued for it.
template <class Flow, class Interface, class ReadAnswer>
class FakeFlowBase : public Interface, public std::enable_shared_from_this<Flow> {
public:
    void scriptReadError(Error error);
    // The next write not yet answered fails with `error`; several calls fail that many writes.
    void scriptWriteFailure(Error error);

    bool isOpen() const;
    std::optional<NWHostEndpoint> openedLocalEndpoint() const;
    int readRequests() const;
    bool readPending() const;
    int failedWrites() const;
    std::optional<FakeClose> closedRead() const;
    std::optional<FakeClose> closedWrite() const;

    void openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint, FlowCompletion completion) override;
    void closeReadWithError(std::optional<Error> error) override;
    void closeWriteWithError(std::optional<Error> error) override;
    const NEFlowMetaData& metaData() const override { return setup_.metaData; }
    std::optional<std::string> remoteHostname() const override { return setup_.remoteHostname; }

protected:
    using ReadCompletion = typename ReadAnswer::Completion;

    FakeFlowBase(FakeFlowSetup setup, const char* queueLabel);

    void scriptAnswer(ReadAnswer answer);
    // With mutex_ held: from now on every read gets `error`, the waiting one first.
    void failEveryReadLocked(Error error);
    void read(ReadCompletion completion);
    // With mutex_ held: notConnected before open or once the write side is closed.
    std::optional<Error> writeRefusalLocked() const;
    // Answers a write: `refusal()` (run with mutex_ held) or else the next scripted failure fails
    // it, otherwise `accept()` (also with mutex_ held) records it.
    template <class Refusal, class Accept>
    void answerWrite(FlowCompletion completion, Refusal refusal, Accept accept);

    mutable std::mutex mutex_;

private:
    // With mutex_ held: answers the pending read when its answer is there.
    void deliverReadLocked();
    void completeLater(FlowCompletion completion, std::optional<Error> result);
    void failReadLater(ReadCompletion completion, Error error);

    const FakeFlowSetup setup_;
    DispatchQueue queue_;
    bool opened_ = false;
    std::optional<NWHostEndpoint> openedLocalEndpoint_;
    std::deque<ReadAnswer> readScript_;
    // The front answer stays for every later read.
    bool repeatsLastAnswer_ = false;
    std::optional<ReadCompletion> pendingRead_;
    int readRequests_ = 0;
    std::deque<Error> writeFailures_;
    int failedWrites_ = 0;
    std::optional<FakeClose> closedRead_;
    std::optional<FakeClose> closedWrite_;
};

} // namespace FakeFlowDetail

class FakeTCPFlow;
class FakeUDPFlow;
extern template class FakeFlowDetail::FakeFlowBase<FakeTCPFlow, NEAppProxyTCPFlow, FakeFlowDetail::StreamReadAnswer>;
extern template class FakeFlowDetail::FakeFlowBase<FakeUDPFlow, NEAppProxyUDPFlow, FakeFlowDetail::DatagramReadAnswer>;

class FakeTCPFlow
    : public FakeFlowDetail::FakeFlowBase<FakeTCPFlow, NEAppProxyTCPFlow, FakeFlowDetail::StreamReadAnswer> {
public:
    static std::shared_ptr<FakeTCPFlow> make(NWEndpoint remoteEndpoint, FakeFlowSetup setup = {});

    // Script, in the order the reads are to see it. A read waits until its answer is scripted.
    void scriptRead(Data chunk);
    void scriptEndOfData();
    // Neither data nor an error, which the system may also answer at the end.
    void scriptNoData();
    // The connection is reset: a waiting read and every later read and write fail with peerReset.
    void simulateReset();

    // Writes that succeeded, each chunk as given and all of them joined.
    std::vector<Data> writes() const;
    Data written() const;

    NWEndpoint remoteEndpoint() const override { return remoteEndpoint_; }
    void readDataWithCompletionHandler(ReadCompletion completion) override { read(std::move(completion)); }
    void writeData(Data data, FlowCompletion completion) override;

private:
    FakeTCPFlow(NWEndpoint remoteEndpoint, FakeFlowSetup setup);

    const NWEndpoint remoteEndpoint_;
    bool reset_ = false;
    std::vector<Data> writes_;
};

class FakeUDPFlow
    : public FakeFlowDetail::FakeFlowBase<FakeUDPFlow, NEAppProxyUDPFlow, FakeFlowDetail::DatagramReadAnswer> {
public:
    static std::shared_ptr<FakeUDPFlow> make(std::optional<NWEndpoint> localEndpoint, FakeFlowSetup setup = {});

    // One batch for one read; an empty batch is the flow's end.
    void scriptDatagrams(std::vector<FakeDatagram> batch);
    void scriptEndOfDatagrams() { scriptDatagrams({}); }
    // A batch whose two lists differ in length, as a misbehaving source might deliver.
    void scriptRawBatch(std::optional<std::vector<Data>> datagrams, std::optional<std::vector<NWEndpoint>> endpoints);

    // Datagrams written back to the application, with the endpoint each was sent as.
    std::vector<FakeDatagram> written() const;

    std::optional<NWEndpoint> localEndpoint() const override { return localEndpoint_; }
    void readDatagramsWithCompletionHandler(ReadCompletion completion) override { read(std::move(completion)); }
    void writeDatagrams(std::vector<Data> datagrams, std::vector<NWEndpoint> sentByEndpoints,
                        FlowCompletion completion) override;

private:
    FakeUDPFlow(std::optional<NWEndpoint> localEndpoint, FakeFlowSetup setup);

    const std::optional<NWEndpoint> localEndpoint_;
    std::vector<FakeDatagram> written_;
};

} // namespace Platform::NetworkExtension::Testing
