#pragma once
// A fresh tmpfs of a test's own, mounted on a new temporary folder and unmounted (lazily, so a
// file still open cannot keep it) when the sandbox goes, also when the test fails. fanotify marks
// go on this mount and nowhere else. Sandboxes left by a test process that died are removed by
// the next one. Needs root; check FanotifySandbox::available() and GTEST_SKIP otherwise.
// Openers forked by a test must close the descriptors they inherit (close_range(3, ~0U, 0))
// before they open: a copy of the client's fanotify group keeps the group, and their own wait,
// alive.

#include <sys/mount.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TestSupport {

class FanotifySandbox {
public:
    static bool available() { return geteuid() == 0; }

    // std::runtime_error when the folder or the mount cannot be made.
    FanotifySandbox()
    {
        removeLeftovers();
        static std::atomic<unsigned> counter{0};
        root_ = parent() / ("ovfan-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        std::error_code error;
        std::filesystem::remove(root_, error);
        if (!std::filesystem::create_directories(root_, error)) {
            throw std::runtime_error("cannot create " + root_.string() + ": " + error.message());
        }
        if (mount("ovtest-tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0755") != 0) {
            const int mountError = errno;
            std::filesystem::remove(root_, error);
            throw std::runtime_error("cannot mount a tmpfs on " + root_.string() + ": " + std::strerror(mountError));
        }
    }

    ~FanotifySandbox()
    {
        umount2(root_.c_str(), MNT_DETACH);
        std::error_code error;
        std::filesystem::remove(root_, error);
    }

    FanotifySandbox(const FanotifySandbox&) = delete;
    FanotifySandbox& operator=(const FanotifySandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // A file in the sandbox with the given content and mode; its path.
    std::filesystem::path write(const std::string& name, const std::string& content, mode_t mode = 0644) const
    {
        const auto path = root_ / name;
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << content;
        }
        chmod(path.c_str(), mode);
        return path;
    }

private:
    static std::filesystem::path parent() { return std::filesystem::temp_directory_path(); }

    // Folders "ovfan-<pid>-<n>" whose test process is gone.
    static void removeLeftovers()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(parent(), error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("ovfan-", 0) != 0) {
                continue;
            }
            const std::string pidText = name.substr(6, name.find('-', 6) - 6);
            if (pidText.empty() || pidText.size() > 9 || pidText.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const pid_t owner = static_cast<pid_t>(std::stol(pidText));
            if (kill(owner, 0) != 0 && errno == ESRCH) {
                umount2(entry.path().c_str(), MNT_DETACH);
                std::error_code ignored;
                std::filesystem::remove(entry.path(), ignored);
            }
        }
    }

    std::filesystem::path root_;
};

} // namespace TestSupport
