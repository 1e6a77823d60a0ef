#pragma once
// The main application's identity as any of its components sees it: its bundle identifier
// derived from the running component's own, the code-signing team prefix, the application
// and tunnel groups, and the build-flavour suffix (development, direct, store).
//
// The process-wide values are worked out once per main bundle (a test that installs another
// main bundle gets values for it).

#include "Platform/Bundle/Bundle.hpp"

#include <memory>
#include <string>

namespace BundleUtils {

// "Q4XW8ZT2RB.": the code-signing team identifier and ".".
const std::string& teamIdentifierPrefix();

// The running component's identifier without its component suffix (".Antivirus", ...).
// std::logic_error when the main bundle has no identifier.
std::string mainAppBundleIdentifier();
bool isMainApp(const Platform::Bundle& bundle);
// The main application's bundle; a component that is not the main application gets its own.
std::shared_ptr<const Platform::Bundle> mainApp();
// The bundle at the resource folder of mainApp(); std::logic_error when there is none.
std::shared_ptr<const Platform::Bundle> resources();
// "com.orvanta.vpn" and "Q4XW8ZT2RB.com.orvanta.vpn.tunnel" with the build-flavour suffix.
std::string applicationGroup();
std::string tunnelGroup();
// `text` followed by ".dev" or ".direct" as the main application's identifier says.
std::string appendTargetSuffixTo(const std::string& text);

// The rules behind the values above, for a given identifier.
std::string mainAppBundleIdentifier(const std::string& componentIdentifier);
std::string appendTargetSuffixTo(const std::string& text, const std::string& mainAppIdentifier);

} // namespace BundleUtils
