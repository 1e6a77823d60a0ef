#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/DirectoryWalk.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerRights.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"

#include "OVLog/DiagLog.hpp"
#include "Platform/Foundation/Error.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace Antivirus {

namespace {

using OVAVModels::ScanType;

// A folder's entries as listed when it was entered, with the folder's descriptor: the next level is
// opened relative to it, so the walk never resolves a long path text.
struct FolderLevel {
    FileByDescriptor::Descriptor folder;
    std::string path;
    std::vector<std::string> names;
    std::size_t next = 0;
};

// The service's own conditions (no payload) stop every walk of the scanner; engine codes do not,
// and neither does the stop itself: a walk that met its stop must not stop a scan asked for since.
bool stopsAllWalks(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AntivirusServiceError& serviceError) {
        return serviceError.hasNoPayload() &&
               serviceError.errorCase() != AntivirusServiceError::Case::scanStoppedManually;
    } catch (...) {
        return false;
    }
}

std::string childPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

std::exception_ptr notScanned()
{
    return std::make_exception_ptr(AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_FILE_OPEN));
}

// A requested path that cannot be walked: the engine's file-open code, with the reason in words.
Platform::Error notReached(const std::string& path, const std::string& reason)
{
    return Platform::Error(std::string(AntivirusServiceError::errorDomain),
                           static_cast<std::int64_t>(AVEngineError::KELDRO_E_FILE_OPEN),
                           {{std::string(Platform::NSLocalizedDescriptionKey), path + " was not scanned: " + reason}});
}

struct LinkFound {
    std::string link;   // the requested path up to and with the link
    std::string target; // what the link says, as it says it
};

std::string linkText(int folder, const std::string& name)
{
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlinkat(folder, name.c_str(), buffer.data(), buffer.size());
    return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string("?");
}

// The first component of `path` that is a symbolic link, reached without following any.
std::optional<LinkFound> firstLinkOf(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    FileByDescriptor::Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string reached;
    std::size_t at = 0;
    while (folder && at < path.size()) {
        const std::size_t start = path.find_first_not_of('/', at);
        if (start == std::string::npos) {
            break;
        }
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        reached += "/" + name;
        struct stat info {};
        if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::nullopt;
        }
        if (S_ISLNK(info.st_mode)) {
            return LinkFound{reached, linkText(folder.get(), name)};
        }
        folder = FileByDescriptor::Descriptor(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        at = end;
    }
    return std::nullopt;
}

// A privileged walk never follows a link a user may have planted: the path is refused with a code
// of its own, and the text tells the user which link it met and where that points, so the target
// can be asked for.
Platform::Error refusedAsLink(const std::string& path, const LinkFound& found)
{
    return Platform::Error(std::string(AntivirusServiceError::errorDomain), linkRefusedCode,
                           {{std::string(Platform::NSLocalizedDescriptionKey),
                             path + " was not scanned: " + found.link + " is a symbolic link to " + found.target +
                                 "; links are not followed: scan what it points to instead"}});
}

bool isLinkRefusal(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Platform::Error& refusal) {
        return refusal.domain() == AntivirusServiceError::errorDomain && refusal.code() == linkRefusedCode;
    } catch (...) {
        return false;
    }
}

bool isPermissionError(int error) { return error == EACCES || error == EPERM; }

Platform::Error notReadableByCaller(const std::string& path)
{
    return notPermittedError(path + " was not scanned: the user who asked may not read it");
}

// The folder `name` inside `parent`, opened without following a link, and its entries in the file
// system's order; none when it cannot be opened or listed.
std::optional<FolderLevel> listFolder(int parent, const std::string& name, const std::string& path,
                                      int* openError = nullptr)
{
    FileByDescriptor::Descriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        if (openError != nullptr) {
            *openError = errno;
        }
        return std::nullopt;
    }
    const int listing = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return std::nullopt;
    }
    FolderLevel level{std::move(folder), path, {}, 0};
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (entryName != "." && entryName != "..") {
            level.names.emplace_back(entryName);
        }
        errno = 0;
    }
    const bool complete = errno == 0;
    ::closedir(dir);
    if (!complete) {
        return std::nullopt;
    }
    return level;
}

