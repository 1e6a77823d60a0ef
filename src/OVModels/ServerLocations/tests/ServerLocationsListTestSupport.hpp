/*
 * Builds locations from short codes and sort texts, and checks a comparison over a whole list of
 * values. The small helpers fill plain values or a ClusterShape, and cluster(shape) turns a shape
 * into an OVCluster, so the shorter overload, regionCluster and the fresh values of
 * RandomLocations go through it. RandomLocations draws from fixed tables with a seeded generator,
 * so a seed repeats the same shapes but not the same ids. expectStrictWeakOrder uses ASSERT
 * macros, which leave just the helper itself, so a caller that loops has to check HasFatalFailure
 * afterwards.
 */
#pragma once
// Location values, countries and regions for the location-list tests, and a checker that an
// ordering is a strict weak order (irreflexive, transitive, incomparability transitive) over
// every triple of a list of values.

#include "OVModels/ServerLocations/ClusterListSortOption.hpp"
#include "OVModels/ServerLocations/OVCluster.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace LocationListTestSupport {

using OVModels::OVCluster;
using OVModels::OVClusterCountry;
using OVModels::OVClusterRegion;
using OVModels::OVClusterType;
using Field = OVModels::ClusterListSortField;
using Direction = OVModels::ClusterListSortDirection;
using SortOption = OVModels::ClusterListSortOption;

inline const std::vector<SortOption>& allSortOptions()
{
    static const std::vector<SortOption> options = {
        {Field::alphabetically, Direction::ascending},
        {Field::alphabetically, Direction::descending},
        {Field::byLoad, Direction::ascending},
        {Field::byLoad, Direction::descending},
    };
    return options;
}

inline std::string describe(const SortOption& option)
{
    return OVModels::rawValue(option.field) + " " + OVModels::rawValue(option.direction);
}

inline OVClusterRegion region(const std::string& code, const std::string& sortString)
{
    // The code also goes into the second text, so two regions sharing a sort text still differ
    // there: region("EV", "europe") holds EV, EV name, europe title, europe.
    return OVClusterRegion{code, code + " name", sortString + " title", sortString};
}

inline OVClusterCountry country(const std::string& code, const std::string& sortString, OVClusterRegion inRegion = region("EU", "europe"),
                                bool hasSingleLocation = false)
{
    OVClusterCountry value;
    value.code = code;
    value.name = sortString;
    value.localizedName = sortString;
    value.sortString = sortString;
    value.region = std::move(inRegion);
    value.countryHasSingleLocation = hasSingleLocation;
    return value;
}

struct ClusterShape {
    OVClusterType type = OVClusterType::generic;
    // The qualified name is needed because the member country hides the function of the same name
    // inside the struct.
    OVClusterCountry country = LocationListTestSupport::country("DE", "germany");
    std::string locationCode = "DE";
    std::string locationSort = "berlin";
    std::int64_t load = 10;
    std::optional<Platform::Date> lastConnectionDate;
    std::shared_ptr<const OVCluster> exit;
    std::optional<Support::UUID> id;
};

inline OVCluster cluster(const ClusterShape& shape)
{
    OVCluster::Fields fields;
    // Without an id in the shape a new one is drawn per call, so two calls with the same shape
    // give locations with different ids.
    fields.id = shape.id.value_or(Support::UUID::random());
    // All locations built here share this host name, so it cannot tell two of them apart.
    fields.hostname = "de-ber-st001.example.net";
    fields.lastConnectionDate = shape.lastConnectionDate;
    fields.location.code = shape.locationCode;
    fields.location.name = shape.locationSort;
    fields.location.localizedName = shape.locationSort;
    fields.location.sortString = shape.locationSort;
    fields.location.country = shape.country;
    fields.exitCluster = shape.exit;
    return OVCluster(std::move(fields), shape.type, shape.load);
}

// A location value of the given type in the given country.
inline OVCluster cluster(OVClusterType type, const OVClusterCountry& inCountry, const std::string& locationSort = "city",
                         std::int64_t load = 10)
{
    ClusterShape shape;
    shape.type = type;
    shape.country = inCountry;
    shape.locationCode = inCountry.code;
    shape.locationSort = locationSort;
    shape.load = load;
    return cluster(shape);
}

// A region's location value: its location code is the region's code.
inline OVCluster regionCluster(const std::string& code, const std::string& sortString)
{
    ClusterShape shape;
    shape.type = OVClusterType::region;
    // Country, region and location get the same code and sort text: regionCluster("AS", "asia")
    // lies in a country AS inside a region AS.
    shape.country = country(code, sortString, region(code, sortString));
    shape.locationCode = code;
    shape.locationSort = sortString;
    return cluster(shape);
}

