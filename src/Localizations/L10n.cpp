#include "Localizations/L10nLookup.hpp"

#include "Localizations/LocalizationsBundle.hpp"
#include "Localizations/StringFormat.hpp"
#include "Localizations/TableChanges.hpp"
#include "Platform/Locale/Locale.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace L10n {

namespace {

// The texts looked up without arguments, by table and key. Entries are only ever added (a newer
// entry for the same key goes in front of the older), so readers walk the buckets without a
// lock or any shared write; a reset starts a new cache instead of emptying this one.
class Cache {
public:
    Cache() : buckets_(bucketCount) {}
    ~Cache()
    {
        for (auto& bucket : buckets_) {
            auto* node = bucket.load(std::memory_order_relaxed);
            while (node) {
                delete std::exchange(node, node->next);
            }
        }
    }
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    std::optional<std::string> find(std::string_view table, std::string_view key) const
    {
        const auto hash = hashOf(table, key);
        for (auto* node = buckets_[hash % bucketCount].load(std::memory_order_acquire); node; node = node->next) {
            if (node->hash == hash && node->table == table && node->key == key) {
                return node->value;
            }
        }
        return std::nullopt;
    }

    // Callers serialise inserts.
    void insert(std::string table, std::string key, std::string value)
    {
        const auto hash = hashOf(table, key);
        auto& bucket = buckets_[hash % bucketCount];
        bucket.store(new Node{hash, std::move(table), std::move(key), std::move(value), bucket.load(std::memory_order_relaxed)},
                     std::memory_order_release);
    }

private:
    static constexpr std::size_t bucketCount = 8192;

    struct Node {
        std::size_t hash;
        std::string table;
        std::string key;
        std::string value;
        Node* next;
    };

    // FNV-1a over table and key with a separator byte keys cannot end in.
    static std::size_t hashOf(std::string_view table, std::string_view key)
    {
        std::uint64_t hash = 14695981039346656037ull;
        const auto mix = [&](std::string_view text) {
            for (const unsigned char c : text) {
                hash = (hash ^ c) * 1099511628211ull;
            }
        };
        mix(table);
        hash = (hash ^ 0x100u) * 1099511628211ull;
        mix(key);
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }

    std::vector<std::atomic<Node*>> buckets_;
};

// Lives until the process ends, never destroyed, so a lookup during exit cannot reach a
// destroyed cache.
struct CurrentCache {
    std::mutex mutex; // guards `cache` and serialises inserts
    std::shared_ptr<Cache> cache = std::make_shared<Cache>();
    // Raised by every reset; a thread's copy of the cache pointer is good while it matches.
    std::atomic<std::uint64_t> generation{1};
};

CurrentCache& currentCache()
{
    static auto* current = new CurrentCache();
    return *current;
}

// The cache in use, without touching anything shared unless a reset happened since this
// thread last looked.
std::shared_ptr<Cache> cacheForThisThread()
{
    struct Copy {
        std::uint64_t generation = 0;
        std::shared_ptr<Cache> cache;
    };
    thread_local Copy copy;
    auto& current = currentCache();
    if (copy.generation != current.generation.load(std::memory_order_acquire)) {
        std::lock_guard lock(current.mutex);
        copy.cache = current.cache;
        copy.generation = current.generation.load(std::memory_order_relaxed);
    }
    return copy.cache;
}

// What a formatted text's resolution depends on besides the tables: the table, the key and the
// languages searched; with languages chosen by the caller also the user's own, which the
// bundle's own lookup follows when no chosen language has a folder.
struct FormatKey {
    std::string_view table;
    std::string_view key;
    bool chosen;
    const std::vector<std::string>& languages;
    const std::vector<std::string>& userLanguages;

    std::size_t hash() const
    {
        std::uint64_t hash = 14695981039346656037ull;
        const auto mix = [&](std::string_view text) {
            for (const unsigned char c : text) {
                hash = (hash ^ c) * 1099511628211ull;
            }
            hash = (hash ^ 0x100u) * 1099511628211ull;
        };
        mix(table);
        mix(key);
        hash = (hash ^ (chosen ? 0x101u : 0x102u)) * 1099511628211ull;
        for (const auto& language : languages) {
            mix(language);
        }
        hash = (hash ^ 0x103u) * 1099511628211ull;
        for (const auto& language : userLanguages) {
            mix(language);
        }
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }
};

// The parsed formats of texts looked up with arguments, for one version of the tables and one
// cache generation. Insert-only like Cache: readers take no lock and write nothing shared.
class FormatCache {
public:
    FormatCache() : buckets_(bucketCount) {}
    ~FormatCache()
    {
        for (auto& bucket : buckets_) {
            auto* node = bucket.load(std::memory_order_relaxed);
            while (node) {
                delete std::exchange(node, node->next);
            }
        }
    }
    FormatCache(const FormatCache&) = delete;
    FormatCache& operator=(const FormatCache&) = delete;

    const Localizations::ParsedFormat* find(const FormatKey& key) const
    {
        const auto hash = key.hash();
        for (auto* node = buckets_[hash % bucketCount].load(std::memory_order_acquire); node; node = node->next) {
            if (node->hash == hash && node->table == key.table && node->key == key.key && node->chosen == key.chosen
                && node->languages == key.languages && node->userLanguages == key.userLanguages) {
                return &node->format;
            }
        }
        return nullptr;
    }

