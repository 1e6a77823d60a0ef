#pragma once
// Version, build number and names of a bundle or of the main application, and the two folders
// the shared code keeps in the application group (database and diagnostics logs).
//
// The main-application values and the two folders are worked out once per process on first
// use; the per-bundle functions read the bundle afresh on every call.

#include "OVModels/Version/OVSemanticVersionable.hpp"

#include "Platform/Bundle/Bundle.hpp"

#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace OVModels {

// Owning handle of a certificate.
struct X509Deleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;

// The certificate in the bundle's resource "<name>.cer" (DER); nothing when there is no such
// resource, it cannot be read, or its bytes are no certificate.
Certificate certificate(const Platform::Bundle& bundle, const std::string& name);

// "main" for the main application's bundle, else the bundle identifier, else the bundle's path.
std::string semanticVersionIdentifier(const Platform::Bundle& bundle);
// "CFBundleShortVersionString" / "CFBundleVersion" of the bundle's own information values
// (text values only).
std::optional<std::string> versionString(const Platform::Bundle& bundle);
std::optional<std::string> buildString(const Platform::Bundle& bundle);
// "CFBundleName" of the main application, whatever bundle is asked; "Orvanta" without one.
std::string appName(const Platform::Bundle& bundle);

// A bundle seen as a versioned object (for the version migrator).
class BundleVersionable final : public OVSemanticVersionable {
public:
    // std::invalid_argument for a null bundle.
    explicit BundleVersionable(std::shared_ptr<const Platform::Bundle> bundle);

    const std::shared_ptr<const Platform::Bundle>& bundle() const noexcept { return bundle_; }

    std::string semanticVersionIdentifier() const override;
    std::optional<std::string> versionString() const override;
    std::optional<std::string> buildString() const override;

private:
    std::shared_ptr<const Platform::Bundle> bundle_;
};

// The main application's display name: "CFBundleDisplayName" (localized, then plain), then
// "CFBundleName" (localized, then plain), else "Orvanta". Computed once per process.
const std::string& mainAppDisplayName();
// "CFBundleShortVersionString" of the main application's localized information values, else of
// the running program's own bundle, else "". Computed once per process.
const std::string& mainAppVersion();
// The same with "CFBundleVersion".
const std::string& mainAppBuildVersion();

// <group container of the main file-manager group>/DB; without that container (its folder does
// not exist) the application's folder in the user's data folder, then "DB". Computed once.
const std::optional<std::filesystem::path>& defaultDatabaseDirectoryURL();
// The diagnostics folder of the main file-manager group for the main application. Computed once.
const std::optional<std::filesystem::path>& logsDirectoryURL();

// Forgets the once-computed values above so a test can install another main bundle or root.
void resetBundleInfoForTesting();

} // namespace OVModels
