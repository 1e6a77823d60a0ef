#pragma once
// The vocabulary of the keychain layer: result codes, attribute names, query dictionaries and
// the reference objects (trusted applications, access lists, items, file keychains,
// certificates and identities) that the calls hand back and forth.
//
// Attribute names and constant values are the Security framework's own short strings, so a
// dictionary reads the same as the design's.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Platform::Keychain {

using OSStatus = std::int32_t;
using Bytes = std::vector<std::uint8_t>;

namespace Status {
inline constexpr OSStatus success = 0;
inline constexpr OSStatus unimplemented = -4;
inline constexpr OSStatus io = -36;
inline constexpr OSStatus writePermission = -61;
inline constexpr OSStatus param = -50;
inline constexpr OSStatus allocate = -108;
inline constexpr OSStatus notAvailable = -25291;
inline constexpr OSStatus authFailed = -25293;
inline constexpr OSStatus noSuchKeychain = -25294;
inline constexpr OSStatus invalidKeychain = -25295;
inline constexpr OSStatus duplicateKeychain = -25296;
inline constexpr OSStatus duplicateItem = -25299;
inline constexpr OSStatus itemNotFound = -25300;
inline constexpr OSStatus interactionNotAllowed = -25308;
inline constexpr OSStatus decode = -26275;
inline constexpr OSStatus missingEntitlement = -34018;
// What a search that succeeded without a result is reported as.
inline constexpr OSStatus noResult = -67694;
} // namespace Status

// Bits of a keychain's status word.
inline constexpr std::uint32_t kSecUnlockStateStatus = 1;
inline constexpr std::uint32_t kSecReadPermStatus = 2;
inline constexpr std::uint32_t kSecWritePermStatus = 4;

// ---- Attribute names and values ----------------------------------------------------------
inline constexpr std::string_view kSecClass = "class";
inline constexpr std::string_view kSecClassGenericPassword = "genp";
inline constexpr std::string_view kSecAttrService = "svce";
inline constexpr std::string_view kSecAttrAccount = "acct";
inline constexpr std::string_view kSecAttrAccessGroup = "agrp";
inline constexpr std::string_view kSecAttrLabel = "labl";
inline constexpr std::string_view kSecAttrSynchronizable = "sync";
inline constexpr std::string_view kSecAttrSynchronizableAny = "syna";
inline constexpr std::string_view kSecAttrAccessible = "pdmn";
inline constexpr std::string_view kSecAttrAccess = "acls";
inline constexpr std::string_view kSecValueData = "v_Data";
inline constexpr std::string_view kSecValuePersistentRef = "v_PersistentRef";
inline constexpr std::string_view kSecMatchLimit = "m_Limit";
inline constexpr std::string_view kSecMatchLimitOne = "m_LimitOne";
inline constexpr std::string_view kSecMatchLimitAll = "m_LimitAll";
inline constexpr std::string_view kSecUseAuthenticationUI = "u_AuthUI";
inline constexpr std::string_view kSecUseAuthenticationUIFail = "u_AuthUIF";
inline constexpr std::string_view kSecReturnData = "r_Data";
inline constexpr std::string_view kSecReturnAttributes = "r_Attributes";
inline constexpr std::string_view kSecReturnRef = "r_Ref";
inline constexpr std::string_view kSecReturnPersistentRef = "r_PersistentRef";

inline constexpr std::string_view kSecAttrAccessibleAlways = "dk";
inline constexpr std::string_view kSecAttrAccessibleAlwaysThisDeviceOnly = "dku";
inline constexpr std::string_view kSecAttrAccessibleAfterFirstUnlock = "ck";
inline constexpr std::string_view kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly = "cku";
inline constexpr std::string_view kSecAttrAccessibleWhenUnlocked = "ak";
inline constexpr std::string_view kSecAttrAccessibleWhenUnlockedThisDeviceOnly = "aku";
inline constexpr std::string_view kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly = "akpu";

