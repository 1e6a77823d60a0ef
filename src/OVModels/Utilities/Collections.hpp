#pragma once
// Generic operations on collections: in-place iteration, set tests over nested collections,
// bounds-checked element access and re-keying of dictionaries.

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace OVModels {

// Calls body(element&) for each element in order, so the body can change it. An exception
// from the body stops the walk and passes on; elements already changed stay changed.
template <std::ranges::forward_range Collection, typename Body>
    requires std::invocable<Body&, std::ranges::range_reference_t<Collection>>
void forEachInOut(Collection& collection, Body&& body)
{
    for (auto&& element : collection) {
        std::invoke(body, element);
    }
}

namespace detail {

template <typename Outer>
using NestedElement = std::remove_cvref_t<std::ranges::range_value_t<std::ranges::range_value_t<Outer>>>;

template <typename Outer>
concept NestedHashableCollections =
    std::ranges::input_range<Outer> && std::ranges::input_range<std::ranges::range_value_t<Outer>> &&
    requires(const NestedElement<Outer>& e) {
        { std::hash<NestedElement<Outer>>()(e) } -> std::convertible_to<std::size_t>;
    };

// Order-independent, so equal sets hash alike whatever their iteration order.
template <typename E>
std::size_t setHash(const std::unordered_set<E>& set)
{
    std::size_t sum = set.size();
    for (const auto& e : set) {
        std::size_t h = std::hash<E>()(e);
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        sum += h;
    }
    return sum;
}

} // namespace detail

// True when there are at least two collections and some element lies in every one of them.
template <typename Outer>
    requires detail::NestedHashableCollections<Outer>
bool nestedCollectionsHaveAtLeastOneCommonElement(const Outer& collections)
{
    using E = detail::NestedElement<Outer>;
    auto it = std::ranges::begin(collections);
    const auto end = std::ranges::end(collections);
    if (it == end || std::next(it) == end) {
        return false;
    }
    std::unordered_set<E> common(std::ranges::begin(*it), std::ranges::end(*it));
    for (++it; it != end; ++it) {
        const std::unordered_set<E> next(std::ranges::begin(*it), std::ranges::end(*it));
        std::erase_if(common, [&](const E& e) { return !next.contains(e); });
        if (common.empty()) {
            return false;
        }
    }
    return !common.empty();
}

// True when two of the collections hold the same set of elements (order and repetitions aside).
template <typename Outer>
    requires detail::NestedHashableCollections<Outer>
bool containsAtLeastTwoCollectionsWithSameElements(const Outer& collections)
{
    using E = detail::NestedElement<Outer>;
    std::vector<std::unordered_set<E>> seen;
    std::unordered_multimap<std::size_t, std::size_t> byHash;
    for (const auto& collection : collections) {
        std::unordered_set<E> set(std::ranges::begin(collection), std::ranges::end(collection));
        const auto hash = detail::setHash(set);
        auto [from, to] = byHash.equal_range(hash);
        for (; from != to; ++from) {
            if (seen[from->second] == set) {
                return true;
            }
        }
        byHash.emplace(hash, seen.size());
        seen.push_back(std::move(set));
    }
    return false;
}

// Bounds-checked access by position (any sized random-access collection; negative positions
// are out of bounds).
template <std::ranges::random_access_range Collection>
    requires std::ranges::sized_range<Collection>
std::optional<std::ranges::range_value_t<Collection>> safeElement(const Collection& collection, std::ptrdiff_t index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= std::ranges::size(collection)) {
        return std::nullopt;
    }
    return std::ranges::begin(collection)[index];
}

// Replaces the element at a valid position; writing none, or at an invalid position, changes
// nothing. True when the element was replaced.
template <std::ranges::random_access_range Collection, typename Value>
    requires std::ranges::sized_range<Collection> &&
             std::is_assignable_v<std::ranges::range_reference_t<Collection>, Value>
bool setSafeElement(Collection& collection, std::ptrdiff_t index, std::optional<Value> value)
{
    if (!value || index < 0 || static_cast<std::size_t>(index) >= std::ranges::size(collection)) {
        return false;
    }
    std::ranges::begin(collection)[index] = std::move(*value);
    return true;
}

// Hands the element (or none) to change(std::optional<V>&) and writes the result back by the
// rules of setSafeElement.
template <std::ranges::random_access_range Collection, typename Change>
    requires std::ranges::sized_range<Collection> &&
             std::invocable<Change&, std::optional<std::ranges::range_value_t<Collection>>&>
bool modifySafeElement(Collection& collection, std::ptrdiff_t index, Change&& change)
{
    auto current = safeElement(collection, index);
    std::invoke(change, current);
    return setSafeElement(collection, index, std::move(current));
}

namespace detail {

template <typename Map, typename NewKey>
struct RekeyedMap;
template <typename K, typename V, typename... Rest, typename NewKey>
struct RekeyedMap<std::map<K, V, Rest...>, NewKey> {
    using type = std::map<NewKey, V>;
};
template <typename K, typename V, typename... Rest, typename NewKey>
struct RekeyedMap<std::unordered_map<K, V, Rest...>, NewKey> {
    using type = std::unordered_map<NewKey, V>;
};

} // namespace detail

// The dictionary with transformed keys and the same values. When two keys map to one new key,
// combine(existing, incoming) decides, in the dictionary's iteration order. Exceptions of
// either function pass on.
template <typename Map, typename Transform, typename Combine,
          typename NewKey = std::remove_cvref_t<std::invoke_result_t<Transform&, const typename Map::key_type&>>>
    requires std::is_convertible_v<std::invoke_result_t<Combine&, const typename Map::mapped_type&,
                                                        const typename Map::mapped_type&>,
                                   typename Map::mapped_type>
typename detail::RekeyedMap<Map, NewKey>::type mapKeys(const Map& dictionary, Transform&& transform, Combine&& combine)
{
    typename detail::RekeyedMap<Map, NewKey>::type result;
    for (const auto& [key, value] : dictionary) {
        auto newKey = std::invoke(transform, key);
        auto found = result.find(newKey);
        if (found == result.end()) {
            result.emplace(std::move(newKey), value);
        } else {
            found->second = std::invoke(combine, std::as_const(found->second), value);
        }
    }
    return result;
}

// Without a combining operation the first value met in iteration order stays.
template <typename Map, typename Transform,
          typename NewKey = std::remove_cvref_t<std::invoke_result_t<Transform&, const typename Map::key_type&>>>
typename detail::RekeyedMap<Map, NewKey>::type mapKeys(const Map& dictionary, Transform&& transform)
{
    return mapKeys(dictionary, std::forward<Transform>(transform),
                   [](const typename Map::mapped_type& existing, const typename Map::mapped_type&) { return existing; });
}

} // namespace OVModels
