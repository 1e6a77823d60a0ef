#include "Localizations/L10nLookup.hpp"

#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/StringFormat.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/Locale/Locale.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_map>

namespace L10n {

namespace {

using Cache = std::unordered_map<std::string, std::string>;

// Both live until the process ends, never destroyed, so a write still queued at exit cannot
// reach a destroyed map.
const Platform::DispatchQueue& cacheQueue()
{
    static const auto* queue = new Platform::DispatchQueue(
        "Atomic concurrent queue", Platform::DispatchQoS::unspecified, Platform::DispatchQueue::Attributes::concurrent,
        Platform::DispatchQueue::AutoreleaseFrequency::inherit);
    return *queue;
}

// Touched only inside blocks of cacheQueue(): reads as plain blocks, writes as barriers.
Cache& localizationCache()
{
    static auto* cache = new Cache();
    return *cache;
}

std::string lowercased(const std::string& text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

std::string joined(const std::vector<std::string>& parts, char separator)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out.push_back(separator);
        }
        out += parts[i];
    }
    return out;
}

// The English text of `key`, or none when the English folder or its text is missing.
std::optional<std::string> englishText(const Localizations::ResourceBundle& bundle, const std::string& key,
                                       const std::string& table)
{
    if (const auto path = bundle.pathForResource("en", "lproj")) {
        if (const auto english = Localizations::ResourceBundle::open(*path)) {
            return english->textInFolder(key, table);
        }
    }
    return std::nullopt;
}

// The text from the first language folder that exists for the candidates, or none. A key that
// folder's table lacks is read in English (whatever its case), else it is the key itself.
std::optional<std::string> searchLanguages(const Localizations::ResourceBundle& bundle,
                                           const std::vector<std::string>& candidates, const std::string& key,
                                           const std::string& table)
{
    for (const auto& candidate : candidates) {
        auto underscored = candidate;
        std::replace(underscored.begin(), underscored.end(), '-', '_');
        if (!Platform::Locale(underscored).languageCode()) {
            continue;
        }
        auto parts = split(candidate, '-');
        while (!parts.empty()) {
            if (const auto path = bundle.pathForResource(joined(parts, '-'), "lproj")) {
                if (const auto folder = Localizations::ResourceBundle::open(*path)) {
                    if (auto text = folder->textInFolder(key, table)) {
                        return text;
                    }
                    return englishText(bundle, key, table).value_or(key);
                }
            }
            parts.pop_back();
        }
    }
    return std::nullopt;
}

} // namespace

std::string tr(std::string_view table, std::string_view key,
               const std::optional<std::vector<std::string>>& preferredLanguages,
               const std::vector<FormatArgument>& arguments)
{
    const std::string tableName(table);
    const std::string keyText(key);
    const auto entryKey = tableName + keyText;
    if (arguments.empty()) {
        auto cached = cacheQueue().sync([&]() -> std::optional<std::string> {
            const auto& cache = localizationCache();
            const auto found = cache.find(entryKey);
            return found == cache.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        if (cached) {
            return std::move(*cached);
        }
    }

    const auto bundle = Localizations::localizationsBundle();
    const auto candidates = preferredLanguages ? *preferredLanguages : Platform::Locale::preferredLanguages();
    auto result = searchLanguages(*bundle, candidates, keyText, tableName);
    if (!result) {
        result = bundle->localizedString(keyText, std::string(), tableName);
    }

    if (lowercased(*result) == keyText) {
        if (bundle->pathForResource("en", "lproj")) {
            result = englishText(*bundle, keyText, tableName).value_or(keyText);
        }
    }

    if (!arguments.empty()) {
        return Localizations::formatString(Localizations::reduceNamedPlaceholders(*result), arguments);
    }
    cacheQueue().async(std::nullopt, Platform::DispatchQoS::unspecified, Platform::DispatchWorkItemFlags::barrier,
                       [entryKey, value = *result] { localizationCache().insert_or_assign(entryKey, value); });
    return std::move(*result);
}

void reloadLocalizations()
{
    cacheQueue().async(std::nullopt, Platform::DispatchQoS::unspecified, Platform::DispatchWorkItemFlags::barrier,
                       [] { localizationCache().clear(); });
}

} // namespace L10n
