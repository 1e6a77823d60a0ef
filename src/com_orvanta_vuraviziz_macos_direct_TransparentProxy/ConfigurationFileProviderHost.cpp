/*
 * Stands in for the system side of the provider by loading its protocol configuration from a JSON
 * file once, at construction. The file is read under a size cap, parsed, and its "proxyConfig"
 * member is turned back into JSON bytes inside the provider configuration. The protocol does not
 * change afterwards and is handed out without a lock, while the network settings can be replaced
 * at any time and are guarded by a mutex.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ConfigurationFileProviderHost.hpp"

#include "Support/Coding/JSON.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace TransparentProxy {

std::shared_ptr<const Platform::NetworkExtension::NETunnelProviderProtocol> protocolFromConfigurationText(std::string_view text)
{
    nlohmann::json document;
    try {
        document = Support::Coding::parseJSON(text);
    } catch (const std::exception& error) {
        throw ConfigurationFileError(std::string("the configuration file is not valid JSON: ") + error.what());
    }
    if (!document.is_object()) {
        throw ConfigurationFileError("the configuration file does not hold a JSON object");
    }
    auto protocol = std::make_shared<Platform::NetworkExtension::NETunnelProviderProtocol>();
    protocol->providerBundleIdentifier = "com.orvanta.vuraviziz.macos.direct.TransparentProxy";
    Platform::PropertyListDictionary providerConfiguration;
    // The member's content is not checked here: whatever value it holds, even null, is serialised
    // again and passed on as bytes. Without the member the provider configuration stays empty,
    // which is not an error at this point.
    if (const auto found = document.find("proxyConfig"); found != document.end()) {
        const std::string json = found->dump();
        providerConfiguration.emplace("proxyConfig", Platform::PropertyListData(json.begin(), json.end()));
    }
    protocol->providerConfiguration = std::move(providerConfiguration);
    return protocol;
}

std::string readConfigurationFile(const std::filesystem::path& configurationFile, const std::atomic<bool>* stopRequested)
{
    const std::string name = configurationFile.string();
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the file type can be
    // tested below. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(configurationFile.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw ConfigurationFileError("cannot open the configuration file " + name + ": " + std::strerror(errno));
    }
    // Declared only after the open has succeeded, so it always holds a valid descriptor, and it
    // closes it on the normal return as well as on every throw below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    // Examines the open descriptor and not the path, so the file checked is the one read even if
    // the path is replaced in between.
    if (::fstat(fd, &status) != 0) {
        throw ConfigurationFileError("cannot examine the configuration file " + name + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw ConfigurationFileError("the configuration file " + name + " is not a regular file");
    }
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // number. A file of exactly 1048576 bytes is accepted, one byte more is refused.
    if (status.st_size < 0 || static_cast<std::uint64_t>(status.st_size) > maximumConfigurationFileSize) {
        throw ConfigurationFileError("the configuration file " + name + " is larger than " + std::to_string(maximumConfigurationFileSize)
                                     + " bytes");
    }
    std::string text;
    char buffer[16 * 1024];
    while (true) {
        // Checked before every read of at most 16 KiB, and again after a read interrupted by a
        // signal, because that path continues the loop. A stop therefore surfaces as an exception,
        // never as partial text.
        if (stopRequested && stopRequested->load()) {
            throw ConfigurationFileError("reading the configuration file " + name + " was stopped");
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw ConfigurationFileError("cannot read the configuration file " + name + ": " + std::strerror(errno));
        }
        if (count == 0) {
            return text;
        }
        // The file may grow after it was examined.
        if (text.size() + static_cast<std::size_t>(count) > maximumConfigurationFileSize) {
            throw ConfigurationFileError("the configuration file " + name + " is larger than "
                                         + std::to_string(maximumConfigurationFileSize) + " bytes");
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// Reading and parsing happen in the initialiser, so a failure throws before the object exists and
// protocol_ is never null in a constructed host.
ConfigurationFileProviderHost::ConfigurationFileProviderHost(const std::filesystem::path& configurationFile,
                                                             const std::atomic<bool>* stopRequested)
    : protocol_(protocolFromConfigurationText(readConfigurationFile(configurationFile, stopRequested)))
{
}

std::shared_ptr<const Platform::NetworkExtension::NEVPNProtocol> ConfigurationFileProviderHost::protocolConfiguration() const
{
    return protocol_;
}

// Keeps only the latest settings, and an empty optional clears them. The completion is told of
// success at once, on the calling thread.
void ConfigurationFileProviderHost::setTunnelNetworkSettings(
    std::optional<Platform::NetworkExtension::NETransparentProxyNetworkSettings> settings,
    std::function<void(std::optional<Platform::Error>)> completion)
{
    {
        std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
    }
    // Runs after the lock is released, so the completion may call networkSettings() or set new
    // settings without deadlocking on the non-recursive mutex.
    if (completion) {
        completion(std::nullopt);
    }
}

std::optional<Platform::NetworkExtension::NETransparentProxyNetworkSettings> ConfigurationFileProviderHost::networkSettings() const
{
    std::lock_guard lock(mutex_);
    return settings_;
}

} // namespace TransparentProxy
