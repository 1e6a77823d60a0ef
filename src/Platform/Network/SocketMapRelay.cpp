#include "Platform/Network/SocketMapRelay.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <linux/bpf.h>
#include <linux/sockios.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <utility>

namespace Platform::Network {

namespace {

// How often running relays look at what waits in the kernel for a slow receiver.
constexpr auto socketMapTick = std::chrono::milliseconds(2);

long bpfCall(int command, bpf_attr& attributes)
{
    return ::syscall(__NR_bpf, command, &attributes, sizeof attributes);
}

bpf_insn instruction(std::uint8_t code, std::uint8_t destination, std::uint8_t source, std::int16_t offset, std::int32_t immediate)
{
    bpf_insn result{};
    result.code = code;
    result.dst_reg = destination & 0x0f;
    result.src_reg = source & 0x0f;
    result.off = offset;
    result.imm = immediate;
    return result;
}

// A map's descriptor as the 64-bit immediate the verifier resolves.
void loadMap(std::vector<bpf_insn>& program, std::uint8_t destination, int map)
{
    program.push_back(instruction(BPF_LD | BPF_IMM | BPF_DW, destination, BPF_PSEUDO_MAP_FD, 0, map));
    program.push_back(instruction(0, 0, 0, 0, 0));
}

// Each socket's counters, shared with the program through a mapped array.
struct SocketCounters {
    std::uint64_t redirected;
    std::uint64_t passed;
    // Of the passed bytes, how many this process has written to the other socket.
    std::uint64_t consumed;
    std::uint64_t passRequested;
};
static_assert(sizeof(SocketCounters) == 32);

// The verdict. A segment with bytes goes out of the socket stored under the receiving socket's
// cookie, counted as redirected, unless this process asked for the socket's bytes (a slow
// receiver) or has not yet written all it was given: then it stays on the receiving socket, counted
// as passed, for this process to read, charged to that socket's receive buffer, so its window
// holds the sender back. Bytes are thus always taken in order from one path at a time.
std::vector<bpf_insn> verdictProgram(int peers, int slotOf, int counters)
{
    constexpr std::uint8_t r0 = 0, r1 = 1, r2 = 2, r3 = 3, r4 = 4, r6 = 6, r7 = 7, r10 = 10;
    constexpr auto lengthField = static_cast<std::int16_t>(offsetof(__sk_buff, len));
    std::vector<bpf_insn> p;
    // A bare end of stream (no bytes) is not sent on: sending nothing fails the other socket. The
    // end itself reaches the other side as a shutdown, once everything before it is through.
    p.push_back(instruction(BPF_LDX | BPF_MEM | BPF_W, r2, r1, lengthField, 0));
    p.push_back(instruction(BPF_JMP | BPF_JNE | BPF_K, r2, 0, 2, 0));
    p.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_K, r0, 0, 0, SK_DROP));
    p.push_back(instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));
    p.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_X, r6, r1, 0, 0));
    p.push_back(instruction(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_get_socket_cookie));
    p.push_back(instruction(BPF_STX | BPF_MEM | BPF_DW, r10, r0, -8, 0));
    // r0 = the value under the key at the stack offset, or a jump (its offset set below) when none.
    const auto lookUp = [&](int map, std::int16_t keyOffset) {
        loadMap(p, r1, map);
        p.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_X, r2, r10, 0, 0));
        p.push_back(instruction(BPF_ALU64 | BPF_ADD | BPF_K, r2, 0, 0, keyOffset));
        p.push_back(instruction(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_map_lookup_elem));
        p.push_back(instruction(BPF_JMP | BPF_JEQ | BPF_K, r0, 0, 0, 0));
        return p.size() - 1;
    };
    const std::size_t noSlot = lookUp(slotOf, -8);
    p.push_back(instruction(BPF_LDX | BPF_MEM | BPF_W, r1, r0, 0, 0));
    p.push_back(instruction(BPF_STX | BPF_MEM | BPF_W, r10, r1, -12, 0));
    const std::size_t noCounter = lookUp(counters, -12);
    p.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_X, r7, r0, 0, 0));
    p.push_back(instruction(BPF_LDX | BPF_MEM | BPF_DW, r1, r7, offsetof(SocketCounters, passRequested), 0));
    const std::size_t requested = p.size();
    p.push_back(instruction(BPF_JMP | BPF_JNE | BPF_K, r1, 0, 0, 0));
    p.push_back(instruction(BPF_LDX | BPF_MEM | BPF_DW, r1, r7, offsetof(SocketCounters, passed), 0));
    p.push_back(instruction(BPF_LDX | BPF_MEM | BPF_DW, r2, r7, offsetof(SocketCounters, consumed), 0));
    const std::size_t behind = p.size();
    p.push_back(instruction(BPF_JMP | BPF_JNE | BPF_X, r1, r2, 0, 0));
    p.push_back(instruction(BPF_LDX | BPF_MEM | BPF_W, r1, r6, lengthField, 0));
    p.push_back(instruction(BPF_STX | BPF_ATOMIC | BPF_DW, r7, r1, offsetof(SocketCounters, redirected), BPF_ADD));
    const std::size_t toRedirect = p.size();
    p.push_back(instruction(BPF_JMP | BPF_JA, 0, 0, 0, 0));
    const std::size_t pass = p.size();
    p.push_back(instruction(BPF_LDX | BPF_MEM | BPF_W, r1, r6, lengthField, 0));
    p.push_back(instruction(BPF_STX | BPF_ATOMIC | BPF_DW, r7, r1, offsetof(SocketCounters, passed), BPF_ADD));
    p.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_K, r0, 0, 0, SK_PASS));
    p.push_back(instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));
    const std::size_t redirect = p.size();
    const auto jump = [&](std::size_t from, std::size_t to) { p[from].off = static_cast<std::int16_t>(to - from - 1); };
    jump(noSlot, redirect);
    jump(noCounter, redirect);
    jump(requested, pass);
    jump(behind, pass);
    jump(toRedirect, redirect);
    p.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_X, r1, r6, 0, 0));
    loadMap(p, r2, peers);
    p.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_X, r3, r10, 0, 0));
    p.push_back(instruction(BPF_ALU64 | BPF_ADD | BPF_K, r3, 0, 0, -8));
    p.push_back(instruction(BPF_ALU64 | BPF_MOV | BPF_K, r4, 0, 0, 0));
    p.push_back(instruction(BPF_JMP | BPF_CALL, 0, 0, 0, BPF_FUNC_sk_redirect_hash));
    p.push_back(instruction(BPF_JMP | BPF_EXIT, 0, 0, 0, 0));
    return p;
}

