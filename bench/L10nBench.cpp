// Localized texts: a cached accessor and a formatted text, beside GNU gettext's dgettext (and
// snprintf) reading the same German texts from a .mo that msgfmt made from our table.

#include "SideBySide.hpp"

#include "Localizations/L10n.hpp"
#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/StringsFile.hpp"
#include "Platform/Bundle/Bundle.hpp"
#include "Platform/Locale/LocaleEnvironment.hpp"
#include "tests/support/TempRoot.hpp"

#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <libintl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// gettext's printf form of a text: "%@" and "%1$@" become "%s" and "%1$s".
std::string printfForm(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Looks back one character, hence the test for i > 0. An @ after anything else stays, so
        // "a@b" is unchanged while "%1$@" becomes "%1$s".
        if (text[i] == '@' && i > 0 && (text[i - 1] == '%' || text[i - 1] == '$')) {
            out += 's';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Quotes a text for a .po file: quotes and backslashes get a backslash, and a line break becomes
// the two characters \n. Other bytes pass unchanged, so umlauts stay UTF-8, as the catalogue's
// header declares.
std::string poString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Everything both sides read, set up once for the process.
class Setup {
public:
    // Builds both sides from one source: a copy of the bundle for the accessors, and .mo
    // catalogues made from that copy's German tables for gettext. A failed step clears ok_, and
    // the benchmarks then report an error instead of a time.
    Setup() : environment_(std::make_shared<Platform::FakeLocaleEnvironment>()), scoped_(environment_)
    {
        const auto bundle = root_.path() / "App" / "Resources" / "Localizations_Localizations.bundle";
        fs::create_directories(bundle.parent_path());
        // A copy, because the file times are changed below and the original should keep its own.
        fs::copy(L10N_BENCH_BUNDLE, bundle, fs::copy_options::recursive);
        // Tables written long ago, as installed ones are: kept parsed from the first read on.
        const auto past = std::time(nullptr) - 3600;
        // Access and modification time, both one hour back.
        const struct timespec times[2] = {{past, 0}, {past, 0}};
        for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
            ::utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
        }
        Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(root_.path() / "App", nlohmann::json()));
        Localizations::resetLocalizationsBundleForTesting();
        // The language comes from the fake environment, so the machine's own settings do not
        // decide which texts are timed.
        environment_->setPreferredLanguages({"de"});
        environment_->setCurrentLocaleIdentifier("de_DE");

        // The same German tables as .mo catalogues, one domain per table.
        const auto locale = root_.path() / "locale" / "de" / "LC_MESSAGES";
        fs::create_directories(locale);
        // The table's name serves as the gettext domain too, so it must equal the .mo file's name
        // and the first argument of dgettext.
        for (const auto* table : {"Settings", "Localizable"}) {
            const auto strings = Localizations::loadStringsTable(bundle / "de.lproj" / (std::string(table) + ".strings"));
            const auto po = root_.path() / (std::string(table) + ".po");
            std::ofstream out(po);
            // The entry with the empty msgid is the catalogue's header. Its charset tells msgfmt
            // and gettext how the texts are encoded.
            out << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
            // A table that could not be loaded gives a catalogue with nothing but the header; the
            // comparison with "Dunkel" at the end then fails.
            for (const auto& [key, text] : strings.value_or(Localizations::StringsTable{})) {
                out << "msgid " << poString(key) << "\nmsgstr " << poString(printfForm(text)) << "\n\n";
            }
            // Flushes the text to disk before msgfmt opens the file.
            out.close();
            const auto command = std::string(L10N_BENCH_MSGFMT) + " -o '" + (locale / (std::string(table) + ".mo")).string()
                                 + "' '" + po.string() + "'";
            // After one failure the short circuit skips msgfmt for the tables that follow, and ok_
            // stays false.
            ok_ = ok_ && std::system(command.c_str()) == 0;
            ::bindtextdomain(table, (root_.path() / "locale").c_str());
            ::bind_textdomain_codeset(table, "UTF-8");
        }
        // gettext follows LANGUAGE only outside the plain "C" locale.
        std::setlocale(LC_ALL, "C.UTF-8");
        ::setenv("LANGUAGE", "de", 1);
        // Proves that both sides really answer in German. dgettext returns the key itself when it
        // finds no translation, so without this check a broken catalogue would be timed as a
        // lookup.
        ok_ = ok_ && std::string(::dgettext("Settings", "app_appearance_dark_mode")) == "Dunkel"
              && L10n::Settings::appAppearanceDarkMode() == "Dunkel" && L10n::Localizable::quitButton("Orvanta") == "Orvanta beenden";
    }

    bool ok() const { return ok_; }

private:
    // Declared first and so destroyed last: the folder outlives the scoped environment.
    // environment_ must also stay ahead of scoped_, which is constructed from it.
    TestSupport::TempRoot root_;
    std::shared_ptr<Platform::FakeLocaleEnvironment> environment_;
    Platform::ScopedLocaleEnvironment scoped_;
    bool ok_ = true;
};

