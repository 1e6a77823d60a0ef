/*
 * Answers keychain calls from memory, with items in items_ and keychain files in files. The calls
 * that have a Call value first pass through scripted(), which records them and may return a preset
 * status before any stored state is used. Without a preset, they search or change the stored state
 * and return a matching status. Members that use this state hold mutex_ for their whole run, so
 * results are copied out under the lock.
 */
#include "Platform/Keychain/FakeKeychain.hpp"

#include "Platform/Security/SecurityStatus.hpp"

#include <algorithm>

namespace Platform::Keychain {

namespace {

// A handle to a keychain file. The password and identities are kept in files under the path, while
// the unlocked flag belongs to the handle, so two handles to one path lock and unlock
// independently. A new handle starts locked.
class FakeFileKeychain final : public FileKeychain {
public:
    explicit FakeFileKeychain(std::string path) : path_(std::move(path)) {}
    const std::string& path() const override { return path_; }
    bool unlocked = false;

private:
    std::string path_;
};

// Gives null for an empty handle and for a handle of another FileKeychain class; callers treat
// both alike.
FakeFileKeychain* fakeFile(const FileKeychainRef& keychain)
{
    return dynamic_cast<FakeFileKeychain*>(keychain.get());
}

// Two items are the same when these four attributes agree, and an attribute missing on one side
// must be missing on the other. Items with equal class, service and account still differ if just
// one has an access group. Label and accessibility do not count.
bool sameIdentity(const ItemRecord& a, const Dictionary& attributes)
{
    for (const auto key : {kSecClass, kSecAttrService, kSecAttrAccount, kSecAttrAccessGroup}) {
        const auto x = a.attributes.find(key);
        const auto y = attributes.find(key);
        const bool hasX = x != a.attributes.end();
        const bool hasY = y != attributes.end();
        if (hasX != hasY || (hasX && x->second != y->second)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Statuses queue up per call and are used in order. After two of them, the third such call falls
// back to the failAlways() status or, without one, to normal behaviour.
void FakeKeychain::failNext(Call call, OSStatus status)
{
    std::lock_guard lock(mutex_);
    once_[call].push_back(status);
}

// A later status for the same call replaces the earlier one and holds until clearFailures().
void FakeKeychain::failAlways(Call call, OSStatus status)
{
    std::lock_guard lock(mutex_);
    always_[call] = status;
}

// Also drops prepared search answers; recorded calls and stored items stay.
void FakeKeychain::clearFailures()
{
    std::lock_guard lock(mutex_);
    once_.clear();
    always_.clear();
    searchAnswers_.clear();
}

// Each prepared answer serves one search. A search that gets a scripted status does not use one
// up.
void FakeKeychain::answerNextSearch(OSStatus status, Result result)
{
    std::lock_guard lock(mutex_);
    searchAnswers_.emplace_back(status, std::move(result));
}

std::vector<FakeKeychain::Record> FakeKeychain::calls() const
{
    std::lock_guard lock(mutex_);
    return calls_;
}

// Calls that were made to fail count too, since recording comes before the outcome is chosen.
std::size_t FakeKeychain::count(Call call) const
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const Record& record) { return record.call == call; }));
}

void FakeKeychain::clearCalls()
{
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<ItemRecord> FakeKeychain::items() const
{
    std::lock_guard lock(mutex_);
    return items_;
}

// Replaces the whole store as given: duplicates are not checked and persistent references are not
// assigned.
void FakeKeychain::setItems(std::vector<ItemRecord> items)
{
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
}

// Callers must already hold mutex_, as nothing is locked here. The call is recorded first, then a
// one-time status wins over a lasting one; an empty result tells the caller to carry on normally.
std::optional<OSStatus> FakeKeychain::scripted(Call call, const Dictionary& query, const Dictionary& attributes)
{
    calls_.push_back({call, query, attributes});
    // A used-up queue stays in the map, so finding the key does not mean a status is left.
    if (auto it = once_.find(call); it != once_.end() && !it->second.empty()) {
        const auto status = it->second.front();
        it->second.pop_front();
        return status;
    }
    if (auto it = always_.find(call); it != always_.end()) {
        return it->second;
    }
    return std::nullopt;
}

OSStatus FakeKeychain::itemCopyMatching(const Dictionary& query, Result* result)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::itemCopyMatching, query)) {
        return *status;
    }
    // Prepared answers come after scripted statuses and before the stored items, which are then
    // not looked at.
    if (!searchAnswers_.empty()) {
        auto [status, answer] = std::move(searchAnswers_.front());
        searchAnswers_.pop_front();
        // A caller that wants just the status may pass null.
        if (result != nullptr) {
            *result = std::move(answer);
        }
        return status;
    }
    std::vector<ItemRecord> found;
    // A persistent reference in the query replaces attribute matching: the item with that
    // reference is found whatever else the query asks for.
    const auto reference = bytesValue(query, kSecValuePersistentRef);
    for (const auto& item : items_) {
        if (reference ? item.persistentReference == *reference : matchesQuery(item, query)) {
            found.push_back(item);
        }
    }
    // Access matters when secret data is requested; a search for attributes alone skips this
    // check. One refused item fails the whole search instead of being left out.
    if (flagValue(query, kSecReturnData)) {
        for (const auto& item : found) {
            if (!accessAllows(item.access, callerPath)) {
                return Status::interactionNotAllowed;
            }
            // When a single item is wanted, the first match decides, so a refusal on a later one
            // has no effect.
            if (matchesOne(query)) {
                break;
            }
        }
    }
    // An empty list is passed on as well, so the status for no match is chosen there.
    return shapeResult(found, query, result);
}

