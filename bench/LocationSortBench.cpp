// The location list's orderings beside a bare std::sort: 5,000 location values (a tenth of them
// multihop with exits, every type mixed in) sorted for each sort option with the list's
// comparison, and the same records' precomputed keys sorted by std::sort with a flat comparison.
// Each round sorts a fresh copy; prints both medians and their ratio (target: within 1.5x).

#include "OVModels/Locale/LocalePreferences.hpp"
#include "OVModels/ServerLocations/OVClusterOrdering.hpp"
#include "OVModels/Utilities/StringExtensions.hpp"
#include "Platform/Bundle/Bundle.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Field = ClusterListModel::SortField;
using Direction = ClusterListModel::SortDirection;

constexpr int clusterCount = 5'000;
// Odd, so the median is a measured round and not a mean of two: index 7 of the 15 sorted times.
constexpr int rounds = 15;

// The position is the rank: generic 0, double_ 4, region 8. It has to agree with the order
// ClusterOrdering uses, or main's comparison reports differing places.
const OVClusterType typeRankOrder[] = {OVClusterType::generic, OVClusterType::zephrel, OVClusterType::obfuscated,
    OVClusterType::static_, OVClusterType::double_, OVClusterType::transit, OVClusterType::exit, OVClusterType::dedicatedIp,
    OVClusterType::region};

// A type not in the table gets 9, one past the last rank, and would sort behind all others.
int rankOf(OVClusterType type)
{
    return static_cast<int>(std::find(std::begin(typeRankOrder), std::end(typeRankOrder), type) - std::begin(typeRankOrder));
}

// Joins two to four syllables. Some contain accented letters, so the normalized sort texts differ
// from the plain names.
std::string randomWord(std::mt19937& random)
{
    static const char* syllables[] = {"ka", "ber", "lin", "mü", "nich", "pa", "ris", "os", "lo", "zü", "rich", "é", "to", "kyo"};
    std::string word;
    const int count = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < count; ++i) {
        word += syllables[random() % std::size(syllables)];
    }
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

// Builds one location from random draws. country must start with its two-letter code, as main's
// list does ("AB Name"). The sort texts are folded under the preferred locale, so the main bundle
// must be set first. exit is null except for double_ clusters.
OVCluster makeCluster(std::mt19937& random, OVClusterType type, const std::vector<std::string>& countries,
    std::shared_ptr<const OVCluster> exit)
{
    OVCluster::Fields fields;
    fields.id = Support::UUID::random();
    fields.hostname = "de-ber-st001.example.net";
    const auto& country = countries[random() % countries.size()];
    fields.location.code = country.substr(0, 2);
    fields.location.name = randomWord(random);
    fields.location.localizedName = fields.location.name;
    fields.location.sortString = normalized(fields.location.localizedName, Locale::preferred());
    fields.location.country.code = fields.location.code;
    fields.location.country.name = country;
    fields.location.country.localizedName = country;
    fields.location.country.sortString = normalized(country, Locale::preferred());
    fields.exitCluster = std::move(exit);
    // The remainder by 101 gives loads from 0 to 100, both included, so equal loads are common and
    // the tie rules get used.
    return OVCluster(std::move(fields), type, OVClusterLoad(static_cast<std::int64_t>(random() % 101)));
}

// What the flat comparison reads of one value, computed once.
struct Key {
    int rank;
    // The string pointers here and below point into the OVCluster, not to copies. The cluster has
    // to stay in place, unchanged, for as long as the key is used.
    const std::string* countrySort;
    const std::string* countryCode;
    std::int64_t load;
    const std::string* locationSort;
    bool hasExit;
    // Null, like the next one, when there is no exit; hasExit must be tested before either is
    // followed.
    const std::string* exitCountrySort;
    const std::string* exitLocationSort;
    // Leads back from a sorted key to its location, which main needs to compare the two orders.
    const OVCluster* cluster;
};

Key keyOf(const OVCluster& cluster)
{
    const auto& place = cluster.place();
    const auto& exit = cluster.exit();
    return {rankOf(cluster.type()), &place.country.sortString, &place.country.code, cluster.load().load, &place.sortString,
        exit != nullptr, exit ? &exit->place().country.sortString : nullptr, exit ? &exit->place().sortString : nullptr, &cluster};
}

// The code breaks ties between equal names, so two countries that share a sort text still form
// separate groups.
int compareCountry(const Key& a, const Key& b)
{
    if (const int c = a.countrySort->compare(*b.countrySort); c != 0) {
        return c;
    }
    return a.countryCode->compare(*b.countryCode);
}

