#pragma once
// Turns one scan request (a list of files and folders) into file scan jobs. Each requested path is
// walked on the scanner's concurrent queue, depth first and without recursion (an explicit stack of
// folder listings, so a deep tree cannot exhaust the thread's stack); symbolic links are never
// followed, excluded entries are skipped (an excluded folder is not entered), files on external
// volumes are skipped for full scans while external scanning is off, and nothing on a pseudo file
// system (proc, sysfs, devtmpfs, ...: told apart by device number from the mount table) is entered
// or scanned. Sockets, devices and pipes are not files to scan and are passed over.
//
// The walk reaches the requested path without following a link in any component and descends
// relative to each folder's descriptor (openat, fstatat), so no path length limits it and a folder
// swapped for a link while it is walked is not entered. Whatever it cannot reach or read (a folder
// it cannot open, an entry whose attributes it cannot read, a requested path that is not there) is
// reported to the delegate as not scanned with providedPathScanFailed and the walk goes on; nothing
// is passed over in silence. A requested path that is a link or runs through one is refused the same
// way (never reported as walked), with an error of its own (linkRefusedCode) whose text names the
// link and where it points, so the user can ask for the target; and nothing is called finished for
// it: scanDidFinish lists only the requested paths that were not refused as links, and is not sent
// when none is left. A requested path on a pseudo file system is refused with its reason too. The
// walk hands on paths, not descriptors: a file job opens its file by the same rule right before the
// scan and the engine reads that descriptor (AVScannerInstance), so queued jobs hold no
// descriptors however many files a folder has.
//
// A request of a user other than root is walked with that user's rights (CallerFileAccess): every
// lookup, listing and open of the walk and of its file jobs is the kernel's to allow, so what the
// user could not list stays unnamed. A requested path the user may not read is refused with a
// not-permitted error (CallerRights.hpp) before anything in it is named.
//
// Walks take turns by user (the token's owner): each user's walks run one slice at a time on the
// scanner queue, oldest request first, and a slice ends after a few hundred entries or as soon as
// that user's queued file scans have reached their bound, when the walk waits (holding no thread)
// until they have drained. So one user's big trees never hold the queue or a pool thread for long,
// another user's walk starts within a slice, and a user's walks queue a bounded number of files.
//
// The request counts its outstanding work on a dispatch group: one entry per requested path being
// walked, one per file scan job (the job leaves it). When the group empties and the quarantines of
// the files it found have ended, the scanner's running count goes back down, the delegate hears
// scanDidFinish with the whole path list (not for cloud re-scans) and the completion gets the
// collected results. A stop ends the requests asked for before it (ScanStops), never a later one;
// a user's own stop ends only that user's requests (the uid of its CallerFileAccess).
//
// The call-backs of a user's request (root's too) go to the delegate that forRequester gives for
// that user, those of the service's own requests to the host's delegate itself; the file jobs and
// the report handling find the user in the request's stop token.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceDelegate.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerFileAccess.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanResultCollector.hpp"

#include "OVAVModels/ScanType.hpp"
#include "Platform/Dispatch/DispatchGroup.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Antivirus {

using ScanCompletion = std::function<void(std::vector<AntivirusScanResult>)>;

// The code (in AntivirusServiceError::errorDomain) of a requested path refused because it is, or
// runs through, a symbolic link; its text names the link and its target.
inline constexpr std::int64_t linkRefusedCode = -8;

// The stops of one scanner's requests. A request takes a token when it is asked for, naming the
// user it runs for (root for the service's own); a stop ends the requests whose token was taken
// before it and none taken after, so a scan asked for right after a stop runs whole while the
// stopped one's queued jobs scan nothing. stopAll ends every user's requests; stopOwner only the
// requests of that one user, so a user stopping its own scan leaves everyone else's running.
class ScanStops {
public:
    struct Token {
        std::uint64_t generation = 0;
        uid_t owner = 0;
        // The owner stops made before the token was taken.
        std::uint64_t ownerStops = 0;
        // The user whose application hears the request's call-backs (root's too); none for the
        // service's own requests.
        std::optional<uid_t> requester;
    };
    Token token(uid_t owner = 0, std::optional<uid_t> requester = std::nullopt) const noexcept
    {
        return Token{generation_.load(std::memory_order_acquire), owner,
                     ownerStops_.load(std::memory_order_acquire), requester};
    }
    bool stopped(const Token& token) const
    {
        if (generation_.load(std::memory_order_acquire) != token.generation) {
            return true;
        }
        // Without an owner stop since the token was taken, no lock is needed: the common case of
        // every file of every walk.
        if (ownerStops_.load(std::memory_order_acquire) == token.ownerStops) {
            return false;
        }
        std::lock_guard lock(mutex_);
        const auto found = lastStopOf_.find(token.owner);
        return found != lastStopOf_.end() && found->second > token.ownerStops;
    }
    void stopAll() noexcept { generation_.fetch_add(1, std::memory_order_acq_rel); }
    void stopOwner(uid_t owner)
    {
        std::lock_guard lock(mutex_);
        // Numbered under the lock, so a later stop of an owner always has the larger number.
        const std::uint64_t number = ownerStops_.load(std::memory_order_relaxed) + 1;
        lastStopOf_[owner] = number;
        ownerStops_.store(number, std::memory_order_release);
    }

private:
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> ownerStops_{0};
    mutable std::mutex mutex_;
    // One entry per user that ever stopped its scans: bounded by the machine's users.
    std::unordered_map<uid_t, std::uint64_t> lastStopOf_;
};

