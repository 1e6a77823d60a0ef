#pragma once
// The antivirus program in a sandbox root of its own, as scripts/demo sets it up: the stand-in
// engine and signatures, the cloud-file folder, the application requirement naming the app peer.
// Starts the program and the app peer as child processes (OV_ROOT pointing at the sandbox), reads
// their state from /proc and the peer's output file, and stops both and removes the root when it
// goes. The tool locations come from the build (AVBENCH_* definitions).

#include <openssl/evp.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace AVBench {

namespace fs = std::filesystem;

inline const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"); nullopt when the process is gone.
inline std::optional<long> statusKiB(pid_t pid, const std::string& field)
{
    std::ifstream status(std::string("/proc/").append(std::to_string(pid)).append("/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return std::nullopt;
}

inline double mebibytes(long kibibytes) { return static_cast<double>(kibibytes) / 1024.0; }

inline std::string sha256Hex(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!in.good() && !in.eof()) {
        throw std::runtime_error("cannot read " + path.string());
    }
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    std::string hex;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// A started child; argv, envp and the output path are prepared before the fork so the child only
// makes async-signal-safe calls.
inline pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const fs::path& output)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    const std::string outputPath = output.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A bench that dies must not leave the program guarding its mount.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) {
            ::_exit(127);
        }
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // No inherited descriptor (a fanotify group above all) may outlive us in the child.
        ::close_range(3, ~0U, 0);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Ends `pid` with SIGTERM, then SIGKILL after a few seconds; its exit status or -1.
inline int stop(pid_t pid)
{
    if (pid <= 0) {
        return -1;
    }
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

class ProgramSandbox {
public:
    ProgramSandbox()
    {
        char pattern[] = "/tmp/ov-avbench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
        }
        root_ = pattern;
        const auto product = root_ / "var/lib/Orvanta";
        const auto engine = product / "engine";
        const auto clq = product / "clq";
        fs::create_directories(engine);
        fs::create_directories(clq);
        fs::create_directories(product / "AntivirusExtension");
        for (const auto& folder : {product, engine, clq}) {
            ::chmod(folder.c_str(), 0755);
        }
        fs::create_symlink(AVBENCH_ZVCORE, engine / "zvcore.dylib");
        std::ofstream(engine / "zvpack.dylib").flush();
        fs::copy_file(AVBENCH_SIGNATURES, engine / "signatures.vdf");
        fs::create_symlink(AVBENCH_CLQFILE, clq / "libclqfile.dylib");
        std::ofstream(clq / "cacert.crt") << "-----BEGIN CERTIFICATE-----\n";

        peer_ = fs::canonical(AVBENCH_PEER).string();
        requirement_ = product / "AntivirusExtension/mainApplicationRequirement.json";
        std::ofstream(requirement_) << "{\"path\": \"" << peer_ << "\", \"sha256\": \"" << sha256Hex(peer_) << "\"}\n";
        engineFolder_ = engine;
        clqFolder_ = clq;
        realmFile_ = product / "AntivirusExtension/orvanta.antivirusSysEx.realm";

        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            if (name == "OV_ROOT" || name == "https_proxy" || name == "HTTPS_PROXY" || name == "http_proxy" ||
                name == "HTTP_PROXY" || name == "all_proxy" || name == "ALL_PROXY") {
                continue;
            }
            environment_.push_back(text);
        }
        environment_.push_back("OV_ROOT=" + root_.string());
    }

    ~ProgramSandbox()
    {
        stopPeer();
        stopProgram();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    ProgramSandbox(const ProgramSandbox&) = delete;
    ProgramSandbox& operator=(const ProgramSandbox&) = delete;

    const fs::path& root() const { return root_; }
    pid_t programPid() const { return program_; }
    pid_t peerPid() const { return peerPid_; }

    // Starts the program and waits for its service socket; an empty string on success, else why not.
    std::string startProgram(const std::vector<std::string>& extraArguments = {})
    {
        std::vector<std::string> arguments{AVBENCH_PROGRAM, "--app-requirement", requirement_.string()};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        program_ = spawn(arguments, environment_, root_ / "program.log");
        const auto socket = root_ / "run/orvanta/Q4XW8ZT2RB.com.orvanta.vuraviziz.macos.direct.Antivirus";
        for (int i = 0; i < 200; ++i) {
            std::error_code error;
            if (fs::is_socket(socket, error)) {
                return {};
            }
            int status = 0;
            if (::waitpid(program_, &status, WNOHANG) == program_) {
                program_ = -1;
                return "the program ended: " + programLog();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "the service did not appear: " + programLog();
    }

    // Runs the app peer with `steps` in the background; its output goes to peer.log.
    void startPeer(const std::vector<std::string>& steps)
    {
        std::vector<std::string> arguments{peer_,
                                           "--update-folder",
                                           engineFolder_.string(),
                                           "--clq-folder",
                                           clqFolder_.string(),
                                           "--realm-file",
                                           realmFile_.string(),
                                           "--product-id",
                                           "7",
                                           "--scan-timeout",
                                           "900"};
        arguments.insert(arguments.end(), steps.begin(), steps.end());
        peerOutputOffset_ = 0;
        peerPid_ = spawn(arguments, environment_, root_ / "peer.log");
    }

    // The peer's exit status once it has ended, nullopt while it runs.
    std::optional<int> peerExited()
    {
        if (peerPid_ <= 0) {
            return peerStatus_;
        }
        int status = 0;
        if (::waitpid(peerPid_, &status, WNOHANG) == peerPid_) {
            peerPid_ = -1;
            peerStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return peerPid_ <= 0 ? peerStatus_ : std::nullopt;
    }

    // Complete lines the peer printed since the last call.
    std::vector<std::string> newPeerLines()
    {
        std::ifstream in(root_ / "peer.log", std::ios::binary);
        in.seekg(static_cast<std::streamoff>(peerOutputOffset_));
        std::vector<std::string> lines;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        peerOutputOffset_ += start;
        return lines;
    }

    // Waits until the peer prints a line starting with `prefix`; false when it ends first or time runs out.
    bool waitForPeerLine(const std::string& prefix, std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& line : newPeerLines()) {
                if (line.rfind(prefix, 0) == 0) {
                    return true;
                }
            }
            if (peerExited()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void stopPeer()
    {
        if (peerPid_ > 0) {
            stop(peerPid_);
            peerPid_ = -1;
        }
    }

    void stopProgram()
    {
        if (program_ > 0) {
            stop(program_);
            program_ = -1;
        }
    }

    std::string programLog() const { return tail(root_ / "program.log"); }
    std::string peerLog() const { return tail(root_ / "peer.log"); }

private:
    static std::string tail(const fs::path& path)
    {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 2000 ? "..." + text.substr(text.size() - 2000) : text;
    }

    fs::path root_;
    fs::path requirement_;
    fs::path engineFolder_;
    fs::path clqFolder_;
    fs::path realmFile_;
    std::string peer_;
    std::vector<std::string> environment_;
    pid_t program_ = -1;
    pid_t peerPid_ = -1;
    std::optional<int> peerStatus_;
    std::size_t peerOutputOffset_ = 0;
};

} // namespace AVBench
