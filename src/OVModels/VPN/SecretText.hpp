#pragma once
// A secret held in memory (a password, a private key, a keychain reference). Its bytes are
// wiped when it is replaced or destroyed; it has no stream output, no coding and no equality,
// and test output shows "<redacted>".

#include <iosfwd>
#include <string>
#include <string_view>

namespace OVModels {

class SecretText {
public:
    SecretText() = default;
    // The source is wiped after its bytes are taken.
    explicit SecretText(std::string&& text);
    explicit SecretText(std::string_view text);
    SecretText(const SecretText& other);
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    const std::string& reveal() const noexcept { return text_; }
    bool empty() const noexcept { return text_.empty(); }
    std::size_t size() const noexcept { return text_.size(); }

private:
    void wipe() noexcept;
    std::string text_;
};

void PrintTo(const SecretText& secret, std::ostream* out);

} // namespace OVModels