int createMap(std::uint32_t type, std::uint32_t keySize, std::uint32_t valueSize, std::size_t entries, std::uint32_t flags)
{
    bpf_attr attributes{};
    attributes.map_type = type;
    attributes.key_size = keySize;
    attributes.value_size = valueSize;
    attributes.max_entries = static_cast<std::uint32_t>(entries);
    attributes.map_flags = flags;
    return static_cast<int>(bpfCall(BPF_MAP_CREATE, attributes));
}

int updateEntry(int map, const void* key, const void* value, std::uint64_t flags)
{
    bpf_attr attributes{};
    attributes.map_fd = static_cast<std::uint32_t>(map);
    attributes.key = reinterpret_cast<std::uint64_t>(key);
    attributes.value = reinterpret_cast<std::uint64_t>(value);
    attributes.flags = flags;
    return bpfCall(BPF_MAP_UPDATE_ELEM, attributes) == 0 ? 0 : errno;
}

void deleteEntry(int map, std::uint64_t key)
{
    bpf_attr attributes{};
    attributes.map_fd = static_cast<std::uint32_t>(map);
    attributes.key = reinterpret_cast<std::uint64_t>(&key);
    bpfCall(BPF_MAP_DELETE_ELEM, attributes);
}

std::size_t countKeys(int map)
{
    std::size_t count = 0;
    std::uint64_t key = 0;
    std::uint64_t next = 0;
    bpf_attr attributes{};
    attributes.map_fd = static_cast<std::uint32_t>(map);
    attributes.key = 0;
    attributes.next_key = reinterpret_cast<std::uint64_t>(&next);
    while (bpfCall(BPF_MAP_GET_NEXT_KEY, attributes) == 0) {
        ++count;
        key = next;
        attributes.key = reinterpret_cast<std::uint64_t>(&key);
    }
    return count;
}

void closeDescriptor(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// The start of the kernel's `struct tcp_info` (the C library's copy stops before these fields);
// the layout only ever grows at its end.
struct KernelTcpInfo {
    std::uint8_t state;
    std::uint8_t otherBytes[7];
    std::uint32_t words[24];
    std::uint64_t pacingRate;
    std::uint64_t maxPacingRate;
    std::uint64_t bytesAcked;
    std::uint64_t bytesReceived;
};
static_assert(offsetof(KernelTcpInfo, bytesAcked) == 120 && offsetof(KernelTcpInfo, bytesReceived) == 128);

bool readTcpInfo(int fd, KernelTcpInfo& info)
{
    info = {};
    socklen_t size = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && size >= sizeof info;
}

// Bytes ever put in `fd`'s send queue (sent or not), read so that no acknowledgement falls
// between the two halves.
std::optional<std::uint64_t> bytesWritten(int fd)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        KernelTcpInfo before{};
        KernelTcpInfo after{};
        int queued = 0;
        if (!readTcpInfo(fd, before) || ::ioctl(fd, SIOCOUTQ, &queued) != 0 || !readTcpInfo(fd, after)) {
            return std::nullopt;
        }
        if (before.bytesAcked == after.bytesAcked) {
            return before.bytesAcked + static_cast<std::uint64_t>(queued);
        }
    }
    return std::nullopt;
}

