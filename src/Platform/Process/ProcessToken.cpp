/*
 * Identifies a process by reading its stat file again and comparing start times, since the pid
 * alone may have passed to another process. The lookups of the executable put such a comparison
 * before and after their reads and drop the result when either fails. A token stores nothing but
 * the pid and start time and holds no descriptor, so each answer describes the moment of the call.
 */
#include "Platform/Process/ProcessToken.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace Platform {

namespace {

// A stat line is short; a bound keeps a hostile fake root from making us read a huge file.
constexpr std::size_t kProcStatReadLimit = 64 * 1024;

std::optional<std::string> readProcStatLine(const std::filesystem::path& procRoot, pid_t pid)
{
    std::ifstream file(procRoot / std::to_string(pid) / "stat", std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string text(kProcStatReadLimit, '\0');
    // A line shorter than the buffer puts the stream in a failed state, which is the normal case;
    // gcount still tells how much arrived. An empty file gives an empty text, which the parser
    // refuses.
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

} // namespace

std::optional<std::uint64_t> processStartTimeFromStatLine(std::string_view statLine)
{
    // The last ')' ends the command, whatever the command contains: in "42 (a) b) S 1" the fields
    // go on at "S". A missing '(' is refused as well, because npos is greater than any position.
    const auto close = statLine.rfind(')');
    if (close == std::string_view::npos || statLine.find('(') > close) {
        return std::nullopt;
    }
    // After the command: field 3 (state) onwards; the start time is field 22.
    std::string_view rest = statLine.substr(close + 1);
    constexpr int kStartTimeField = 22;
    // Pid and command are fields 1 and 2 and already behind, so the increment below makes the
    // first token field 3.
    int field = 2;
    while (true) {
        const auto begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(begin);
        const auto end = rest.find_first_of(" \n");
        const std::string_view token = rest.substr(0, end);
        if (++field == kStartTimeField) {
            std::uint64_t value = 0;
            const auto [next, error] = std::from_chars(token.data(), token.data() + token.size(), value);
            // The whole token must be a number that fits: "123x" stops at the x and is refused, as
            // is a value beyond 64 bits.
            if (token.empty() || error != std::errc{} || next != token.data() + token.size()) {
                return std::nullopt;
            }
            return value;
        }
        // The line ended before field 22.
        if (end == std::string_view::npos || rest[end] == '\n') {
            return std::nullopt;
        }
        rest.remove_prefix(end);
    }
}

const std::filesystem::path& ProcessToken::defaultProcRoot()
{
    static const std::filesystem::path root("/proc");
    return root;
}

std::optional<ProcessToken> ProcessToken::forProcess(pid_t pid, const std::filesystem::path& procRoot)
{
    // Zero and negative numbers name process groups or everything in calls such as kill, never one
    // process.
    if (pid <= 0) {
        return std::nullopt;
    }
    const auto line = readProcStatLine(procRoot, pid);
    if (!line) {
        return std::nullopt;
    }
    const auto startTime = processStartTimeFromStatLine(*line);
    if (!startTime) {
        return std::nullopt;
    }
    return ProcessToken(pid, *startTime);
}

ProcessToken ProcessToken::current()
{
    auto token = forProcess(getpid());
    if (!token) {
        throw std::runtime_error("ProcessToken::current: /proc/self/stat cannot be read");
    }
    return *token;
}

// False also when the process is gone or its stat cannot be read, so callers need no separate case
// for that.
bool ProcessToken::isSameProcess(const std::filesystem::path& procRoot) const
{
    const auto now = forProcess(pid_, procRoot);
    return now && now->startTime_ == startTime_;
}

std::optional<std::string> ProcessToken::executablePath(const std::filesystem::path& procRoot) const
{
    if (!isSameProcess(procRoot)) {
        return std::nullopt;
    }
    const std::string link = (procRoot / std::to_string(pid_) / "exe").string();
    std::vector<char> buffer(4096);
    while (true) {
        const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return std::nullopt;
        }
        // readlink cuts a long target without an error and adds no terminator. A length equal to
        // the buffer may therefore be a cut path, and the read is repeated with twice the room.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            std::string path(buffer.data(), static_cast<std::size_t>(length));
            // The pid may have been reused between the two reads of stat; then the link named the
            // successor's executable.
            if (!isSameProcess(procRoot)) {
                return std::nullopt;
            }
            return path;
        }
        // Doubling from 4096 reaches this bound after eight rounds; a target that fills even that
        // gives none.
        if (buffer.size() >= 1024 * 1024) {
            return std::nullopt;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::optional<ExecutableFile> ProcessToken::executableFile(const std::filesystem::path& procRoot) const
{
    if (!isSameProcess(procRoot)) {
        return std::nullopt;
    }
    const auto link = procRoot / std::to_string(pid_) / "exe";
    // O_PATH: the file is examined, never read, so its mode does not matter.
    const int fd = ::open(link.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    ExecutableFile file;
    const bool examined = ::fstat(fd, &file.status) == 0;
    ::close(fd);
    if (!examined) {
        return std::nullopt;
    }
    // The last identity check inside executablePath runs after the open above, so it vouches for
    // the descriptor's status as well as for the path.
    auto path = executablePath(procRoot);
    if (!path) {
        return std::nullopt;
    }
    file.path = std::move(*path);
    return file;
}

bool ExecutableFile::isNamedByItsPath() const
{
    // A relative path would be resolved against our own working directory and could name an
    // unrelated file.
    if (path.empty() || path.front() != '/') {
        return false;
    }
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 && named.st_dev == status.st_dev && named.st_ino == status.st_ino;
}

} // namespace Platform
