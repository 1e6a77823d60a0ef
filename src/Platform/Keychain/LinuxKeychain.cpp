/*
 * Implements keychain items and password-protected keychain files on Linux, plus the process-wide
 * instance that hands them out. Item calls first turn a query into a plan, a list of stores with
 * the access groups to use in each, then run it store by store; a persistent reference is looked
 * up through the same plan. File calls work on a handle that holds a path and, while unlocked, the
 * derived key: create and unlock set the key, lock drops it, and import and identity lookup need
 * it. Each handle's mutex guards its key and header, while a lock on the containing folder orders
 * file writers across handles and processes.
 */
#include "Platform/Keychain/LinuxKeychain.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/Keychain/FileKeychainFormat.hpp"
#include "Platform/Keychain/Pkcs12.hpp"
#include "Platform/Security/SecurityStatus.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace Platform::Keychain {

namespace fs = std::filesystem;
namespace Format = FileKeychainFormat;

// ---- The process's keychain ----------------------------------------------------------------

namespace {

// Guards sharedInstance, so threads that race on the first call get the same object.
std::mutex sharedMutex;
std::shared_ptr<Keychain> sharedInstance;

} // namespace

std::shared_ptr<Keychain> Keychain::shared()
{
    std::lock_guard lock(sharedMutex);
    // Built on first use, and again on the next call after setShared was given null.
    if (!sharedInstance) {
        sharedInstance = std::make_shared<LinuxKeychain>();
    }
    return sharedInstance;
}

// Callers that already hold the earlier instance keep it alive through their own pointer; the
// change shows only in later calls to shared().
void Keychain::setShared(std::shared_ptr<Keychain> keychain)
{
    std::lock_guard lock(sharedMutex);
    sharedInstance = std::move(keychain);
}

// ---- File keychains ------------------------------------------------------------------------

namespace {

// The handle behind a FileKeychainRef. Two handles on one path share neither key nor mutex, so
// unlocking one leaves the other locked.
class LinuxFileKeychain final : public FileKeychain {
public:
    explicit LinuxFileKeychain(std::string path) : path_(std::move(path)) {}
    const std::string& path() const override { return path_; }

    // Take this before touching key or header. The path is set once in the constructor and is read
    // without it.
    std::mutex mutex;
    // Held only while unlocked.
    std::optional<SecretBytes> key;
    // Holds the salt and cost that key was derived with. It must change together with key, because
    // itemImport seals the file with both.
    Format::Header header;

private:
    std::string path_;
};

// Gives null both for a null reference and for a FileKeychain of another class, so callers need
// one check. The raw pointer lasts only as long as the caller's reference.
LinuxFileKeychain* linuxFile(const FileKeychainRef& keychain)
{
    return dynamic_cast<LinuxFileKeychain*>(keychain.get());
}

// Owns one file descriptor and closes it at the end of the scope. A negative value stands for a
// failed open and is not closed. Copying is deleted because two owners would close the same number
// twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The folder's lock, held for one scope: writers of the files in it take turns.
class FolderLock {
public:
    // Locks the folder itself, so no separate lock file is needed. flock belongs to the open file
    // description, so two of these in one process also exclude each other, and closing fd_
    // releases the lock.
    explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_.get() >= 0) {
            // Blocks until the lock is free; a signal can interrupt the wait, which then starts
            // again.
            while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool held() const { return fd_.get() >= 0; }

private:
    Descriptor fd_;
};

// Reads the whole file, and sets *out only on success.
OSStatus readKeychainFile(const fs::path& path, Bytes* out)
{
    // O_NOFOLLOW refuses a symbolic link as the last path component. O_NONBLOCK keeps the open
    // from hanging on a FIFO, which the regular-file check below then turns away.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        return errno == ENOENT ? Status::noSuchKeychain : Status::io;
    }
    struct stat info {};
    // Checked on the open descriptor rather than the path, so the file examined is the file read
    // even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Status::io;
    }
    // The limit comes before the allocation, so an oversized file costs no memory.
    if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > Format::maximumFileSize) {
        return Status::invalidKeychain;
    }
    Bytes bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended before the size fstat reported; that is an error, not a
        // shorter result.
        if (n <= 0) {
            return Status::io;
        }
        done += static_cast<std::size_t>(n);
    }
    *out = std::move(bytes);
    return Status::success;
}

