/*
 * Wraps the platform's generic password items for one service and an optional access group,
 * turning status codes into return values or KeychainWrapperError. Each operation starts from the
 * dictionary built by query, adds what it needs and calls the shared keychain. Writes look for the
 * item first and then add or update it. The throwing reads have forgiving counterparts, the
 * subscript operator and attributes, which turn errors into an empty result.
 */
#include "OVSecurity/KeychainWrapper.hpp"

#include "Platform/Security/SecurityStatus.hpp"
#include "Platform/Text/Utf8.hpp"

namespace OVSecurity {

namespace K = Platform::Keychain;

// A status without a system message gets a text built from its number, so status -1 would read
// "Keychain status -1".
KeychainWrapperError::KeychainWrapperError(K::OSStatus status)
    : KeychainWrapperError(Kind::status, status,
                           Platform::SecurityStatus::errorMessage(status).value_or("Keychain status " + std::to_string(status)))
{
}

KeychainWrapperError::KeychainWrapperError(Kind kind, K::OSStatus status, std::string what)
    : kind_(kind), status_(status), what_(std::move(what))
{
}

// Bad text has no failing keychain call behind it, so the decode status stands in and status()
// still returns a usable number.
KeychainWrapperError KeychainWrapperError::conversionError()
{
    return KeychainWrapperError(Kind::conversion, K::Status::decode, "The stored value is not UTF-8 text.");
}

namespace {

K::Keychain& keychain()
{
    return *K::Keychain::shared();
}

} // namespace

KeychainWrapper::KeychainWrapper(std::string service, std::optional<std::string> accessGroup)
    : service_(std::move(service)), accessGroup_(std::move(accessGroup))
{
}

// Works on a copy, so the original store's writes stay unchanged. A name that was already set
// takes the new value.
KeychainWrapper KeychainWrapper::withAttributes(const Dictionary& attributes) const
{
    KeychainWrapper copy = *this;
    for (const auto& [key, value] : attributes) {
        copy.extra_[key] = value;
    }
    return copy;
}

K::Dictionary KeychainWrapper::query(const std::optional<std::string>& key) const
{
    Dictionary query;
    query[std::string(K::kSecClass)] = std::string(K::kSecClassGenericPassword);
    query[std::string(K::kSecAttrService)] = service_;
    if (accessGroup_) {
        query[std::string(K::kSecAttrAccessGroup)] = *accessGroup_;
    }
    // Matches synchronizable and local items alike; without this attribute a search would find
    // only the local ones.
    query[std::string(K::kSecAttrSynchronizable)] = std::string(K::kSecAttrSynchronizableAny);
    // Leaving the key out widens the query to the whole service, which removeAll and allKeys rely
    // on.
    if (key) {
        query[std::string(K::kSecAttrAccount)] = *key;
    }
    return query;
}

void KeychainWrapper::set(const std::string& value, const std::string& key) const
{
    setBytes(K::bytes(value), key);
}

void KeychainWrapper::set(const Bytes& value, const std::string& key) const
{
    setBytes(value, key);
}

void KeychainWrapper::setBytes(const Bytes& value, const std::string& key) const
{
    const auto search = query(key);
    // The null result means only the status is wanted: whether the item exists.
    auto status = keychain().itemCopyMatching(search, nullptr);
    if (status == K::Status::itemNotFound) {
        auto attributes = search;
        attributes[std::string(K::kSecAttrAccessible)] = std::string(K::kSecAttrAccessibleAfterFirstUnlock);
        // The "any" value taken over from the search only makes sense for matching, so a new item
        // needs a definite one and is created as local.
        attributes[std::string(K::kSecAttrSynchronizable)] = false;
        // Extras come after the defaults and may override them, but the value is set last, so an
        // extra can never replace the data being stored.
        for (const auto& [name, extra] : extra_) {
            attributes[name] = extra;
        }
        attributes[std::string(K::kSecValueData)] = value;
        status = keychain().itemAdd(attributes, nullptr);
        // A duplicate is the one add failure that does not end here; it falls through to the
        // update below.
        if (status != K::Status::duplicateItem) {
            if (status != K::Status::success) {
                throw KeychainWrapperError(status);
            }
            return;
        }
        // Another writer added it in between: update theirs.
    } else if (status != K::Status::success) {
        throw KeychainWrapperError(status);
    }
    // Only the data changes. Accessibility, synchronizability and the extras of an existing item
    // stay as they were when it was added.
    status = keychain().itemUpdate(search, {{std::string(K::kSecValueData), value}});
    if (status != K::Status::success) {
        throw KeychainWrapperError(status);
    }
}

std::optional<K::Bytes> KeychainWrapper::getData(const std::string& key) const
{
    auto search = query(key);
    search[std::string(K::kSecMatchLimit)] = std::string(K::kSecMatchLimitOne);
    search[std::string(K::kSecReturnData)] = true;
    K::Result result;
    const auto status = keychain().itemCopyMatching(search, &result);
    if (status == K::Status::itemNotFound) {
        return std::nullopt;
    }
    if (status != K::Status::success) {
        throw KeychainWrapperError(status);
    }
    // Only data was requested, so success should yield plain bytes; a result of another form is
    // reported as a parameter error rather than as a missing item.
    if (const auto* data = std::get_if<Bytes>(&result)) {
        return *data;
    }
    throw KeychainWrapperError(K::Status::param);
}

std::optional<std::string> KeychainWrapper::getString(const std::string& key) const
{
    auto data = getData(key);
    if (!data) {
        return std::nullopt;
    }
    std::string text(data->begin(), data->end());
    // An absent item gives nullopt, but bytes that are not UTF-8 throw, so getString keeps the two
    // cases apart.
    if (!Platform::Utf8::isValid(text)) {
        throw KeychainWrapperError::conversionError();
    }
    return text;
}

std::optional<std::string> KeychainWrapper::operator[](const std::string& key) const
{
    try {
        return getString(key);
    } catch (const KeychainWrapperError&) {
        return std::nullopt;
    }
}

bool KeychainWrapper::contains(const std::string& key, bool withoutAuthenticationUI) const
{
    auto search = query(key);
    // Makes the keychain answer with interactionNotAllowed instead of showing a prompt. The item
    // is there but locked behind authentication, hence the switch below counts that status as
    // present when this flag is set.
    if (withoutAuthenticationUI) {
        search[std::string(K::kSecUseAuthenticationUI)] = std::string(K::kSecUseAuthenticationUIFail);
    }
    const auto status = keychain().itemCopyMatching(search, nullptr);
    switch (status) {
    case K::Status::success:
        return true;
    case K::Status::itemNotFound:
        return false;
    case K::Status::interactionNotAllowed:
        return withoutAuthenticationUI;
    default:
        throw KeychainWrapperError(status);
    }
}

void KeychainWrapper::remove(const std::string& key) const
{
    const auto status = keychain().itemDelete(query(key));
    // A missing item counts as removed, so the call can be repeated without error.
    if (status != K::Status::success && status != K::Status::itemNotFound) {
        throw KeychainWrapperError(status);
    }
}

void KeychainWrapper::removeAll() const
{
    // The query has no key, so it covers the items of this service, limited to the access group if
    // one is set.
    const auto status = keychain().itemDelete(query(std::nullopt));
    if (status != K::Status::success && status != K::Status::itemNotFound) {
        throw KeychainWrapperError(status);
    }
}

std::vector<std::string> KeychainWrapper::allKeys() const
{
    auto search = query(std::nullopt);
    search[std::string(K::kSecMatchLimit)] = std::string(K::kSecMatchLimitAll);
    search[std::string(K::kSecReturnAttributes)] = true;
    K::Result result;
    std::vector<std::string> keys;
    // Any failure gives an empty list, the same as a service without items, so callers cannot
    // distinguish them.
    if (keychain().itemCopyMatching(search, &result) != K::Status::success) {
        return keys;
    }
    if (const auto* items = std::get_if<std::vector<Dictionary>>(&result)) {
        for (const auto& item : *items) {
            // Items without a readable account name are left out of the list.
            if (auto account = K::textValue(item, K::kSecAttrAccount)) {
                keys.push_back(*account);
            }
        }
    }
    return keys;
}

std::optional<K::Dictionary> KeychainWrapper::attributesOrThrow(const std::string& key) const
{
    auto search = query(key);
    search[std::string(K::kSecMatchLimit)] = std::string(K::kSecMatchLimitOne);
    search[std::string(K::kSecReturnAttributes)] = true;
    // The persistent reference is not part of the plain attributes and must be requested
    // separately; KeychainManager::persistentRef reads it from this result.
    search[std::string(K::kSecReturnPersistentRef)] = true;
    K::Result result;
    const auto status = keychain().itemCopyMatching(search, &result);
    if (status == K::Status::itemNotFound) {
        return std::nullopt;
    }
    if (status != K::Status::success) {
        throw KeychainWrapperError(status);
    }
    if (const auto* attributes = std::get_if<Dictionary>(&result)) {
        return *attributes;
    }
    // Success with a result that is not a dictionary counts as no item, whereas getData throws in
    // the comparable case.
    return std::nullopt;
}

std::optional<K::Dictionary> KeychainWrapper::attributes(const std::string& key) const
{
    try {
        return attributesOrThrow(key);
    } catch (const KeychainWrapperError&) {
        return std::nullopt;
    }
}

} // namespace OVSecurity
