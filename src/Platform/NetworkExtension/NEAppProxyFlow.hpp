#pragma once
// A flow the system hands a transparent proxy: one application socket's traffic, opened by the
// proxy, then read and written until closed in both directions. Completion handlers run on the
// flow's own threads, never inside the call that took them.

#include "Platform/Foundation/Error.hpp"
#include "Platform/NetworkExtension/NWEndpoint.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::NetworkExtension {

using Data = std::vector<std::uint8_t>;
using FlowCompletion = std::function<void(std::optional<Error>)>;

// Who opened the flow.
struct NEFlowMetaData {
    std::string sourceAppSigningIdentifier;
    // The process behind the socket, when the source could name it.
    std::optional<ProcessToken> sourceAppProcessToken;
    // What every process holding the socket runs, pinned when the flow was found (a later exec
    // does not change it). A source that names only the process leaves it empty.
    std::optional<ExecutableFile> sourceAppExecutable;
    // The user the socket belongs to (its creator), when the source knows it.
    std::optional<uid_t> sourceAppUserId;
};

class NEAppProxyFlow {
public:
    NEAppProxyFlow();
    virtual ~NEAppProxyFlow() = default;
    NEAppProxyFlow(const NEAppProxyFlow&) = delete;
    NEAppProxyFlow& operator=(const NEAppProxyFlow&) = delete;

    // Completion with an error (flow domain) when the flow cannot be opened; a second open fails.
    virtual void openWithLocalEndpoint(std::optional<NWHostEndpoint> localEndpoint, FlowCompletion completion) = 0;
    // No further reads (writes) on this flow; the application sees `error` (or an orderly end).
    virtual void closeReadWithError(std::optional<Error> error) = 0;
    virtual void closeWriteWithError(std::optional<Error> error) = 0;

    virtual const NEFlowMetaData& metaData() const = 0;
    // The name the application connected to, when the system knows it.
    virtual std::optional<std::string> remoteHostname() const = 0;

    // The flow's identity in log lines: unique among the flows of this process.
    std::uint64_t hash() const noexcept { return hash_; }

private:
    std::uint64_t hash_;
};

class NEAppProxyTCPFlow : public NEAppProxyFlow {
public:
    virtual NWEndpoint remoteEndpoint() const = 0;

    // One chunk: data, or empty data at the end of the stream, or an error; a read while
    // another is pending fails with readAlreadyPending.
    using ReadCompletion = std::function<void(std::optional<Data>, std::optional<Error>)>;
    virtual void readDataWithCompletionHandler(ReadCompletion completion) = 0;
    virtual void writeData(Data data, FlowCompletion completion) = 0;

    // Linux only: the application's connection itself, for a relay that moves the bytes in the
    // kernel. The caller owns the descriptor; the flow is done with (its calls answer
    // notConnected). -1 when the flow has none to give (not opened, already read or written,
    // closed). The completion may run on any thread.
    using SocketCompletion = std::function<void(int descriptor)>;
    virtual void takeApplicationSocket(SocketCompletion completion) { completion(-1); }
};

class NEAppProxyUDPFlow : public NEAppProxyFlow {
public:
    // The application socket's own address, when bound.
    virtual std::optional<NWEndpoint> localEndpoint() const = 0;

    // One batch of datagrams with their destinations (the two lists pairwise), or empty lists at
    // the end of the flow, or an error.
    using ReadDatagramsCompletion =
        std::function<void(std::optional<std::vector<Data>>, std::optional<std::vector<NWEndpoint>>, std::optional<Error>)>;
    virtual void readDatagramsWithCompletionHandler(ReadDatagramsCompletion completion) = 0;
    // Datagrams delivered to the application as sent by the paired endpoints.
    virtual void writeDatagrams(std::vector<Data> datagrams, std::vector<NWEndpoint> sentByEndpoints,
                                FlowCompletion completion) = 0;
};

} // namespace Platform::NetworkExtension
