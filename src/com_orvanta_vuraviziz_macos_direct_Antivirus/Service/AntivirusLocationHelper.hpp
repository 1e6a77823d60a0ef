#pragma once
// Where the antivirus keeps its files and which applications the system treats specially.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Antivirus {

class AntivirusLocationHelperProtocol {
public:
    virtual ~AntivirusLocationHelperProtocol() = default;
    virtual std::string updaterFilesFolderPath() = 0;
    virtual std::optional<std::string> antivirusDatabaseFilesPath() = 0;
    virtual std::string clqFileFolderPath() = 0;
    virtual std::vector<std::filesystem::path> getApplicationDirectoryAppPaths() = 0;
    virtual std::vector<std::filesystem::path> getSystemApplicationDirectoryAppPaths() = 0;
    virtual std::vector<std::filesystem::path> getDefaultTrustedAppPaths() = 0;
    virtual std::vector<std::filesystem::path> getMacEssentialAppPaths() = 0;
    virtual void createAntivirusFolderManually() = 0;
};

class AntivirusLocationHelper : public AntivirusLocationHelperProtocol {
public:
    enum class LocationHelperError { noApplicationFolderInAnyUser, antivirusFolderAlreadyExists };

    class Exception : public std::runtime_error {
    public:
        explicit Exception(LocationHelperError error);
        LocationHelperError error() const noexcept { return error_; }

    private:
        LocationHelperError error_;
    };

    // "<main application bundle id>/antivirus" and ".../database".
    static const std::string& antivirusFolderRelativePath();
    static const std::string& databaseFolderRelativePath();

    // <user's application support (XDG data)>/<bundle id>/antivirus, created (0755) when missing;
    // throws std::filesystem::filesystem_error.
    std::string updaterFilesFolderPath() override;
    // As above with ".../database"; a failed creation is ignored.
    std::optional<std::string> antivirusDatabaseFilesPath() override;
    // <main bundle>/Contents/Library/SystemExtensions/<extension>.systemextension/Contents/Resources/
    std::string clqFileFolderPath() override;
    // /Applications/ and /System/Applications/ (under OV_ROOT when set).
    std::vector<std::filesystem::path> getApplicationDirectoryAppPaths() override;
    std::vector<std::filesystem::path> getSystemApplicationDirectoryAppPaths() override;
    std::vector<std::filesystem::path> getDefaultTrustedAppPaths() override;
    std::vector<std::filesystem::path> getMacEssentialAppPaths() override;
    // Creates "antivirus" in the first user's support folder (/home/<user>/.local/share/<bundle
    // id>/, the user's application support) that exists; symbolic links among the users are
    // skipped. The folder gets 0755 and the support folder's owner (never world-writable).
    // Throws Exception or std::filesystem::filesystem_error.
    void createAntivirusFolderManually() override;
    // Entries named "*.app" (not searched further), folders searched recursively (symbolic links
    // to folders followed, each real folder visited once, so link cycles end).
    virtual std::vector<std::filesystem::path> findApplications(const std::filesystem::path& folder);
};

} // namespace Antivirus