OSStatus FakeKeychain::itemAdd(const Dictionary& attributes, Result* /*result*/)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::itemAdd, {}, attributes)) {
        return *status;
    }
    ItemRecord record;
    // Attributes outside this list are dropped, apart from the access object and the data handled
    // below.
    for (const auto key : {kSecClass, kSecAttrService, kSecAttrAccount, kSecAttrAccessGroup, kSecAttrLabel, kSecAttrAccessible}) {
        if (auto it = attributes.find(key); it != attributes.end()) {
            record.attributes[std::string(key)] = it->second;
        }
    }
    if (auto it = attributes.find(kSecAttrAccess); it != attributes.end()) {
        if (const auto* access = std::get_if<AccessRef>(&it->second)) {
            record.access = *access;
        }
    }
    // An item added without data is stored with empty data.
    record.data = bytesValue(attributes, kSecValueData).value_or(Bytes{});
    // The check comes before a number is drawn, so a refused add uses up no reference.
    if (std::any_of(items_.begin(), items_.end(), [&](const ItemRecord& item) { return sameIdentity(item, record.attributes); })) {
        return Status::duplicateItem;
    }
    // With the counter at 3 the item gets "fake-ref-3" and the next one "fake-ref-4". Deleting
    // does not turn the counter back, so a deleted item's reference is not handed out again.
    const auto n = nextReference_++;
    record.persistentReference = bytes("fake-ref-" + std::to_string(n));
    items_.push_back(std::move(record));
    return Status::success;
}

OSStatus FakeKeychain::itemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::itemUpdate, query, attributesToUpdate)) {
        return *status;
    }
    bool any = false;
    for (auto& item : items_) {
        if (!matchesQuery(item, query)) {
            continue;
        }
        // Replacing the data needs access for callerPath; changing attributes such as the label
        // does not.
        if (attributesToUpdate.count(kSecValueData) != 0 && !accessAllows(item.access, callerPath)) {
            return Status::interactionNotAllowed;
        }
        // The change is built on a copy, so a clash leaves this item as it was.
        auto changed = item.attributes;
        // Of these three, the account is the one that belongs to the item's identity, so changing
        // it is what can cause a clash.
        for (const auto key : {kSecAttrAccount, kSecAttrLabel, kSecAttrAccessible}) {
            if (auto it = attributesToUpdate.find(key); it != attributesToUpdate.end()) {
                changed[std::string(key)] = it->second;
            }
        }
        for (const auto& other : items_) {
            // The item is not compared with itself, otherwise a change of label alone would count
            // as a duplicate. With accounts "a" and "b" under one service, renaming "b" to "a" is
            // refused.
            if (&other != &item && sameIdentity(other, changed)) {
                return Status::duplicateItem;
            }
        }
        item.attributes = std::move(changed);
        if (auto data = bytesValue(attributesToUpdate, kSecValueData)) {
            item.data = std::move(*data);
        }
        any = true;
    }
    return any ? Status::success : Status::itemNotFound;
}

OSStatus FakeKeychain::itemDelete(const Dictionary& query)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::itemDelete, query)) {
        return *status;
    }
    // Every matching item goes, not just the first, and no access check is made. The size tells
    // the outcome: going from 5 to 3 is success, staying at 5 means nothing matched.
    const auto before = items_.size();
    std::erase_if(items_, [&](const ItemRecord& item) { return matchesQuery(item, query); });
    return items_.size() == before ? Status::itemNotFound : Status::success;
}

