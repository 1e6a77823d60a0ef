// Building the location list: 5,000 locations (every type, a tenth multihop with an exit, the
// same location now and then twice, a few favourites in a real settings suite) turned into the
// list model for each filter and sort option, beside two peers over the same records: nlohmann
// parsing their backend JSON, and a bare std::sort of the records on precomputed keys. Prints
// the medians and the ratios (targets: under 0.25x the parse, within 2x the sort).

#include "OVModels/ServerLocations/ClusterListBuilder.hpp"
#include "OVModels/ServerLocations/OVAPICluster.hpp"
#include "OVModels/Settings/DeclaredUIKeys.hpp"

#include "Support/Coding/Coding.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Field = ClusterListSortField;
using Direction = ClusterListSortDirection;

constexpr int clusterCount = 5'000;
// Odd, so the median is a measured time: with 11 rounds it is times[5] after sorting.
constexpr int rounds = 11;

// The position in this array is the sort rank that typeRank returns, so reordering it changes the
// order of the bare sort.
const OVClusterType typesByRank[] = {OVClusterType::generic, OVClusterType::zephrel, OVClusterType::obfuscated,
                                     OVClusterType::static_, OVClusterType::double_, OVClusterType::transit,
                                     OVClusterType::exit,    OVClusterType::dedicatedIp, OVClusterType::region};

// A type that is not in the array gets the rank after the last one, 9, and so sorts behind the
// others.
int typeRank(OVClusterType type)
{
    return static_cast<int>(std::find(std::begin(typesByRank), std::end(typesByRank), type) - std::begin(typesByRank));
}

// One location in two forms: backend goes into the JSON for the parse, value goes to the list
// builder and the bare sort. Both must describe the same location, or the timings would not
// compare like with like.
struct Record {
    OVAPICluster backend;
    OVCluster value;
};

// Joins two to four parts out of fourteen, so equal names can turn up and the comparators'
// tie-breaks get used.
std::string syllables(std::mt19937& random)
{
    static const char* parts[] = {"ka", "ber", "lin", "mu", "nich", "pa", "ris", "os", "lo", "zu", "rich", "to", "kyo", "ve"};
    std::string word;
    for (unsigned i = 0, n = 2 + random() % 3; i < n; ++i) {
        word += parts[random() % std::size(parts)];
    }
    return word;
}

// Fills both forms from one set of drawn values. The exit is null for a location with a single
// hop. Only the exit's value form is attached here; main adds the backend form itself.
Record makeRecord(std::mt19937& random, OVClusterType type, const std::vector<std::pair<std::string, std::string>>& countries,
                  std::shared_ptr<const OVCluster> exit)
{
    const auto& [code, name] = countries[random() % countries.size()];
    OVCluster::Fields fields;
    // The id does not come from the seeded generator, so ids differ between runs while names,
    // types and loads repeat.
    fields.id = Support::UUID::random();
    fields.hostname = code + "-" + syllables(random) + "-st001.example.net";
    fields.location.code = code;
    fields.location.name = syllables(random);
    fields.location.localizedName = fields.location.name;
    fields.location.sortString = fields.location.name;
    fields.location.country.code = code;
    fields.location.country.name = name;
    fields.location.country.localizedName = name;
    fields.location.country.sortString = name;
    fields.location.country.region = OVClusterRegion{code < "M" ? "EU" : "AS", "", "", code < "M" ? "europe" : "asia"};
    fields.exitCluster = std::move(exit);
    const auto load = static_cast<std::int64_t>(random() % 101);

    // This form copies from fields, so it must be filled before the return statement moves fields
    // away.
    OVAPICluster backend;
    backend.id = fields.id;
    backend.type = rawValue(type);
    backend.regionCode = fields.location.country.region.code;
    backend.region = fields.location.country.region.sortString;
    backend.countryCode = code;
    backend.country = name;
    backend.location = fields.location.name;
    backend.connectionName = fields.hostname;
    backend.load = load;
    backend.tags = {"physical"};
    return {std::move(backend), OVCluster(std::move(fields), type, load)};
}

// What the bare sort reads of one record, computed once.
struct Key {
    int rank;
    // The keys point at strings instead of owning them, which keeps copying and swapping cheap.
    // The clusters they point into must stay alive and unchanged as long as any key is used.
    const std::string* countrySort;
    const std::string* countryCode;
    std::int64_t load;
    const std::string* locationSort;
    const OVCluster* exit;
};