bool finReceived(std::uint8_t state)
{
    return state == TCP_CLOSE_WAIT || state == TCP_LAST_ACK || state == TCP_CLOSING || state == TCP_TIME_WAIT || state == TCP_CLOSE;
}

// Data bytes that arrived on `fd` (its end, which takes a sequence number, not counted).
std::optional<std::uint64_t> bytesReceived(int fd)
{
    KernelTcpInfo info{};
    if (!readTcpInfo(fd, info)) {
        return std::nullopt;
    }
    return info.bytesReceived - (finReceived(info.state) && info.bytesReceived > 0 ? 1 : 0);
}

// Bytes some reader took from `fd` before the relay: arrived minus still queued, read while
// nothing new arrived in between. Only before the socket joins a map (its queue size means
// something else after).
std::optional<std::uint64_t> bytesConsumed(int fd)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        KernelTcpInfo before{};
        KernelTcpInfo after{};
        int queued = 0;
        if (!readTcpInfo(fd, before) || ::ioctl(fd, SIOCINQ, &queued) != 0 || !readTcpInfo(fd, after)) {
            return std::nullopt;
        }
        if (before.bytesReceived == after.bytesReceived && before.state == TCP_ESTABLISHED) {
            return before.bytesReceived - static_cast<std::uint64_t>(queued);
        }
        if (before.state != TCP_ESTABLISHED) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> socketCookie(int fd)
{
    std::uint64_t cookie = 0;
    socklen_t size = sizeof cookie;
    if (::getsockopt(fd, SOL_SOCKET, SO_COOKIE, &cookie, &size) != 0) {
        return std::nullopt;
    }
    return cookie;
}

// Runs the socket's data-ready callback, so bytes that were queued before it joined the
// program's map go through the program now rather than with the next segment.
void pushQueued(int fd)
{
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
}

// Runs the socket's write-space callback, which sends the kernel's queue for it on: the queue's
// worker can miss the moment room came free and then waits for the next, which a socket whose
// peer already read everything never gets. Setting the send low-water mark to its own value
// changes nothing else.
void wakeWriter(int fd)
{
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, &size) == 0) {
        ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, sizeof value);
    }
}

} // namespace

// ---- the BPF objects