// Takes no lock and records nothing, as it uses no state of this object.
std::optional<std::string> FakeKeychain::copyErrorMessageString(OSStatus status)
{
    return SecurityStatus::errorMessage(status);
}

OSStatus FakeKeychain::trustedApplicationCreateFromPath(const std::optional<std::string>& path,
                                                        TrustedApplicationRef* application)
{
    std::lock_guard lock(mutex_);
    // The path is recorded under kSecAttrLabel so that calls() can show it; an absent path appears
    // as an empty string.
    if (auto status = scripted(Call::trustedApplicationCreateFromPath, {{std::string(kSecAttrLabel), path.value_or("")}})) {
        return *status;
    }
    // Without a path the application is the caller itself.
    const auto resolved = path.value_or(callerPath);
    // The path's own bytes serve as the data unless applicationData has an entry for that path.
    std::optional<Bytes> data = bytes(resolved);
    if (auto it = applicationData.find(resolved); it != applicationData.end()) {
        data = it->second;
    }
    *application = std::make_shared<const TrustedApplication>(TrustedApplication{resolved, data});
    return Status::success;
}

// A null application gives success with no data, not an error.
OSStatus FakeKeychain::trustedApplicationCopyData(const TrustedApplicationRef& application, std::optional<Bytes>* data)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::trustedApplicationCopyData)) {
        return *status;
    }
    *data = application ? application->data : std::nullopt;
    return Status::success;
}

// The ACL must not be null, and neither may the output pointers, as they are used without a check.
OSStatus FakeKeychain::aclCopyContents(const ACLRef& acl, std::optional<std::vector<TrustedApplicationRef>>* applications,
                                       std::optional<std::string>* description, std::uint16_t* promptSelector)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::aclCopyContents)) {
        return *status;
    }
    *applications = acl->applications;
    *description = acl->description;
    *promptSelector = acl->promptSelector;
    return Status::success;
}

// This call is neither recorded nor scripted. authorizationsAnswer, when set, takes the place of
// the ACL's own list.
std::optional<std::vector<std::string>> FakeKeychain::aclCopyAuthorizations(const ACLRef& acl)
{
    std::lock_guard lock(mutex_);
    if (authorizationsAnswer) {
        return *authorizationsAnswer;
    }
    return acl->authorizations;
}

OSStatus FakeKeychain::keychainItemCopyAccess(const KeychainItemRef& item, AccessRef* access)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::keychainItemCopyAccess)) {
        return *status;
    }
    // The item is found by its persistent reference, so any handle carrying an equal reference
    // works. A null handle matches nothing and ends as not found.
    for (const auto& record : items_) {
        if (item && record.persistentReference == item->persistentReference) {
            *access = record.access;
            return Status::success;
        }
    }
    return Status::itemNotFound;
}

OSStatus FakeKeychain::accessCreate(const std::string& descriptor, const std::vector<TrustedApplicationRef>& applications,
                                    AccessRef* access)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::accessCreate, {{std::string(kSecAttrLabel), descriptor}})) {
        return *status;
    }
    // The new access holds a single ACL that allows decryption to the given applications and uses
    // the descriptor as its description.
    auto acl = std::make_shared<const ACL>(
        ACL{applications, descriptor, 0, std::vector<std::string>{std::string(kACLAuthorizationDecrypt)}});
    *access = std::make_shared<const Access>(Access{std::vector<ACLRef>{acl}});
    return Status::success;
}

// A null access gives success with no list, which differs from an access whose list is empty.
OSStatus FakeKeychain::accessCopyACLList(const AccessRef& access, std::optional<std::vector<ACLRef>>* acls)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::accessCopyACLList)) {
        return *status;
    }
    *acls = access ? access->acls : std::nullopt;
    return Status::success;
}

OSStatus FakeKeychain::keychainCreate(const std::string& path, const Bytes& password, FileKeychainRef* keychain)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::keychainCreate, {{std::string(kSecAttrLabel), path}})) {
        return *status;
    }
    // An existing file is refused before anything is written, so its password and identities stay
    // intact.
    if (files.count(path) != 0) {
        return Status::duplicateKeychain;
    }
    files[path] = FileState{password, {}};
    auto file = std::make_shared<FakeFileKeychain>(path);
    // The creator's handle is usable at once, whereas one from keychainOpen() must be unlocked
    // first.
    file->unlocked = true;
    *keychain = file;
    return Status::success;
}

