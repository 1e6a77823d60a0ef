#pragma once
// The process's one watcher of suite files written by other processes: an inotify instance
// and a thread, started on the first observe(). It watches the folders of observed suites
// for a suite file being renamed into place, closed after writing or removed, and hands
// the suite the news on its own thread. Internal to UserDefaults.
//
// It stops when the process ends (static destruction): a write to its stop descriptor ends
// the thread's poll, and the destructor joins it.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {
class UserDefaults;
}

namespace Platform::UserDefaultsDetail {

class UserDefaultsWatcher {
public:
    static UserDefaultsWatcher& shared();

    UserDefaultsWatcher();
    ~UserDefaultsWatcher();
    UserDefaultsWatcher(const UserDefaultsWatcher&) = delete;
    UserDefaultsWatcher& operator=(const UserDefaultsWatcher&) = delete;

    // Starts watching the folder of the suite's file (creating it when missing). Idempotent.
    // Failures are reported through the suite's problem reporter; in-process callbacks work
    // without the watcher.
    void watch(const std::shared_ptr<UserDefaults>& suite);

private:
    struct Folder {
        std::filesystem::path path;
        std::vector<std::shared_ptr<UserDefaults>> suites;
    };

    void run();

    int inotifyFd_ = -1;
    int stopFd_ = -1;
    std::mutex mutex_;
    std::map<int, Folder> folders_; // by watch descriptor
    std::thread thread_;
};

} // namespace Platform::UserDefaultsDetail
