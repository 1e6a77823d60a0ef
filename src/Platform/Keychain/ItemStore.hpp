#pragma once
// One SQLite file of keychain items with its master key.
//
// Each (class, service, account, group) is unique; items are listed in creation order. Each
// secret is sealed with AES-256-GCM under the master key with a random nonce; the associated
// data is the length-prefixed class, service, account and group, so a row moved to another
// item or edited fails to open (decode) instead of reading as another item.
//
// A private store (the user's) keeps its folder 0700 and its master key as a 0600 secret file
// of the user. A shared store (an application group's, in the group container) keeps its
// files 0660 and its master key 0640 in the container's group, owned by whichever member (or
// root) opened it first.
// A store whose file holds items but whose master key is missing is unavailable: no new key
// is made over sealed items.

#include "Platform/FileSystem/SecretFile.hpp"
#include "Platform/Keychain/KeychainTypes.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
class Statement;
} // namespace SQLite

namespace Platform::Keychain {

class ItemStore {
public:
    static constexpr std::size_t identifierSize = 16;
    using Identifier = std::array<std::uint8_t, identifierSize>;

    ItemStore(std::filesystem::path folder, bool shared);
    ~ItemStore();
    ItemStore(const ItemStore&) = delete;
    ItemStore& operator=(const ItemStore&) = delete;

    // Opens (and makes, when missing) the folder, the file and the master key.
    OSStatus open();

    // Decides whether an item's secret may be read, from its access object.
    using Reader = std::function<bool(const AccessRef&)>;

    // The items meeting the query's attributes whose group is in `groups`. With a reader, the
    // secrets of the first (or, unless `onlyFirst`, every) item are opened too, each only after
    // the reader allowed it (interactionNotAllowed otherwise; decode for one that does not open).
    OSStatus search(const Dictionary& query, const std::vector<std::string>& groups, const Reader* reader, bool onlyFirst,
                    std::vector<ItemRecord>* records);
    // The item with this identifier, whatever its group.
    OSStatus find(const Identifier& identifier, bool withData, std::optional<ItemRecord>* record);
    // Adds one item: class, service, account, group, label, accessibility, access, secret.
    OSStatus add(const Dictionary& attributes, const std::string& group, const AccessRef& access, const Bytes& secret);
    // Changes the account, label, accessibility and secret of every item the query meets; a
    // changed account re-seals the secret. `allowed` decides for each item whether its secret
    // may be read or replaced (interactionNotAllowed otherwise).
    OSStatus update(const Dictionary& query, const std::vector<std::string>& groups, const Dictionary& changes,
                    const std::function<bool(const AccessRef&)>& allowed);
    OSStatus remove(const Dictionary& query, const std::vector<std::string>& groups);

    const std::filesystem::path& folder() const { return folder_; }

    // The access object as stored, and back.
    static std::string encodeAccess(const AccessRef& access);
    static AccessRef decodeAccess(const std::string& text);

private:
    OSStatus openLocked();
    // A prepared statement kept for the connection's life, reset and unbound.
    SQLite::Statement& prepared(const std::string& sql);
    OSStatus loadMasterKey(bool itemsExist);

    std::filesystem::path folder_;
    bool shared_;
    std::mutex mutex_;
    std::unique_ptr<SQLite::Database> database_;
    std::optional<SecretBytes> masterKey_;
    // After the database: finalized before it closes.
    std::map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

// "OVKC" and the item's identifier.
Bytes persistentReference(const ItemStore::Identifier& identifier);
// The identifier of a reference of that form; nothing otherwise.
std::optional<ItemStore::Identifier> parsePersistentReference(std::span<const std::uint8_t> reference);

} // namespace Platform::Keychain
