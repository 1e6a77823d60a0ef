#pragma once
// Relays two connected TCP sockets to each other inside the kernel: a BPF socket hash holds both,
// and a verdict program sends every segment that arrives on one out through the other, so no
// thread wakes up for the bytes. User space only watches each side's end, its errors and how far
// behind the sending side has fallen.
//
// How it holds:
//   order      each socket joins the redirect map before either gets the program, so the first
//              segment that reaches the program always finds its way out; bytes queued before the
//              join are pushed through the program at once (SO_RCVLOWAT runs the socket's
//              data-ready callback), ahead of anything that comes later.
//   pressure   the program counts what it moved per socket; when more than `highWater` bytes wait
//              in the kernel for the other side's send buffer, the program is asked to leave the
//              socket's further bytes on it (charged to its receive buffer, so its window holds
//              the sender back), and this process copies them on once the kernel's queue is out;
//              when the other side's send queue is below `lowWater` and the copy has caught up,
//              the program sends on by itself again. The program switches paths only when this
//              process has written everything it was left, so the order always holds. (Taking the
//              program off a socket instead would lose segments the kernel is handing it.)
//              A socket that cannot get the program at the start (its peer's end arrived
//              meanwhile) is copied the same way.
//              Not yet sound: on two busy cores with both directions copied at once, the large
//              transfer test saw a stream differ from what was sent about once in fifty runs; the
//              cause is not found, so nothing relays through this yet.
//   ends       a side's end (FIN) shuts the other's writing once every byte before it is in that
//              socket's send queue; a reset or error on either side resets both. Both sockets are
//              closed and out of every map when the relay ends.
//   trust      the maps and the program exist only as descriptors of this process (close-on-exec,
//              never pinned): no other process can add a socket to them or change their entries.
//              They die with the last relay's owner.
//
// Everything runs on the io_context's single thread; `start` and `abort` are called there.

#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace Platform::Network {

// The BPF objects: the redirect map, the program's own map, the per-socket byte counters and the
// program. Any thread.
class SocketMap {
public:
    // Room for `flows` relayed pairs; none and `reason` (the verifier's log included) when the
    // kernel refuses any part (no privilege, BPF disabled, too old).
    static std::shared_ptr<SocketMap> make(std::size_t flows, std::string& reason);
    // The process's own map, made on first use; none when it cannot be made (the reason of the
    // first attempt is kept).
    static std::shared_ptr<SocketMap> shared(std::string& reason);
    ~SocketMap();
    SocketMap(const SocketMap&) = delete;
    SocketMap& operator=(const SocketMap&) = delete;

    std::size_t capacity() const noexcept { return flows_; }
    // Entries left in the maps (for checks that nothing stays behind).
    std::size_t entryCount() const;
    // The kernel's identifier of the verdict program, to check it is gone once this map is.
    std::uint32_t programId() const;

private:
    friend class SocketMapRelay;
    explicit SocketMap(std::size_t flows) : flows_(flows) {}

    struct Slots {
        std::uint32_t first;
        std::uint32_t second;
    };
    std::optional<Slots> takeSlots();
    void giveSlots(const Slots& slots);
    // The slot's four counters (see the program), shared with the kernel.
    std::uint64_t* countersOf(std::uint32_t slot) const noexcept { return counterMemory_ + static_cast<std::size_t>(slot) * 4; }

    const std::size_t flows_;
    int peers_ = -1;
    int attached_ = -1;
    int slotOf_ = -1;
    int counters_ = -1;
    int program_ = -1;
    std::uint64_t* counterMemory_ = nullptr;
    std::size_t counterBytes_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> freeSlots_;
};

class SocketMapRelayTicker;

// Dropping the relay aborts it, so its owner keeps it while it runs.
class SocketMapRelay : public std::enable_shared_from_this<SocketMapRelay> {
public:
    enum class End { orderly, reset };
    // `error` is the socket error behind a reset (none when this side aborted).
    using Finished = std::function<void(End end, std::error_code error)>;

    // A stream at line rate puts several megabytes in the kernel's queue between two looks
    // (`highWater` well above that), and the copy hands back once the target's queue is short.
    struct Limits {
        std::size_t highWater = 16 * 1024 * 1024;
        std::size_t lowWater = 2 * 1024 * 1024;
    };

    // Takes both connected, non-blocking TCP descriptors and relays them in the kernel; none, with
    // the descriptors untouched and still the caller's, when they cannot join `map` (full map,
    // a socket no longer established). `finished` runs once, on the loop, after both are closed.
    static std::shared_ptr<SocketMapRelay> start(asio::io_context& context, const std::shared_ptr<SocketMap>& map, int first,
                                                 int second, Finished finished, Limits limits, std::string& reason);
    static std::shared_ptr<SocketMapRelay> start(asio::io_context& context, const std::shared_ptr<SocketMap>& map, int first,
                                                 int second, Finished finished, std::string& reason)
    {
        return start(context, map, first, second, std::move(finished), Limits{}, reason);
    }
    ~SocketMapRelay();
    SocketMapRelay(const SocketMapRelay&) = delete;
    SocketMapRelay& operator=(const SocketMapRelay&) = delete;

    // Ends at once: both sockets reset and closed; `finished` does not run. Idempotent.
    void abort();

private:
    friend class SocketMapRelayTicker;
    struct Impl;
    explicit SocketMapRelay(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace Platform::Network