// Random location values full of ties and awkward sort texts: countries sharing a sort text or
// a code, location texts equal in their first eight bytes, differing after a zero byte or in a
// byte above 0x7F, every type, multihop exits; now and then a value again (the same one, one
// with another load, or an equal one with its own fields).
class RandomLocations {
public:
    explicit RandomLocations(unsigned seed) : random_(seed) {}

    std::vector<OVCluster> make(std::size_t count)
    {
        std::vector<OVCluster> values;
        while (values.size() < count) {
            // The empty check comes first because a repeat needs an earlier value. After that,
            // about one draw in six repeats a value and the rest make a fresh one.
            if (values.empty() || pick(6) != 0) {
                values.push_back(any(true));
                continue;
            }
            // Held as a copy, not a reference, because adding to the vector may move its elements.
            const OVCluster earlier = values[pick(values.size())];
            switch (pick(3)) {
            case 0:
                values.push_back(earlier);
                break;
            case 1:
                // Fresh loads are 0, 10 or 20, so repeating a fresh location of load 10 gives 11,
                // just above its source.
                values.push_back(earlier.settingLoad(earlier.load().load + 1));
                break;
            default: {
                auto fields = earlier.fields();
                // The sort text is left alone, so the copy ties with its source there while its
                // localized name differs.
                fields.location.localizedName += " (again)";
                values.emplace_back(std::move(fields), earlier.type(), earlier.load());
            }
            }
        }
        return values;
    }

private:
    // Both bounds are inclusive, so size must be at least 1: with 0, size - 1 would wrap round to
    // the largest value.
    std::size_t pick(std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random_); }

    OVCluster any(bool withExit)
    {
        static const OVClusterType types[] = {OVClusterType::generic, OVClusterType::static_,     OVClusterType::double_,
                                              OVClusterType::transit, OVClusterType::exit,        OVClusterType::obfuscated,
                                              OVClusterType::dedicatedIp, OVClusterType::region, OVClusterType::zephrel};
        static const std::vector<OVClusterCountry> countries = {
            country("DE", "germany"), country("DE", "deutschland"), country("AT", "austria"),
            country("XA", "same"),    country("XB", "same", region("EV", "europe")), country("JP", "japan", region("AS", "asia")),
            country("CH", "z\xc3\xbcrich"),
        };
        // The explicit lengths keep the trailing zero byte, which a plain literal would lose: "ab"
        // has two bytes and the text after it three.
        static const std::vector<std::string> names = {
            "", "a", "ab", std::string("ab\0", 3), "abcdefgh", "abcdefghi", "abcdefghj", std::string("abcdefgh\0", 9), "z\xc3\xbcrich", "zz",
        };
        ClusterShape shape;
        shape.type = types[pick(std::size(types))];
        shape.country = countries[pick(countries.size())];
        shape.locationCode = shape.country.code;
        shape.locationSort = names[pick(names.size())];
        shape.load = static_cast<std::int64_t>(pick(3)) * 10;
        // About half of the double_ locations get an exit. The inner call passes false, so an exit
        // that is itself double_ gets none and the recursion ends after one level.
        if (withExit && shape.type == OVClusterType::double_ && pick(2) == 0) {
            shape.exit = std::make_shared<const OVCluster>(any(false));
        }
        return cluster(shape);
    }

    std::mt19937 random_;
};

// Fails the test at the first triple that breaks a strict weak order.
template <class Value, class Less>
void expectStrictWeakOrder(const std::vector<Value>& values, const Less& less)
{
    const auto n = values.size();
    // The comparison runs once per ordered pair and its answers are kept, so the triple loop just
    // reads them: 80 values take 6,400 calls for 512,000 triples.
    std::vector<std::vector<char>> before(n, std::vector<char>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            before[i][j] = less(values[i], values[j]) ? 1 : 0;
        }
        ASSERT_FALSE(before[i][i]) << "irreflexive " << i;
    }
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) {
            // Asymmetry already follows from the other rules, but checking it per pair names two
            // positions instead of three.
            ASSERT_FALSE(before[a][b] && before[b][a]) << "asymmetric " << a << " " << b;
            for (std::size_t c = 0; c < n; ++c) {
                if (before[a][b] && before[b][c]) {
                    ASSERT_TRUE(before[a][c]) << "transitive " << a << " " << b << " " << c;
                }
                // Two values are equivalent when neither comes before the other. If a ties with b
                // and b with c, a must tie with c too, or the ties would not form groups that a
                // sort can place.
                const bool abEquivalent = !before[a][b] && !before[b][a];
                const bool bcEquivalent = !before[b][c] && !before[c][b];
                if (abEquivalent && bcEquivalent) {
                    ASSERT_TRUE(!before[a][c] && !before[c][a]) << "incomparability " << a << " " << b << " " << c;
                }
            }
        }
    }
}

} // namespace LocationListTestSupport
