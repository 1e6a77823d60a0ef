#pragma once
// Member accessors of pairs and triples as function objects, so they can be passed wherever a
// function is expected: std::ranges::transform(pairs, out, OVModels::second).

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace OVModels {

namespace detail {

template <typename T, std::size_t... Sizes>
concept TupleOfSize = requires { std::tuple_size<std::remove_cvref_t<T>>::value; } &&
                      ((std::tuple_size_v<std::remove_cvref_t<T>> == Sizes) || ...);

template <std::size_t Index, std::size_t... Sizes>
struct TupleMember {
    template <typename T>
        requires TupleOfSize<T, Sizes...>
    constexpr std::tuple_element_t<Index, std::remove_cvref_t<T>> operator()(T&& tuple) const
    {
        return std::get<Index>(std::forward<T>(tuple));
    }
};

} // namespace detail

// The first member of a pair or a triple.
inline constexpr detail::TupleMember<0, 2, 3> first{};
// The second member of a pair or a triple.
inline constexpr detail::TupleMember<1, 2, 3> second{};
// The third member of a triple.
inline constexpr detail::TupleMember<2, 3> last{};

} // namespace OVModels