bool isFullScan(const ScanType& scanType)
{
    return scanType.kind() == ScanType::Case::full || scanType.kind() == ScanType::Case::scheduledFull;
}

struct Request {
    std::weak_ptr<ScanRequestHost> host;
    std::vector<std::string> paths;
    ScanType scanType;
    bool withCLQ;
    ScanCompletion completion;
    std::shared_ptr<ScanResultCollector> collector;
    Platform::DispatchGroup group;
    PseudoFileSystems pseudo;
    ScanStops::Token stop;
    std::shared_ptr<CallerFileAccess> access;
    // Requested paths refused as links: not called finished.
    struct RefusedLinks {
        std::mutex mutex;
        std::vector<std::string> paths;
    };
    std::shared_ptr<RefusedLinks> refusedLinks = std::make_shared<RefusedLinks>();
};

// Entries one slice of a walk looks at before the walks of others have their turn.
constexpr std::size_t kEntriesPerSlice = 256;

// Where the walk of one requested path stands between its slices: the folders being walked stay
// open on its stack.
struct WalkProgress {
    bool announced = false;
    bool reached = false;
    std::vector<FolderLevel> stack;
};

class PathWalk {
public:
    PathWalk(ScanRequestHost& host, const Request& request, WalkProgress& progress)
        : host_(host), request_(request), progress_(progress)
    {
    }

    // Goes on from where the last slice ended; true once the path is walked, false when this
    // slice ended first (its entries used up, or the owner's queued file scans at their bound).
    bool walkRequestedPath(const std::string& path)
    {
        if (progress_.reached) {
            return walkFolder();
        }
        if (!roomToGoOn()) {
            return false;
        }
        progress_.reached = true;
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/') {
            trimmed.pop_back();
        }
        // Reached, looked at and (for a user's request) opened as the user who asked, so a path
        // that user could not read is refused before anything in it is named.
        auto reached = asCaller([&] { return reach(path, trimmed); });
        const struct stat& st = reached.info;
        if (request_.pseudo.contains(st.st_dev)) {
            throw notReached(path, "it lies on a system pseudo file system, which holds no files to scan");
        }
        if (S_ISREG(st.st_mode)) {
            offerFile(path);
            return true;
        }
        if (S_ISDIR(st.st_mode)) {
            enterFolder(reached.parent.folder.get(), reached.parent.name, path);
            return walkFolder();
        }
        throw notReached(path, "it is neither a file nor a folder");
    }