std::shared_ptr<SocketMap> SocketMap::make(std::size_t flows, std::string& reason)
{
    if (flows == 0) {
        reason = "a socket map needs room for at least one flow";
        return nullptr;
    }
    std::shared_ptr<SocketMap> map(new SocketMap(flows));
    const std::size_t sockets = flows * 2;
    const auto failed = [&](const std::string& what) {
        reason = what + ": " + std::strerror(errno);
        return nullptr;
    };
    map->peers_ = createMap(BPF_MAP_TYPE_SOCKHASH, 8, 4, sockets, 0);
    if (map->peers_ < 0) {
        return failed("cannot create the redirect map");
    }
    map->attached_ = createMap(BPF_MAP_TYPE_SOCKHASH, 8, 4, sockets, 0);
    if (map->attached_ < 0) {
        return failed("cannot create the program's socket map");
    }
    map->slotOf_ = createMap(BPF_MAP_TYPE_HASH, 8, 4, sockets, 0);
    if (map->slotOf_ < 0) {
        return failed("cannot create the counter slot map");
    }
    map->counters_ = createMap(BPF_MAP_TYPE_ARRAY, 4, sizeof(SocketCounters), sockets, BPF_F_MMAPABLE);
    if (map->counters_ < 0) {
        return failed("cannot create the byte counters");
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    map->counterBytes_ = (sockets * sizeof(SocketCounters) + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page) * static_cast<std::size_t>(page);
    void* memory = ::mmap(nullptr, map->counterBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, map->counters_, 0);
    if (memory == MAP_FAILED) {
        return failed("cannot map the byte counters");
    }
    map->counterMemory_ = static_cast<std::uint64_t*>(memory);

    const auto program = verdictProgram(map->peers_, map->slotOf_, map->counters_);
    std::vector<char> log(64 * 1024);
    static const char license[] = "GPL";
    bpf_attr load{};
    load.prog_type = BPF_PROG_TYPE_SK_SKB;
    load.expected_attach_type = BPF_SK_SKB_VERDICT;
    load.insns = reinterpret_cast<std::uint64_t>(program.data());
    load.insn_cnt = static_cast<std::uint32_t>(program.size());
    load.license = reinterpret_cast<std::uint64_t>(license);
    load.log_buf = reinterpret_cast<std::uint64_t>(log.data());
    load.log_size = static_cast<std::uint32_t>(log.size());
    load.log_level = 1;
    map->program_ = static_cast<int>(bpfCall(BPF_PROG_LOAD, load));
    if (map->program_ < 0) {
        const std::string why = std::strerror(errno);
        log.back() = '\0';
        reason = "the kernel refused the verdict program: " + why + (log[0] != '\0' ? "\n" + std::string(log.data()) : std::string());
        return nullptr;
    }
    bpf_attr attach{};
    attach.target_fd = static_cast<std::uint32_t>(map->attached_);
    attach.attach_bpf_fd = static_cast<std::uint32_t>(map->program_);
    attach.attach_type = BPF_SK_SKB_VERDICT;
    if (bpfCall(BPF_PROG_ATTACH, attach) != 0) {
        return failed("cannot attach the verdict program");
    }
    map->freeSlots_.reserve(sockets / 2);
    for (std::size_t pair = sockets / 2; pair > 0; --pair) {
        map->freeSlots_.push_back(static_cast<std::uint32_t>((pair - 1) * 2));
    }
    return map;
}

std::shared_ptr<SocketMap> SocketMap::shared(std::string& reason)
{
    // Room for as many relayed flows as the process could ever hold sockets for in practice; a
    // full map only sends further flows through a pipe.
    static std::mutex mutex;
    static std::shared_ptr<SocketMap> map;
    static std::string failure;
    static bool tried = false;
    std::lock_guard lock(mutex);
    if (!tried) {
        tried = true;
        map = make(16384, failure);
    }
    if (!map) {
        reason = failure;
    }
    return map;
}

SocketMap::~SocketMap()
{
    if (counterMemory_) {
        ::munmap(counterMemory_, counterBytes_);
    }
    closeDescriptor(program_);
    closeDescriptor(attached_);
    closeDescriptor(peers_);
    closeDescriptor(slotOf_);
    closeDescriptor(counters_);
}

std::size_t SocketMap::entryCount() const
{
    return countKeys(peers_) + countKeys(attached_) + countKeys(slotOf_);
}

std::uint32_t SocketMap::programId() const
{
    bpf_prog_info info{};
    bpf_attr attributes{};
    attributes.info.bpf_fd = static_cast<std::uint32_t>(program_);
    attributes.info.info_len = sizeof info;
    attributes.info.info = reinterpret_cast<std::uint64_t>(&info);
    return bpfCall(BPF_OBJ_GET_INFO_BY_FD, attributes) == 0 ? info.id : 0;
}

std::optional<SocketMap::Slots> SocketMap::takeSlots()
{
    std::lock_guard lock(mutex_);
    if (freeSlots_.empty()) {
        return std::nullopt;
    }
    const auto first = freeSlots_.back();
    freeSlots_.pop_back();
    return Slots{first, first + 1};
}

void SocketMap::giveSlots(const Slots& slots)
{
    std::lock_guard lock(mutex_);
    freeSlots_.push_back(slots.first);
}


// ---- the relay

namespace {

enum CounterField : std::size_t { redirectedField = 0, passedField = 1, consumedField = 2, passRequestedField = 3 };
constexpr std::size_t socketMapCopyChunk = 256 * 1024;
// Transfers of a copied direction before the loop's other work runs.
constexpr int socketMapCopyTurns = 16;

std::uint64_t loadCounter(std::uint64_t* counters, CounterField field)
{
    return std::atomic_ref<std::uint64_t>(counters[field]).load(std::memory_order_acquire);
}

void storeCounter(std::uint64_t* counters, CounterField field, std::uint64_t value)
{
    std::atomic_ref<std::uint64_t>(counters[field]).store(value, std::memory_order_release);
}

} // namespace

struct SocketMapRelay::Impl {
    struct Direction {
        // The source has the program; otherwise every byte is copied by this process.
        bool attached = true;
        // This process asked the program to leave the source's bytes to it.
        bool throttled = false;
        std::uint64_t consumedBefore = 0;
        std::uint64_t writtenBase = 0;
        // Bytes known to be in the target's send queue (sent or not), from either path.
        std::uint64_t delivered = 0;
        std::uint64_t lastRedirected = 0;
        // The redirected count at which the kernel's queue toward the target was last seen empty.
        std::optional<std::uint64_t> clearAt;
        bool sourceEnded = false;
        bool readEnded = false;
        bool ended = false;
        bool waitingToWrite = false;
        std::vector<char> buffer;
        std::size_t start = 0;
        std::size_t end = 0;
    };

    Impl(asio::io_context& context, std::shared_ptr<SocketMap> map) : context(context), map(std::move(map)), watch(context) {}

    asio::io_context& context;
    std::shared_ptr<SocketMap> map;
    asio::posix::stream_descriptor watch;
    std::weak_ptr<SocketMapRelay> owner;
    std::array<int, 2> fds{-1, -1};
    std::array<std::uint64_t, 2> cookies{};
    std::array<std::uint32_t, 2> slots{};
    std::array<bool, 2> inMaps{};
    std::array<Direction, 2> directions{};
    SocketMap::Slots slotPair{};
    Limits limits;
    Finished finished;
    bool done = false;

    std::uint64_t* counters(int from) const { return map->countersOf(slots[static_cast<std::size_t>(from)]); }
    Direction& direction(int from) { return directions[static_cast<std::size_t>(from)]; }
    int source(int from) const { return fds[static_cast<std::size_t>(from)]; }
    int target(int from) const { return fds[static_cast<std::size_t>(1 - from)]; }
    bool copying(int from)
    {
        auto& d = direction(from);
        return !d.attached || d.throttled || d.end > d.start
               || loadCounter(counters(from), passedField) != loadCounter(counters(from), consumedField);
    }

    void watchEvents();
    void onEvents();
    void tick();
    void tickDirection(int from);
    bool measure(int from);
    bool kernelQueueEmpty(int from);
    void tryEnd(int from);
    void endDirection(int from);
    void pump(int from);
    void updateInterest();
    void finish(bool reset, std::error_code error, bool notify);
    void leaveMaps();
};

// One per loop: every 2 ms it lets the loop's relays check their queues, while any runs.
class SocketMapRelayTicker : public std::enable_shared_from_this<SocketMapRelayTicker> {
public:
    explicit SocketMapRelayTicker(asio::io_context& context) : context_(context), timer_(context) {}

    static std::shared_ptr<SocketMapRelayTicker> of(asio::io_context& context)
    {
        thread_local std::weak_ptr<SocketMapRelayTicker> current;
        auto ticker = current.lock();
        if (!ticker || &ticker->context_ != &context) {
            ticker = std::make_shared<SocketMapRelayTicker>(context);
            current = ticker;
        }
        return ticker;
    }

    void add(std::weak_ptr<SocketMapRelay> relay)
    {
        relays_.push_back(std::move(relay));
        if (!armed_) {
            arm();
        }
    }

private:
    void arm()
    {
        armed_ = true;
        timer_.expires_after(socketMapTick);
        timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
            self->armed_ = false;
            if (error) {
                return;
            }
            std::vector<std::shared_ptr<SocketMapRelay>> live;
            for (auto& weak : self->relays_) {
                if (auto relay = weak.lock()) {
                    live.push_back(std::move(relay));
                }
            }
            self->relays_.clear();
            for (auto& relay : live) {
                relay->impl_->tick();
                if (!relay->impl_->done) {
                    self->relays_.push_back(relay);
                }
            }
            if (!self->relays_.empty()) {
                self->arm();
            }
        });
    }

    asio::io_context& context_;
    asio::steady_timer timer_;
    std::vector<std::weak_ptr<SocketMapRelay>> relays_;
    bool armed_ = false;
};

