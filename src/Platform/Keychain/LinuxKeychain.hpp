#pragma once
// The keychain on Linux.
//
// Items: the user's store at <XDG data>/orvanta/Keychains (under OV_ROOT), and for each
// application-group access group a store in that group's container
// (<group container>/Keychains), shared by the root services and the setgid programs. The
// access groups a process may use are its main bundle's Info.json "keychain-access-groups";
// the first takes writes that name none, a search that names none sees all of them, and any
// other group is refused (missingEntitlement), also through a persistent reference.
//
// Access lists: a trusted application is a canonical executable path (no path: the caller's
// /proc/self/exe). A secret whose list does not name the caller is not read or replaced
// (interactionNotAllowed); its attributes still are. These checks are in-process; beyond
// them the file modes are the boundary.
//
// File keychains: FileKeychainFormat files, written atomically (temporary file, fsync,
// rename) under flock of their folder; a missing parent folder is made 0700.

#include "Platform/Keychain/ItemStore.hpp"
#include "Platform/Keychain/Keychain.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Keychain {

class LinuxKeychain final : public Keychain {
public:
    struct Options {
        // Nothing: the main bundle's "keychain-access-groups".
        std::optional<std::vector<std::string>> accessGroups;
        // Nothing: the canonical /proc/self/exe.
        std::optional<std::string> callerPath;
    };

    LinuxKeychain();
    explicit LinuxKeychain(Options options);

    // <XDG data>/orvanta/Keychains.
    static std::filesystem::path userStoreFolder();
    // <group container>/Keychains.
    static std::filesystem::path groupStoreFolder(const std::string& group);

    const std::vector<std::string>& accessGroups() const { return groups_; }
    const std::string& callerPath() const { return caller_; }

    OSStatus itemCopyMatching(const Dictionary& query, Result* result) override;
    OSStatus itemAdd(const Dictionary& attributes, Result* result) override;
    OSStatus itemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate) override;
    OSStatus itemDelete(const Dictionary& query) override;
    std::optional<std::string> copyErrorMessageString(OSStatus status) override;

    OSStatus trustedApplicationCreateFromPath(const std::optional<std::string>& path,
                                              TrustedApplicationRef* application) override;
    OSStatus trustedApplicationCopyData(const TrustedApplicationRef& application, std::optional<Bytes>* data) override;
    OSStatus aclCopyContents(const ACLRef& acl, std::optional<std::vector<TrustedApplicationRef>>* applications,
                             std::optional<std::string>* description, std::uint16_t* promptSelector) override;
    std::optional<std::vector<std::string>> aclCopyAuthorizations(const ACLRef& acl) override;
    OSStatus keychainItemCopyAccess(const KeychainItemRef& item, AccessRef* access) override;
    OSStatus accessCreate(const std::string& descriptor, const std::vector<TrustedApplicationRef>& applications,
                          AccessRef* access) override;
    OSStatus accessCopyACLList(const AccessRef& access, std::optional<std::vector<ACLRef>>* acls) override;

    OSStatus keychainCreate(const std::string& path, const Bytes& password, FileKeychainRef* keychain) override;
    OSStatus keychainOpen(const std::string& path, FileKeychainRef* keychain) override;
    OSStatus keychainUnlock(const FileKeychainRef& keychain, const Bytes& password) override;
    OSStatus keychainLock(const FileKeychainRef& keychain) override;
    OSStatus keychainGetStatus(const FileKeychainRef& keychain, std::uint32_t* status) override;
    OSStatus identityCreateWithCertificate(const FileKeychainRef& keychain, const CertificateRef& certificate,
                                           IdentityRef* identity) override;
    OSStatus itemImport(const Bytes& data, const std::string& passphrase, const FileKeychainRef& keychain,
                        std::vector<ImportedItem>* items) override;

private:
    // The store that keeps a group's items.
    ItemStore& storeFor(const std::string& group);
    // The groups a query addresses, grouped by store; missingEntitlement for a foreign group.
    OSStatus plan(const Dictionary& query, std::vector<std::pair<ItemStore*, std::vector<std::string>>>* plan);
    OSStatus findByReference(const Bytes& reference, bool withData, std::optional<ItemRecord>* record);

    std::vector<std::string> groups_;
    std::string caller_;
    std::mutex mutex_;
    std::map<std::filesystem::path, std::unique_ptr<ItemStore>> stores_;
    // The store of each group asked for so far (the layout is fixed once a store is made).
    std::map<std::string, ItemStore*> storesByGroup_;
};

} // namespace Platform::Keychain