private:
    struct Reached {
        FileByDescriptor::ParentAndName parent;
        struct stat info {};
    };

    // Runs `step` with the rights of the user who asked (inline for the service's own requests).
    template <typename Step>
    auto asCaller(Step&& step) const -> std::invoke_result_t<Step&>
    {
        return request_.access ? request_.access->run(std::forward<Step>(step)) : step();
    }

    // Only system calls: runs on the caller's thread for a user's request.
    Reached reach(const std::string& path, const std::string& trimmed) const
    {
        Reached reached;
        try {
            if (trimmed == "/") {
                reached.parent = {FileByDescriptor::openFolder("/"), "."};
            } else {
                reached.parent = FileByDescriptor::openParent(trimmed);
            }
        } catch (const std::filesystem::filesystem_error& error) {
            // A link in the folder chain is not followed: the path is refused, and the link named.
            if (const auto link = firstLinkOf(trimmed)) {
                throw refusedAsLink(path, *link);
            }
            if (request_.access && isPermissionError(error.code().value())) {
                throw notReadableByCaller(path);
            }
            throw notReached(path, error.code().message());
        }
        if (::fstatat(reached.parent.folder.get(), reached.parent.name.c_str(), &reached.info, AT_SYMLINK_NOFOLLOW)
            != 0) {
            if (request_.access && isPermissionError(errno)) {
                throw notReadableByCaller(path);
            }
            throw notReached(path, std::strerror(errno));
        }
        if (S_ISLNK(reached.info.st_mode)) {
            throw refusedAsLink(path, LinkFound{trimmed, linkText(reached.parent.folder.get(), reached.parent.name)});
        }
        if (request_.access && (S_ISREG(reached.info.st_mode) || S_ISDIR(reached.info.st_mode))) {
            const int flags = S_ISDIR(reached.info.st_mode) ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                                            : FileByDescriptor::kScanOpenFlags;
            const FileByDescriptor::Descriptor readable(::openat(reached.parent.folder.get(),
                                                                 reached.parent.name.c_str(), flags));
            if (!readable && isPermissionError(errno)) {
                throw notReadableByCaller(path);
            }
        }
        return reached;
    }

    void throwIfStopped() const
    {
        if (host_.scanStops().stopped(request_.stop)) {
            throw AntivirusServiceError::scanStoppedManually();
        }
    }

    bool skipsAsExternal(const std::string& path) const
    {
        return isFullScan(request_.scanType) && !host_.externalScanEnabled() && host_.isExternalStoragePath(path);
    }

    void reportNotScanned(const std::string& path) const
    {
        if (const auto delegate = delegateForRequester(host_.serviceDelegate(), request_.stop.requester)) {
            delegate->providedPathScanFailed(path, notScanned());
        }
    }

    void offerFile(const std::string& path)
    {
        throwIfStopped();
        if (skipsAsExternal(path)) {
            return;
        }
        request_.group.enter();
        host_.submitFileScan(path, request_.scanType, request_.withCLQ, request_.collector, request_.group,
                             request_.stop, request_.access);
    }

    // Checked before each entry, so a walk never queues a file past its owner's bound.
    bool roomToGoOn()
    {
        if (entriesLeft_ == 0 || !host_.hasFileScanRoom(request_.stop.owner)) {
            return false;
        }
        --entriesLeft_;
        return true;
    }

    void enterFolder(int parent, const std::string& name, const std::string& root)
    {
        if (auto level = asCaller([&] { return listFolder(parent, name, root); })) {
            progress_.stack.push_back(std::move(*level));
        } else {
            reportNotScanned(root);
        }
    }

    bool walkFolder()
    {
        auto& stack = progress_.stack;
        while (!stack.empty()) {
            FolderLevel& top = stack.back();
            if (top.next == top.names.size()) {
                stack.pop_back();
                continue;
            }
            if (!roomToGoOn()) {
                return false;
            }
            const std::string& entryName = top.names[top.next++];
            const std::string entry = childPath(top.path, entryName);
            throwIfStopped();
            if (host_.isExcluded(entry)) {
                continue;
            }
            struct stat st {};
            const int folder = top.folder.get();
            if (!asCaller([&] { return ::fstatat(folder, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; })) {
                reportNotScanned(entry); // vanished or unreadable
                continue;
            }
            if (S_ISLNK(st.st_mode) || request_.pseudo.contains(st.st_dev)) {
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                offerFile(entry);
            } else if (S_ISDIR(st.st_mode)) {
                if (auto level = asCaller([&] { return listFolder(folder, entryName, entry); })) {
                    stack.push_back(std::move(*level)); // `top` is not used past this point
                } else {
                    reportNotScanned(entry);
                }
            }
        }
        return true;
    }

    ScanRequestHost& host_;
    const Request& request_;
    WalkProgress& progress_;
    std::size_t entriesLeft_ = kEntriesPerSlice;
};