std::shared_ptr<SocketMapRelay> SocketMapRelay::start(asio::io_context& context, const std::shared_ptr<SocketMap>& map, int first,
                                                      int second, Finished finished, Limits limits, std::string& reason)
{
    if (!map) {
        reason = "no socket map";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>(context, map);
    impl->fds = {first, second};
    impl->limits = limits;
    impl->finished = std::move(finished);
    for (int side = 0; side < 2; ++side) {
        const auto index = static_cast<std::size_t>(side);
        const auto cookie = socketCookie(impl->fds[index]);
        const auto consumed = bytesConsumed(impl->fds[index]);
        const auto written = bytesWritten(impl->fds[index]);
        if (!cookie || !consumed || !written) {
            reason = "a socket is not an established TCP connection";
            return nullptr;
        }
        impl->cookies[index] = *cookie;
        impl->directions[index].consumedBefore = *consumed;
        // The other direction writes into this socket.
        impl->directions[1 - index].writtenBase = *written;
    }
    // Made before anything joins a map: after that the flow can no longer go back to the caller.
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    std::error_code assignError;
    if (epoll >= 0) {
        impl->watch.assign(epoll, assignError);
    }
    if (epoll < 0 || assignError) {
        reason = std::string("cannot watch the sockets: ") + (epoll < 0 ? std::strerror(errno) : assignError.message());
        if (epoll >= 0 && assignError) {
            ::close(epoll);
        }
        return nullptr;
    }
    for (int side = 0; side < 2; ++side) {
        epoll_event event{};
        event.events = EPOLLRDHUP | EPOLLET;
        event.data.u32 = static_cast<std::uint32_t>(side);
        if (::epoll_ctl(epoll, EPOLL_CTL_ADD, impl->fds[static_cast<std::size_t>(side)], &event) != 0) {
            reason = std::string("cannot watch the sockets: ") + std::strerror(errno);
            return nullptr;
        }
    }
    const auto slotPair = map->takeSlots();
    if (!slotPair) {
        reason = "the socket map is full";
        return nullptr;
    }
    impl->slotPair = *slotPair;
    impl->slots = {slotPair->first, slotPair->second};
    const auto undo = [&](int error, const char* what) {
        for (int side = 0; side < 2; ++side) {
            const auto index = static_cast<std::size_t>(side);
            deleteEntry(map->peers_, impl->cookies[index]);
            deleteEntry(map->slotOf_, impl->cookies[index]);
        }
        map->giveSlots(*slotPair);
        reason = std::string(what) + ": " + std::strerror(error);
        return nullptr;
    };
    for (int side = 0; side < 2; ++side) {
        const auto index = static_cast<std::size_t>(side);
        for (const auto field : {redirectedField, passedField, consumedField, passRequestedField}) {
            storeCounter(impl->counters(side), field, 0);
        }
        if (const int error = updateEntry(map->slotOf_, &impl->cookies[index], &impl->slots[index], BPF_ANY)) {
            return undo(error, "cannot give the socket its counters");
        }
    }
    // Both into the redirect map first: once either gets the program, its peer is there.
    for (int side = 0; side < 2; ++side) {
        const auto index = static_cast<std::size_t>(side);
        const auto peer = static_cast<std::uint32_t>(impl->fds[1 - index]);
        if (const int error = updateEntry(map->peers_, &impl->cookies[index], &peer, BPF_NOEXIST)) {
            return undo(error, "cannot add the socket to the redirect map");
        }
    }
    const auto firstFd = static_cast<std::uint32_t>(first);
    if (const int error = updateEntry(map->attached_, &impl->cookies[0], &firstFd, BPF_NOEXIST)) {
        // Nothing went through the program yet: both sockets are as they were.
        return undo(error, "cannot give the socket the verdict program");
    }
    impl->inMaps = {true, true};
    const auto secondFd = static_cast<std::uint32_t>(second);
    if (updateEntry(map->attached_, &impl->cookies[1], &secondFd, BPF_NOEXIST) != 0) {
        // The second socket changed state meanwhile (its peer's end arrived): its bytes are
        // copied, the first's stay in the kernel.
        impl->directions[1].attached = false;
    }

    std::shared_ptr<SocketMapRelay> relay(new SocketMapRelay(std::move(impl)));
    auto& state = *relay->impl_;
    state.owner = relay;
    for (int side = 0; side < 2; ++side) {
        if (state.direction(side).attached) {
            pushQueued(state.source(side));
        }
    }
    state.updateInterest();
    if (!state.directions[1].attached) {
        state.pump(1);
    }
    state.watchEvents();
    SocketMapRelayTicker::of(context)->add(relay);
    return relay;
}

SocketMapRelay::SocketMapRelay(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SocketMapRelay::~SocketMapRelay()
{
    if (impl_ && !impl_->done) {
        impl_->finish(true, {}, false);
    }
}

void SocketMapRelay::abort()
{
    if (!impl_->done) {
        impl_->finish(true, {}, false);
    }
}

void SocketMapRelay::Impl::watchEvents()
{
    const std::weak_ptr<SocketMapRelay> weak = owner;
    watch.async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
        auto relay = weak.lock();
        if (!relay || error || relay->impl_->done) {
            return;
        }
        relay->impl_->onEvents();
        if (!relay->impl_->done) {
            relay->impl_->watchEvents();
        }
    });
}

