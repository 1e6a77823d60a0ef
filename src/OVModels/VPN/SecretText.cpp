/*
 * Owns the copying and wiping of secrets. Copies leave their source intact, whereas moves copy the
 * bytes and then wipe the source, and old contents are wiped before new ones are assigned.
 */
#include "OVModels/VPN/SecretText.hpp"

#include <openssl/crypto.h>

#include <ostream>

namespace OVModels {

namespace {

void wipeString(std::string& text) noexcept
{
    // The whole buffer, so bytes past a shorter later value go too.
    if (text.capacity() > 0) {
        // A plain memset on a buffer about to be released may be optimized away; OPENSSL_cleanse
        // is made not to be.
        OPENSSL_cleanse(text.data(), text.capacity());
    }
    text.clear();
}

} // namespace

// Copies instead of moving the string, since a moved-from short string can keep its characters in
// its inline buffer.
SecretText::SecretText(std::string&& text) : text_(text.data(), text.size()) { wipeString(text); }

SecretText::SecretText(std::string_view text) : text_(text) {}

SecretText::SecretText(const SecretText& other) : text_(other.text_) {}

SecretText::SecretText(SecretText&& other) noexcept : text_(other.text_.data(), other.text_.size())
{
    other.wipe();
}

SecretText& SecretText::operator=(const SecretText& other)
{
    if (this != &other) {
        // Must come before assign, which may release the old buffer to get a larger one.
        wipe();
        text_.assign(other.text_);
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other) {
        wipe();
        text_.assign(other.text_);
        other.wipe();
    }
    return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() noexcept { wipeString(text_); }

void PrintTo(const SecretText&, std::ostream* out) { *out << "<redacted>"; }

} // namespace OVModels