// One slice of the walk of one requested path; true once that walk has ended.
bool walkOneRequestedPath(ScanRequestHost& host, const std::shared_ptr<const Request>& request,
                          const std::string& path, WalkProgress& progress)
{
    const auto delegate = delegateForRequester(host.serviceDelegate(), request->stop.requester);
    if (!request->withCLQ && delegate && !progress.announced) {
        delegate->willScanProvidedPath(path);
    }
    progress.announced = true;
    try {
        if (!PathWalk(host, *request, progress).walkRequestedPath(path)) {
            return false;
        }
    } catch (...) {
        const auto error = std::current_exception();
        if (isLinkRefusal(error)) {
            std::lock_guard lock(request->refusedLinks->mutex);
            request->refusedLinks->paths.push_back(path);
        }
        if (delegate) {
            delegate->providedPathScanFailed(path, error);
        }
        if (stopsAllWalks(error)) {
            host.scanStops().stopAll();
        }
        return true;
    }
    if (delegate) {
        delegate->didScanProvidedPath(path);
    }
    return true;
}

// A requested path's walk while it waits for its turns; its request's group is left when it ends,
// or when the host that held it is gone.
class PendingWalk final : public WalkTurns::Walk {
public:
    PendingWalk(std::shared_ptr<const Request> request, std::string path)
        : request_(std::move(request)), path_(std::move(path))
    {
    }
    ~PendingWalk() override { request_->group.leave(); }
    PendingWalk(const PendingWalk&) = delete;
    PendingWalk& operator=(const PendingWalk&) = delete;

    bool runSlice(ScanRequestHost& host) override { return walkOneRequestedPath(host, request_, path_, progress_); }

private:
    std::shared_ptr<const Request> request_;
    std::string path_;
    WalkProgress progress_;
};

} // namespace

// Per user: its walks, oldest request first, and whether a slice of them is queued or running
// (only one at a time) or they wait for room in the user's queued file scans.
struct WalkTurns::State {
    struct Owner {
        std::deque<std::unique_ptr<Walk>> walks;
        bool running = false;
        bool waiting = false;
    };
    std::mutex mutex;
    std::map<uid_t, Owner> owners;
};

WalkTurns::WalkTurns() : state_(std::make_unique<State>()) {}

WalkTurns::~WalkTurns() = default;

