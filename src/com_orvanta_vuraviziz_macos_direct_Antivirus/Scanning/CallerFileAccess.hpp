#pragma once
// File-system steps taken with the rights of the user who asked, not root's. A thread of its own
// takes the caller's uid, gid and groups with the raw system calls, which change only the calling
// thread (the C library's wrappers would change every thread of the process), and keeps them until
// it ends: it never goes back to root, so no step of another request can run on it with the
// caller's rights, nor one of the caller's with root's. The steps run there one at a time and
// hand back what they made (descriptors are the process's, usable on any thread); the kernel
// checks every lookup and open with the caller's rights, access lists included.
//
// The steps must only make system calls on what they are given: no logging, no queues, no locks
// of others (a thread started from there would inherit the caller's rights).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/CallerRights.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace Antivirus {

class CallerFileAccess {
public:
    // None for root: its requests keep the service's rights.
    static std::shared_ptr<CallerFileAccess> forCaller(const CallerRights& caller);

    explicit CallerFileAccess(const CallerRights& caller);
    ~CallerFileAccess();
    CallerFileAccess(const CallerFileAccess&) = delete;
    CallerFileAccess& operator=(const CallerFileAccess&) = delete;

    uid_t uid() const noexcept { return uid_; }

    // Runs `step` with the caller's rights and returns its result or rethrows what it threw;
    // std::system_error when the rights could not be taken (nothing runs then).
    template <typename Step>
    auto run(Step&& step) -> std::invoke_result_t<Step&>
    {
        using Result = std::invoke_result_t<Step&>;
        if constexpr (std::is_void_v<Result>) {
            runErased([&] { step(); });
        } else {
            std::optional<Result> result;
            runErased([&] { result.emplace(step()); });
            return std::move(*result);
        }
    }

    // A step: the folder holding `path`, reached without links with the rights of the thread that
    // runs it, when that user could remove the file there itself: write and search permission on
    // the folder (access lists included, as the kernel judges them), and in a sticky folder the
    // file or the folder its own. CallerNotPermitted, with the reason, when it could not;
    // QuarantineServiceException(fileDoesNotExist) when the name holds another file than `file`.
    static FileByDescriptor::Descriptor folderToRemoveFrom(const std::string& path,
                                                           const FileByDescriptor::FileIdentity& file);

private:
    void runErased(const std::function<void()>& step);
    void serve(CallerRights caller);

    const uid_t uid_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> steps_;
    bool started_ = false;
    int takeError_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

} // namespace Antivirus
