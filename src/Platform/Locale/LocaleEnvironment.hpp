#pragma once
// Where the locale settings of the process come from: the user's preferred languages, the
// current locale and the operating-system version. Production reads the Linux environment;
// tests install a FakeLocaleEnvironment (ScopedLocaleEnvironment) the way they install a clock.

#include <compare>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Platform {

struct OperatingSystemVersion {
    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;

    friend auto operator<=>(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
    bool isAtLeast(const OperatingSystemVersion& other) const { return *this >= other; }
};

class LocaleEnvironment {
public:
    virtual ~LocaleEnvironment() = default;

    // Language identifiers in order of preference, "-" separated ("de-DE", "en"). The Linux
    // environment never gives an empty list; callers still cope with one.
    virtual std::vector<std::string> preferredLanguages() const = 0;
    // The identifier of the current locale, "_" separated ("de_DE").
    virtual std::string currentLocaleIdentifier() const = 0;
    virtual OperatingSystemVersion operatingSystemVersion() const = 0;

    // The process-wide environment: the Linux one unless a test installed another.
    static std::shared_ptr<LocaleEnvironment> current();
    // Null restores the Linux environment.
    static void setCurrent(std::shared_ptr<LocaleEnvironment> environment);
    static std::shared_ptr<LocaleEnvironment> system();
};

// Reads the environment variables at every call, as gettext does:
// - preferred languages: the entries of LANGUAGE (":" separated), then the locale of LC_ALL,
//   else LC_MESSAGES, else LANG; "de_DE.UTF-8@euro" gives "de-DE"; "C" and "POSIX" give "en";
//   duplicates dropped; "en" when nothing is set. LANGUAGE is ignored under the C locale.
// - current locale: LC_ALL, else LC_MESSAGES, else LANG, as "de_DE"; "C", "POSIX" or unset -> "en".
// - operating-system version: the kernel release of uname() ("6.1.0-18-amd64" -> 6.1.0), as
//   the Linux Foundation reports it; 0.0.0 when it cannot be read.
class LinuxLocaleEnvironment final : public LocaleEnvironment {
public:
    std::vector<std::string> preferredLanguages() const override;
    std::string currentLocaleIdentifier() const override;
    OperatingSystemVersion operatingSystemVersion() const override;

    // The conversions above, for one value ("de_DE.UTF-8" -> "de-DE" / "de_DE"); empty for an
    // empty value.
    static std::string languageIdentifier(const std::string& posixLocale);
    static std::string localeIdentifier(const std::string& posixLocale);
    // "6.1.0-18-amd64" -> 6.1.0; missing pieces are 0.
    static OperatingSystemVersion parseVersion(const std::string& release);
};

// Settable values for tests; thread-safe. Starts with ["en"], "en_US" and 14.0.0.
class FakeLocaleEnvironment final : public LocaleEnvironment {
public:
    std::vector<std::string> preferredLanguages() const override;
    std::string currentLocaleIdentifier() const override;
    OperatingSystemVersion operatingSystemVersion() const override;

    void setPreferredLanguages(std::vector<std::string> languages);
    void setCurrentLocaleIdentifier(std::string identifier);
    void setOperatingSystemVersion(OperatingSystemVersion version);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> languages_{"en"};
    std::string identifier_ = "en_US";
    OperatingSystemVersion version_{14, 0, 0};
};

// Installs an environment as LocaleEnvironment::current() for one scope (tests).
class ScopedLocaleEnvironment {
public:
    explicit ScopedLocaleEnvironment(std::shared_ptr<LocaleEnvironment> environment);
    ~ScopedLocaleEnvironment();
    ScopedLocaleEnvironment(const ScopedLocaleEnvironment&) = delete;
    ScopedLocaleEnvironment& operator=(const ScopedLocaleEnvironment&) = delete;

private:
    std::shared_ptr<LocaleEnvironment> previous_;
};

} // namespace Platform