// A temporary file beside `path`, flushed, then renamed over it (or only onto a free name).
OSStatus writeKeychainFile(const fs::path& path, const Bytes& bytes, bool onlyIfFree)
{
    // The temporary file must be in the target's own folder, because rename cannot cross file
    // systems.
    const auto folder = path.parent_path();
    Bytes suffix(8);
    RAND_bytes(suffix.data(), static_cast<int>(suffix.size()));
    std::string name(1, '.');
    name += path.filename().string();
    name += '.';
    for (auto byte : suffix) {
        // High four bits first, then the low four: 0x3f becomes "3f". The 8 bytes give 16 digits,
        // so "a.db" gets a temporary name of the form ".a.db." plus 16 hex digits.
        name += "0123456789abcdef"[byte >> 4];
        name += "0123456789abcdef"[byte & 15];
    }
    const auto temporary = folder / name;
    {
        // O_EXCL fails on an existing name instead of writing into someone else's file, and 0600
        // limits access to the owner from the start. The inner block closes the descriptor before
        // the rename.
        Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            return errno == EACCES ? Status::writePermission : Status::io;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ::unlink(temporary.c_str());
                return Status::io;
            }
            done += static_cast<std::size_t>(n);
        }
        // The data must reach the disk before the rename; otherwise a crash could leave the final
        // name on an incomplete file.
        if (::fsync(fd.get()) != 0) {
            ::unlink(temporary.c_str());
            return Status::io;
        }
    }
    // RENAME_NOREPLACE makes the kernel test and rename in one step, failing with EEXIST if the
    // name is taken. Plain rename replaces the old file at once, so a reader sees either the old
    // or the new one whole.
    const int renamed = onlyIfFree ? ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE)
                                   : ::rename(temporary.c_str(), path.c_str());
    if (renamed != 0) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        return error == EEXIST ? Status::duplicateKeychain : Status::io;
    }
    // Syncing the folder makes the rename itself last through a crash. The new file is already in
    // place, so a failure here does not change the result.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
        ::fsync(directory.get());
    }
    return Status::success;
}

// Makes the missing folders above a keychain file, each 0700.
OSStatus prepareParent(const fs::path& path)
{
    const auto parent = path.parent_path();
    std::vector<fs::path> missing;
    // Climbs until something exists. For /a/b/c/x with only /a present, this collects /a/b/c, then
    // /a/b, and stops at /a.
    for (auto folder = parent; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) == 0) {
            break;
        }
        missing.push_back(folder);
    }
    // Reverse order makes the outermost folder first, since mkdir needs an existing parent.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because another process may have made the folder since the check
        // above.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return Status::io;
        }
    }
    return Status::success;
}

// The file's contents under the keychain's key.
OSStatus readContents(LinuxFileKeychain& file, Format::Contents* contents)
{
    // The caller must hold file.mutex and have checked that file.key is set. The file is read
    // afresh on each call, so changes written through other handles are seen.
    Bytes bytes;
    if (auto status = readKeychainFile(file.path(), &bytes); status != Status::success) {
        return status;
    }
    // Parsed separately to tell a malformed file (invalidKeychain) from one this key does not open
    // (authFailed).
    if (!Format::parseHeader(bytes)) {
        return Status::invalidKeychain;
    }
    auto opened = Format::open(*file.key, bytes);
    if (!opened) {
        return Status::authFailed;
    }
    *contents = std::move(*opened);
    return Status::success;
}

// Compares by value, not by pointer. A null matches nothing, not even another null.
bool sameCertificate(const CertificateRef& a, const CertificateRef& b)
{
    return a && b && *a == *b;
}

} // namespace

// ---- LinuxKeychain -------------------------------------------------------------------------

