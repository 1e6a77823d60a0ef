#include "OVLog/LoggingHelpers.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace OVLog {

// ---- Redaction -----------------------------------------------------------------------------

namespace {

struct Redaction {
    std::string expression;
    std::string replacement;
    // A literal replacement is taken as it is; otherwise "${1}" stands for the first group.
    bool literal = true;
    pcre2_code* code = nullptr;
};

// Plain values run to the end of the line.
constexpr std::string_view plainValue = ".*";
constexpr std::array<std::string_view, 3> plainKeys = {"password", "email", "username"};

// Query or form style: K=V, blanks allowed around "=".
Redaction formA(std::string_view key, std::string_view value)
{
    return {fmt::format("{}[ \\t]*=[ \\t]*({})", key, value), fmt::format("{}=[REDACTED]", key)};
}
// Described value: K: "V".
Redaction formB(std::string_view key, std::string_view value)
{
    return {fmt::format("{}:(\\s)?\"({})\"", key, value), fmt::format("{}: \"[REDACTED]\"", key)};
}
// JSON inside an escaped string: K\\" : \\"V\\".
Redaction formC(std::string_view key, std::string_view value)
{
    return {fmt::format("{}\\\\\"(\\s)?:(\\s)?\\\\\"({})\\\\\"", key, value), fmt::format("{}\\\":\\\"[REDACTED]\\\"", key)};
}
// JSON: "K" : "V", white space allowed on both sides of the colon.
Redaction formD(std::string_view key, std::string_view value)
{
    return {fmt::format("\"{}\"\\s*:\\s*\"({})\"", key, value), fmt::format("\"{}\":\"[REDACTED]\"", key)};
}

// A JSON value that is not a string: a number or literal, or a list or object, which runs to
// the end of the line as a plain value does.
constexpr std::string_view nonStringValue = "[\\[{].*|[A-Za-z0-9.+\\-]+";

// JSON with a value that is not a string: "K": 12345.
Redaction formDNonString(std::string_view key)
{
    return {fmt::format("\"{}\"\\s*:\\s*(?:{})", key, nonStringValue), fmt::format("\"{}\":\"[REDACTED]\"", key)};
}
// The same inside an escaped string: K\":12345.
Redaction formCNonString(std::string_view key)
{
    return {fmt::format("{}\\\\\"\\s*:\\s*(?:{})", key, nonStringValue), fmt::format("{}\\\":\\\"[REDACTED]\\\"", key)};
}

// Keys named after a credential in any case style (accessToken, refresh_token, CLIENT-SECRET,
// userPassword, apiKey, api_key, privateKey, passphrase), with any value. "password" keeps the
// plain keys' rules above; the token keys ("token", "renewToken") take these with a query value
// that ends with its parameter.
constexpr std::string_view credentialKey =
    "[A-Za-z0-9_.\\-]*(?:token|secret|password|passphrase|api[_.\\-]?key|private[_.\\-]?key)";
constexpr std::string_view tokenKeys = "(?:renewtoken|token)";
constexpr std::string_view stringValue = "\"(?:[^\"\\\\\\n]|\\\\.)*\"";
constexpr std::string_view escapedStringValue = "\\\\\"(?:(?!\\\\\").)*\\\\\"";
// Where a key starts: not inside a longer name.
constexpr std::string_view keyStart = "(?<![A-Za-z0-9_.\\-])";
// A query parameter's value: up to the next parameter, blank, quote or fragment.
constexpr std::string_view parameterValue = "[^\\s&#;\"'\\\\<>]+";

// Password keys beside the plain ones, and the signature parameters of signed addresses.
constexpr std::string_view shortPasswordKeys = "passwd|pwd|pass";
constexpr std::string_view signatureKeys = "x-amz-signature|x-amz-credential|signature|sig";
// An authorization header up to its value: Authorization: V, also in plain or escaped JSON.
constexpr std::string_view authorizationHeader =
    "(?:Proxy-)?Authorization(?:\\\\?\")?\\s*[:=]\\s*(?:\\\\?\")?[ \\t]*";
// A value not already replaced, nor the start of a quoted one (the quoted forms take those).
constexpr std::string_view notYetRedacted = "(?![\"\\\\]|\\[REDACTED\\])";

// The forms of a key group (its text is ${1}): query, described, escaped JSON and JSON.
std::vector<Redaction> keyForms(const std::string& key, std::string_view queryValue)
{
    return {
        {fmt::format("{}{}[ \\t]*=[ \\t]*{}", keyStart, key, queryValue), "${1}=[REDACTED]", false},
        {fmt::format("{}{}:\\s?{}", keyStart, key, stringValue), "${1}: \"[REDACTED]\"", false},
        {fmt::format("\\\\\"{}\\\\\"\\s*:\\s*(?:{}|{})", key, escapedStringValue, nonStringValue),
         "\\\"${1}\\\":\\\"[REDACTED]\\\"", false},
        {fmt::format("\"{}\"\\s*:\\s*(?:{}|{})", key, stringValue, nonStringValue), "\"${1}\":\"[REDACTED]\"", false},
    };
}

std::vector<Redaction> credentialKeyForms()
{
    // Credentials other than "password" and the token keys: the query value runs to the end of
    // the line, as the plain keys' does.
    auto forms = keyForms(fmt::format("(?!(?:password|{0})(?![A-Za-z0-9_.\\-]))({1})", tokenKeys, credentialKey), ".*");
    // A header line or header argument: X-Api-Key: value.
    forms.push_back({fmt::format("(?m)(?:^|(?<=[\"'\\s]))(?!(?:password|{0})(?![A-Za-z0-9_.\\-]))({1})[ \\t]*:[ \\t]*"
                                 "(?![\"\\[\\\\\\s])[^\\s\"'\\\\,;]+",
                                 tokenKeys, credentialKey),
                     "${1}: [REDACTED]", false});
    for (auto& form : keyForms(fmt::format("({})", tokenKeys), parameterValue)) {
        forms.push_back(std::move(form));
    }
    // The short password keys and the signature parameters of signed addresses, as whole keys
    // only ("compass", "sigma" stay).
    for (auto& form : keyForms(fmt::format("({})", shortPasswordKeys), ".*")) {
        forms.push_back(std::move(form));
    }
    for (auto& form : keyForms(fmt::format("({})", signatureKeys), parameterValue)) {
        forms.push_back(std::move(form));
    }
    // Cookies, as header lines (to the end of the line or of the quoted text) and in JSON.
    for (auto& form : keyForms("((?:set-)?cookie)", parameterValue)) {
        forms.push_back(std::move(form));
    }
    forms.push_back({fmt::format("{}((?:set-)?cookie)[ \\t]*:[ \\t]*+{}[^\\r\\n\"\\\\]+", keyStart, notYetRedacted),
                     "${1}: [REDACTED]", false});
    // Described without quotes (password: hunter2): the plain keys' values run to the end of the
    // line, a token's to the next blank or separator.
    forms.push_back({fmt::format("{}((?:{}|email|username|password))[ \\t]*:[ \\t]*+{}\\S.*", keyStart, shortPasswordKeys,
                                 notYetRedacted),
                     "${1}: [REDACTED]", false});
    forms.push_back({fmt::format("{}({})[ \\t]*:[ \\t]*+{}[^\\s\"'\\\\,;&]+", keyStart, tokenKeys, notYetRedacted),
                     "${1}: [REDACTED]", false});
    // Percent-encoded inside another value (a query in a query): K%3DV up to the encoded "&".
    forms.push_back({fmt::format("{}((?:email|username|{}|{}|{}))%(?:25)?3D(?:(?!%(?:25)?26)[^&\\s\"'\\\\])+", keyStart,
                                 credentialKey, shortPasswordKeys, signatureKeys),
                     "${1}%3D[REDACTED]", false});
    // Basic credentials of an authorization header, in plain or escaped JSON too.
    forms.push_back({fmt::format("({})Basic\\s+[A-Za-z0-9+/=._~\\-]+", authorizationHeader), "${1}Basic [REDACTED]", false});
    // Any other scheme's credentials (Token, Negotiate, Digest ...) keep the scheme's name; a
    // bare credential goes whole. Both to the end of the header's value.
    forms.push_back({fmt::format("({})([A-Za-z][A-Za-z\\-]*)[ \\t]+{}[^\\r\\n\"\\\\]+", authorizationHeader, notYetRedacted),
                     "${1}${2} [REDACTED]", false});
    forms.push_back({fmt::format("({}){}(?![A-Za-z][A-Za-z\\-]*[ \\t]+\\[REDACTED\\])[^\\s\"\\\\][^\\r\\n\"\\\\]*",
                                 authorizationHeader, notYetRedacted),
                     "${1}[REDACTED]", false});
    // A URL's user information: scheme://user:password@host (also with escaped slashes), up to
    // the last "@" before the host, since a password may hold one.
    forms.push_back({"(?<![A-Za-z0-9+.\\-])([A-Za-z][A-Za-z0-9+.\\-]*:(?://|\\\\/\\\\/))(?:[^/?#\\s@\"'\\\\<>]*@)+",
                     "${1}[REDACTED]@", false});
    return forms;
}

class RedactionTable {
public:
    RedactionTable()
    {
        for (auto key : plainKeys) {
            add(formA(key, plainValue));
            add(formB(key, plainValue));
            add(formC(key, plainValue));
            add(formD(key, plainValue));
            add(formCNonString(key));
            add(formDNonString(key));
        }
        // Any bearer credential, quoted or not (the header form included).
        add({"(?<![A-Za-z0-9])Bearer\\s+[A-Za-z0-9\\-._~+/]+=*", "Bearer [REDACTED]"});
        for (auto& entry : credentialKeyForms()) {
            add(std::move(entry));
        }
    }