inline constexpr std::string_view kACLAuthorizationDecrypt = "ACLAuthorizationDecrypt";

// ---- Reference objects -------------------------------------------------------------------

// An application an access list trusts: its canonical executable path.
struct TrustedApplication {
    std::string path;
    // What SecTrustedApplicationCopyData gives: the path's bytes, or nothing.
    std::optional<Bytes> data;
    std::string description() const { return "<SecTrustedApplication " + path + ">"; }
};
using TrustedApplicationRef = std::shared_ptr<const TrustedApplication>;

struct ACL {
    // Nothing: the list names no applications at all (any application).
    std::optional<std::vector<TrustedApplicationRef>> applications;
    std::optional<std::string> description;
    std::uint16_t promptSelector = 0;
    // Nothing: the authorizations are not an array.
    std::optional<std::vector<std::string>> authorizations;
};
using ACLRef = std::shared_ptr<const ACL>;

struct Access {
    std::optional<std::vector<ACLRef>> acls;
};
using AccessRef = std::shared_ptr<const Access>;

// An item found by a search that asked for a reference.
struct KeychainItemObject {
    Bytes persistentReference;
};
using KeychainItemRef = std::shared_ptr<const KeychainItemObject>;

// A DER certificate.
struct Certificate {
    Bytes der;
    friend bool operator==(const Certificate&, const Certificate&) = default;
};
using CertificateRef = std::shared_ptr<const Certificate>;

// A certificate with its private key (PKCS#8 DER). Never printed.
struct Identity {
    CertificateRef certificate;
    Bytes privateKey;
};
using IdentityRef = std::shared_ptr<const Identity>;

// An opened file keychain; each implementation keeps its own kind behind it.
class FileKeychain {
public:
    virtual ~FileKeychain() = default;
    virtual const std::string& path() const = 0;
};
using FileKeychainRef = std::shared_ptr<FileKeychain>;

// One item a PKCS#12 import produced: an identity or a further certificate.
using ImportedItem = std::variant<IdentityRef, CertificateRef>;

// ---- Dictionaries ------------------------------------------------------------------------

using Value = std::variant<bool, std::int64_t, std::string, Bytes, AccessRef>;
using Dictionary = std::map<std::string, Value, std::less<>>;
// What a search hands back: nothing, the data, one item's attributes, several items'
// attributes, or an item reference.
using Result = std::variant<std::monostate, Bytes, Dictionary, std::vector<Dictionary>, KeychainItemRef>;

// The text at `key` when it is text.
std::optional<std::string> textValue(const Dictionary& dictionary, std::string_view key);
// The bytes at `key` when they are bytes.
std::optional<Bytes> bytesValue(const Dictionary& dictionary, std::string_view key);
// true at `key`.
bool flagValue(const Dictionary& dictionary, std::string_view key);

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

} // namespace Platform::Keychain

namespace Platform::Keychain {

// One stored item as a search sees it: its attributes (class, service, account, group,
// label, accessibility), its access object, its persistent reference and, when it was read,
// its secret.
struct ItemRecord {
    Dictionary attributes;
    AccessRef access;
    Bytes persistentReference;
    std::optional<Bytes> data;
};

// Whether a record meets the query's class, service, account, group and label (attributes
// the query does not name match anything; the synchronizable attribute is ignored).
bool matchesQuery(const ItemRecord& record, const Dictionary& query);
// Whether the query limits the answer to one item (kSecMatchLimitOne, the default).
bool matchesOne(const Dictionary& query);
// The answer the query's return flags ask for, over the matching records in order.
// itemNotFound when there are none.
OSStatus shapeResult(const std::vector<ItemRecord>& records, const Dictionary& query, Result* result);
// Whether an access object lets `applicationPath` read secrets: no access object, or one of
// its lists names no applications or names that path.
bool accessAllows(const AccessRef& access, const std::string& applicationPath);

} // namespace Platform::Keychain