namespace {

std::vector<std::string> bundleAccessGroups()
{
    // An absent bundle, dictionary or array gives an empty list, which later makes item calls fail
    // with missingEntitlement. The order is kept because itemAdd uses the first group as its
    // default.
    std::vector<std::string> groups;
    const auto bundle = Bundle::main();
    const auto* info = bundle ? bundle->infoDictionary() : nullptr;
    if (info == nullptr) {
        return groups;
    }
    const auto it = info->find("keychain-access-groups");
    if (it == info->end() || !it->is_array()) {
        return groups;
    }
    for (const auto& group : *it) {
        // Entries that are not text, or are empty, are dropped: ["g1", "", 5, "g2"] gives g1 and
        // g2.
        if (group.is_string() && !group.get<std::string>().empty()) {
            groups.push_back(group.get<std::string>());
        }
    }
    return groups;
}

std::string selfPath()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    // Empty on failure; trustedApplicationCreateFromPath then answers param when it is given no
    // path.
    return error ? std::string() : path.string();
}

} // namespace

LinuxKeychain::LinuxKeychain() : LinuxKeychain(Options{}) {}

// An access group list that is given but empty is kept as empty; only an absent one falls back to
// the bundle.
LinuxKeychain::LinuxKeychain(Options options)
    : groups_(options.accessGroups ? std::move(*options.accessGroups) : bundleAccessGroups()),
      caller_(options.callerPath ? std::move(*options.callerPath) : selfPath())
{
}

fs::path LinuxKeychain::userStoreFolder()
{
    return FileSystemLayout::userData() / "orvanta" / "Keychains";
}

fs::path LinuxKeychain::groupStoreFolder(const std::string& group)
{
    return FileSystemLayout::groupContainer(group) / "Keychains";
}

ItemStore& LinuxKeychain::storeFor(const std::string& group)
{
    {
        // The lock is dropped after this lookup, so the folder is worked out without it. Two
        // threads may both get past here for one group; the second lookup, by folder, gives them
        // the same store.
        std::lock_guard lock(mutex_);
        if (auto it = storesByGroup_.find(group); it != storesByGroup_.end()) {
            return *it->second;
        }
    }
    // The name becomes one folder in a path, so a slash, "." or ".." rules out a group store. A
    // group such as "../x" lands in the user's store.
    const bool shared = FileSystemLayout::isApplicationGroup(group) && group.find('/') == std::string::npos &&
                        group != "." && group != "..";
    const auto folder = shared ? groupStoreFolder(group) : userStoreFolder();
    std::lock_guard lock(mutex_);
    // Keyed by folder, so groups without a container of their own share one store object. The
    // unique_ptr keeps its address fixed while the map grows, which the raw pointers in
    // storesByGroup_ rely on.
    auto& store = stores_[folder];
    if (!store) {
        store = std::make_unique<ItemStore>(folder, shared);
    }
    storesByGroup_[group] = store.get();
    return *store;
}

OSStatus LinuxKeychain::plan(const Dictionary& query, std::vector<std::pair<ItemStore*, std::vector<std::string>>>* plan)
{
    std::vector<std::string> groups;
    if (query.count(kSecAttrAccessGroup) != 0) {
        const auto group = textValue(query, kSecAttrAccessGroup);
        // A group value that is not text is refused like a foreign group, rather than ignored and
        // widened to all groups.
        if (!group || std::find(groups_.begin(), groups_.end(), *group) == groups_.end()) {
            return Status::missingEntitlement;
        }
        groups.push_back(*group);
    } else {
        groups = groups_;
    }
    if (groups.empty()) {
        return Status::missingEntitlement;
    }
    for (const auto& group : groups) {
        auto* store = &storeFor(group);
        // With groups g1, g2 and g3, where only g2 has its own store, the plan is the user's store
        // with g1 and g3, then g2's store with g2. Stores keep the order of first appearance,
        // which decides where a search for one item looks first.
        auto it = std::find_if(plan->begin(), plan->end(), [&](const auto& entry) { return entry.first == store; });
        if (it == plan->end()) {
            plan->emplace_back(store, std::vector<std::string>{group});
        } else {
            it->second.push_back(group);
        }
    }
    return Status::success;
}