    // Callers serialise inserts.
    void insert(const FormatKey& key, Localizations::ParsedFormat format)
    {
        const auto hash = key.hash();
        auto& bucket = buckets_[hash % bucketCount];
        bucket.store(new Node{hash, std::string(key.table), std::string(key.key), key.chosen, key.languages,
                              key.userLanguages, std::move(format), bucket.load(std::memory_order_relaxed)},
                     std::memory_order_release);
    }

private:
    static constexpr std::size_t bucketCount = 4096;

    struct Node {
        std::size_t hash;
        std::string table;
        std::string key;
        bool chosen;
        std::vector<std::string> languages;
        std::vector<std::string> userLanguages;
        Localizations::ParsedFormat format;
        Node* next;
    };

    std::vector<std::atomic<Node*>> buckets_;
};

// The format cache of the newest table version and cache generation; never destroyed.
struct CurrentFormats {
    std::mutex mutex; // guards the fields and serialises inserts
    std::uint64_t tables = 0;
    std::uint64_t resets = 0;
    std::shared_ptr<FormatCache> cache;
};

CurrentFormats& currentFormats()
{
    static auto* current = new CurrentFormats();
    return *current;
}

// The format cache for texts resolved from table version `tables` after cache reset `resets`,
// or none when a newer one is already in use (the texts of an older version are not kept).
std::shared_ptr<FormatCache> formatsFor(std::uint64_t tables, std::uint64_t resets)
{
    struct Copy {
        std::uint64_t tables = 0;
        std::uint64_t resets = 0;
        std::shared_ptr<FormatCache> cache;
    };
    thread_local Copy copy;
    if (copy.cache && copy.tables == tables && copy.resets == resets) {
        return copy.cache;
    }
    auto& current = currentFormats();
    std::lock_guard lock(current.mutex);
    if (!current.cache || tables > current.tables || resets > current.resets) {
        if (current.cache && (tables < current.tables || resets < current.resets)) {
            return nullptr;
        }
        current.cache = std::make_shared<FormatCache>();
        current.tables = tables;
        current.resets = resets;
    } else if (tables != current.tables || resets != current.resets) {
        return nullptr;
    }
    copy = Copy{tables, resets, current.cache};
    return copy.cache;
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

namespace {

// Steps 2 to 4 of the lookup: the text in the first language folder found for `candidates`,
// else the bundle's own lookup, then English for a lower-case key whose text is the key.
std::string resolve(const Localizations::ResourceBundle& bundle, const std::vector<std::string>& candidates,
                    const std::string& key, const std::string& table)
{
    auto result = searchLanguages(bundle, candidates, key, table);
    if (!result) {
        result = bundle.localizedString(key, std::string(), table);
    }
    if (lowercased(*result) == key) {
        if (bundle.pathForResource("en", "lproj")) {
            result = englishText(bundle, key, table).value_or(key);
        }
    }
    return std::move(*result);
}

// A text with arguments: its parsed format is kept until its tables change (noticed within a
// few tens of milliseconds), the cache is reset, or other languages are asked for.
std::string formatted(std::string_view table, std::string_view key,
                      const std::optional<std::vector<std::string>>& preferredLanguages,
                      const std::vector<FormatArgument>& arguments)
{
    const auto userLanguages = Platform::Locale::preferredLanguages();
    static const std::vector<std::string> none;
    const FormatKey formatKey{table, key, preferredLanguages.has_value(),
                              preferredLanguages ? *preferredLanguages : userLanguages,
                              preferredLanguages ? userLanguages : none};
    const auto resets = currentCache().generation.load(std::memory_order_acquire);
    if (const auto tables = Localizations::tableGeneration()) {
        if (const auto cache = formatsFor(*tables, resets)) {
            if (const auto* format = cache->find(formatKey)) {
                return format->format(arguments);
            }
        }
    }

    const std::string tableName(table);
    const std::string keyText(key);
    const auto bundle = Localizations::localizationsBundle();
    // Watched before the tables are read, so a change while reading is noticed afterwards.
    const auto tables = Localizations::watchTables(bundle->bundlePath());
    auto format = Localizations::parseFormat(
        Localizations::reduceNamedPlaceholders(resolve(*bundle, formatKey.languages, keyText, tableName)));
    auto text = format.format(arguments);
    if (tables) {
        if (const auto cache = formatsFor(*tables, resets)) {
            std::lock_guard lock(currentFormats().mutex);
            cache->insert(formatKey, std::move(format));
        }
    }
    return text;
}

} // namespace

std::string tr(std::string_view table, std::string_view key,
               const std::optional<std::vector<std::string>>& preferredLanguages,
               const std::vector<FormatArgument>& arguments)
{
    if (!arguments.empty()) {
        return formatted(table, key, preferredLanguages, arguments);
    }
    const auto cache = cacheForThisThread();
    if (auto cached = cache->find(table, key)) {
        return std::move(*cached);
    }
    const std::string tableName(table);
    const std::string keyText(key);
    const auto bundle = Localizations::localizationsBundle();
    const auto candidates = preferredLanguages ? *preferredLanguages : Platform::Locale::preferredLanguages();
    auto result = resolve(*bundle, candidates, keyText, tableName);
    // Stored before returning, so any lookup that follows finds it; into the cache this lookup
    // read, which after a reset is no longer read, so a text resolved before the reset never
    // shows after it.
    {
        std::lock_guard lock(currentCache().mutex);
        cache->insert(tableName, keyText, result);
    }
    return result;
}

void reloadLocalizations()
{
    // Takes effect before this returns, so the next lookup on any thread that follows it sees
    // an empty cache; writes still queued go to the cache that is dropped.
    auto& current = currentCache();
    std::lock_guard lock(current.mutex);
    current.cache = std::make_shared<Cache>();
    current.generation.fetch_add(1, std::memory_order_release);
}

} // namespace L10n