namespace {

void runTurn(const std::weak_ptr<ScanRequestHost>& weakHost, uid_t owner);

// Behind whatever the scanner queue holds already, so the slices of different users alternate.
void queueTurn(const std::shared_ptr<ScanRequestHost>& host, uid_t owner)
{
    std::weak_ptr<ScanRequestHost> weak = host;
    host->scannerQueue().async([weak, owner] { runTurn(weak, owner); });
}

void addWalk(const std::shared_ptr<ScanRequestHost>& host, uid_t owner, std::unique_ptr<WalkTurns::Walk> walk)
{
    auto& state = host->walkTurns().state();
    bool start = false;
    {
        std::lock_guard lock(state.mutex);
        auto& entry = state.owners[owner];
        entry.walks.push_back(std::move(walk));
        start = !entry.running && !entry.waiting;
        entry.running = entry.running || start;
    }
    if (start) {
        queueTurn(host, owner);
    }
}

void resumeTurn(const std::weak_ptr<ScanRequestHost>& weakHost, uid_t owner)
{
    const auto host = weakHost.lock();
    if (!host) {
        return;
    }
    auto& state = host->walkTurns().state();
    bool start = false;
    {
        std::lock_guard lock(state.mutex);
        const auto found = state.owners.find(owner);
        if (found == state.owners.end()) {
            return;
        }
        found->second.waiting = false;
        start = !found->second.running && !found->second.walks.empty();
        found->second.running = found->second.running || start;
    }
    if (start) {
        queueTurn(host, owner);
    }
}

// One slice of the owner's oldest walk, then the owner's next turn behind the others' slices; a
// walk that stopped short for want of room waits, holding no thread, until the owner's queued
// file scans have drained.
void runTurn(const std::weak_ptr<ScanRequestHost>& weakHost, uid_t owner)
{
    const auto host = weakHost.lock();
    if (!host) {
        return;
    }
    auto& state = host->walkTurns().state();
    std::unique_ptr<WalkTurns::Walk> walk;
    {
        std::lock_guard lock(state.mutex);
        auto& entry = state.owners[owner];
        if (entry.walks.empty()) {
            state.owners.erase(owner);
            return;
        }
        walk = std::move(entry.walks.front());
        entry.walks.pop_front();
    }
    const bool ended = walk->runSlice(*host);
    if (ended) {
        walk.reset();
    }
    const bool waits = !ended && !host->hasFileScanRoom(owner);
    {
        std::lock_guard lock(state.mutex);
        auto& entry = state.owners[owner];
        if (walk) {
            entry.walks.push_front(std::move(walk));
        }
        if (entry.walks.empty()) {
            state.owners.erase(owner);
            return;
        }
        if (waits) {
            entry.running = false;
            entry.waiting = true;
        }
    }
    if (!waits) {
        queueTurn(host, owner);
        return;
    }
    std::weak_ptr<ScanRequestHost> weak = host;
    host->whenFileScanRoom(owner, [weak, owner] { resumeTurn(weak, owner); });
}

void endRequest(const std::shared_ptr<const Request>& request)
{
    if (request->collector) {
        if (const auto failures = request->collector->notQuarantinedCount(); failures > 0) {
            OVLog::DiagLog::shared()->logError("[Antivirus] the scan of " + std::to_string(request->paths.size()) +
                                               " paths finished with failures: " + std::to_string(failures) +
                                               " infected files could not be quarantined");
        }
    }
    if (!request->withCLQ) {
        if (const auto host = request->host.lock()) {
            host->addToScansRunningCount(-1);
            std::vector<std::string> finished;
            {
                std::lock_guard lock(request->refusedLinks->mutex);
                const auto& refused = request->refusedLinks->paths;
                for (const auto& path : request->paths) {
                    if (std::find(refused.begin(), refused.end(), path) == refused.end()) {
                        finished.push_back(path);
                    }
                }
            }
            const auto delegate = delegateForRequester(host->serviceDelegate(), request->stop.requester);
            // A request of links only is not called finished; an empty one still is.
            if (delegate && (!finished.empty() || request->paths.empty())) {
                delegate->scanDidFinish(finished);
            }
        }
    }
    if (request->completion) {
        request->completion(request->collector ? request->collector->results() : std::vector<AntivirusScanResult>{});
    }
}

void runRequest(const std::shared_ptr<ScanRequestHost>& host, std::shared_ptr<Request> request,
                const PseudoFileSystems::MountTableReader& readMountTable)
{
    // A cloud re-scan is not counted as a running scan: it starts from a report of a scan that is
    // already counted, and the application must not see a scan "in progress" for it alone.
    if (!request->withCLQ) {
        host->addToScansRunningCount(1);
    }
    // Every request but a cloud re-scan without completion follows its quarantines, so it ends
    // after them; results are kept only for a completion.
    if (request->completion || !request->withCLQ) {
        request->collector = std::make_shared<ScanResultCollector>(static_cast<bool>(request->completion));
    }
    if (host->isManualOrScheduled()) {
        host->resetManuallyScannedFilesCount();
    }
    if (readMountTable) {
        if (const auto table = readMountTable()) {
            request->pseudo = PseudoFileSystems::fromMountInfo(*table);
        }
    }

    std::shared_ptr<const Request> shared = request;
    const Platform::DispatchQueue& queue = host->scannerQueue();
    for (const std::string& path : shared->paths) {
        if (host->isExcluded(path)) {
            continue;
        }
        if (host->scanStops().stopped(shared->stop)) {
            break;
        }
        shared->group.enter();
        addWalk(host, shared->stop.owner, std::make_unique<PendingWalk>(shared, path));
    }
    shared->group.notify(queue, [shared] {
        const auto host = shared->host.lock();
        if (shared->collector && host) {
            shared->collector->quarantines().notify(host->scannerQueue(), [shared] { endRequest(shared); });
        } else {
            endRequest(shared);
        }
    });
}

} // namespace

