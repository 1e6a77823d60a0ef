/*
 * Supplies the process's locale settings from the environment variables and uname, or from an
 * installed replacement. current returns the installed environment if there is one and the shared
 * Linux one otherwise; setCurrent and ScopedLocaleEnvironment change that slot under one mutex.
 * The Linux class caches nothing: each call picks the governing variable, strips the encoding and
 * modifier and converts the separators. The fake holds plain values behind a mutex of its own.
 */
#include "Platform/Locale/LocaleEnvironment.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace Platform {

namespace {

std::mutex& currentEnvironmentMutex()
{
    static std::mutex m;
    return m;
}

// Returns a reference to the shared slot, so the caller must hold currentEnvironmentMutex for as
// long as it uses it.
std::shared_ptr<LocaleEnvironment>& installed()
{
    static std::shared_ptr<LocaleEnvironment> environment;
    return environment;
}

std::string variable(const char* name)
{
    // Unset and empty variables look the same to callers, so an empty LC_ALL falls through to
    // LC_MESSAGES and then LANG.
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The locale that governs messages, as the C library resolves it.
std::string messagesLocale()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = variable(name);
        if (!value.empty()) {
            return value;
        }
    }
    return {};
}

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX" and "C.UTF-8" -> "en".
std::string stripped(const std::string& posixLocale)
{
    const auto end = posixLocale.find_first_of(".@");
    // With neither "." nor "@" present, end is npos and substr keeps the whole text.
    auto base = posixLocale.substr(0, end);
    if (base == "C" || base == "POSIX") {
        return "en";
    }
    return base;
}

bool isCLocale(const std::string& posixLocale)
{
    const auto base = posixLocale.substr(0, posixLocale.find_first_of(".@"));
    // An unset locale counts as C here, while stripped leaves it empty and its callers supply
    // "en".
    return posixLocale.empty() || base == "C" || base == "POSIX";
}

} // namespace

std::shared_ptr<LocaleEnvironment> LocaleEnvironment::current()
{
    {
        std::lock_guard lock(currentEnvironmentMutex());
        if (installed()) {
            // The pointer is copied under the lock, so the caller's environment stays alive even
            // if another thread replaces it right away.
            return installed();
        }
    }
    return system();
}

void LocaleEnvironment::setCurrent(std::shared_ptr<LocaleEnvironment> environment)
{
    std::lock_guard lock(currentEnvironmentMutex());
    installed() = std::move(environment);
}

std::shared_ptr<LocaleEnvironment> LocaleEnvironment::system()
{
    static const std::shared_ptr<LocaleEnvironment> environment = std::make_shared<LinuxLocaleEnvironment>();
    return environment;
}

std::string LinuxLocaleEnvironment::languageIdentifier(const std::string& posixLocale)
{
    auto identifier = stripped(posixLocale);
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    return identifier;
}

std::string LinuxLocaleEnvironment::localeIdentifier(const std::string& posixLocale)
{
    auto identifier = stripped(posixLocale);
    std::replace(identifier.begin(), identifier.end(), '-', '_');
    return identifier;
}

// Reads up to three numbers separated by dots and stops at the first other character.
// "6.1.0-18-amd64" stops at "-" with 6, 1, 0; "6.1-rc2" gives 6.1.0 and "v6" gives 0.0.0.
OperatingSystemVersion LinuxLocaleEnvironment::parseVersion(const std::string& release)
{
    int parts[3] = {0, 0, 0};
    std::size_t position = 0;
    for (int index = 0; index < 3; ++index) {
        std::size_t digits = 0;
        long long value = 0;
        while (position < release.size() && release[position] >= '0' && release[position] <= '9') {
            // Stops adding digits once the value reaches a million. The largest result is
            // 9,999,999, which fits an int; further digits are skipped but still consumed.
            if (value < 1'000'000) {
                value = value * 10 + (release[position] - '0');
            }
            ++position;
            ++digits;
        }
        if (digits == 0) {
            break;
        }
        parts[index] = static_cast<int>(value);
        if (position >= release.size() || release[position] != '.') {
            break;
        }
        ++position;
    }
    return {parts[0], parts[1], parts[2]};
}

