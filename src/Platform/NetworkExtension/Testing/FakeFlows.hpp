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

class FakeTCPFlow : public NEAppProxyTCPFlow, public std::enable_shared_from_this<FakeTCPFlow> {
public:
    static std::shared_ptr<FakeTCPFlow> make(NWEndpoint remoteEndpoint, FakeFlowSetup setup = {});

    // Script, in the order the reads are to see it. A read waits until its answer is scripted.
    void scriptRead(Data chunk);
    void scriptEndOfData();
    // Neither data nor an error, which the system may also answer at the end.
    void scriptNoData();
    void scriptReadError(Error error);
    // The next write not yet answered fails with `error`; several calls fail that many writes.
    void scriptWriteFailure(Error error);
    // The connection is reset: a waiting read and every later read and write fail with peerReset.
    void simulateReset();

    bool isOpen() const;
    std::optional<NWHostEndpoint> openedLocalEndpoint() const;
    int readRequests() const;
    bool readPending() const;
    // Writes that succeeded, each chunk as given and all of them joined.
    std::vector<Data> writes() const;
    Data written() const;
    int failedWrites() const;
    std::optional<FakeClose> closedRead() const;
    std::optional<FakeClose> closedWrite() const;

    void openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint, FlowCompletion completion) override;
    void closeReadWithError(std::optional<Error> error) override;
    void closeWriteWithError(std::optional<Error> error) override;
    const NEFlowMetaData& metaData() const override { return setup_.metaData; }
    std::optional<std::string> remoteHostname() const override { return setup_.remoteHostname; }
    NWEndpoint remoteEndpoint() const override { return remoteEndpoint_; }
    void readDataWithCompletionHandler(ReadCompletion completion) override;
    void writeData(Data data, FlowCompletion completion) override;

private:
    struct ReadAnswer {
        std::optional<Data> data;
        std::optional<Error> error;
    };
    FakeTCPFlow(NWEndpoint remoteEndpoint, FakeFlowSetup setup);
    void scriptAnswer(ReadAnswer answer);
    // With mutex_ held: answers the pending read when its answer is there.
    void deliverReadLocked();

    const NWEndpoint remoteEndpoint_;
    const FakeFlowSetup setup_;
    DispatchQueue queue_;
    mutable std::mutex mutex_;
    bool opened_ = false;
    std::optional<NWHostEndpoint> localEndpoint_;
    std::deque<ReadAnswer> readScript_;
    std::optional<ReadCompletion> pendingRead_;
    int readRequests_ = 0;
    std::deque<Error> writeFailures_;
    bool reset_ = false;
    std::vector<Data> writes_;
    int failedWrites_ = 0;
    std::optional<FakeClose> closedRead_;
    std::optional<FakeClose> closedWrite_;
};

struct FakeDatagram {
    Data data;
    NWEndpoint endpoint;
    friend bool operator==(const FakeDatagram&, const FakeDatagram&) = default;
};

class FakeUDPFlow : public NEAppProxyUDPFlow, public std::enable_shared_from_this<FakeUDPFlow> {
public:
    static std::shared_ptr<FakeUDPFlow> make(std::optional<NWEndpoint> localEndpoint, FakeFlowSetup setup = {});

    // One batch for one read; an empty batch is the flow's end.
    void scriptDatagrams(std::vector<FakeDatagram> batch);
    void scriptEndOfDatagrams() { scriptDatagrams({}); }
    // A batch whose two lists differ in length, as a misbehaving source might deliver.
    void scriptRawBatch(std::optional<std::vector<Data>> datagrams, std::optional<std::vector<NWEndpoint>> endpoints);
    void scriptReadError(Error error);
    void scriptWriteFailure(Error error);

    bool isOpen() const;
    std::optional<NWHostEndpoint> openedLocalEndpoint() const;
    int readRequests() const;
    bool readPending() const;
    // Datagrams written back to the application, with the endpoint each was sent as.
    std::vector<FakeDatagram> written() const;
    int failedWrites() const;
    std::optional<FakeClose> closedRead() const;
    std::optional<FakeClose> closedWrite() const;

    void openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint, FlowCompletion completion) override;
    void closeReadWithError(std::optional<Error> error) override;
    void closeWriteWithError(std::optional<Error> error) override;
    const NEFlowMetaData& metaData() const override { return setup_.metaData; }
    std::optional<std::string> remoteHostname() const override { return setup_.remoteHostname; }
    std::optional<NWEndpoint> localEndpoint() const override { return localEndpoint_; }
    void readDatagramsWithCompletionHandler(ReadDatagramsCompletion completion) override;
    void writeDatagrams(std::vector<Data> datagrams, std::vector<NWEndpoint> sentByEndpoints,
                        FlowCompletion completion) override;

private:
    struct ReadAnswer {
        std::optional<std::vector<Data>> datagrams;
        std::optional<std::vector<NWEndpoint>> endpoints;
        std::optional<Error> error;
    };
    FakeUDPFlow(std::optional<NWEndpoint> localEndpoint, FakeFlowSetup setup);
    void scriptAnswer(ReadAnswer answer);
    void deliverReadLocked();

    const std::optional<NWEndpoint> localEndpoint_;
    const FakeFlowSetup setup_;
    DispatchQueue queue_;
    mutable std::mutex mutex_;
    bool opened_ = false;
    std::optional<NWHostEndpoint> openedLocalEndpoint_;
    std::deque<ReadAnswer> readScript_;
    std::optional<ReadDatagramsCompletion> pendingRead_;
    int readRequests_ = 0;
    std::deque<Error> writeFailures_;
    std::vector<FakeDatagram> written_;
    int failedWrites_ = 0;
    std::optional<FakeClose> closedRead_;
    std::optional<FakeClose> closedWrite_;
};

} // namespace Platform::NetworkExtension::Testing