void SocketMapRelay::Impl::onEvents()
{
    std::array<epoll_event, 4> events{};
    const int count = ::epoll_wait(watch.native_handle(), events.data(), static_cast<int>(events.size()), 0);
    for (int index = 0; index < count && !done; ++index) {
        const int side = static_cast<int>(events[static_cast<std::size_t>(index)].data.u32);
        const auto flags = events[static_cast<std::size_t>(index)].events;
        int socketError = 0;
        socklen_t size = sizeof socketError;
        if ((flags & (EPOLLERR | EPOLLHUP)) != 0) {
            ::getsockopt(source(side), SOL_SOCKET, SO_ERROR, &socketError, &size);
        }
        if (socketError != 0 || (flags & EPOLLERR) != 0) {
            finish(true, std::error_code(socketError != 0 ? socketError : ECONNRESET, std::system_category()), true);
            return;
        }
        if ((flags & (EPOLLRDHUP | EPOLLHUP)) != 0) {
            direction(side).sourceEnded = true;
        }
        if ((flags & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) != 0 && copying(side)) {
            pump(side);
        }
        auto& into = direction(1 - side);
        if (!done && into.waitingToWrite && (flags & EPOLLOUT) != 0) {
            into.waitingToWrite = false;
            updateInterest();
            pump(1 - side);
        }
    }
    for (int side = 0; side < 2 && !done; ++side) {
        tryEnd(side);
    }
}

