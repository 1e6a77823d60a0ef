#include "Platform/NetworkExtension/SocketOwnerLookup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/kcmp.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

namespace Platform::NetworkExtension {

namespace {

bool socketOwnerIsAllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The address of a diag message's side in our form, for the answer's family.
SocketAddress diagSide(int family, const __be32 (&address)[4], __be16 port)
{
    SocketAddress side;
    side.family = family;
    std::memcpy(side.bytes.data(), address, family == AF_INET ? 4 : 16);
    side.port = ntohs(port);
    return side;
}

// `wanted` as it appears on a socket of `family`: an IPv4 address seen by an IPv6 socket is
// v4-mapped.
SocketAddress ownerAddressInFamily(const SocketAddress& wanted, int family)
{
    if (wanted.family == family || family == AF_INET) {
        return wanted;
    }
    SocketAddress mapped;
    mapped.family = AF_INET6;
    mapped.port = wanted.port;
    mapped.bytes[10] = 0xff;
    mapped.bytes[11] = 0xff;
    std::memcpy(mapped.bytes.data() + 12, wanted.bytes.data(), 4);
    return mapped;
}

bool sameSocketHost(const SocketAddress& a, const SocketAddress& b)
{
    return a.family == b.family && a.bytes == b.bytes;
}

// A directory of processes (or of one process's threads): its numeric entries.
std::vector<pid_t> numericEntries(const std::filesystem::path& folder)
{
    std::vector<pid_t> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (socketOwnerIsAllDigits(name) && name.size() <= 9) {
            entries.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Whether the process runs with `user` as its effective id: the owner of /proc/<pid>, a world-
// readable folder, is that id even once the process is undumpable. Every process running code of
// the user's own making has it (the user can change it only by exec'ing a set-user-id program,
// whose code is not the user's), so a holder the user could lend a socket to is never missed; a
// holder running as someone else is not read, which can only take an identity away.
bool processRunsAsUser(const std::filesystem::path& process, uid_t user)
{
    struct stat status {};
    return ::stat(process.c_str(), &status) == 0 && status.st_uid == user;
}

// Whether the ring's fdinfo says it has registered files but lists none of them: the kernel
// leaves the list out when it cannot take the ring's lock at once, so the ring may hold any socket.
bool ringFilesUnlisted(std::string_view text)
{
    static constexpr std::string_view label = "UserFiles:";
    const auto at = text.find(label);
    if (at == std::string_view::npos) {
        return false;
    }
    std::size_t position = at + label.size();
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) {
        ++position;
    }
    if (position >= text.size() || text[position] < '1' || text[position] > '9') {
        return false; // none registered
    }
    // A listed file is a line "<index>: <path>" right after the count.
    const auto lineEnd = text.find('\n', position);
    if (lineEnd == std::string_view::npos) {
        return true;
    }
    std::size_t next = lineEnd + 1;
    while (next < text.size() && text[next] == ' ') {
        ++next;
    }
    std::size_t digits = next;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    return !(digits > next && digits < text.size() && text[digits] == ':');
}

// Whether an io_uring ring lists the socket among its registered files (a registered socket is
// used through the ring after its own descriptor is closed). A ring whose files are not listed
// counts as holding it: that can only take an identity away.
bool ringHolds(const std::filesystem::path& info, const std::string& wanted)
{
    const int fd = ::open(info.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::string text(256 * 1024, '\0');
    std::size_t used = 0;
    while (used < text.size()) {
        const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
        if (got <= 0) {
            break;
        }
        used += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(used);
    return text.find(wanted) != std::string::npos || ringFilesUnlisted(text);
}

// One readlinkat per descriptor, relative to the open table: no path walk, no stat.
bool fdTableHolds(const std::filesystem::path& table, const std::string& wanted)
{
    const int folder = ::open((table / "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return false;
    }
    DIR* entries = ::fdopendir(folder);
    if (!entries) {
        ::close(folder);
        return false;
    }
    static constexpr std::string_view ring = "anon_inode:[io_uring]";
    bool holds = false;
    char target[64];
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const ssize_t length = ::readlinkat(folder, entry->d_name, target, sizeof target);
        if (length < 0 && errno == EACCES) {
            // A table this process may not read: none of its links will answer.
            break;
        }
        if (length <= 0) {
            continue;
        }
        const std::string_view link(target, static_cast<std::size_t>(length));
        if (link == wanted || (link == ring && ringHolds(table / "fdinfo" / entry->d_name, wanted))) {
            holds = true;
            break;
        }
    }
    ::closedir(entries);
    return holds;
}

// The process's table, then the tables of threads that have one of their own (clone without
// CLONE_FILES, or unshare): a socket kept only by such a thread is still held.
bool processHolds(const std::filesystem::path& procRoot, pid_t pid, const std::string& wanted)
{
    const auto process = procRoot / std::to_string(pid);
    if (fdTableHolds(process, wanted)) {
        return true;
    }
    const bool realProc = procRoot == ProcessToken::defaultProcRoot();
    for (const pid_t thread : numericEntries(process / "task")) {
        if (thread == pid) {
            continue;
        }
        // Equal tables answer 0; an error (no kcmp, or the thread is gone) reads the table.
        if (realProc && ::syscall(SYS_kcmp, pid, thread, KCMP_FILES, 0, 0) == 0) {
            continue;
        }
        if (fdTableHolds(process / "task" / std::to_string(thread), wanted)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<pid_t> processesHoldingSocketInode(std::uint64_t inode, std::optional<uid_t> user, const std::filesystem::path& procRoot,
                                               std::chrono::steady_clock::time_point deadline, bool* finished)
{
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::vector<pid_t> holders;
    bool late = false;
    const bool timed = deadline != std::chrono::steady_clock::time_point::max();
    const auto examine = [&](pid_t pid) {
        if (late || (timed && std::chrono::steady_clock::now() >= deadline)) {
            late = true;
            return;
        }
        if (user && !processRunsAsUser(procRoot / std::to_string(pid), *user)) {
            return;
        }
        if (processHolds(procRoot, pid, wanted)) {
            holders.push_back(pid);
        }
    };
    const auto first = numericEntries(procRoot);
    for (const pid_t pid : first) {
        examine(pid);
    }
    // A holder that forked while the pass ran may have taken a pid the pass had gone by.
    for (const pid_t pid : numericEntries(procRoot)) {
        if (!std::binary_search(first.begin(), first.end(), pid)) {
            examine(pid);
        }
    }
    if (finished) {
        *finished = !late;
    }
    std::sort(holders.begin(), holders.end());
    return holders;
}

NEFlowMetaData flowMetaDataForProcess(std::optional<ProcessToken> token, const std::filesystem::path& procRoot,
                                      ApplicationIdentityIndex* identities)
{
    NEFlowMetaData metaData;
    if (token && identities) {
        metaData.sourceAppSigningIdentifier = identities->signingIdentifierFor(*token, procRoot);
    }
    metaData.sourceAppProcessToken = token;
    return metaData;
}

NEFlowMetaData flowMetaDataForOwner(const std::optional<SocketOwner>& owner, ApplicationIdentityIndex* identities)
{
    NEFlowMetaData metaData;
    if (!owner) {
        return metaData;
    }
    metaData.sourceAppUserId = owner->user;
    if (owner->token && owner->executable) {
        metaData.sourceAppProcessToken = owner->token;
        metaData.sourceAppExecutable = owner->executable;
        if (identities) {
            metaData.sourceAppSigningIdentifier = identities->signingIdentifierForExecutable(owner->executable->path, owner->executable->status);
        }
    }
    return metaData;
}

SocketOwnerLookup::SocketOwnerLookup(std::filesystem::path procRoot) : procRoot_(std::move(procRoot))
{
    // Without it every lookup answers none; the flows still work, without an owner.
    netlink_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

SocketOwnerLookup::~SocketOwnerLookup()
{
    if (netlink_ >= 0) {
        close(netlink_);
    }
}

std::uint64_t socketCookieOf(const std::uint32_t (&halves)[2])
{
    return std::uint64_t{halves[0]} | (std::uint64_t{halves[1]} << 32);
}

bool sameSocketHostAnyFamily(const SocketAddress& a, const SocketAddress& b)
{
    if (a.family == b.family) {
        return sameSocketHost(a, b);
    }
    const SocketAddress& v4 = a.family == AF_INET ? a : b;
    const SocketAddress& v6 = a.family == AF_INET ? b : a;
    return sameSocketHost(ownerAddressInFamily(v4, AF_INET6), v6);
}

std::optional<ProcessToken> SocketOwnerLookup::ownerOf(int protocol, const SocketAddress& local, const SocketAddress& remote,
                                                       std::optional<std::uint64_t>* cookie)
{
    const auto found = owner(protocol, local, remote);
    if (!found) {
        return std::nullopt;
    }
    if (cookie) {
        *cookie = found->cookie;
    }
    return found->token;
}

std::optional<SocketOwner> SocketOwnerLookup::owner(int protocol, const SocketAddress& local, const SocketAddress& remote)
{
    const auto found = socketOf(protocol, local, remote);
    if (!found) {
        return std::nullopt;
    }
    return ownerOfSocket(protocol, *found);
}

std::optional<SocketOwnerLookup::FoundSocket> SocketOwnerLookup::socketOf(int protocol, const SocketAddress& local, const SocketAddress& remote)
{
    auto found = findSocket(protocol, local, remote);
    if (!found || found->inode == 0) {
        return std::nullopt;
    }
    return found;
}

SocketOwner SocketOwnerLookup::ownerOfSocket(int protocol, const FoundSocket& socket, std::chrono::steady_clock::time_point deadline)
{
    const FoundSocket* found = &socket;
    SocketOwner result;
    result.cookie = found->cookie;
    result.user = found->user;
    std::vector<Holder> holders;
    if (auto remembered = protocol == IPPROTO_UDP ? rememberedHolders(*found) : std::nullopt) {
        holders = std::move(*remembered);
    } else {
        // A walk cut short may have missed a holder running another file: no identity then.
        bool complete = true;
        for (const pid_t pid : processesHoldingSocketInode(found->inode, found->user, procRoot_, deadline, &complete)) {
            const auto token = ProcessToken::forProcess(pid, procRoot_);
            auto executable = token ? token->executableFile(procRoot_) : std::nullopt;
            if (executable) {
                holders.push_back({*token, std::move(*executable)});
            } else if (token && token->isSameProcess(procRoot_)) {
                // Alive, yet what it runs cannot be told: no holder's identity stands for the socket.
                complete = false;
            }
        }
        if (!complete) {
            holders.clear();
        } else if (protocol == IPPROTO_UDP && !holders.empty()) {
            remember(*found, holders);
        }
    }
    if (holders.empty()) {
        return result;
    }
    const bool oneFile = std::all_of(holders.begin(), holders.end(),
                                     [&](const Holder& holder) { return holder.executable.isSameFile(holders.front().executable); });
    if (oneFile) {
        result.token = holders.front().token;
        result.executable = holders.front().executable;
    }
    return result;
}

std::optional<std::vector<SocketOwnerLookup::Holder>> SocketOwnerLookup::rememberedHolders(const FoundSocket& socket)
{
    std::vector<Holder> holders;
    {
        std::lock_guard lock(rememberedMutex_);
        const auto found = remembered_.find(socket.cookie);
        if (found == remembered_.end() || found->second.inode != socket.inode || found->second.user != socket.user) {
            return std::nullopt;
        }
        holders = found->second.holders;
    }
    // Still the same processes running the same files; otherwise the holders are looked up again.
    for (const auto& holder : holders) {
        const auto now = holder.token.executableFile(procRoot_);
        if (!now || !now->isSameFile(holder.executable)) {
            std::lock_guard lock(rememberedMutex_);
            remembered_.erase(socket.cookie);
            return std::nullopt;
        }
    }
    return holders;
}

void SocketOwnerLookup::remember(const FoundSocket& socket, const std::vector<Holder>& holders)
{
    std::lock_guard lock(rememberedMutex_);
    if (remembered_.insert_or_assign(socket.cookie, Remembered{socket.inode, socket.user, holders}).second) {
        rememberedOrder_.push_back(socket.cookie);
    }
    while (rememberedOrder_.size() > rememberedSockets) {
        remembered_.erase(rememberedOrder_.front());
        rememberedOrder_.pop_front();
    }
}

std::optional<SocketOwnerLookup::FoundSocket> SocketOwnerLookup::findSocket(int protocol, const SocketAddress& local,
                                                                            const SocketAddress& remote)
{
    std::lock_guard lock(mutex_);
    if (netlink_ < 0) {
        return std::nullopt;
    }
    // The pair's own family first, then dual-stack IPv6 sockets for an IPv4 pair. The kernel's
    // lookup of the one socket costs the same however many sockets others hold; the whole table
    // is never read. It leaves out a socket bound to a device (asked for no interface): such a
    // flow has no owner, so it is no application's.
    const int families[2] = {local.family, local.family == AF_INET ? AF_INET6 : -1};
    for (const int family : families) {
        if (family < 0) {
            break;
        }
        if (auto found = findExactSocket(family, protocol, local, remote)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<SocketOwnerLookup::FoundSocket> SocketOwnerLookup::findExactSocket(int family, int protocol, const SocketAddress& local,
                                                                                 const SocketAddress& remote)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = static_cast<__u8>(protocol);
    message.request.idiag_states = ~0u;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const SocketAddress wantedLocal = ownerAddressInFamily(local, family);
    const SocketAddress wantedRemote = ownerAddressInFamily(remote, family);
    // TCP is asked by the socket's own sides; UDP by the sides of a datagram it would receive
    // (the remote as source), which is how the kernel's UDP lookup reads the request.
    const SocketAddress& source = protocol == IPPROTO_UDP ? wantedRemote : wantedLocal;
    const SocketAddress& destination = protocol == IPPROTO_UDP ? wantedLocal : wantedRemote;
    const std::size_t length = family == AF_INET ? 4 : 16;
    std::memcpy(message.request.id.idiag_src, source.bytes.data(), length);
    std::memcpy(message.request.id.idiag_dst, destination.bytes.data(), length);
    message.request.id.idiag_sport = htons(source.port);
    message.request.id.idiag_dport = htons(destination.port);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) char buffer[8192];
    while (true) {
        const ssize_t received = recv(netlink_, buffer, sizeof buffer, 0);
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        int remaining = static_cast<int>(received);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            // A late answer to an earlier request is not this one's.
            if (header->nlmsg_seq != message.header.nlmsg_seq) {
                continue;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                return std::nullopt;
            }
            const auto* diag = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            const int answered = diag->idiag_family;
            const SocketAddress sockLocal = diagSide(answered, diag->id.idiag_src, diag->id.idiag_sport);
            const SocketAddress sockRemote = diagSide(answered, diag->id.idiag_dst, diag->id.idiag_dport);
            // The TCP lookup falls back to a listener on the local port; that is not the flow's socket.
            if (protocol == IPPROTO_TCP
                && (diag->idiag_state == TCP_LISTEN || !sameSocketHostAnyFamily(sockRemote, remote) || sockRemote.port != remote.port
                    || sockLocal.port != local.port)) {
                return std::nullopt;
            }
            if (protocol == IPPROTO_UDP && sockLocal.port != local.port) {
                return std::nullopt;
            }
            return FoundSocket{diag->idiag_inode, socketCookieOf(diag->id.idiag_cookie), diag->idiag_uid};
        }
#pragma GCC diagnostic pop
    }
}

} // namespace Platform::NetworkExtension
