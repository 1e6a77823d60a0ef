/*
 * Looks up bundle values and works out the database and log folders. The accessors for the main
 * application each pass a lambda to their own OnceValue, which runs it for the first caller,
 * stores the result and returns a reference to it from then on. The functions taking a bundle
 * query their source again on each call, and BundleVersionable forwards to three of them.
 * Certificate loading is separate: it reads a resource into memory and parses it, turning a
 * missing, unreadable or malformed file into a null handle.
 */
#include "OVModels/Bundle/BundleInfo.hpp"

#include "OVModels/Constants/Constants.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVLog/LoggingHelpers.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <atomic>
#include <climits>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace OVModels {

namespace fs = std::filesystem;

namespace {

// A value computed on first use and then read without locking. A test reset only forgets the
// current value: earlier values stay alive, so references handed out never dangle.
template <typename T>
class OnceValue {
public:
    // The computation runs while the mutex is held, so concurrent first callers wait for one
    // result instead of computing twice. It must therefore not ask the same OnceValue for its
    // value, or it would lock the mutex it already holds.
    template <typename Make>
    const T& get(Make&& make)
    {
        // Acquire pairs with the release store below: a thread that sees the pointer also sees the
        // finished value behind it.
        if (const T* value = current_.load(std::memory_order_acquire)) {
            return *value;
        }
        std::lock_guard lock(mutex_);
        // Another thread may have stored a value while this one waited for the mutex. Relaxed
        // order is enough here because the mutex already orders the two.
        if (const T* value = current_.load(std::memory_order_relaxed)) {
            return *value;
        }
        // A throwing computation stores nothing; the next use tries again.
        kept_.push_back(std::make_unique<const T>(make()));
        current_.store(kept_.back().get(), std::memory_order_release);
        return *kept_.back();
    }

