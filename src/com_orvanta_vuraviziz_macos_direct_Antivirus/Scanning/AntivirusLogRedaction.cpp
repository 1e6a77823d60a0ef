/*
 * Rewrites a log line by a PCRE2 substitution first, and by a plain byte loop when PCRE2 reports
 * an error other than a short buffer. Lines without a home root are copied without touching PCRE2.
 * The compiled pattern is kept and shared by later calls.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusLogRedaction.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace Antivirus::AntivirusLogRedaction {

namespace {

struct RedactionPatternDeleter {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};

// The function-local static is initialised once, even when first calls run concurrently; if the
// lambda throws, the next call tries again.
const pcre2_code* homeNamePattern()
{
    // The component right after a home-folder root; the root itself stays readable.
    static const std::unique_ptr<pcre2_code, RedactionPatternDeleter> code = [] {
        // The lookbehind checks the root without consuming it, so "/home/u1/a" becomes
        // "/home/<redacted>/a". A slash, a single quote or white space ends the name.
        static constexpr char pattern[] = R"((?<=/home/|/Users/)[^/'\s]+)";
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF,
                                             &error, &offset, nullptr);
        if (compiled == nullptr) {
            throw std::logic_error("log redaction pattern does not compile");
        }
        return std::unique_ptr<pcre2_code, RedactionPatternDeleter>(compiled);
    }();
    return code.get();
}

} // namespace

std::string redact(std::string_view text)
{
    if (text.find("/home/") == std::string_view::npos && text.find("/Users/") == std::string_view::npos) {
        return std::string(text);
    }
    static constexpr char replacement[] = "<redacted>";
    // The mark has 10 characters, so a one-letter name grows the text by 9. Seven of them add 63,
    // which with PCRE2's closing zero just fits the spare 64; an eighth needs the second attempt.
    std::vector<PCRE2_UCHAR> out(text.size() + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE length = out.size();
        const int rc = pcre2_substitute(homeNamePattern(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                                        nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement),
                                        PCRE2_ZERO_TERMINATED, out.data(), &length);
        if (rc >= 0) {
            return std::string(reinterpret_cast<const char*>(out.data()), length);
        }
        if (rc != PCRE2_ERROR_NOMEMORY) {
            break;
        }
        // With the overflow flag PCRE2 has put the size it needs into `length`, so one retry is
        // enough.
        out.resize(length + 1);
    }
    // Text that is not valid UTF-8: redact byte-wise rather than leak the name.
    std::string result;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t rootLength = 0;
        if (text.substr(i, 6) == "/home/") rootLength = 6;
        else if (text.substr(i, 7) == "/Users/") rootLength = 7;
        if (rootLength == 0) {
            result.push_back(text[i++]);
            continue;
        }
        result.append(text.substr(i, rootLength));
        i += rootLength;
        const auto start = i;
        while (i < text.size() && text[i] != '/' && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') {
            ++i;
        }
        // A root followed at once by "/" or by the end of the text has no name, so no mark is
        // added, as with the pattern's "+".
        if (i > start) {
            result.append(replacement);
        }
    }
    return result;
}

} // namespace Antivirus::AntivirusLogRedaction
