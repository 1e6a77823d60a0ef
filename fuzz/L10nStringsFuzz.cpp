// String tables as read from a bundle an attacker may have written to, and the texts they hold
// filled with arguments. A table that parses must write out and parse back to the same table;
// formatting any text with any arguments must stay within them.

#include "Localizations/StringFormat.hpp"
#include "Localizations/StringsFile.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string stringsLiteral(std::string_view text)
{
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\U%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto table = Localizations::parseStringsTable(input)) {
        std::string written;
        for (const auto& [key, value] : *table) {
            written += stringsLiteral(key) + " = " + stringsLiteral(value) + ";\n";
        }
        const auto reread = Localizations::parseStringsTable(written);
        if (!reread || *reread != *table) {
            std::abort();
        }
    }

    // The whole input as a text, with arguments of both kinds taken from it.
    std::vector<L10n::FormatArgument> arguments;
    for (std::size_t i = 0; i < size && arguments.size() < 6; i += 7) {
        if (data[i] & 1) {
            const auto magnitude = static_cast<std::uint64_t>(data[i]) << (data[i] % 56);
            arguments.emplace_back(static_cast<std::int64_t>(data[i] & 2 ? ~magnitude : magnitude));
        } else {
            arguments.emplace_back(std::string(input.substr(i, 5)));
        }
    }
    const auto reduced = Localizations::reduceNamedPlaceholders(input);
    if (reduced.size() > input.size()) {
        std::abort();
    }
    (void)Localizations::formatString(reduced, arguments);
    (void)Localizations::formatString(input, {});
    return 0;
}
