/*
 * Turns dictionary queries and stored records into answers, holding no state of its own. Typed
 * lookups treat a missing key and a value of another type alike. Records are filtered by attribute
 * equality, then shaped into the result variant by the query's limit and return flags. Shaping
 * does no filtering or decryption, so records must arrive already matched, ordered and with
 * secrets read. A separate check decides from an access object whether an application path may
 * read a secret.
 */
#include "Platform/Keychain/KeychainTypes.hpp"

#include <algorithm>

namespace Platform::Keychain {

std::optional<std::string> textValue(const Dictionary& dictionary, std::string_view key)
{
    const auto it = dictionary.find(key);
    if (it == dictionary.end()) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&it->second)) {
        return *text;
    }
    return std::nullopt;
}

std::optional<Bytes> bytesValue(const Dictionary& dictionary, std::string_view key)
{
    const auto it = dictionary.find(key);
    if (it == dictionary.end()) {
        return std::nullopt;
    }
    if (const auto* data = std::get_if<Bytes>(&it->second)) {
        return *data;
    }
    return std::nullopt;
}

bool flagValue(const Dictionary& dictionary, std::string_view key)
{
    const auto it = dictionary.find(key);
    if (it == dictionary.end()) {
        return false;
    }
    const auto* flag = std::get_if<bool>(&it->second);
    return flag != nullptr && *flag;
}

bool matchesQuery(const ItemRecord& record, const Dictionary& query)
{
    for (const auto key : {kSecClass, kSecAttrService, kSecAttrAccount, kSecAttrAccessGroup, kSecAttrLabel}) {
        const auto wanted = query.find(key);
        if (wanted == query.end()) {
            continue;
        }
        const auto held = record.attributes.find(key);
        // Variants compare by type as well as content, so an account given as bytes never meets
        // one stored as text.
        if (held == record.attributes.end() || held->second != wanted->second) {
            return false;
        }
    }
    return true;
}

bool matchesOne(const Dictionary& query)
{
    // A missing or non-text limit, or any text other than kSecMatchLimitAll, means one item.
    return textValue(query, kSecMatchLimit).value_or(std::string(kSecMatchLimitOne)) != kSecMatchLimitAll;
}

namespace {

Dictionary attributesOf(const ItemRecord& record, bool withData, bool withReference)
{
    Dictionary out = record.attributes;
    if (record.access) {
        // The map's transparent comparator lets find() take a string_view, but operator[] needs a
        // real string key.
        out[std::string(kSecAttrAccess)] = record.access;
    }
    if (withData && record.data) {
        out[std::string(kSecValueData)] = *record.data;
    }
    if (withReference) {
        out[std::string(kSecValuePersistentRef)] = record.persistentReference;
    }
    return out;
}

} // namespace

OSStatus shapeResult(const std::vector<ItemRecord>& records, const Dictionary& query, Result* result)
{
    // Checked before the null result, so a caller that wants only the status still learns that
    // nothing matched.
    if (records.empty()) {
        return Status::itemNotFound;
    }
    if (result == nullptr) {
        return Status::success;
    }
    const bool data = flagValue(query, kSecReturnData);
    const bool attributes = flagValue(query, kSecReturnAttributes);
    const bool reference = flagValue(query, kSecReturnRef);
    const bool persistent = flagValue(query, kSecReturnPersistentRef);
    const int flags = int(data) + int(attributes) + int(reference) + int(persistent);
    // With no limit, each entry is a dictionary whatever the flags; data and persistent references
    // are merely added to it.
    if (!matchesOne(query)) {
        std::vector<Dictionary> all;
        for (const auto& record : records) {
            all.push_back(attributesOf(record, data, persistent));
        }
        *result = std::move(all);
        return Status::success;
    }
    const auto& first = records.front();
    // A lone flag gives the bare value, while combinations give a dictionary: data plus persistent
    // makes flags 2, so both join the attributes.
    if (flags == 0) {
        *result = std::monostate{};
    } else if (flags == 1 && data) {
        *result = first.data.value_or(Bytes{});
    } else if (flags == 1 && persistent) {
        *result = first.persistentReference;
    } else if (flags == 1 && reference) {
        *result = std::make_shared<const KeychainItemObject>(KeychainItemObject{first.persistentReference});
    } else {
        *result = attributesOf(first, data, persistent);
    }
    return Status::success;
}

bool accessAllows(const AccessRef& access, const std::string& applicationPath)
{
    // Absent lists allow everyone, but a present, empty vector allows no one, since any_of over
    // nothing is false.
    if (!access || !access->acls) {
        return true;
    }
    return std::any_of(access->acls->begin(), access->acls->end(), [&](const ACLRef& acl) {
        if (!acl || !acl->applications) {
            return true;
        }
        return std::any_of(acl->applications->begin(), acl->applications->end(),
                           [&](const TrustedApplicationRef& app) { return app && app->path == applicationPath; });
    });
}

} // namespace Platform::Keychain
