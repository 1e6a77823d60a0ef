#include "Platform/UserDefaults/SuiteFile.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace Platform::UserDefaultsDetail {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what)
{
    throw std::system_error(error, std::generic_category(), what);
}

long long nanoseconds(const struct timespec& t) noexcept
{
    return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() noexcept
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileIdentity FileIdentity::of(const struct stat& st) noexcept
{
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

std::string encodeSuiteDocument(const PropertyListDictionary& values)
{
    nlohmann::json tagged = nlohmann::json::object();
    for (const auto& [key, value] : values) {
        tagged[key] = value.toTaggedJson();
    }
    nlohmann::json document = {{"version", 1}, {"values", std::move(tagged)}};
    try {
        return document.dump(1, '\t') + "\n";
    } catch (const nlohmann::json::type_error&) {
        // Only invalid UTF-8 makes dump fail; the file must stay readable JSON.
        throw std::invalid_argument("UserDefaults: a key or text value is not valid UTF-8");
    }
}

PropertyListDictionary decodeSuiteDocument(const std::string& text)
{
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& error) {
        throw PropertyListDecodingError("suite file is not JSON: " + std::string(error.what()).substr(0, std::string(error.what()).find("; last read:")));
    }
    if (!document.is_object() || document.size() != 2 || !document.contains("version")
        || !document.contains("values")) {
        throw PropertyListDecodingError("suite file must be an object with exactly \"version\" and \"values\"");
    }
    const auto& version = document["version"];
    if (!version.is_number_integer() || version.get<std::int64_t>() != 1) {
        throw PropertyListDecodingError("suite file has version " + version.dump() + ", expected 1");
    }
    const auto& values = document["values"];
    if (!values.is_object()) {
        throw PropertyListDecodingError("suite file \"values\" must be an object");
    }
    PropertyListDictionary out;
    for (const auto& [key, item] : values.items()) {
        try {
            out.emplace(key, PropertyListValue::fromTaggedJson(item));
        } catch (const PropertyListDecodingError& error) {
            throw PropertyListDecodingError("key \"" + key + "\": " + error.what());
        }
    }
    return out;
}

void createFolders(const std::filesystem::path& folder)
{
    std::filesystem::path current;
    for (const auto& part : folder.lexically_normal()) {
        current /= part;
        if (part.empty() || current == current.root_path()) {
            continue;
        }
        if (::mkdir(current.c_str(), 0700) == 0) {
            continue;
        }
        const int error = errno;
        struct stat st {};
        if (error == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            continue;
        }
        throwErrno(error == EEXIST ? ENOTDIR : error, "UserDefaults: cannot create folder " + current.string());
    }
}

UniqueFd lockExclusively(const std::filesystem::path& lockFile)
{
    UniqueFd fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd && errno == ENOENT) {
        createFolders(lockFile.parent_path());
        fd = UniqueFd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    }
    if (!fd) {
        throwErrno(errno, "UserDefaults: cannot open lock file " + lockFile.string());
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            throwErrno(errno, "UserDefaults: cannot lock " + lockFile.string());
        }
    }
    return fd;
}

UniqueFd writeNewFile(const std::filesystem::path& path, const std::string& text)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
        throwErrno(errno, "UserDefaults: cannot create " + path.string());
    }
    const auto failed = [&](const char* step) {
        const int error = errno;
        ::unlink(path.c_str());
        throwErrno(error, std::string("UserDefaults: cannot ") + step + " " + path.string());
    };
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failed("write");
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
        failed("fsync");
    }
    return fd;
}

void syncFolder(const std::filesystem::path& folder) noexcept
{
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

std::filesystem::path moveAside(const std::filesystem::path& path)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path.string() + ".corrupt-" + stamp;
    for (int n = 0; n < 1000; ++n) {
        std::filesystem::path target = n == 0 ? base : base + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without RENAME_NOREPLACE; we hold the suite lock, so check-then-rename
            // only races writers that ignore it.
            struct stat st {};
            if (::lstat(target.c_str(), &st) == 0) {
                continue;
            }
            if (::rename(path.c_str(), target.c_str()) == 0) {
                return target;
            }
            error = errno;
        }
        if (error != EEXIST) {
            throwErrno(error, "UserDefaults: cannot move " + path.string() + " aside");
        }
    }
    throwErrno(EEXIST, "UserDefaults: cannot move " + path.string() + " aside");
}

} // namespace Platform::UserDefaultsDetail