OSStatus LinuxKeychain::findByReference(const Bytes& reference, bool withData, std::optional<ItemRecord>* record)
{
    const auto identifier = parsePersistentReference(reference);
    if (!identifier) {
        return Status::param;
    }
    std::vector<std::pair<ItemStore*, std::vector<std::string>>> stores;
    // An empty query names no group, so every store the process may use is tried.
    if (auto status = plan({}, &stores); status != Status::success) {
        return status;
    }
    for (const auto& [store, groups] : stores) {
        std::optional<ItemRecord> found;
        // Looks up without the secret first, so that the group and access list can be checked
        // before it is opened.
        const auto status = store->find(*identifier, false, &found);
        if (status == Status::itemNotFound) {
            continue;
        }
        if (status != Status::success) {
            return status;
        }
        // One store can hold items of several groups, so finding an item there does not show that
        // the caller may use its group.
        const auto group = textValue(found->attributes, kSecAttrAccessGroup).value_or("");
        if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) {
            return Status::missingEntitlement;
        }
        if (withData) {
            if (!accessAllows(found->access, caller_)) {
                return Status::interactionNotAllowed;
            }
            // The second lookup fetches the secret, now that the caller is admitted.
            if (auto opened = store->find(*identifier, true, &found); opened != Status::success) {
                return opened;
            }
        }
        *record = std::move(found);
        return Status::success;
    }
    return Status::itemNotFound;
}

OSStatus LinuxKeychain::itemCopyMatching(const Dictionary& query, Result* result)
{
    const bool withData = flagValue(query, kSecReturnData);
    // A persistent reference takes the place of the search: the rest of the query then only shapes
    // the result.
    if (auto reference = bytesValue(query, kSecValuePersistentRef)) {
        std::optional<ItemRecord> record;
        if (auto status = findByReference(*reference, withData, &record); status != Status::success) {
            return status;
        }
        return shapeResult({*record}, query, result);
    }
    std::vector<std::pair<ItemStore*, std::vector<std::string>>> stores;
    if (auto status = plan(query, &stores); status != Status::success) {
        return status;
    }
    // A secret is opened only after its access list admitted the caller.
    const ItemStore::Reader reader = [this](const AccessRef& access) { return accessAllows(access, caller_); };
    const bool one = matchesOne(query);
    std::vector<ItemRecord> records;
    for (const auto& [store, groups] : stores) {
        // A search for one item stops at the first store that yields a record.
        if (one && !records.empty()) {
            break;
        }
        // A null reader tells the store that no secrets are wanted, so attribute searches do not
        // consult the access lists here.
        if (auto status = store->search(query, groups, withData ? &reader : nullptr, one, &records); status != Status::success) {
            return status;
        }
    }
    return shapeResult(records, query, result);
}

OSStatus LinuxKeychain::itemAdd(const Dictionary& attributes, Result* /*result*/)
{
    std::string group;
    if (attributes.count(kSecAttrAccessGroup) != 0) {
        const auto named = textValue(attributes, kSecAttrAccessGroup);
        if (!named || std::find(groups_.begin(), groups_.end(), *named) == groups_.end()) {
            return Status::missingEntitlement;
        }
        group = *named;
    } else if (!groups_.empty()) {
        group = groups_.front();
    } else {
        return Status::missingEntitlement;
    }
    AccessRef access;
    if (auto it = attributes.find(kSecAttrAccess); it != attributes.end()) {
        // An access value of the wrong type is an error; treating it as absent would store the
        // item without the list the caller meant to give.
        const auto* given = std::get_if<AccessRef>(&it->second);
        if (given == nullptr) {
            return Status::param;
        }
        access = *given;
    }
    // An item without data is stored with an empty secret.
    const auto secret = bytesValue(attributes, kSecValueData).value_or(Bytes{});
    return storeFor(group).add(attributes, group, access, secret);
}