// The order in steps: type rank, then country, then what the option asks for. Multihop entries
// have a branch of their own that compares exits and ignores load. Equal keys give false both
// ways, as std::sort requires.
std::function<bool(const Key&, const Key&)> flatOrder(SortOption option)
{
    // This is the direction for countries. When sorting by load it stays ascending, so "by load,
    // descending" still lists countries from A to Z and turns round just the loads within each.
    const bool ascending = option.field == Field::byLoad || option.direction == Direction::ascending;
    return [option, ascending](const Key& a, const Key& b) {
        // Not affected by the direction: generic locations come before multihop ones in all four
        // options.
        if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        const int country = compareCountry(a, b);
        // Testing a is enough, since the ranks are equal from here on.
        if (a.rank == rankOf(OVClusterType::double_)) {
            if (country != 0) {
                return ascending ? country < 0 : country > 0;
            }
            // An entry without an exit goes before one that has it, in either direction. Two
            // without count as equal, and returning here keeps the null exit pointers from being
            // followed.
            if (!a.hasExit || !b.hasExit) {
                return !a.hasExit && b.hasExit;
            }
            int exit = a.exitCountrySort->compare(*b.exitCountrySort);
            if (exit == 0) {
                exit = a.exitLocationSort->compare(*b.exitLocationSort);
            }
            // Uses the option's own direction, not ascending: by load and descending, entry
            // countries run forwards while the exits within each run backwards.
            return option.direction == Direction::ascending ? exit < 0 : exit > 0;
        }
        if (option.field == Field::alphabetically) {
            const int c = country != 0 ? country : a.locationSort->compare(*b.locationSort);
            return ascending ? c < 0 : c > 0;
        }
        if (country != 0) {
            return country < 0;
        }
        if (a.load != b.load) {
            return option.direction == Direction::ascending ? a.load < b.load : a.load > b.load;
        }
        // Equal loads fall back to the name, ascending in both directions. Loads 80, 30 and 30
        // sorted descending put 80 first and the two 30s in name order.
        return a.locationSort->compare(*b.locationSort) < 0;
    };
}

// Each round includes whatever run does, so here the copying of the list counts on both sides
// along with the sort.
template <class Run> double medianMilliseconds(const Run& run)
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

} // namespace

int main()
{
    // The sort texts fold under the preferred locale, which the shipped tables' bundle gives.
    Platform::Bundle::setMain(std::make_shared<Platform::Bundle>(LOCATION_SORT_BENCH_LOCALIZATIONS,
        nlohmann::json{{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}}));
    // A fixed seed, and the draws are reduced with a remainder rather than a library distribution,
    // so names, types and loads are the same on every run. The UUIDs are not drawn from it.
    std::mt19937 random(7);
    std::vector<std::string> countries;
    for (int i = 0; i < 60; ++i) {
        // Counts in base 26: 0 is AA, 25 is AZ, 26 is BA and 59, the last, is CH. The code in
        // front keeps all 60 country texts distinct even if two words agree.
        std::string code = {static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
        countries.push_back(code + " " + randomWord(random));
    }
    const OVClusterType otherTypes[] = {OVClusterType::static_, OVClusterType::obfuscated, OVClusterType::transit,
        OVClusterType::dedicatedIp, OVClusterType::region, OVClusterType::zephrel};
    std::vector<OVCluster> clusters;
    for (int i = 0; i < clusterCount; ++i) {
        // In every ten: one multihop, six generic and three of the other types, which makes 500,
        // 3,000 and 1,500. The exits hang on their multihop entry and are not list items
        // themselves.
        if (i % 10 == 0) {
            auto exit = std::make_shared<const OVCluster>(makeCluster(random, OVClusterType::exit, countries, nullptr));
            clusters.push_back(makeCluster(random, OVClusterType::double_, countries, std::move(exit)));
        } else if (i % 10 < 7) {
            clusters.push_back(makeCluster(random, OVClusterType::generic, countries, nullptr));
        } else {
            clusters.push_back(makeCluster(random, otherTypes[random() % std::size(otherTypes)], countries, nullptr));
        }
    }
    // Filled once clusters is complete. The keys point into that vector, so adding to it or
    // sorting it in place afterwards would break them; the rounds sort copies instead.
    std::vector<Key> keys;
    for (const auto& cluster : clusters) {
        keys.push_back(keyOf(cluster));
    }

    std::printf("%-58s %12s %12s %8s %8s\n", "5,000 locations sorted (median)", "ours ms", "peer ms", "ratio", "target");
    const SortOption options[] = {{Field::alphabetically, Direction::ascending}, {Field::alphabetically, Direction::descending},
        {Field::byLoad, Direction::ascending}, {Field::byLoad, Direction::descending}};
    for (const auto& option : options) {
        // Both comparisons are built once per option, outside the timed rounds.
        const auto ourOrder = ClusterOrdering::isOrderedBefore(option);
        const auto peerOrder = flatOrder(option);
        const double ours = medianMilliseconds([&] {
            auto copy = clusters;
            std::sort(copy.begin(), copy.end(), ourOrder);
        });
        const double peer = medianMilliseconds([&] {
            auto copy = keys;
            std::sort(copy.begin(), copy.end(), peerOrder);
        });
        // Both sides must do the same work: the same order (ties aside, by load and name).
        auto ourSorted = clusters;
        std::sort(ourSorted.begin(), ourSorted.end(), ourOrder);
        auto peerSorted = keys;
        std::sort(peerSorted.begin(), peerSorted.end(), peerOrder);
        // Compares type and location sort text place by place. A difference is reported on stderr;
        // the timings are still printed and the exit status stays 0.
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ourSorted.size(); ++i) {
            const auto& peer = *peerSorted[i].cluster;
            differing += ourSorted[i].place().sortString != peer.place().sortString || ourSorted[i].type() != peer.type();
        }
        if (differing != 0) {
            std::fprintf(stderr, "orders differ at %zu places\n", differing);
        }
        const std::string name = "list order vs bare std::sort, " + rawValue(option.field) + " " + rawValue(option.direction);
        // The ratio is ours divided by the peer, so 3.0 ms against 2.0 ms prints 1.50, just at the
        // target.
        std::printf("%-58s %12.2f %12.2f %8.2f %8.2f\n", name.c_str(), ours, peer, ours / peer, 1.5);
    }
    return 0;
}
