/*
 * Answers whether an address is one of the name servers listed in the system's resolver files.
 * contains() refreshes the cached files under the mutex and searches their server lists; refresh()
 * rereads a file only when its stat data has changed. Files that fail the ownership, type or
 * permission check contribute no servers.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/SystemResolvers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace TransparentProxy {

namespace {

// A resolver configuration is a few lines; a bound keeps a huge file from being read whole.
constexpr std::size_t resolverFileLimit = 64 * 1024;

std::vector<asio::ip::address> resolversInText(const std::string& text)
{
    std::vector<asio::ip::address> servers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        std::string server;
        // Lines with fewer than two words, other keywords and comments are passed over, and so is
        // a server that is not a numeric address.
        if (!(words >> keyword >> server) || keyword != "nameserver") {
            continue;
        }
        // A link-local IPv6 server carries its interface ("fe80::1%eth0").
        if (const auto scope = server.find('%'); scope != std::string::npos) {
            server.erase(scope);
        }
        std::error_code error;
        auto address = asio::ip::make_address(server, error);
        if (error) {
            continue;
        }
        // Stored in the same form that contains() gives the address it looks for; otherwise equal
        // addresses would not match.
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        }
        servers.push_back(address);
    }
    return servers;
}

} // namespace

std::vector<std::filesystem::path> SystemResolvers::defaultFiles()
{
    return {"/etc/resolv.conf", "/run/systemd/resolve/resolv.conf", "/run/NetworkManager/no-stub-resolv.conf", "/run/dnsmasq/resolv.conf"};
}

std::shared_ptr<const SystemResolvers> SystemResolvers::system()
{
    // One shared instance, so its callers also share the cached file contents.
    static const auto resolvers = std::make_shared<const SystemResolvers>();
    return resolvers;
}

SystemResolvers::SystemResolvers(std::vector<std::filesystem::path> files, uid_t owner) : owner_(owner)
{
    for (auto& path : files) {
        File file;
        file.path = std::move(path);
        files_.push_back(std::move(file));
    }
}

void SystemResolvers::refresh(File& file) const
{
    struct stat status {};
    if (::stat(file.path.c_str(), &status) != 0) {
        // Forgetting the stamp makes a file that reappears be read again, even with the same stat
        // data.
        file.seen = false;
        file.servers.clear();
        return;
    }
    // A file replaced by rename normally shows up as a new inode, an edit in place as a new size
    // or modification time.
    if (file.seen && status.st_dev == file.device && status.st_ino == file.inode && status.st_size == file.size
        && status.st_mtim.tv_sec == file.modified.tv_sec && status.st_mtim.tv_nsec == file.modified.tv_nsec) {
        return;
    }
    // The stamp is taken from the stat before the open. If the file is swapped in between, the
    // next call sees a different stamp and reads again.
    file.seen = true;
    file.device = status.st_dev;
    file.inode = status.st_ino;
    file.size = status.st_size;
    file.modified = status.st_mtim;
    file.servers.clear();
    // O_NONBLOCK keeps the open from hanging if the path names a FIFO without a writer; the
    // regular-file check below then rejects it.
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return;
    }
    struct stat opened {};
    std::string text;
    // What was opened is judged, not what the name gave a moment earlier.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == owner_ && (opened.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        text.resize(resolverFileLimit);
        std::size_t used = 0;
        // A read may return less than asked, so it repeats until end of file, an error or the
        // limit.
        while (used < text.size()) {
            const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
            if (got <= 0) {
                break;
            }
            used += static_cast<std::size_t>(got);
        }
        text.resize(used);
    }
    ::close(fd);
    file.servers = resolversInText(text);
}

bool SystemResolvers::contains(const asio::ip::address& address) const
{
    auto wanted = address;
    if (wanted.is_v6() && wanted.to_v6().is_v4_mapped()) {
        wanted = asio::ip::make_address_v4(asio::ip::v4_mapped, wanted.to_v6());
    }
    std::lock_guard lock(mutex_);
    bool found = false;
    for (auto& file : files_) {
        // Each file is refreshed even after a match; only the search is skipped once found is
        // true.
        refresh(file);
        found = found || std::find(file.servers.begin(), file.servers.end(), wanted) != file.servers.end();
    }
    return found;
}

} // namespace TransparentProxy