// Three-way comparison: the sort string decides, and the code separates two countries whose
// generated names are equal.
int compareCountryOf(const Key& a, const Key& b)
{
    const int bySort = a.countrySort->compare(*b.countrySort);
    return bySort != 0 ? bySort : a.countryCode->compare(*b.countryCode);
}

// The same order as the list's for these records: type, then country and location (or load).
auto bareOrder(const ClusterListSortOption& option)
{
    // The direction turns the text order only for the alphabetical field. By load, descending
    // gives textUp true and up false: countries still run upwards while loads run downwards.
    const bool textUp = option.field == Field::byLoad || option.direction == Direction::ascending;
    const bool up = option.direction == Direction::ascending;
    // Captures by value, so the comparator stays valid after the option it was made from is gone.
    return [option, textUp, up](const Key& a, const Key& b) {
        if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        const int country = compareCountryOf(a, b);
        // Covers pairs in which at least one side has an exit. The entry country comes first, and
        // the exit decides only within the same country.
        if (a.exit || b.exit) {
            if (country != 0) {
                return textUp ? country < 0 : country > 0;
            }
            if (!a.exit || !b.exit) {
                // Exactly one side has an exit at this point, so the location without one goes
                // first, whatever the direction.
                return !a.exit;
            }
            const auto& ea = a.exit->place();
            const auto& eb = b.exit->place();
            int byExit = ea.country.sortString.compare(eb.country.sortString);
            byExit = byExit != 0 ? byExit : ea.country.code.compare(eb.country.code);
            byExit = byExit != 0 ? byExit : ea.sortString.compare(eb.sortString);
            // The exits follow the chosen direction even by load, where the entry countries above
            // stay ascending.
            return up ? byExit < 0 : byExit > 0;
        }
        if (option.field == Field::alphabetically) {
            // Country and location form one text key, so descending turns both together.
            const int c = country != 0 ? country : a.locationSort->compare(*b.locationSort);
            return textUp ? c < 0 : c > 0;
        }
        if (country != 0) {
            return country < 0;
        }
        if (a.load != b.load) {
            // Within one country, loads 20 and 80 come out as 20, 80 ascending and 80, 20
            // descending. Equal loads fall through to the location name, which is ascending in
            // both cases.
            return up ? a.load < b.load : a.load > b.load;
        }
        return a.locationSort->compare(*b.locationSort) < 0;
    };
}

// Takes the callable as a template parameter so that it can be inlined. The median keeps one
// disturbed round from moving the result, which a mean would not.
template <class Run>
double medianMilliseconds(const Run& run)
{
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// A temporary root for the settings suite, removed at the end.
struct TemporaryRoot {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("ov-bench-clusterlist-" + std::to_string(std::random_device{}()));
    TemporaryRoot()
    {
        std::filesystem::create_directories(path);
        // main declares this object first, so the variable is set before the settings suite is
        // opened, and the folder is removed after the local suite handle is gone.
        setenv("OV_ROOT", path.c_str(), 1);
    }
    ~TemporaryRoot()
    {
        std::error_code ignored;
        // The overload with an error code reports failure without throwing, which matters because
        // an exception leaving a destructor ends the program.
        std::filesystem::remove_all(path, ignored);
    }
};

} // namespace

