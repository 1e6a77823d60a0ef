/*
 * Reduces the available names and the preferences to one lower-case, dash-separated key form and
 * compares those keys, so differences of spelling are gone before matching begins. Preferences are
 * tried in order, and the first that matches ends the search; its match is then expanded with its
 * shorter forms. Results carry the names as the caller spelled them, not the keys.
 */
#include "Platform/Locale/PreferredLocalizations.hpp"

#include "Platform/Locale/Locale.hpp"

#include <algorithm>

namespace Platform {

namespace {

// Only ASCII letters are lowered, so the result doesn't depend on the process locale: "zh_Hant_TW"
// becomes "zh-hant-tw".
std::string normalized(std::string identifier)
{
    for (auto& c : identifier) {
        if (c == '_') {
            c = '-';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return identifier;
}

// "zh-hant-tw", "zh-hant", "zh".
std::vector<std::string> shorterForms(const std::string& normalizedIdentifier)
{
    std::vector<std::string> forms;
    auto form = normalizedIdentifier;
    while (!form.empty()) {
        forms.push_back(form);
        const auto dash = form.rfind('-');
        form = dash == std::string::npos ? std::string() : form.substr(0, dash);
    }
    return forms;
}

std::optional<std::string> languageOf(const std::string& identifier)
{
    auto underscored = identifier;
    std::replace(underscored.begin(), underscored.end(), '-', '_');
    return Locale(underscored).languageCode();
}

} // namespace

std::vector<std::string> preferredLocalizations(const std::vector<std::string>& available,
                                                const std::optional<std::vector<std::string>>& preferences)
{
    struct Candidate {
        const std::string* name;
        std::string key;
    };
    // Each name points into `available`, so no name is copied until a result is built.
    std::vector<Candidate> candidates;
    for (const auto& name : available) {
        auto key = normalized(name);
        if (!key.empty() && key != "base") {
            candidates.push_back({&name, std::move(key)});
        }
    }
    auto byKey = [&](const std::string& key) -> const Candidate* {
        for (const auto& candidate : candidates) {
            if (candidate.key == key) {
                return &candidate;
            }
        }
        return nullptr;
    };
    // For "pt-BR" with "pt" available, the forms are "pt-br" and "pt": the first is the chosen
    // entry itself and is skipped, the second adds "pt".
    auto withFallbacks = [&](const Candidate& chosen) {
        std::vector<std::string> result{*chosen.name};
        for (const auto& form : shorterForms(chosen.key)) {
            const auto* match = byKey(form);
            if (match && match != &chosen
                && std::find(result.begin(), result.end(), *match->name) == result.end()) {
                result.push_back(*match->name);
            }
        }
        return result;
    };

    const auto list = preferences ? *preferences : Locale::preferredLanguages();
    for (const auto& preference : list) {
        const auto key = normalized(preference);
        if (key.empty()) {
            continue;
        }
        for (const auto& form : shorterForms(key)) {
            if (const auto* match = byKey(form)) {
                return withFallbacks(*match);
            }
        }
        const auto language = languageOf(preference);
        if (!language) {
            continue;
        }
        // Reached only when no form of this preference is available. The order of `available`
        // decides between regions: with "pt-BR" listed before "pt-AO", a preference for "pt-PT"
        // takes "pt-BR".
        for (const auto& candidate : candidates) {
            if (languageOf(*candidate.name) == language) {
                return withFallbacks(candidate);
            }
        }
    }
    if (const auto* development = byKey("en")) {
        return {*development->name};
    }
    return {};
}

} // namespace Platform