    ~RedactionTable()
    {
        for (auto& entry : entries_) {
            pcre2_code_free(entry.code);
        }
    }

    RedactionTable(const RedactionTable&) = delete;
    RedactionTable& operator=(const RedactionTable&) = delete;

    void apply(std::string& text) const
    {
        for (const auto& entry : entries_) {
            if (entry.code != nullptr) {
                substitute(entry, text);
            }
        }
    }

private:
    void add(Redaction entry)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        entry.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(entry.expression.data()), entry.expression.size(), PCRE2_CASELESS, &error,
                                   &offset, nullptr);
        if (entry.code != nullptr) {
            pcre2_jit_compile(entry.code, PCRE2_JIT_COMPLETE);
        }
        entries_.push_back(std::move(entry));
    }

    // Every occurrence is replaced; a failing expression leaves the text as it was.
    static void substitute(const Redaction& entry, std::string& text)
    {
        pcre2_match_data* match = pcre2_match_data_create_from_pattern(entry.code, nullptr);
        if (match == nullptr) {
            return;
        }
        const int found = pcre2_match(entry.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match, nullptr);
        if (found < 0) {
            pcre2_match_data_free(match);
            return;
        }
        std::string output(text.size() + 64, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            PCRE2_SIZE length = output.size();
            const int rc = pcre2_substitute(entry.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                            PCRE2_SUBSTITUTE_GLOBAL | (entry.literal ? PCRE2_SUBSTITUTE_LITERAL : 0u)
                                                | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
                                            match,
                                            nullptr, reinterpret_cast<PCRE2_SPTR>(entry.replacement.data()), entry.replacement.size(),
                                            reinterpret_cast<PCRE2_UCHAR*>(output.data()), &length);
            if (rc >= 0) {
                output.resize(length);
                text.swap(output);
                break;
            }
            if (rc != PCRE2_ERROR_NOMEMORY) {
                break;
            }
            output.assign(length + 1, '\0');
        }
        pcre2_match_data_free(match);
    }

    std::vector<Redaction> entries_;
};

