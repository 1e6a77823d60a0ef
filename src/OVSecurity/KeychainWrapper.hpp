#pragma once
// The keychain wrapper: a store of the generic-password items of one service, optionally
// restricted to one access group, over the platform keychain. Accessibility after first
// unlock, not synchronizable, no label or comment; lookups match items whatever their
// synchronizable attribute.

#include "Platform/Keychain/Keychain.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace OVSecurity {

// A keychain status the wrapper met, or bytes that are not UTF-8 text where text was asked
// for. Its text is the status's message; never a value.
class KeychainWrapperError : public std::exception {
public:
    enum class Kind { status, conversion };
    explicit KeychainWrapperError(Platform::Keychain::OSStatus status);
    static KeychainWrapperError conversionError();

    Kind kind() const noexcept { return kind_; }
    Platform::Keychain::OSStatus status() const noexcept { return status_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    KeychainWrapperError(Kind kind, Platform::Keychain::OSStatus status, std::string what);
    Kind kind_;
    Platform::Keychain::OSStatus status_;
    std::string what_;
};

class KeychainWrapper {
public:
    using Bytes = Platform::Keychain::Bytes;
    using Dictionary = Platform::Keychain::Dictionary;

    explicit KeychainWrapper(std::string service, std::optional<std::string> accessGroup = std::nullopt);

    const std::string& service() const noexcept { return service_; }
    const std::optional<std::string>& accessGroup() const noexcept { return accessGroup_; }
    const std::optional<std::string>& label() const noexcept { return label_; }
    // What writes add besides the value (the access object, for one).
    const Dictionary& extraAttributes() const noexcept { return extra_; }

    // A store like this one whose writes also carry `attributes`.
    KeychainWrapper withAttributes(const Dictionary& attributes) const;

    // Adds the item or updates its value. Throws KeychainWrapperError.
    void set(const std::string& value, const std::string& key) const;
    void set(const Bytes& value, const std::string& key) const;
    // Nothing for a missing item. Throws KeychainWrapperError (also for bytes that are not UTF-8).
    std::optional<std::string> getString(const std::string& key) const;
    std::optional<Bytes> getData(const std::string& key) const;
    // Every error and every non-text value read as nothing.
    std::optional<std::string> operator[](const std::string& key) const;
    // An item needing interaction counts as present only when the UI is suppressed.
    bool contains(const std::string& key, bool withoutAuthenticationUI) const;
    // A missing item is no error. Throws KeychainWrapperError.
    void remove(const std::string& key) const;
    void removeAll() const;
    // Account keys in the keychain's order; empty on error.
    std::vector<std::string> allKeys() const;
    // The item's attributes with its persistent reference; nothing on any error.
    std::optional<Dictionary> attributes(const std::string& key) const;
    // The handler's answer for the item's attributes (or nothing). Throws KeychainWrapperError.
    template <typename F>
    auto get(const std::string& key, F&& handler) const
    {
        return handler(attributesOrThrow(key));
    }

private:
    Dictionary query(const std::optional<std::string>& key) const;
    void setBytes(const Bytes& value, const std::string& key) const;
    std::optional<Dictionary> attributesOrThrow(const std::string& key) const;

    std::string service_;
    std::optional<std::string> accessGroup_;
    std::optional<std::string> label_;
    Dictionary extra_;
};

} // namespace OVSecurity
