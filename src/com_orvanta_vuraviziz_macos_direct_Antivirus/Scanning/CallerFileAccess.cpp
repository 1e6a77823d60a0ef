/*
 * Keeps a worker thread that has swapped the service's rights for the caller's and lends it out
 * one step at a time. The constructor starts serve, which takes the rights, publishes the outcome
 * in started_ and takeError_, then works through steps_ in order. runErased waits for that
 * outcome, queues a wrapper and blocks until it is done; mutex_ guards the shared state and
 * changed_ announces its changes. folderToRemoveFrom has to run as such a step, since it judges by
 * the ids of its own thread.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerFileAccess.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace Antivirus {

namespace {

// The caller's rights for this thread alone, for good: groups first (root may still set them),
// then the gids, then the uids, all three of each, so the thread cannot take root back.
int takeRightsForThisThread(const CallerRights& caller)
{
    if (::syscall(SYS_setgroups, caller.groups.size(), caller.groups.data()) != 0
        || ::syscall(SYS_setresgid, caller.gid, caller.gid, caller.gid) != 0
        || ::syscall(SYS_setresuid, caller.uid, caller.uid, caller.uid) != 0) {
        // Never returns 0 here, because 0 means to serve and runErased that the rights were taken.
        return errno != 0 ? errno : EPERM;
    }
    return 0;
}

} // namespace

std::shared_ptr<CallerFileAccess> CallerFileAccess::forCaller(const CallerRights& caller)
{
    return caller.isRoot() ? nullptr : std::make_shared<CallerFileAccess>(caller);
}

CallerFileAccess::CallerFileAccess(const CallerRights& caller) : uid_(caller.uid)
{
    thread_ = std::thread([this, caller] { serve(caller); });
}

CallerFileAccess::~CallerFileAccess()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void CallerFileAccess::serve(CallerRights caller)
{
    const int error = takeRightsForThisThread(caller);
    std::unique_lock lock(mutex_);
    started_ = true;
    takeError_ = error;
    changed_.notify_all();
    for (;;) {
        changed_.wait(lock, [&] { return ending_ || !steps_.empty(); });
        // Tests the queue, not ending_, so steps already queued still run before the destructor's
        // join returns.
        if (steps_.empty()) {
            return;
        }
        auto step = std::move(steps_.front());
        steps_.pop_front();
        // The wrapper from runErased locks mutex_ itself, so holding it here would deadlock.
        lock.unlock();
        if (error == 0) {
            step();
        }
        lock.lock();
    }
}

// Must not be called from inside a step: the worker would wait for itself.
void CallerFileAccess::runErased(const std::function<void()>& step)
{
    std::exception_ptr failure;
    bool done = false;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
    if (takeError_ != 0) {
        throw std::system_error(takeError_, std::generic_category(), "the rights of the user who asked cannot be taken");
    }
    // Capturing locals by reference works because this call does not return before done is set. An
    // exception is carried back, since one leaving the worker thread would end the process.
    steps_.push_back([&] {
        try {
            step();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard doneLock(mutex_);
        done = true;
        changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(lock, [&] { return done; });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

FileByDescriptor::Descriptor CallerFileAccess::folderToRemoveFrom(const std::string& path,
                                                                const FileByDescriptor::FileIdentity& file)
{
    const auto notPermitted = [&](const std::string& why) {
        return CallerNotPermitted(path + " was not taken from its folder: " + why);
    };
    FileByDescriptor::ParentAndName parent;
    try {
        parent = FileByDescriptor::openParent(path);
    } catch (const std::filesystem::filesystem_error& error) {
        throw notPermitted("the user who asked cannot reach its folder (" + error.code().message() + ")");
    }
    struct stat folder {};
    struct stat entry {};
    // A vanished name and a different file under the same name get the same answer.
    if (::fstat(parent.folder.get(), &folder) != 0
        || ::fstatat(parent.folder.get(), parent.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0
        || FileByDescriptor::FileIdentity::of(entry) != file) {
        throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist,
                                         "not the file that was scanned: " + path);
    }
    // The real ids of this thread are the caller's, so the kernel judges for the caller.
    if (::faccessat(parent.folder.get(), ".", W_OK | X_OK, 0) != 0) {
        throw notPermitted("the user who asked may not remove files from that folder");
    }
    const uid_t caller = static_cast<uid_t>(::syscall(SYS_getuid));
    // faccessat does not weigh the sticky bit. In a root-owned folder of mode 1777, user 1000 may
    // remove a file of uid 1000 but not one of uid 1001.
    if ((folder.st_mode & S_ISVTX) != 0 && entry.st_uid != caller && folder.st_uid != caller) {
        throw notPermitted("the folder is sticky and neither the file nor the folder belongs to the user who asked");
    }
    // Hands back the very descriptor that was checked, so the removal need not resolve the
    // folder's path again.
    return std::move(parent.folder);
}

} // namespace Antivirus