void SocketMapRelay::Impl::tick()
{
    for (int side = 0; side < 2 && !done; ++side) {
        tickDirection(side);
    }
}

bool SocketMapRelay::Impl::measure(int from)
{
    const auto written = bytesWritten(target(from));
    if (!written) {
        finish(true, std::error_code(ECONNRESET, std::system_category()), true);
        return false;
    }
    direction(from).delivered = *written - direction(from).writtenBase;
    return true;
}

// Whether everything the program sent toward the target is in the target's send queue, so what
// this process writes there comes after it.
bool SocketMapRelay::Impl::kernelQueueEmpty(int from)
{
    auto& d = direction(from);
    const std::uint64_t redirected = loadCounter(counters(from), redirectedField);
    if (d.clearAt == redirected) {
        return true;
    }
    const std::uint64_t before = d.delivered;
    if (!measure(from)) {
        return false;
    }
    if (d.delivered == redirected + loadCounter(counters(from), consumedField)) {
        d.clearAt = redirected;
        return true;
    }
    if (d.delivered == before) {
        wakeWriter(target(from));
    }
    return false;
}

void SocketMapRelay::Impl::tickDirection(int from)
{
    auto& d = direction(from);
    if (d.ended) {
        return;
    }
    if (!d.attached) {
        // A missed wake-up costs at most one tick.
        if (!d.waitingToWrite) {
            pump(from);
        }
        return;
    }
    auto* shared = counters(from);
    const std::uint64_t redirected = loadCounter(shared, redirectedField);
    const bool quiet = redirected == d.lastRedirected;
    d.lastRedirected = redirected;
    if (d.sourceEnded) {
        if (copying(from) && !d.waitingToWrite) {
            pump(from);
        }
        const std::uint64_t before = d.delivered;
        tryEnd(from);
        if (!done && !d.ended && d.delivered == before) {
            wakeWriter(target(from));
        }
        return;
    }
    if (copying(from)) {
        if (!d.waitingToWrite) {
            pump(from);
        }
        if (done || !d.throttled || d.end > d.start
            || loadCounter(shared, passedField) != loadCounter(shared, consumedField)) {
            return;
        }
        // Caught up: once the target's queue is short again the program sends on by itself.
        int queued = 0;
        if (::ioctl(target(from), SIOCOUTQ, &queued) == 0 && static_cast<std::size_t>(queued) < limits.lowWater) {
            d.throttled = false;
            storeCounter(shared, passRequestedField, 0);
            updateInterest();
        }
        return;
    }
    const std::uint64_t inKernel = redirected + loadCounter(shared, consumedField) - d.delivered;
    // Only what the program moved since the last look can be waiting: no call while that stays
    // small and keeps changing.
    if (inKernel <= limits.highWater && !(quiet && inKernel != 0)) {
        return;
    }
    const std::uint64_t before = d.delivered;
    if (!measure(from)) {
        return;
    }
    const std::uint64_t waiting = redirected + loadCounter(shared, consumedField) - d.delivered;
    if (waiting > limits.highWater) {
        // The receiver is slow: the source's further bytes stay on it for this process to copy,
        // and its window holds the sender back meanwhile.
        d.throttled = true;
        storeCounter(shared, passRequestedField, 1);
        updateInterest();
    } else if (quiet && waiting != 0 && d.delivered == before) {
        wakeWriter(target(from));
    }
}

void SocketMapRelay::Impl::tryEnd(int from)
{
    auto& d = direction(from);
    if (done || d.ended || !d.sourceEnded || !d.attached || d.end > d.start) {
        return;
    }
    auto* shared = counters(from);
    const std::uint64_t passed = loadCounter(shared, passedField);
    const std::uint64_t consumed = loadCounter(shared, consumedField);
    if (passed != consumed) {
        return;
    }
    const auto received = bytesReceived(source(from));
    if (!received || !measure(from)) {
        if (!done) {
            finish(true, std::error_code(ECONNRESET, std::system_category()), true);
        }
        return;
    }
    const std::uint64_t redirected = loadCounter(shared, redirectedField);
    // Every byte before the end went through the program and is in the other socket's queue.
    if (*received - d.consumedBefore == redirected + passed && d.delivered == redirected + consumed) {
        endDirection(from);
    }
}