OSStatus LinuxKeychain::itemUpdate(const Dictionary& query, const Dictionary& attributesToUpdate)
{
    std::vector<std::pair<ItemStore*, std::vector<std::string>>> stores;
    if (auto status = plan(query, &stores); status != Status::success) {
        return status;
    }
    const auto allowed = [this](const AccessRef& access) { return accessAllows(access, caller_); };
    bool any = false;
    for (const auto& [store, groups] : stores) {
        // Stores are updated one after another. One without a match is skipped, and the first
        // other error ends the loop with the changes in earlier stores kept.
        const auto status = store->update(query, groups, attributesToUpdate, allowed);
        if (status == Status::itemNotFound) {
            continue;
        }
        if (status != Status::success) {
            return status;
        }
        any = true;
    }
    return any ? Status::success : Status::itemNotFound;
}

OSStatus LinuxKeychain::itemDelete(const Dictionary& query)
{
    std::vector<std::pair<ItemStore*, std::vector<std::string>>> stores;
    if (auto status = plan(query, &stores); status != Status::success) {
        return status;
    }
    bool any = false;
    for (const auto& [store, groups] : stores) {
        const auto status = store->remove(query, groups);
        // Not found in one store is not final: the call succeeds if at least one store removed
        // something.
        if (status == Status::itemNotFound) {
            continue;
        }
        if (status != Status::success) {
            return status;
        }
        any = true;
    }
    return any ? Status::success : Status::itemNotFound;
}

std::optional<std::string> LinuxKeychain::copyErrorMessageString(OSStatus status)
{
    return SecurityStatus::errorMessage(status);
}

OSStatus LinuxKeychain::trustedApplicationCreateFromPath(const std::optional<std::string>& path,
                                                         TrustedApplicationRef* application)
{
    std::string resolved = caller_;
    if (path) {
        std::error_code error;
        // Resolves symbolic links and requires the path to exist, so different names for one
        // program give the same identity.
        const auto canonical = fs::canonical(*path, error);
        if (error) {
            return Status::param;
        }
        resolved = canonical.string();
    }
    if (resolved.empty()) {
        return Status::param;
    }
    *application = std::make_shared<const TrustedApplication>(TrustedApplication{resolved, bytes(resolved)});
    return Status::success;
}

OSStatus LinuxKeychain::trustedApplicationCopyData(const TrustedApplicationRef& application, std::optional<Bytes>* data)
{
    if (!application) {
        return Status::param;
    }
    *data = application->data;
    return Status::success;
}

OSStatus LinuxKeychain::aclCopyContents(const ACLRef& acl, std::optional<std::vector<TrustedApplicationRef>>* applications,
                                        std::optional<std::string>* description, std::uint16_t* promptSelector)
{
    if (!acl) {
        return Status::param;
    }
    *applications = acl->applications;
    *description = acl->description;
    *promptSelector = acl->promptSelector;
    return Status::success;
}

std::optional<std::vector<std::string>> LinuxKeychain::aclCopyAuthorizations(const ACLRef& acl)
{
    // A null ACL gives the same answer as one that has no authorizations set.
    return acl ? acl->authorizations : std::nullopt;
}

OSStatus LinuxKeychain::keychainItemCopyAccess(const KeychainItemRef& item, AccessRef* access)
{
    if (!item) {
        return Status::param;
    }
    // Reads the access list from the store through the item's reference, without opening the
    // secret.
    std::optional<ItemRecord> record;
    if (auto status = findByReference(item->persistentReference, false, &record); status != Status::success) {
        return status;
    }
    *access = record->access;
    return Status::success;
}

OSStatus LinuxKeychain::accessCreate(const std::string& descriptor, const std::vector<TrustedApplicationRef>& applications,
                                     AccessRef* access)
{
    // The access holds a single ACL that covers decryption, with the descriptor as its description
    // and a prompt selector of 0.
    auto acl = std::make_shared<const ACL>(
        ACL{applications, descriptor, 0, std::vector<std::string>{std::string(kACLAuthorizationDecrypt)}});
    *access = std::make_shared<const Access>(Access{std::vector<ACLRef>{acl}});
    return Status::success;
}

OSStatus LinuxKeychain::accessCopyACLList(const AccessRef& access, std::optional<std::vector<ACLRef>>* acls)
{
    if (!access) {
        return Status::param;
    }
    *acls = access->acls;
    return Status::success;
}