    void reset()
    {
        std::lock_guard lock(mutex_);
        current_.store(nullptr, std::memory_order_release);
    }

private:
    std::atomic<const T*> current_{nullptr};
    std::mutex mutex_;
    // Holds pointers rather than values, so growth of the vector moves only the pointers and
    // references already returned stay valid.
    std::vector<std::unique_ptr<const T>> kept_;
};

// A function-local static is built on the first call, under the language's own thread-safe
// initialization, so the holder exists however early it is asked for.
OnceValue<std::string>& displayNameValue()
{
    static OnceValue<std::string> value;
    return value;
}
OnceValue<std::string>& versionValue()
{
    static OnceValue<std::string> value;
    return value;
}
OnceValue<std::string>& buildVersionValue()
{
    static OnceValue<std::string> value;
    return value;
}
OnceValue<std::optional<fs::path>>& databaseDirectoryValue()
{
    static OnceValue<std::optional<fs::path>> value;
    return value;
}
OnceValue<std::optional<fs::path>>& logsDirectoryValue()
{
    static OnceValue<std::optional<fs::path>> value;
    return value;
}

const std::string fallbackAppName = "Orvanta";

// The caller's list is built in full first, so every lookup runs even when the first one succeeds.
// An empty string counts as found: {nullopt, "", "B"} gives "".
std::optional<std::string> firstOf(std::initializer_list<std::optional<std::string>> candidates)
{
    for (const auto& candidate : candidates) {
        if (candidate) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The main application's localized value under `key`, else the running program's own.
std::string mainAppValue(const std::string& key)
{
    return firstOf({BundleUtils::mainApp()->localizedInfoString(key), Platform::Bundle::main()->infoString(key)}).value_or("");
}

// An empty file gives an empty vector, not nullopt, so callers that need content must check for
// it.
std::optional<std::vector<unsigned char>> readWholeFile(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::exception&) {
        // The file buffer reports some read errors by throwing.
        return std::nullopt;
    }
}

} // namespace

Certificate certificate(const Platform::Bundle& bundle, const std::string& name)
{
    const auto path = bundle.urlForResource(name, "cer");
    if (!path) {
        return nullptr;
    }
    const auto bytes = readWholeFile(*path);
    // The parser takes its length as a long, which is 32 bits on some platforms, so the size is
    // checked before the cast.
    if (!bytes || bytes->empty() || bytes->size() > static_cast<std::size_t>(LONG_MAX)) {
        return nullptr;
    }
    // d2i_X509 advances this pointer past what it parsed. With a 900-byte certificate in a
    // 901-byte file it stops at 900, and the comparison below returns null.
    const unsigned char* cursor = bytes->data();
    Certificate parsed(d2i_X509(nullptr, &cursor, static_cast<long>(bytes->size())));
    // A certificate followed by other bytes is not the DER form of one certificate.
    if (!parsed || cursor != bytes->data() + bytes->size()) {
        return nullptr;
    }
    return parsed;
}

std::string semanticVersionIdentifier(const Platform::Bundle& bundle)
{
    // Tested before the identifier, so the main application yields "main" even when it has an
    // identifier of its own.
    if (*BundleUtils::mainApp() == bundle) {
        return "main";
    }
    if (auto identifier = bundle.bundleIdentifier()) {
        return *identifier;
    }
    return bundle.bundlePath().string();
}

std::optional<std::string> versionString(const Platform::Bundle& bundle) { return bundle.infoString("CFBundleShortVersionString"); }

std::optional<std::string> buildString(const Platform::Bundle& bundle) { return bundle.infoString("CFBundleVersion"); }

std::string appName(const Platform::Bundle&)
{
    return BundleUtils::mainApp()->infoString("CFBundleName").value_or(fallbackAppName);
}

BundleVersionable::BundleVersionable(std::shared_ptr<const Platform::Bundle> bundle) : bundle_(std::move(bundle))
{
    // Tests the member because the parameter has been moved from. The methods below dereference
    // bundle_ without checking it again.
    if (!bundle_) {
        throw std::invalid_argument("BundleVersionable needs a bundle");
    }
}

// The namespace qualifier is required here and in the next two methods: an unqualified name would
// find the member itself.
std::string BundleVersionable::semanticVersionIdentifier() const { return OVModels::semanticVersionIdentifier(*bundle_); }

std::optional<std::string> BundleVersionable::versionString() const { return OVModels::versionString(*bundle_); }

std::optional<std::string> BundleVersionable::buildString() const { return OVModels::buildString(*bundle_); }

const std::string& mainAppDisplayName()
{
    return displayNameValue().get([] {
        const auto app = BundleUtils::mainApp();
        return firstOf({app->localizedInfoString("CFBundleDisplayName"), app->infoString("CFBundleDisplayName"),
                        app->localizedInfoString("CFBundleName"), app->infoString("CFBundleName")})
            .value_or(fallbackAppName);
    });
}

const std::string& mainAppVersion()
{
    return versionValue().get([] { return mainAppValue("CFBundleShortVersionString"); });
}

const std::string& mainAppBuildVersion()
{
    return buildVersionValue().get([] { return mainAppValue("CFBundleVersion"); });
}

// Only composes a path; no folder is created here. The choice is kept, so a group container that
// appears after the first call is not noticed until a reset.
const std::optional<fs::path>& defaultDatabaseDirectoryURL()
{
    return databaseDirectoryValue().get([]() -> std::optional<fs::path> {
        const auto& group = Constants::mainFileManagerApplicationGroupID();
        // Containers are made when the product is installed; a group without its folder has none.
        if (Platform::FileSystemLayout::isApplicationGroup(group)) {
            const auto container = Platform::FileSystemLayout::groupContainer(group);
            std::error_code error;
            if (fs::is_directory(container, error)) {
                return container / "DB";
            }
        }
        // The user's data folder stands in for the user's Library folder.
        return OVLog::appDirectory(OVLog::SearchPathDirectory::applicationSupport) / "DB";
    });
}

const std::optional<fs::path>& logsDirectoryURL()
{
    // OnceValue tests its pointer, not the content, so an empty optional would be kept as a
    // computed result too.
    return logsDirectoryValue().get([]() -> std::optional<fs::path> {
        return OVLog::logsDirectory(Constants::mainFileManagerApplicationGroupID(), *BundleUtils::mainApp());
    });
}

// Each value is reset under its own lock, not all five as one step. References obtained earlier
// keep showing the old values, so callers must fetch them again.
void resetBundleInfoForTesting()
{
    displayNameValue().reset();
    versionValue().reset();
    buildVersionValue().reset();
    databaseDirectoryValue().reset();
    logsDirectoryValue().reset();
}

} // namespace OVModels
