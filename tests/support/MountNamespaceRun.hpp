#pragma once
// Runs a program as an unprivileged user in a mount namespace of its own, where the test mounts its
// own folders over installed locations, so the program sees the installed paths and nothing of the
// machine's is touched. Standard output and error are captured.
//
// The child's exit code names the step that failed: 121 the namespace, each mount's own code, 124
// the user's ids, 127 the exec. Everything the child uses is made before fork: the parent has threads.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct NamespaceMount {
    std::string source;
    std::string target;
    std::string type; // empty for a bind mount
    unsigned long flags = 0;
    std::string data;
    int failureCode = 121;
};

// `source` bound over `target`.
inline NamespaceMount bindMount(std::string source, std::string target, int failureCode = 121)
{
    NamespaceMount step;
    step.source = std::move(source);
    step.target = std::move(target);
    step.failureCode = failureCode;
    return step;
}

// A file system of `type` with its options in `data` over `target`.
inline NamespaceMount fileSystemMount(std::string source, std::string target, std::string type, std::string data,
                                      int failureCode = 121)
{
    NamespaceMount step = bindMount(std::move(source), std::move(target), failureCode);
    step.type = std::move(type);
    step.data = std::move(data);
    return step;
}

struct NamespaceRun {
    int exitStatus = -1;
    std::string output;
};

// Runs argv (argv[0] a path) as `user` with its own group and no others, with environment `envText`
// only, after the mounts in order.
// `groups`: the user's supplementary groups (none by default).
inline NamespaceRun runAsUserInMountNamespace(uid_t user, const std::vector<NamespaceMount>& mounts,
                                              std::vector<std::string> argvText, std::vector<std::string> envText,
                                              std::vector<gid_t> groups = {})
{
    std::vector<char*> argv;
    for (auto& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    // The reentrant form: the code under test may look users up on other threads meanwhile.
    passwd entry{};
    passwd* account = nullptr;
    std::vector<char> names(16 * 1024);
    if (::getpwuid_r(user, &entry, names.data(), names.size(), &account) != 0 || account == nullptr) {
        return {};
    }
    const gid_t userGroup = account->pw_gid;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(121);
        }
        for (const auto& step : mounts) {
            if (::mount(step.source.c_str(), step.target.c_str(), step.type.empty() ? nullptr : step.type.c_str(),
                        step.type.empty() ? MS_BIND | step.flags : step.flags,
                        step.data.empty() ? nullptr : step.data.c_str()) != 0) {
                ::_exit(step.failureCode);
            }
        }
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(userGroup) != 0 || ::setuid(user) != 0) {
            ::_exit(124);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    NamespaceRun result;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(output[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(output[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace TestSupport
