#pragma once
// The resolvers this system is configured with: the name servers of its resolver configuration
// (usually the local stub), and of the files where the stub keeps what it forwards to. Only
// answers from these, or from the resolver a query was redirected to, teach the bypass an
// address; a resolver a user picked teaches nothing. Only root-owned files no one else can write
// are read; a file is read again when it changes.

#include <asio/ip/address.hpp>

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace TransparentProxy {

class SystemResolvers {
public:
    // /etc/resolv.conf, and the upstream lists of systemd-resolved, NetworkManager and dnsmasq.
    static std::vector<std::filesystem::path> defaultFiles();
    // One list for the process.
    static std::shared_ptr<const SystemResolvers> system();

    // `owner`: whose files are read (root's; tests name their own user).
    explicit SystemResolvers(std::vector<std::filesystem::path> files = defaultFiles(), uid_t owner = 0);

    // True when `address` is a name server of one of the files. Any thread.
    bool contains(const asio::ip::address& address) const;

private:
    struct File {
        std::filesystem::path path;
        bool seen = false;
        dev_t device = 0;
        ino_t inode = 0;
        std::timespec modified{};
        off_t size = 0;
        std::vector<asio::ip::address> servers;
    };

    void refresh(File& file) const;

    const uid_t owner_;
    mutable std::mutex mutex_;
    mutable std::vector<File> files_;
};

} // namespace TransparentProxy
