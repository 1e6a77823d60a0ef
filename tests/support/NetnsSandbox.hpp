#pragma once
// A fresh network namespace for one test, removed when the sandbox goes (also when the test
// fails an assertion). Commands run inside it through `ip netns exec`, argv only, never a shell.
// Needs root; check NetnsSandbox::available() and GTEST_SKIP otherwise.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern char** environ;

namespace TestSupport {

struct CommandResult {
    int exitCode = -1;
    // stdout and stderr together, in the order written.
    std::string output;
};

// Runs argv[0] (an absolute path) with `input` on its standard input; -1 as exit code when it
// could not be started or died of a signal.
inline CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = {})
{
    CommandResult result;
    int inPipe[2];
    int outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    close(outPipe[1]);
    if (spawned != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        return result;
    }
    // Feed the input and drain the output together, so neither side can fill its pipe and stall.
    signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    int inFd = inPipe[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    char buffer[4096];
    while (true) {
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, inFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t count = write(inFd, input.data() + written, input.size() - written);
            if (count > 0) {
                written += static_cast<std::size_t>(count);
            }
            if (count <= 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t count = read(outPipe[0], buffer, sizeof buffer);
            if (count > 0) {
                result.output.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                break;
            }
        }
    }
    if (inFd >= 0) {
        close(inFd);
    }
    close(outPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class NetnsSandbox {
public:
    static constexpr const char* ipPath = "/usr/sbin/ip";

    // Root and iproute2 present.
    static bool available() { return geteuid() == 0 && access(ipPath, X_OK) == 0; }

    // std::runtime_error with ip's message when the namespace cannot be made.
    NetnsSandbox() : name_(uniqueName())
    {
        removeLeftovers();
        const auto made = runCommand({ipPath, "netns", "add", name_});
        if (made.exitCode != 0) {
            throw std::runtime_error("ip netns add " + name_ + " failed: " + made.output);
        }
        // The loopback starts down in a new namespace.
        run({ipPath, "link", "set", "lo", "up"});
    }
    ~NetnsSandbox() { runCommand({ipPath, "netns", "delete", name_}); }
    NetnsSandbox(const NetnsSandbox&) = delete;
    NetnsSandbox& operator=(const NetnsSandbox&) = delete;

    const std::string& name() const { return name_; }

    // argv[0] an absolute path, run inside the namespace.
    CommandResult run(const std::vector<std::string>& argv, const std::string& input = {}) const
    {
        std::vector<std::string> full{ipPath, "netns", "exec", name_};
        full.insert(full.end(), argv.begin(), argv.end());
        return runCommand(full, input);
    }

    // The namespace's file, for setns or for code that enters it itself.
    std::filesystem::path path() const { return std::filesystem::path("/run/netns") / name_; }

    // Runs `fn` on a thread of its own inside the namespace and answers its result: sockets made
    // there stay in the namespace wherever they are used later. std::runtime_error when the
    // namespace cannot be entered.
    template <class F>
    auto inside(F fn) const -> std::invoke_result_t<F>
    {
        using Result = std::invoke_result_t<F>;
        std::packaged_task<Result()> task(std::move(fn));
        auto result = task.get_future();
        const auto file = path();
        std::thread([&task, file] {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                if (fd >= 0) {
                    close(fd);
                }
                return;
            }
            close(fd);
            task();
        }).join();
        if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            throw std::runtime_error("cannot enter network namespace " + name_);
        }
        return result.get();
    }

    // A socket (SOCK_CLOEXEC added) of this namespace; -1 when it cannot be made.
    int openSocket(int domain, int type, int protocol = 0) const
    {
        return inside([=] { return socket(domain, type | SOCK_CLOEXEC, protocol); });
    }

private:
    // Namespaces of test processes that died before their sandboxes could go (a crash, a kill).
    static void removeLeftovers()
    {
        const auto listed = runCommand({ipPath, "netns", "list"});
        std::size_t start = 0;
        while (start < listed.output.size()) {
            std::size_t end = listed.output.find('\n', start);
            if (end == std::string::npos) {
                end = listed.output.size();
            }
            const std::string line = listed.output.substr(start, end - start);
            start = end + 1;
            const std::string name = line.substr(0, line.find(' '));
            if (name.rfind("ovtest-", 0) != 0) {
                continue;
            }
            const std::string pidText = name.substr(7, name.find('-', 7) - 7);
            if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9) {
                continue;
            }
            const pid_t owner = static_cast<pid_t>(std::stol(pidText));
            if (kill(owner, 0) != 0 && errno == ESRCH) {
                runCommand({ipPath, "netns", "delete", name});
            }
        }
    }

    // Recognisable ("ovtest-") and unique across processes and sandboxes of one process.
    static std::string uniqueName()
    {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        return "ovtest-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-"
               + std::to_string(random() % 100000);
    }

    std::string name_;
};

} // namespace TestSupport