const RedactionTable& redactionTable()
{
    // Leaked: lines may be logged while static objects are being destroyed.
    static const auto* table = new RedactionTable();
    return *table;
}

bool startsWithIgnoringCase(std::string_view text, std::size_t at, std::string_view lowerNeedle)
{
    if (text.size() - at < lowerNeedle.size()) {
        return false;
    }
    // The needles are lower-case letters, so setting bit 5 folds ASCII case.
    for (std::size_t i = 0; i < lowerNeedle.size(); ++i) {
        if ((text[at + i] | 0x20) != lowerNeedle[i]) {
            return false;
        }
    }
    return true;
}

// Every expression needs one of these words, so text without any of them is left alone
// without running the expressions (the common case for log lines).
bool mayHoldSecrets(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i] | 0x20) {
        case 'p':
            if (startsWithIgnoringCase(text, i, "pass") || startsWithIgnoringCase(text, i, "private") ||
                startsWithIgnoringCase(text, i, "pwd")) {
                return true;
            }
            break;
        case 'a':
            if (startsWithIgnoringCase(text, i, "api") || startsWithIgnoringCase(text, i, "authorization")) {
                return true;
            }
            break;
        case ':':
            if (text.substr(i, 3) == "://" || text.substr(i, 5) == ":\\/\\/") {
                return true;
            }
            break;
        case 'e':
            if (startsWithIgnoringCase(text, i, "email")) {
                return true;
            }
            break;
        case 'u':
            if (startsWithIgnoringCase(text, i, "username")) {
                return true;
            }
            break;
        case 't':
            if (startsWithIgnoringCase(text, i, "token")) {
                return true;
            }
            break;
        case 's':
            if (startsWithIgnoringCase(text, i, "secret") || startsWithIgnoringCase(text, i, "sig")) {
                return true;
            }
            break;
        case 'c':
            if (startsWithIgnoringCase(text, i, "cookie") || startsWithIgnoringCase(text, i, "credential")) {
                return true;
            }
            break;
        case 'b':
            if (startsWithIgnoringCase(text, i, "bearer")) {
                return true;
            }
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::string redactingSensitiveValues(std::string text)
{
    if (mayHoldSecrets(text)) {
        redactionTable().apply(text);
    }
    return text;
}

namespace detail {
std::string genericDescription(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled != nullptr) ? demangled : type.name();
    std::free(demangled);
    return "<" + name + ">";
}
} // namespace detail