bool PseudoFileSystems::isPseudoType(std::string_view type) noexcept
{
    static constexpr std::array<std::string_view, 21> kTypes{
        "proc",      "sysfs",    "devtmpfs", "devpts",      "cgroup",   "cgroup2",    "securityfs",
        "debugfs",   "tracefs",  "pstore",   "bpf",         "configfs", "fusectl",    "mqueue",
        "hugetlbfs", "autofs",   "binfmt_misc", "efivarfs", "selinuxfs", "rpc_pipefs", "nsfs"};
    for (const auto candidate : kTypes) {
        if (candidate == type) {
            return true;
        }
    }
    return false;
}

PseudoFileSystems PseudoFileSystems::fromMountInfo(std::string_view mountInfo)
{
    // "36 35 98:0 /root /mnt opts [optional fields...] - fstype source superopts"
    PseudoFileSystems result;
    std::istringstream lines{std::string(mountInfo)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        for (std::string token; fields >> token;) {
            tokens.push_back(std::move(token));
        }
        if (tokens.size() < 3) {
            continue;
        }
        std::size_t separator = 6;
        while (separator < tokens.size() && tokens[separator] != "-") {
            ++separator;
        }
        if (separator + 1 >= tokens.size() || !isPseudoType(tokens[separator + 1])) {
            continue;
        }
        unsigned major = 0;
        unsigned minor = 0;
        char colon = 0;
        std::istringstream device(tokens[2]);
        if (!(device >> major >> colon >> minor) || colon != ':') {
            continue;
        }
        result.devices_.insert(makedev(major, minor));
    }
    return result;
}

namespace {

// The process's mount table, read once and again only after the kernel reports a change on it
// (poll gives POLLPRI once the table changed since the last poll).
class MountTableCache {
public:
    std::optional<std::string> text()
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0) {
            fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) {
                return std::nullopt;
            }
            changed();
        } else if (!changed() && text_) {
            return text_;
        }
        // Polled before reading: a change during the read is seen next time.
        text_ = readAll();
        return text_;
    }

private:
    bool changed() const
    {
        pollfd entry{fd_, POLLPRI, 0};
        return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLPRI | POLLERR)) != 0;
    }
    std::optional<std::string> readAll() const
    {
        std::string text;
        std::array<char, 16384> buffer{};
        off_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), offset);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return std::nullopt;
            }
            if (got == 0) {
                return text;
            }
            text.append(buffer.data(), static_cast<std::size_t>(got));
            offset += got;
        }
    }

    std::mutex mutex_;
    int fd_ = -1; // kept for the process's life
    std::optional<std::string> text_;
};

} // namespace

PseudoFileSystems::MountTableReader PseudoFileSystems::systemMountTableReader()
{
    static MountTableCache cache;
    return []() -> std::optional<std::string> { return cache.text(); };
}

void DirectoryWalk::scan(const std::shared_ptr<ScanRequestHost>& host, std::vector<std::string> paths,
                         OVAVModels::ScanType scanType, bool withCLQ, ScanCompletion completion,
                         const Options& options)
{
    if (!host) {
        return;
    }
    // The token is taken now, in the order requests and stops were asked for, not when the
    // request's block runs.
    auto request = std::make_shared<Request>(Request{host, std::move(paths), std::move(scanType), withCLQ,
                                                     std::move(completion), nullptr, {}, {},
                                                     host->scanStops().token(options.access ? options.access->uid() : 0,
                                                                             options.requester),
                                                     options.access});
    std::weak_ptr<ScanRequestHost> weak = host;
    host->scannerQueue().async([weak, request, readMountTable = options.readMountTable]() mutable {
        if (const auto strong = weak.lock()) {
            runRequest(strong, std::move(request), readMountTable);
        }
    });
}

} // namespace Antivirus