OSStatus LinuxKeychain::keychainCreate(const std::string& path, const Bytes& password, FileKeychainRef* keychain)
{
    const fs::path file(path);
    // A path ending in a slash, such as "/a/b/", has no file name and is refused, as is a relative
    // path.
    if (file.filename().empty() || !file.is_absolute()) {
        return Status::param;
    }
    // The parent must exist first, because FolderLock opens it.
    if (auto status = prepareParent(file); status != Status::success) {
        return status;
    }
    FolderLock lock(file.parent_path());
    if (!lock.held()) {
        return Status::io;
    }
    struct stat info {};
    // lstat counts even a dangling symbolic link as a taken name. Checking here also avoids
    // deriving a key for nothing.
    if (::lstat(file.c_str(), &info) == 0) {
        return Status::duplicateKeychain;
    }
    auto created = std::make_shared<LinuxFileKeychain>(path);
    created->header.cost = Format::costForNewFiles();
    // A random salt for each file makes equal passwords give different keys.
    RAND_bytes(created->header.salt.data(), static_cast<int>(created->header.salt.size()));
    auto key = Format::deriveKey(password, created->header);
    if (!key) {
        return Status::allocate;
    }
    const auto bytes = Format::seal(*key, created->header, {});
    if (bytes.empty()) {
        return Status::allocate;
    }
    // The folder lock holds back only writers that take it, so the rename must still refuse a name
    // that was filled meanwhile.
    if (auto status = writeKeychainFile(file, bytes, true); status != Status::success) {
        return status;
    }
    // The new handle comes back unlocked. No mutex is needed, as no other thread has seen it yet.
    created->key = std::move(key);
    *keychain = created;
    return Status::success;
}

OSStatus LinuxKeychain::keychainOpen(const std::string& path, FileKeychainRef* keychain)
{
    // The file is not touched here: a missing one shows up as noSuchKeychain on unlock. The handle
    // starts locked.
    if (path.empty() || !fs::path(path).is_absolute()) {
        return Status::param;
    }
    *keychain = std::make_shared<LinuxFileKeychain>(path);
    return Status::success;
}

OSStatus LinuxKeychain::keychainUnlock(const FileKeychainRef& keychain, const Bytes& password)
{
    auto* file = linuxFile(keychain);
    if (file == nullptr) {
        return Status::param;
    }
    Bytes bytes;
    // No folder lock is needed to read, since writers swap in a complete file by rename.
    if (auto status = readKeychainFile(file->path(), &bytes); status != Status::success) {
        return status;
    }
    const auto header = Format::parseHeader(bytes);
    if (!header) {
        return Status::invalidKeychain;
    }
    auto key = Format::deriveKey(password, *header);
    if (!key) {
        return Status::allocate;
    }
    // Trial opening proves the password; the contents are discarded. A failure returns before the
    // handle is changed, so a key from an earlier unlock stays.
    if (!Format::open(*key, bytes)) {
        return Status::authFailed;
    }
    // Taken only now, so reading and key derivation do not block other users of the handle.
    std::lock_guard lock(file->mutex);
    file->header = *header;
    file->key = std::move(key);
    return Status::success;
}

OSStatus LinuxKeychain::keychainLock(const FileKeychainRef& keychain)
{
    auto* file = linuxFile(keychain);
    if (file == nullptr) {
        return Status::param;
    }
    std::lock_guard lock(file->mutex);
    // The key's storage wipes itself when released.
    file->key.reset();
    return Status::success;
}

OSStatus LinuxKeychain::keychainGetStatus(const FileKeychainRef& keychain, std::uint32_t* status)
{
    // No keychain means the item store, represented by the first access group; opening that store
    // shows whether it is usable.
    if (!keychain) {
        if (groups_.empty()) {
            return Status::missingEntitlement;
        }
        if (auto opened = storeFor(groups_.front()).open(); opened != Status::success) {
            return opened;
        }
        *status = kSecUnlockStateStatus | kSecReadPermStatus | kSecWritePermStatus;
        return Status::success;
    }
    auto* file = linuxFile(keychain);
    if (file == nullptr) {
        return Status::param;
    }
    // For a file keychain the unlocked bit depends only on whether this handle holds a key; the
    // file is not read.
    std::lock_guard lock(file->mutex);
    *status = kSecReadPermStatus | kSecWritePermStatus | (file->key ? kSecUnlockStateStatus : 0);
    return Status::success;
}