// ---- JSON ----------------------------------------------------------------------------------

std::optional<std::string> jsonString(const nlohmann::json& dictionary)
{
    try {
        // nlohmann's objects keep their keys sorted.
        return dictionary.dump(2);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> jsonString(std::string_view data)
{
    try {
        auto value = nlohmann::json::parse(data.begin(), data.end());
        if (!value.is_object() && !value.is_array()) {
            return std::nullopt;
        }
        return value.dump(2);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> jsonString(const std::vector<std::uint8_t>& data)
{
    return jsonString(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// ---- Bundles and folders -------------------------------------------------------------------

std::string bundleDisplayName(const Platform::Bundle& bundle)
{
    if (auto name = bundle.infoString("CFBundleName")) {
        return *name;
    }
    if (auto identifier = bundle.bundleIdentifier()) {
        std::string_view rest(*identifier);
        while (!rest.empty() && rest.back() == '.') {
            rest.remove_suffix(1);
        }
        if (!rest.empty()) {
            const auto dot = rest.rfind('.');
            return std::string(dot == std::string_view::npos ? rest : rest.substr(dot + 1));
        }
    }
    return "Unknown";
}

bool isMainBundle(const Platform::Bundle& bundle)
{
    const auto main = Platform::Bundle::main();
    return main && (main.get() == &bundle || *main == bundle);
}

std::filesystem::path appDirectory(SearchPathDirectory kind)
{
    const auto identifier = Platform::Bundle::main()->bundleIdentifier();
    if (!identifier || identifier->empty()) {
        throw std::logic_error("appDirectory: the main bundle has no identifier");
    }
    std::filesystem::path folder;
    switch (kind) {
    case SearchPathDirectory::caches:
        folder = Platform::FileSystemLayout::userCaches();
        break;
    case SearchPathDirectory::applicationSupport:
        folder = Platform::FileSystemLayout::userData();
        break;
    }
    if (folder.string().find(*identifier) != std::string::npos) {
        return folder;
    }
    return folder / *identifier;
}

std::filesystem::path logsDirectory(const std::string& groupIdentifier, const Platform::Bundle& bundle)
{
    std::filesystem::path folder;
    // Only application groups have containers.
    if (Platform::FileSystemLayout::isApplicationGroup(groupIdentifier)) {
        folder = Platform::FileSystemLayout::groupContainer(groupIdentifier) / "Library" / "Caches";
    } else {
        folder = appDirectory(SearchPathDirectory::caches);
    }
    folder /= "Diagnostics";
    if (!isMainBundle(bundle)) {
        folder /= bundleDisplayName(bundle);
    }
    return folder;
}

// ---- Dates ---------------------------------------------------------------------------------

namespace {
constexpr std::array<const char*, 12> monthsShort = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> monthsLong = {"January", "February", "March",     "April",   "May",      "June",
                                                    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> weekdaysShort = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> weekdaysLong = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

void appendNumber(std::string& out, long value, int width)
{
    char digits[24];
    int count = 0;
    unsigned long magnitude = value < 0 ? static_cast<unsigned long>(-value) : static_cast<unsigned long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && count < 20);
    if (value < 0) {
        out.push_back('-');
    }
    for (int pad = count; pad < width; ++pad) {
        out.push_back('0');
    }
    while (count > 0) {
        out.push_back(digits[--count]);
    }
}
} // namespace

DateFormatter::DateFormatter(std::string dateFormat) : dateFormat_(std::move(dateFormat))
{
    const std::string& f = dateFormat_;
    std::size_t i = 0;
    auto literal = [this](std::string text) {
        if (!tokens_.empty() && tokens_.back().field == Field::literal) {
            tokens_.back().text += text;
        } else {
            tokens_.push_back({Field::literal, 0, std::move(text)});
        }
    };
    while (i < f.size()) {
        const char c = f[i];
        if (c == '\'') {
            // Quoted text; '' is one quote.
            if (i + 1 < f.size() && f[i + 1] == '\'') {
                literal("'");
                i += 2;
                continue;
            }
            std::string text;
            ++i;
            while (i < f.size()) {
                if (f[i] == '\'') {
                    if (i + 1 < f.size() && f[i + 1] == '\'') {
                        text.push_back('\'');
                        i += 2;
                        continue;
                    }
                    break;
                }
                text.push_back(f[i++]);
            }
            if (i >= f.size()) {
                throw std::invalid_argument("date format \"" + f + "\": unterminated quoted text");
            }
            ++i;
            literal(std::move(text));
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            literal(std::string(1, c));
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < f.size() && f[i + run] == c) {
            ++run;
        }
        const int width = static_cast<int>(run);
        Field field{};
        switch (c) {
        case 'y':
            field = Field::year;
            break;
        case 'M':
            field = Field::month;
            break;
        case 'd':
            field = Field::day;
            break;
        case 'H':
            field = Field::hour24;
            break;
        case 'h':
            field = Field::hour12;
            break;
        case 'a':
            field = Field::amPm;
            break;
        case 'm':
            field = Field::minute;
            break;
        case 's':
            field = Field::second;
            break;
        case 'S':
            field = Field::fraction;
            break;
        case 'Z':
            field = Field::zone;
            break;
        case 'E':
            field = Field::weekday;
            break;
        default:
            throw std::invalid_argument(fmt::format("date format \"{}\": unsupported pattern letter '{}'", f, c));
        }
        tokens_.push_back({field, width, {}});
        i += run;
    }
    prefixTokens_ = tokens_.size();
    for (std::size_t t = 0; t < tokens_.size(); ++t) {
        if (tokens_[t].field == Field::fraction) {
            prefixTokens_ = t;
            break;
        }
    }
}

void DateFormatter::brokenDown(std::time_t seconds) const
{
    if (seconds != cachedSecond_) {
        localtime_r(&seconds, &cachedTm_);
        cachedSecond_ = seconds;
    }
}

std::string DateFormatter::string(std::chrono::system_clock::time_point time) const
{
    std::string out;
    out.reserve(dateFormat_.size() + 8);
    append(out, time);
    return out;
}

void DateFormatter::appendToken(std::string& out, const Token& token, const std::tm& tm, long nanos) const
{
    switch (token.field) {
    case Field::literal:
        out += token.text;
        break;
    case Field::year:
        if (token.width == 2) {
            appendNumber(out, (tm.tm_year + 1900) % 100, 2);
        } else {
            appendNumber(out, tm.tm_year + 1900, token.width);
        }
        break;
    case Field::month:
        if (token.width >= 4) {
            out += monthsLong[static_cast<std::size_t>(tm.tm_mon)];
        } else if (token.width == 3) {
            out += monthsShort[static_cast<std::size_t>(tm.tm_mon)];
        } else {
            appendNumber(out, tm.tm_mon + 1, token.width);
        }
        break;
    case Field::day:
        appendNumber(out, tm.tm_mday, token.width);
        break;
    case Field::hour24:
        appendNumber(out, tm.tm_hour, token.width);
        break;
    case Field::hour12:
        appendNumber(out, tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12, token.width);
        break;
    case Field::amPm:
        out += tm.tm_hour < 12 ? "AM" : "PM";
        break;
    case Field::minute:
        appendNumber(out, tm.tm_min, token.width);
        break;
    case Field::second:
        appendNumber(out, tm.tm_sec, token.width);
        break;
    case Field::fraction: {
        // Truncated, as the platform's formatter does.
        long fraction = nanos;
        for (int digits = 9; digits > token.width; --digits) {
            fraction /= 10;
        }
        int width = token.width;
        for (; width > 9; --width) {
            fraction *= 10;
        }
        appendNumber(out, fraction, token.width);
        break;
    }
    case Field::zone: {
        const long offset = tm.tm_gmtoff;
        const long magnitude = offset < 0 ? -offset : offset;
        if (token.width == 5 && offset == 0) {
            out.push_back('Z');
            break;
        }
        out.push_back(offset < 0 ? '-' : '+');
        appendNumber(out, magnitude / 3600, 2);
        if (token.width == 5) {
            out.push_back(':');
        }
        appendNumber(out, (magnitude % 3600) / 60, 2);
        break;
    }
    case Field::weekday:
        out += token.width >= 4 ? weekdaysLong[static_cast<std::size_t>(tm.tm_wday)]
                                : weekdaysShort[static_cast<std::size_t>(tm.tm_wday)];
        break;
    }
}

void DateFormatter::append(std::string& out, std::chrono::system_clock::time_point time) const
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<nanoseconds>(time.time_since_epoch());
    auto whole = duration_cast<seconds>(sinceEpoch);
    if (whole > sinceEpoch) {
        whole -= seconds(1);
    }
    const long nanos = static_cast<long>((sinceEpoch - whole).count());
    const auto second = static_cast<std::time_t>(whole.count());
    // Everything before the first fraction field changes once a second at most.
    if (second != cachedSecond_) {
        brokenDown(second);
        cachedPrefix_.clear();
        for (std::size_t i = 0; i < prefixTokens_; ++i) {
            appendToken(cachedPrefix_, tokens_[i], cachedTm_, 0);
        }
    }
    out += cachedPrefix_;
    for (std::size_t i = prefixTokens_; i < tokens_.size(); ++i) {
        appendToken(out, tokens_[i], cachedTm_, nanos);
    }
}

DateFormatter& cachedDateFormatter(const std::string& dateFormat)
{
    // Keyed as the platform keys its thread dictionary.
    thread_local std::unordered_map<std::string, std::unique_ptr<DateFormatter>> formatters;
    thread_local std::string key;
    key.assign("logFileDateFormatter.");
    key += dateFormat;
    auto it = formatters.find(key);
    if (it == formatters.end()) {
        it = formatters.emplace(key, std::make_unique<DateFormatter>(dateFormat)).first;
    }
    return *it->second;
}

std::string digitPatternForDateFormat(std::string_view dateFormat)
{
    std::string pattern;
    pattern.reserve(dateFormat.size() * 3);
    for (char c : dateFormat) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            pattern += "\\d";
        } else if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) {
            pattern.push_back('\\');
            pattern.push_back(c);
        } else {
            pattern.push_back(c);
        }
    }
    return pattern;
}

std::chrono::system_clock::time_point wallClockNow(const Platform::Clock& clock)
{
    if (dynamic_cast<const Platform::SystemClock*>(&clock) != nullptr) {
        return std::chrono::system_clock::now();
    }
    // Other clocks (tests) move the wall time exactly as they move themselves.
    static const auto anchorWall = std::chrono::system_clock::now();
    static const auto anchorSteady = Platform::Clock::TimePoint(std::chrono::steady_clock::now().time_since_epoch());
    return anchorWall + std::chrono::duration_cast<std::chrono::system_clock::duration>(clock.now() - anchorSteady);
}

} // namespace OVLog
