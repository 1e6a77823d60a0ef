#pragma once
// An in-memory keychain for tests. Items live in a list; access lists and file keychains are
// plain objects. Every call is recorded, and any call can be made to answer a scripted status
// (once, in order, or always) before it touches anything.

#include "Platform/Keychain/Keychain.hpp"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Platform::Keychain {

class FakeKeychain final : public Keychain {
public:
    enum class Call {
        itemCopyMatching,
        itemAdd,
        itemUpdate,
        itemDelete,
        trustedApplicationCreateFromPath,
        trustedApplicationCopyData,
        aclCopyContents,
        keychainItemCopyAccess,
        accessCreate,
        accessCopyACLList,
        keychainCreate,
        keychainOpen,
        keychainUnlock,
        keychainLock,
        keychainGetStatus,
        identityCreateWithCertificate,
        itemImport,
    };
    struct Record {
        Call call;
        Dictionary query;
        Dictionary attributes;
    };

    // The next call of `call` answers `status` without acting (queued, one each).
    void failNext(Call call, OSStatus status);
    // Every call of `call` answers `status` without acting, until cleared.
    void failAlways(Call call, OSStatus status);
    void clearFailures();
    // The next search answers `status` with `result` as it is.
    void answerNextSearch(OSStatus status, Result result);

    std::vector<Record> calls() const;
    std::size_t count(Call call) const;
    void clearCalls();

    // Items as stored, in creation order.
    std::vector<ItemRecord> items() const;
    void setItems(std::vector<ItemRecord> items);

    // The application searches and access checks run as (a canonical path).
    std::string callerPath = "/opt/orvanta/Orvanta.app/orvanta";
    // Paths whose trusted applications carry no data, or data that is not UTF-8.
    std::map<std::string, std::optional<Bytes>> applicationData;
    // What aclCopyAuthorizations answers when set.
    std::optional<std::optional<std::vector<std::string>>> authorizationsAnswer;
    // Status word of the default keychain.
    std::uint32_t defaultKeychainStatus = kSecUnlockStateStatus | kSecReadPermStatus | kSecWritePermStatus;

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

    // File keychains by path: password and identities.
    struct FileState {
        Bytes password;
        std::vector<IdentityRef> identities;
    };
    std::map<std::string, FileState> files;
    // What itemImport of any data with `importPassphrase` yields.
    std::string importPassphrase = "secret";
    IdentityRef importIdentity;

private:
    // A scripted status for `call`, recording the call either way.
    std::optional<OSStatus> scripted(Call call, const Dictionary& query = {}, const Dictionary& attributes = {});

    mutable std::mutex mutex_;
    std::vector<Record> calls_;
    std::map<Call, std::deque<OSStatus>> once_;
    std::map<Call, OSStatus> always_;
    std::deque<std::pair<OSStatus, Result>> searchAnswers_;
    std::vector<ItemRecord> items_;
    std::uint64_t nextReference_ = 1;
};

} // namespace Platform::Keychain