// Opening succeeds even for a path that was never created; the absence shows up later, when
// keychainUnlock() returns noSuchKeychain.
OSStatus FakeKeychain::keychainOpen(const std::string& path, FileKeychainRef* keychain)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::keychainOpen, {{std::string(kSecAttrLabel), path}})) {
        return *status;
    }
    *keychain = std::make_shared<FakeFileKeychain>(path);
    return Status::success;
}

OSStatus FakeKeychain::keychainUnlock(const FileKeychainRef& keychain, const Bytes& password)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::keychainUnlock)) {
        return *status;
    }
    auto* file = fakeFile(keychain);
    // A null or foreign handle ends up at files.end() too, so it is reported the same way as an
    // unknown path.
    const auto it = file ? files.find(file->path()) : files.end();
    if (it == files.end()) {
        return Status::noSuchKeychain;
    }
    if (it->second.password != password) {
        return Status::authFailed;
    }
    // Unlocks this handle alone; others to the same path keep their state.
    file->unlocked = true;
    return Status::success;
}

OSStatus FakeKeychain::keychainLock(const FileKeychainRef& keychain)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::keychainLock)) {
        return *status;
    }
    // A handle that is not one of ours is ignored and still reported as success.
    if (auto* file = fakeFile(keychain)) {
        file->unlocked = false;
    }
    return Status::success;
}

OSStatus FakeKeychain::keychainGetStatus(const FileKeychainRef& keychain, std::uint32_t* status)
{
    std::lock_guard lock(mutex_);
    if (auto scriptedStatus = scripted(Call::keychainGetStatus)) {
        return *scriptedStatus;
    }
    // A null handle stands for the default keychain, whose status is read from
    // defaultKeychainStatus.
    if (!keychain) {
        *status = defaultKeychainStatus;
        return Status::success;
    }
    // The read and write bits are set whatever the handle; the unlock bit is added for an unlocked
    // one. A foreign handle therefore reads as locked, and an unknown path is no error.
    auto* file = fakeFile(keychain);
    *status = kSecReadPermStatus | kSecWritePermStatus | (file && file->unlocked ? kSecUnlockStateStatus : 0);
    return Status::success;
}

OSStatus FakeKeychain::identityCreateWithCertificate(const FileKeychainRef& keychain, const CertificateRef& certificate,
                                                     IdentityRef* identity)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::identityCreateWithCertificate)) {
        return *status;
    }
    auto* file = fakeFile(keychain);
    const auto it = file ? files.find(file->path()) : files.end();
    if (it == files.end()) {
        return Status::noSuchKeychain;
    }
    // The password is not asked for here: the handle must have been unlocked beforehand.
    if (!file->unlocked) {
        return Status::interactionNotAllowed;
    }
    for (const auto& held : it->second.identities) {
        // Certificates are compared by content, so an equal one held in a different object
        // matches. The first matching identity is returned.
        if (certificate && held->certificate && *held->certificate == *certificate) {
            *identity = held;
            return Status::success;
        }
    }
    return Status::itemNotFound;
}

// The data is not parsed. The outcome depends on the passphrase matching importPassphrase, on the
// handle being unlocked and on importIdentity.
OSStatus FakeKeychain::itemImport(const Bytes& /*data*/, const std::string& passphrase, const FileKeychainRef& keychain,
                                  std::vector<ImportedItem>* items)
{
    std::lock_guard lock(mutex_);
    if (auto status = scripted(Call::itemImport)) {
        return *status;
    }
    if (passphrase != importPassphrase) {
        return Status::authFailed;
    }
    auto* file = fakeFile(keychain);
    const auto it = file ? files.find(file->path()) : files.end();
    // An unknown file and a locked handle give the same status here, unlike in
    // identityCreateWithCertificate(), which tells them apart.
    if (it == files.end() || !file->unlocked) {
        return Status::interactionNotAllowed;
    }
    // The identity is stored under the path, so identityCreateWithCertificate() can find it later
    // through any unlocked handle to that path. It is appended to the caller's list without
    // clearing it. With importIdentity unset the import succeeds and adds nothing.
    if (importIdentity) {
        it->second.identities.push_back(importIdentity);
        items->push_back(importIdentity);
    }
    return Status::success;
}

} // namespace Platform::Keychain