class ScanRequestHost;

// The walks of one host's requests waiting for their next slice, by user. The host keeps one;
// the walks it still holds when it goes end there (their requests' groups are left).
class WalkTurns {
public:
    // One requested path's walk, from one slice to the next.
    class Walk {
    public:
        virtual ~Walk() = default;
        // True once the walk has ended (walked, refused or stopped).
        virtual bool runSlice(ScanRequestHost& host) = 0;
    };
    struct State;

    WalkTurns();
    ~WalkTurns();
    WalkTurns(const WalkTurns&) = delete;
    WalkTurns& operator=(const WalkTurns&) = delete;

    State& state() noexcept { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// What the walk needs of its scanner. The scanner implements it; tests give a fake.
class ScanRequestHost {
public:
    virtual ~ScanRequestHost() = default;

    // Concurrent; the walks and the end of the request run there.
    virtual const Platform::DispatchQueue& scannerQueue() const = 0;
    virtual bool isManualOrScheduled() const = 0;
    virtual std::shared_ptr<AntivirusServiceDelegate> serviceDelegate() const = 0;
    virtual bool isExcluded(const std::string& path) const = 0;
    virtual bool externalScanEnabled() const = 0;
    virtual bool isExternalStoragePath(const std::string& path) const = 0;
    virtual ScanStops& scanStops() = 0;
    virtual void addToScansRunningCount(int delta) = 0;
    virtual void resetManuallyScannedFilesCount() = 0;
    // The walk has entered `group` for this job; the job leaves it once the file is done (scanned,
    // skipped because its request was stopped, or failed). `collector` is the request's account
    // (null for a cloud re-scan without completion); `stop` is the request's token of scanStops().
    // With `access`, the job opens its file with the rights of the user who asked.
    virtual void submitFileScan(const std::string& path, const OVAVModels::ScanType& scanType, bool withCLQ,
                                const std::shared_ptr<ScanResultCollector>& collector,
                                const Platform::DispatchGroup& group, ScanStops::Token stop,
                                const std::shared_ptr<CallerFileAccess>& access = nullptr) = 0;
    // Whether `owner` may queue another file scan now (its queued ones are below their bound).
    virtual bool hasFileScanRoom(uid_t owner) const = 0;
    // Calls `resume` once `owner`'s queued file scans have drained enough for a walk to go on: at
    // once on this thread when they have, else later on whichever thread takes the job that
    // makes the room.
    virtual void whenFileScanRoom(uid_t owner, std::function<void()> resume) = 0;
    virtual WalkTurns& walkTurns() = 0;
};

// Device numbers of the pseudo file systems in a mount table (the text of /proc/self/mountinfo).
class PseudoFileSystems {
public:
    // Reads /proc/self/mountinfo, once and again only when it changed; tests replace it.
    using MountTableReader = std::function<std::optional<std::string>()>;

    static bool isPseudoType(std::string_view fileSystemType) noexcept;
    // Lines that do not parse are ignored.
    static PseudoFileSystems fromMountInfo(std::string_view mountInfo);
    static MountTableReader systemMountTableReader();

    bool contains(dev_t device) const { return devices_.count(device) != 0; }
    std::size_t size() const noexcept { return devices_.size(); }

private:
    std::unordered_set<dev_t> devices_;
};

class DirectoryWalk {
public:
    struct Options {
        // Null reads no table (nothing counts as a pseudo file system).
        PseudoFileSystems::MountTableReader readMountTable;
        // Null: the service's own rights (root's requests, cloud re-scans).
        std::shared_ptr<CallerFileAccess> access = nullptr;
        // The user who asked, root too: the call-backs go to the delegate's forRequester. None: the
        // service's own request, told through the delegate itself.
        std::optional<uid_t> requester = std::nullopt;
    };
    static Options defaultOptions() { return Options{PseudoFileSystems::systemMountTableReader(), nullptr, std::nullopt}; }

    // Returns at once; the request runs on the host's scanner queue, which holds the host weakly:
    // when the host is gone by then, nothing happens and the completion is never called.
    static void scan(const std::shared_ptr<ScanRequestHost>& host, std::vector<std::string> paths,
                     OVAVModels::ScanType scanType, bool withCLQ, ScanCompletion completion,
                     const Options& options);
    static void scan(const std::shared_ptr<ScanRequestHost>& host, std::vector<std::string> paths,
                     OVAVModels::ScanType scanType, bool withCLQ, ScanCompletion completion)
    {
        scan(host, std::move(paths), std::move(scanType), withCLQ, std::move(completion), defaultOptions());
    }
};

} // namespace Antivirus
