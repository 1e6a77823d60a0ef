#pragma once
// The Security calls the keychain store makes, one virtual method each, answering the
// framework's status codes. LinuxKeychain keeps items in an encrypted SQLite store and file
// keychains as encrypted files; FakeKeychain keeps them in memory and answers any status a
// test scripts.

#include "Platform/Keychain/KeychainTypes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Keychain {

class Keychain {
public:
    virtual ~Keychain() = default;

    // The process's keychain: the one installed with setShared(), else a LinuxKeychain made
    // on first use.
    static std::shared_ptr<Keychain> shared();
    // Installs the process's keychain (null restores the Linux one on next use).
    static void setShared(std::shared_ptr<Keychain> keychain);

    // ---- Items ----
    // SecItemCopyMatching.
    virtual OSStatus itemCopyMatching(const Dictionary& query, Result* result) = 0;
    // SecItemAdd.
    virtual OSStatus itemAdd(const Dictionary& attributes, Result* result) = 0;
    // SecItemUpdate.
    virtual OSStatus itemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate) = 0;
    // SecItemDelete.
    virtual OSStatus itemDelete(const Dictionary& query) = 0;
    // SecCopyErrorMessageString.
    virtual std::optional<std::string> copyErrorMessageString(OSStatus status) = 0;

    // ---- Access lists ----
    // SecTrustedApplicationCreateFromPath; no path means the calling application.
    virtual OSStatus trustedApplicationCreateFromPath(const std::optional<std::string>& path,
                                                      TrustedApplicationRef* application) = 0;
    // SecTrustedApplicationCopyData.
    virtual OSStatus trustedApplicationCopyData(const TrustedApplicationRef& application, std::optional<Bytes>* data) = 0;
    // SecACLCopyContents.
    virtual OSStatus aclCopyContents(const ACLRef& acl, std::optional<std::vector<TrustedApplicationRef>>* applications,
                                     std::optional<std::string>* description, std::uint16_t* promptSelector) = 0;
    // SecACLCopyAuthorizations (no status): nothing when the answer is not an array.
    virtual std::optional<std::vector<std::string>> aclCopyAuthorizations(const ACLRef& acl) = 0;
    // SecKeychainItemCopyAccess.
    virtual OSStatus keychainItemCopyAccess(const KeychainItemRef& item, AccessRef* access) = 0;
    // SecAccessCreate.
    virtual OSStatus accessCreate(const std::string& descriptor, const std::vector<TrustedApplicationRef>& applications,
                                  AccessRef* access) = 0;
    // SecAccessCopyACLList.
    virtual OSStatus accessCopyACLList(const AccessRef& access, std::optional<std::vector<ACLRef>>* acls) = 0;

    // ---- File keychains ----
    // SecKeychainCreate: a new file locked by `password`, left unlocked.
    virtual OSStatus keychainCreate(const std::string& path, const Bytes& password, FileKeychainRef* keychain) = 0;
    // SecKeychainOpen: a reference to the file at `path` (not read yet).
    virtual OSStatus keychainOpen(const std::string& path, FileKeychainRef* keychain) = 0;
    // SecKeychainUnlock with a password.
    virtual OSStatus keychainUnlock(const FileKeychainRef& keychain, const Bytes& password) = 0;
    // SecKeychainLock.
    virtual OSStatus keychainLock(const FileKeychainRef& keychain) = 0;
    // SecKeychainGetStatus; a null keychain asks about the default keychain (the item store).
    virtual OSStatus keychainGetStatus(const FileKeychainRef& keychain, std::uint32_t* status) = 0;
    // SecIdentityCreateWithCertificate.
    virtual OSStatus identityCreateWithCertificate(const FileKeychainRef& keychain, const CertificateRef& certificate,
                                                   IdentityRef* identity) = 0;
    // SecItemImport of a PKCS#12 aggregate into a file keychain.
    virtual OSStatus itemImport(const Bytes& data, const std::string& passphrase, const FileKeychainRef& keychain,
                                std::vector<ImportedItem>* items) = 0;
};

} // namespace Platform::Keychain