int main()
{
    const TemporaryRoot root;
    std::mt19937 random(11);
    std::vector<std::pair<std::string, std::string>> countries;
    for (int i = 0; i < 80; ++i) {
        // Counts through two-letter codes: 0 gives AA, 27 gives BB and 79 gives DB, so all 80
        // codes are distinct.
        countries.emplace_back(std::string{static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)}, syllables(random));
    }
    const OVClusterType otherTypes[] = {OVClusterType::static_, OVClusterType::obfuscated, OVClusterType::transit,
                                        OVClusterType::dedicatedIp, OVClusterType::region, OVClusterType::zephrel,
                                        OVClusterType::exit};
    std::vector<Record> records;
    for (int i = 0; i < clusterCount; ++i) {
        // Every fiftieth record copies an earlier one, 100 in all. The first copy is made at index
        // 49, so there is always something to pick from, and these indexes end in 9, so they never
        // take a multihop slot.
        if (i % 50 == 49) {
            records.push_back(records[random() % records.size()]);
        } else if (i % 10 == 0) {
            // The exit is built first because the entry needs it in both forms: as a shared
            // OVCluster inside the value and as a shared OVAPICluster in the backend record.
            auto exit = makeRecord(random, OVClusterType::exit, countries, nullptr);
            auto transit = std::make_shared<const OVAPICluster>(exit.backend);
            auto record = makeRecord(random, OVClusterType::double_, countries, std::make_shared<const OVCluster>(exit.value));
            record.backend.transitCluster = std::move(transit);
            records.push_back(std::move(record));
        } else if (i % 10 < 7) {
            records.push_back(makeRecord(random, OVClusterType::generic, countries, nullptr));
        } else {
            records.push_back(makeRecord(random, otherTypes[random() % std::size(otherTypes)], countries, nullptr));
        }
    }
    std::vector<OVAPICluster> backend;
    std::vector<OVCluster> clusters;
    for (const auto& record : records) {
        backend.push_back(record.backend);
        clusters.push_back(record.value);
    }
    const std::string backendJSON = Support::Coding::encode(backend);

    auto suite = Platform::UserDefaults::suite("cluster-list-bench");
    std::vector<LocationSelectionConfig> favourites;
    // The largest index is 19 * 211 = 4009, inside the 5,000 locations. As 211 ends in 1, the last
    // digit of the index walks through all ten slots of the type pattern twice.
    for (int i = 0; i < 20; ++i) {
        favourites.emplace_back(clusters[static_cast<std::size_t>(i) * 211].id(), LocationCellType::generic());
    }
    DeclaredUIKeys::ui_favouriteClusters().write(favourites, *suite);

    // The bare sort gets the records the list lists, its duplicates dropped likewise.
    std::vector<Key> keys;
    for (const auto& cluster : clusters) {
        const auto type = cluster.type();
        // These types get no key, so ranks 5, 6 and 8 do not occur in the sort.
        if (type == OVClusterType::transit || type == OVClusterType::exit || type == OVClusterType::region) {
            continue;
        }
        const auto& place = cluster.place();
        keys.push_back({typeRank(type), &place.country.sortString, &place.country.code, cluster.load().load, &place.sortString,
                        cluster.exit().get()});
    }

    const double parse = medianMilliseconds([&] {
        const auto document = nlohmann::json::parse(backendJSON);
        // The size check also uses the parsed result, so the parse cannot be dropped as unused
        // work.
        if (document.size() != clusters.size()) {
            std::abort();
        }
    });
    std::printf("5,000 locations, %zu bytes of backend JSON; load average: ", backendJSON.size());
    // Linux only; elsewhere the file is missing and the value is left out.
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        char text[64] = {};
        if (std::fgets(text, sizeof text, load)) {
            std::printf("%s", text);
        }
        std::fclose(load);
    }
    std::printf("\n%-44s %9s %9s %7s %6s %9s %7s %6s\n", "model build (median)", "ours ms", "parse ms", "ratio", "target", "sort ms",
                "ratio", "target");
    const ClusterListSortOption options[] = {{Field::alphabetically, Direction::ascending}, {Field::alphabetically, Direction::descending},
                                             {Field::byLoad, Direction::ascending}, {Field::byLoad, Direction::descending}};
    const OVClusterListFilter filters[] = {OVClusterListFilter::physical, OVClusterListFilter::virtual_, OVClusterListFilter::obfuscated,
                                           OVClusterListFilter::staticIP, OVClusterListFilter::p2p, OVClusterListFilter::multiHop,
                                           OVClusterListFilter::locations, OVClusterListFilter::all, OVClusterListFilter::menuPopUp,
                                           OVClusterListFilter::spotlight};
    for (const auto& option : options) {
        const auto order = bareOrder(option);
        const double sort = medianMilliseconds([&] {
            // Each round needs a fresh copy, since sorting keys already in order would measure
            // another case. The copy is part of the measured time.
            auto copy = keys;
            std::sort(copy.begin(), copy.end(), order);
        });
        for (const auto filter : filters) {
            std::size_t entries = 0;
            const double ours = medianMilliseconds([&] {
                entries = ClusterListBuilder::model(clusters, filter, "", option, *suite).items.size();
            });
            // A model that left out most entries would look fast, so a shortfall is reported: with
            // 4,000 keys, fewer than 3,600 entries. The row is still printed.
            if (entries < keys.size() * 9 / 10) {
                std::fprintf(stderr, "the model lists %zu entries of %zu\n", entries, keys.size());
            }
            const std::string name = rawValue(filter) + ", " + rawValue(option.field) + " " + rawValue(option.direction);
            std::printf("%-44s %9.2f %9.2f %7.3f %6.2f %9.2f %7.2f %6.2f\n", name.c_str(), ours, parse, ours / parse, 0.25, sort,
                        ours / sort, 2.0);
        }
    }
    return 0;
}
