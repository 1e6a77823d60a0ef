/*
 * Reads the facts a report gives about the machine: the stored identifier, the hardware model and
 * the system version. The identifier comes from the settings object, the model from small files
 * under a configurable root, and the version from the platform layer. Nothing is cached, so each
 * call reads its source again.
 */
#include "OVModels/Analytics/DeviceInfo.hpp"

#include "OVModels/Defaults/DefaultsUUIDBridge.hpp"

#include "Platform/Locale/LocaleEnvironment.hpp"
#include "Platform/Text/Utf8.hpp"
#include "Support/UUID.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <utility>

namespace OVModels {

namespace DeviceInfoDetail {

constexpr std::size_t maximumModelBytes = 256;

// The start of a regular file, or nothing. Non-blocking and without following a final link, so
// a FIFO or a link planted in place of the file neither hangs nor redirects the read.
std::optional<std::string> readModelFile(const std::filesystem::path& path)
{
    // O_NOFOLLOW covers only the last path component; links among the directories above it are
    // still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> result;
    // Checks the opened descriptor and not the path, so the file tested is the file read.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::array<char, maximumModelBytes> buffer{};
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const auto count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            // A signal may interrupt a read before any data arrives; that is retried, while end of
            // file or another error keeps what was read so far.
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        result = std::string(buffer.data(), filled);
    }
    ::close(fd);
    return result;
}

} // namespace DeviceInfoDetail

DeviceInfo::DeviceInfo(OVSettings settings, std::filesystem::path sysfsRoot)
    : settings(std::move(settings)), sysfsRoot_(std::move(sysfsRoot))
{
}

DeviceInfo& DeviceInfo::shared()
{
    // Initialised on first use, once even when several threads arrive together.
    static DeviceInfo instance(OVSettings::standard());
    return instance;
}

std::optional<std::string> DeviceInfo::getDeviceId() const
{
    const auto id = DefaultsUUIDBridge().get("deviceId", *settings.userDefaults);
    if (!id) {
        return std::nullopt;
    }
    auto text = id->uuidString();
    for (auto& character : text) {
        // The cast to unsigned char is needed because tolower is undefined for negative values.
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return text;
}

std::string DeviceInfo::getDeviceName() const
{
    auto bytes = DeviceInfoDetail::readModelFile(sysfsRoot_ / "firmware/devicetree/base/model");
    // Only a missing result leads to the second file; an empty regular file counts as read and
    // ends with an empty name.
    if (!bytes) {
        bytes = DeviceInfoDetail::readModelFile(sysfsRoot_ / "class/dmi/id/product_name");
    }
    if (!bytes) {
        return {};
    }
    // The NUL goes first so that a newline before it becomes the last character: "X1\n\0" becomes
    // "X1\n", then "X1".
    if (const auto nul = bytes->find('\0'); nul != std::string::npos) {
        bytes->resize(nul);
    }
    if (!bytes->empty() && bytes->back() == '\n') {
        bytes->pop_back();
    }
    // Repair comes last because the 256-byte limit can cut a multi-byte character in half.
    return Platform::Utf8::repaired(*bytes);
}

std::string DeviceInfo::getDeviceOSVersion()
{
    const auto version = Platform::LocaleEnvironment::current()->operatingSystemVersion();
    return "macOS " + std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion) + "."
        + std::to_string(version.patchVersion);
}

} // namespace OVModels