OSStatus LinuxKeychain::identityCreateWithCertificate(const FileKeychainRef& keychain, const CertificateRef& certificate,
                                                      IdentityRef* identity)
{
    auto* file = linuxFile(keychain);
    if (file == nullptr || !certificate) {
        return Status::param;
    }
    // Held to the end, so keychainLock on another thread cannot wipe the key while it is in use.
    std::lock_guard lock(file->mutex);
    if (!file->key) {
        return Status::interactionNotAllowed;
    }
    Format::Contents contents;
    if (auto status = readContents(*file, &contents); status != Status::success) {
        return status;
    }
    for (auto& held : contents.identities) {
        // The match can be moved out because contents is a local copy that is about to be dropped.
        if (sameCertificate(held.certificate, certificate)) {
            *identity = std::make_shared<const Identity>(std::move(held));
            return Status::success;
        }
    }
    return Status::itemNotFound;
}

OSStatus LinuxKeychain::itemImport(const Bytes& data, const std::string& passphrase, const FileKeychainRef& keychain,
                                   std::vector<ImportedItem>* items)
{
    auto* file = linuxFile(keychain);
    if (file == nullptr) {
        return Status::param;
    }
    std::vector<ImportedItem> parsed;
    // Parsing comes before both locks, so a wrong passphrase or bad data fails without holding up
    // others.
    if (auto status = Pkcs12::parse(data, passphrase, &parsed); status != Status::success) {
        return status;
    }
    std::lock_guard lock(file->mutex);
    if (!file->key) {
        return Status::interactionNotAllowed;
    }
    // Taken before the read below and kept until the write is done; otherwise an import by another
    // process in between would be overwritten. The order is handle mutex first, then folder lock.
    FolderLock folderLock(fs::path(file->path()).parent_path());
    if (!folderLock.held()) {
        return Status::io;
    }
    Format::Contents contents;
    if (auto status = readContents(*file, &contents); status != Status::success) {
        return status;
    }
    std::vector<ImportedItem> imported;
    // Each parsed item adds one entry to imported, in the same order, even if it was already held.
    // Contents grows during the loop, so a certificate that appears twice in the data is stored
    // once and reported twice.
    for (const auto& item : parsed) {
        if (const auto* identity = std::get_if<IdentityRef>(&item)) {
            // Identities are matched by certificate alone, so an existing one keeps its stored
            // key.
            auto held = std::find_if(contents.identities.begin(), contents.identities.end(),
                                     [&](const Identity& existing) { return sameCertificate(existing.certificate, (*identity)->certificate); });
            if (held == contents.identities.end()) {
                contents.identities.push_back(**identity);
                imported.emplace_back(*identity);
            } else {
                // Importing it again is no error: the one already held answers.
                imported.emplace_back(std::make_shared<const Identity>(*held));
            }
        } else {
            const auto& certificate = std::get<CertificateRef>(item);
            if (std::none_of(contents.certificates.begin(), contents.certificates.end(),
                             [&](const Certificate& existing) { return existing == *certificate; })) {
                contents.certificates.push_back(*certificate);
            }
            imported.push_back(item);
        }
    }
    // Sealing with the same key and header keeps the file's password unchanged.
    const auto bytes = Format::seal(*file->key, file->header, contents);
    if (bytes.empty()) {
        return Status::allocate;
    }
    // Replaces the existing file. The caller's list is set only after this succeeds, so it does
    // not report items that were not saved.
    if (auto status = writeKeychainFile(file->path(), bytes, false); status != Status::success) {
        return status;
    }
    *items = std::move(imported);
    return Status::success;
}

} // namespace Platform::Keychain