// With LANGUAGE "de:en_US" and LANG "de_DE.UTF-8" the result is "de", "en-US", "de-DE".
std::vector<std::string> LinuxLocaleEnvironment::preferredLanguages() const
{
    std::vector<std::string> languages;
    auto add = [&](const std::string& posixLocale) {
        auto identifier = languageIdentifier(posixLocale);
        // Duplicates are looked for after conversion, so "de_DE" and "de_DE.UTF-8" count as one;
        // the first keeps its place.
        if (!identifier.empty() && std::find(languages.begin(), languages.end(), identifier) == languages.end()) {
            languages.push_back(std::move(identifier));
        }
    };
    const auto locale = messagesLocale();
    // gettext ignores LANGUAGE under the C locale; so do we.
    if (!isCLocale(locale)) {
        const auto list = variable("LANGUAGE");
        std::size_t start = 0;
        // The "<=" lets an empty last entry through, which add drops, as it does the gap in
        // "de::en". After the last entry start is size + 1 and the loop ends.
        while (start <= list.size()) {
            const auto end = std::min(list.find(':', start), list.size());
            add(list.substr(start, end - start));
            start = end + 1;
        }
    }
    // Under the C locale this adds "en"; an unset locale adds nothing and leaves it to the
    // fallback below.
    add(locale);
    if (languages.empty()) {
        languages.emplace_back("en");
    }
    return languages;
}

std::string LinuxLocaleEnvironment::currentLocaleIdentifier() const
{
    auto identifier = localeIdentifier(messagesLocale());
    // Empty when no variable is set, or when one holds only an encoding such as ".UTF-8".
    return identifier.empty() ? std::string("en") : identifier;
}

OperatingSystemVersion LinuxLocaleEnvironment::operatingSystemVersion() const
{
    utsname names{};
    if (uname(&names) != 0) {
        return {};
    }
    return parseVersion(names.release);
}

std::vector<std::string> FakeLocaleEnvironment::preferredLanguages() const
{
    // The list is copied while the lock is held, so a setter on another thread cannot change it
    // midway.
    std::lock_guard lock(mutex_);
    return languages_;
}

std::string FakeLocaleEnvironment::currentLocaleIdentifier() const
{
    std::lock_guard lock(mutex_);
    return identifier_;
}

OperatingSystemVersion FakeLocaleEnvironment::operatingSystemVersion() const
{
    std::lock_guard lock(mutex_);
    return version_;
}

void FakeLocaleEnvironment::setPreferredLanguages(std::vector<std::string> languages)
{
    std::lock_guard lock(mutex_);
    languages_ = std::move(languages);
}

void FakeLocaleEnvironment::setCurrentLocaleIdentifier(std::string identifier)
{
    std::lock_guard lock(mutex_);
    identifier_ = std::move(identifier);
}

void FakeLocaleEnvironment::setOperatingSystemVersion(OperatingSystemVersion version)
{
    std::lock_guard lock(mutex_);
    version_ = version;
}

ScopedLocaleEnvironment::ScopedLocaleEnvironment(std::shared_ptr<LocaleEnvironment> environment)
{
    // One lock covers both saving and installing, so no other change can slip in between and be
    // lost.
    std::lock_guard lock(currentEnvironmentMutex());
    previous_ = installed();
    installed() = std::move(environment);
}

ScopedLocaleEnvironment::~ScopedLocaleEnvironment()
{
    std::lock_guard lock(currentEnvironmentMutex());
    // Puts back what was installed at construction, null included, which means the Linux
    // environment again. Nested scopes must therefore end in reverse order.
    installed() = std::move(previous_);
}

} // namespace Platform
