/*
 * Works out which application a running component belongs to by cutting one known suffix off the
 * main bundle's identifier, and derives the group names from the result. identity() holds the
 * shared state, a mutex-guarded cache tied to the current main bundle; mainAppBundleIdentifier()
 * and mainApp() read it, and resources(), applicationGroup() and tunnelGroup() build on those two.
 * The overloads that take an identifier are plain string rules and do not touch the cache.
 */
#include "BundleUtils/BundleIdentity.hpp"

#include <array>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace BundleUtils {

namespace {

// Each entry has a single dot, its first character, so at most one can match the end of an
// identifier and their order does not matter.
const std::array<const char*, 9> componentSuffixes = {
    ".launchAgent",           ".PacketTunnel-OpenVPN", ".PacketTunnel-WireGuard",
    ".PacketTunnel-Velqor",   ".PacketTunnel-DNSProxy", ".TransparentProxy",
    ".OrvantaWidget",         ".Antivirus",             ".OrvantaFinderExtension",
};

bool endsWith(const std::string& text, const std::string& suffix)
{
    // The size test comes first: without it the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct Identity {
    std::shared_ptr<const Platform::Bundle> bundle;
    std::string mainAppIdentifier;
};

// Worked out once per main bundle.
Identity identity()
{
    static std::mutex mutex;
    static Identity cached;
    auto main = Platform::Bundle::main();
    std::lock_guard lock(mutex);
    // The cached pointer keeps its bundle alive, so a new main bundle cannot reuse that address
    // and pass for the old one. A throw below leaves the cache as it was.
    if (cached.bundle != main) {
        const auto own = main->bundleIdentifier();
        if (!own) {
            throw std::logic_error("the main bundle has no identifier (CFBundleIdentifier in Info.json)");
        }
        cached = Identity{main, mainAppBundleIdentifier(*own)};
    }
    return cached;
}

} // namespace

const std::string& teamIdentifierPrefix()
{
    static const std::string prefix = "Q4XW8ZT2RB.";
    return prefix;
}

std::string mainAppBundleIdentifier(const std::string& componentIdentifier)
{
    // One trailing component suffix: a listed text elsewhere in the identifier belongs to it.
    for (const char* suffix : componentSuffixes) {
        if (endsWith(componentIdentifier, suffix)) {
            return componentIdentifier.substr(0, componentIdentifier.size() - std::char_traits<char>::length(suffix));
        }
    }
    return componentIdentifier;
}

std::string appendTargetSuffixTo(const std::string& text, const std::string& mainAppIdentifier)
{
    // Development wins when both flavours match: "com.x.dev.direct" gives ".dev". The dots keep
    // "com.orvanta.developer" out.
    if (endsWith(mainAppIdentifier, ".dev") || contains(mainAppIdentifier, ".dev.")) {
        return text + ".dev";
    }
    if (endsWith(mainAppIdentifier, ".direct") || contains(mainAppIdentifier, ".direct.")) {
        return text + ".direct";
    }
    return text;
}

std::string mainAppBundleIdentifier()
{
    return identity().mainAppIdentifier;
}

bool isMainApp(const Platform::Bundle& bundle)
{
    const auto own = bundle.bundleIdentifier();
    // A bundle without an identifier gives false before the main bundle's identifier is asked for.
    return own && *own == mainAppBundleIdentifier();
}

std::shared_ptr<const Platform::Bundle> mainApp()
{
    // Components are installed apart from the application here, so a component that is
    // not the application answers with its own bundle, as the design allows.
    return identity().bundle;
}

std::shared_ptr<const Platform::Bundle> resources()
{
    const auto folder = mainApp()->resourcePath();
    std::error_code error;
    // With the error code, a failed lookup yields false instead of a filesystem exception and ends
    // in the same logic_error.
    if (!std::filesystem::is_directory(folder, error)) {
        throw std::logic_error("the main application has no resource folder at " + folder.string());
    }
    return Platform::Bundle::load(folder);
}

std::string applicationGroup()
{
    return appendTargetSuffixTo("com.orvanta.vpn");
}

std::string tunnelGroup()
{
    return appendTargetSuffixTo(teamIdentifierPrefix() + "com.orvanta.vpn.tunnel");
}

std::string appendTargetSuffixTo(const std::string& text)
{
    return appendTargetSuffixTo(text, mainAppBundleIdentifier());
}

} // namespace BundleUtils