void SocketMapRelay::Impl::endDirection(int from)
{
    direction(from).ended = true;
    ::shutdown(target(from), SHUT_WR);
    if (directions[0].ended && directions[1].ended) {
        finish(false, {}, true);
    }
}

void SocketMapRelay::Impl::updateInterest()
{
    const int epoll = watch.native_handle();
    if (epoll < 0) {
        return;
    }
    for (int side = 0; side < 2; ++side) {
        epoll_event event{};
        event.events = EPOLLRDHUP | EPOLLET;
        if (copying(side)) {
            event.events |= EPOLLIN;
        }
        if (direction(1 - side).waitingToWrite) {
            event.events |= EPOLLOUT;
        }
        event.data.u32 = static_cast<std::uint32_t>(side);
        ::epoll_ctl(epoll, EPOLL_CTL_MOD, source(side), &event);
    }
}

void SocketMapRelay::Impl::pump(int from)
{
    auto& d = direction(from);
    auto* shared = counters(from);
    for (int turn = 0; turn < socketMapCopyTurns; ++turn) {
        if (done || d.ended) {
            return;
        }
        if (d.end > d.start) {
            if (d.attached && !kernelQueueEmpty(from)) {
                // The tick looks again.
                return;
            }
            if (done) {
                return;
            }
            const ssize_t count = ::send(target(from), d.buffer.data() + d.start, d.end - d.start, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (count > 0) {
                d.start += static_cast<std::size_t>(count);
                if (d.attached) {
                    storeCounter(shared, consumedField, loadCounter(shared, consumedField) + static_cast<std::uint64_t>(count));
                }
                if (d.start == d.end) {
                    d.start = d.end = 0;
                }
                continue;
            }
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0 && errno == EAGAIN) {
                d.waitingToWrite = true;
                updateInterest();
                return;
            }
            finish(true, std::error_code(count < 0 ? errno : EPIPE, std::system_category()), true);
            return;
        }
        if (d.readEnded) {
            endDirection(from);
            return;
        }
        if (d.attached && !d.throttled && loadCounter(shared, passedField) == loadCounter(shared, consumedField)) {
            // Nothing was left to this process.
            updateInterest();
            return;
        }
        if (d.buffer.empty()) {
            d.buffer.resize(socketMapCopyChunk);
        }
        const ssize_t count = ::recv(source(from), d.buffer.data(), d.buffer.size(), MSG_DONTWAIT);
        if (count > 0) {
            d.start = 0;
            d.end = static_cast<std::size_t>(count);
            continue;
        }
        if (count == 0) {
            // With the program, its counters say when the end is reached (the kernel may still
            // be handing over bytes before it); without, this is the end.
            if (!d.attached) {
                d.readEnded = true;
                continue;
            }
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN) {
            return;
        }
        finish(true, std::error_code(errno, std::system_category()), true);
        return;
    }
    // Busy: the loop's other work runs before this direction goes on.
    const std::weak_ptr<SocketMapRelay> weak = owner;
    asio::post(context, [weak, from] {
        if (auto relay = weak.lock(); relay && !relay->impl_->done) {
            relay->impl_->pump(from);
        }
    });
}

void SocketMapRelay::Impl::leaveMaps()
{
    for (int side = 0; side < 2; ++side) {
        const auto index = static_cast<std::size_t>(side);
        if (inMaps[index]) {
            deleteEntry(map->attached_, cookies[index]);
            deleteEntry(map->peers_, cookies[index]);
            inMaps[index] = false;
        }
        deleteEntry(map->slotOf_, cookies[index]);
    }
}

void SocketMapRelay::Impl::finish(bool reset, std::error_code error, bool notify)
{
    if (done) {
        return;
    }
    done = true;
    // Out of the program's reach before the sockets go.
    leaveMaps();
    for (int& fd : fds) {
        if (fd < 0) {
            continue;
        }
        if (reset) {
            const linger abortive{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        closeDescriptor(fd);
    }
    map->giveSlots(slotPair);
    std::error_code ignored;
    watch.close(ignored);
    // Dropped in every case: it may hold the relay's owner.
    auto callback = std::move(finished);
    finished = nullptr;
    if (notify && callback) {
        callback(reset ? End::reset : End::orderly, error);
    }
}

} // namespace Platform::Network
