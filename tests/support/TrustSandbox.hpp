#pragma once
// A group and an unprivileged user of the test's own (removed again, also when the test fails),
// and a folder everybody can read holding copies of a client program: "app", owned by root and
// setgid to the group, as the main application is installed; "plain", the same program
// without setgid; and a library to preload. Runs those programs as the user.
//
// Needs root and the shadow tools (useradd, groupadd); available() says whether they are there.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

class TrustSandbox {
public:
    struct Run {
        int exitStatus = -1;
        std::string output;
    };

    static bool available()
    {
        return ::geteuid() == 0 && ::access("/usr/sbin/useradd", X_OK) == 0 && ::access("/usr/sbin/groupadd", X_OK) == 0;
    }

    TrustSandbox(const std::filesystem::path& client, const std::filesystem::path& preload)
    {
        std::random_device random;
        const std::string tag = std::to_string(random() % 100000000);
        group_ = "ovtg" + tag;
        user_ = "ovtu" + tag;
        folder_ = std::filesystem::temp_directory_path() / ("ov-trust-" + tag);
        try {
            if (!command({"/usr/sbin/groupadd", "--system", group_})) {
                throw std::runtime_error("groupadd failed");
            }
            groupMade_ = true;
            if (!command({"/usr/sbin/useradd", "--system", "-M", "-N", "-g", "nogroup", "-s", "/usr/sbin/nologin",
                          user_})) {
                throw std::runtime_error("useradd failed");
            }
            userMade_ = true;
            const passwd* account = ::getpwnam(user_.c_str());
            const group* trusted = ::getgrnam(group_.c_str());
            if (!account || !trusted) {
                throw std::runtime_error("the test user or group cannot be looked up");
            }
            uid_ = account->pw_uid;
            userGid_ = account->pw_gid;
            gid_ = trusted->gr_gid;

            std::filesystem::create_directories(folder_);
            ::chmod(folder_.c_str(), 0755);
            std::filesystem::copy_file(client, app());
            std::filesystem::copy_file(client, plain());
            std::filesystem::copy_file(preload, library());
            // chown clears the setgid bit, so the mode comes after it.
            if (::chown(app().c_str(), 0, gid_) != 0 || ::chmod(app().c_str(), 02755) != 0
                || ::chmod(plain().c_str(), 0755) != 0 || ::chmod(library().c_str(), 0755) != 0) {
                throw std::runtime_error("the client copies cannot be set up");
            }
            std::filesystem::create_directories(marks());
            ::chmod(marks().c_str(), 0777);
        } catch (...) {
            cleanUp();
            throw;
        }
    }

    ~TrustSandbox() { cleanUp(); }

    TrustSandbox(const TrustSandbox&) = delete;
    TrustSandbox& operator=(const TrustSandbox&) = delete;

    const std::string& groupName() const { return group_; }
    gid_t groupId() const { return gid_; }
    uid_t userId() const { return uid_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path app() const { return folder_ / "app"; }
    std::filesystem::path plain() const { return folder_ / "plain"; }
    std::filesystem::path library() const { return folder_ / "preload.so"; }
    // Where the preloaded library leaves its mark when the loader runs it.
    std::filesystem::path mark() const { return marks() / "preloaded"; }

    // Runs `argv` as the test user (its own primary group, no supplementary groups) with
    // `environment` (OV_PRELOAD_MARK is added); stdout is collected.
    Run runAsUser(const std::vector<std::string>& argv, std::vector<std::string> environment) const
    {
        environment.push_back("OV_PRELOAD_MARK=" + mark().string());
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return {};
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            std::vector<char*> env;
            for (const auto& e : environment) {
                env.push_back(const_cast<char*>(e.c_str()));
            }
            env.push_back(nullptr);
            if (::setgroups(0, nullptr) != 0 || ::setgid(userGid_) != 0 || ::setuid(uid_) != 0) {
                ::_exit(126);
            }
            ::execve(args[0], args.data(), env.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        Run run;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

private:
    std::filesystem::path marks() const { return folder_ / "marks"; }

    void cleanUp()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        if (userMade_) {
            command({"/usr/sbin/userdel", user_});
            userMade_ = false;
        }
        if (groupMade_) {
            command({"/usr/sbin/groupdel", group_});
            groupMade_ = false;
        }
    }

public:
    // Runs a tool (groupadd, useradd, ...) with its output dropped; true when it exited 0.
    static bool command(const std::vector<std::string>& argv)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            std::vector<char*> args;
            for (const auto& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    std::string group_;
    std::string user_;
    std::filesystem::path folder_;
    bool groupMade_ = false;
    bool userMade_ = false;
    uid_t uid_ = 0;
    gid_t userGid_ = 0;
    gid_t gid_ = 0;
};

} // namespace TestSupport