// Made on first use and ended by main, so its temporary folder goes with it.
std::unique_ptr<Setup>& setupHolder()
{
    static std::unique_ptr<Setup> instance;
    return instance;
}

// call_once because the eight-thread benchmarks enter together: one thread builds, the others
// wait. The flag stays spent after main has emptied the holder, so nothing may call this once that
// has happened.
Setup& setup()
{
    static std::once_flag once;
    std::call_once(once, [] { setupHolder() = std::make_unique<Setup>(); });
    return *setupHolder();
}

void BM_L10n_CachedAccessor(benchmark::State& state)
{
    // Also triggers the setup on first use, outside the timed loop.
    if (!setup().ok()) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(L10n::Settings::appAppearanceDarkMode());
    }
}

void BM_Gettext_Lookup(benchmark::State& state)
{
    if (!setup().ok()) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        // Returned as text, as the accessor does.
        benchmark::DoNotOptimize(std::string(::dgettext("Settings", "app_appearance_dark_mode")));
    }
}

void BM_L10n_FormattedText(benchmark::State& state)
{
    if (!setup().ok()) {
        state.SkipWithError("setup failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(L10n::Localizable::quitButton("Orvanta"));
    }
}

void BM_Gettext_Formatted(benchmark::State& state)
{
    if (!setup().ok()) {
        state.SkipWithError("setup failed");
        return;
    }
    // Must hold the whole text, because snprintf returns the full length even when it cuts the
    // output, and that length sizes the string below. "Orvanta beenden" needs 15 characters.
    char buffer[256];
    for (auto _ : state) {
        const auto* format = ::dgettext("Localizable", "quit_button");
        // The format comes from our own catalogue, as the product's texts do.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int length = std::snprintf(buffer, sizeof buffer, format, "Orvanta");
#pragma GCC diagnostic pop
        benchmark::DoNotOptimize(std::string(buffer, static_cast<std::size_t>(length)));
    }
}

// UseRealTime and Threads add "/real_time" and "/threads:N" to the names, and main's pairs have to
// spell them the same way. The two formatted benchmarks set no thread count and so carry just
// "/real_time".
BENCHMARK(BM_L10n_CachedAccessor)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Gettext_Lookup)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_L10n_FormattedText)->UseRealTime();
BENCHMARK(BM_Gettext_Formatted)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The last argument drops the Setup, which removes its temporary folder and ends the scoped
    // locale environment.
    return SideBySide::run(argc, argv, "ours vs gettext (wall time per lookup)",
                           {
                               {"BM_L10n_CachedAccessor/real_time/threads:1", "BM_Gettext_Lookup/real_time/threads:1", 1.0},
                               {"BM_L10n_CachedAccessor/real_time/threads:8", "BM_Gettext_Lookup/real_time/threads:8", 1.0},
                               {"BM_L10n_FormattedText/real_time", "BM_Gettext_Formatted/real_time", 2.0},
                           },
                           [] { setupHolder().reset(); });
}
