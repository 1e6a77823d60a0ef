#pragma once
// The module's vocabulary of empty values: the empty text, the empty collection, zero, false
// and absence are treated alike.
//
// A type takes part by a specialisation of EmptyValueTraits<T> with
//     static bool isEmpty(const T&);   // EmptyValueEvaluatable
//     static T emptyValue();           // EmptyValueRepresentable (optional)
// Standard containers (vector, set, map, string, byte buffers, ...), bool and every arithmetic
// type already do: a container is empty without elements, bool when false, a number when 0.

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace OVModels {

template <typename T, typename = void>
struct EmptyValueTraits {};

// Default-constructible containers with empty(): the default value is the empty one.
template <typename T>
struct EmptyValueTraits<T, std::enable_if_t<!std::is_arithmetic_v<T> && std::is_default_constructible_v<T> &&
                                             std::is_convertible_v<decltype(std::declval<const T&>().empty()), bool>>> {
    static bool isEmpty(const T& value) { return value.empty(); }
    static T emptyValue() { return T(); }
};

template <>
struct EmptyValueTraits<bool> {
    static bool isEmpty(bool value) { return !value; }
    static bool emptyValue() { return false; }
};

template <typename T>
struct EmptyValueTraits<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
    // -0.0 counts as 0; NaN does not.
    static bool isEmpty(T value) { return value == T(0); }
    static T emptyValue() { return T(0); }
};

template <typename T>
concept EmptyValueEvaluatable = requires(const T& value) {
    { EmptyValueTraits<T>::isEmpty(value) } -> std::convertible_to<bool>;
};

template <typename T>
concept EmptyValueRepresentable = EmptyValueEvaluatable<T> && requires {
    { EmptyValueTraits<T>::emptyValue() } -> std::same_as<T>;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An optional, so that an optional of an optional can be recognised.
template <typename T>
concept OptionalType = IsOptional<std::remove_cvref_t<T>>::value;

template <EmptyValueEvaluatable T>
bool isEmpty(const T& value)
{
    return EmptyValueTraits<T>::isEmpty(value);
}

// True when absent or when the value is empty.
template <EmptyValueEvaluatable T>
bool isEmpty(const std::optional<T>& value)
{
    return !value || EmptyValueTraits<T>::isEmpty(*value);
}

template <EmptyValueRepresentable T>
T emptyValue()
{
    return EmptyValueTraits<T>::emptyValue();
}

// The value 0 of a number type.
template <typename T>
    requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
constexpr T zero() noexcept
{
    return T(0);
}

// None when the value is empty, else the value.
template <EmptyValueRepresentable T>
std::optional<T> nilIfEmpty(T value)
{
    if (EmptyValueTraits<T>::isEmpty(value)) {
        return std::nullopt;
    }
    return std::optional<T>(std::move(value));
}

// The value, or the type's empty value when absent.
template <EmptyValueRepresentable T>
T valueOrEmpty(const std::optional<T>& value)
{
    return value ? *value : EmptyValueTraits<T>::emptyValue();
}
template <EmptyValueRepresentable T>
T valueOrEmpty(std::optional<T>&& value)
{
    return value ? std::move(*value) : EmptyValueTraits<T>::emptyValue();
}

// The transform of the value, or the result type's empty value when absent. The transform's
// exceptions pass on.
template <typename T, typename F, typename R = std::remove_cvref_t<std::invoke_result_t<F&, const T&>>>
    requires EmptyValueRepresentable<R>
R map(const std::optional<T>& value, F&& transform)
{
    if (!value) {
        return EmptyValueTraits<R>::emptyValue();
    }
    return std::invoke(transform, *value);
}

// The inner optional; none when the outer one is absent.
template <typename T>
std::optional<T> flatten(const std::optional<std::optional<T>>& value)
{
    return value ? *value : std::nullopt;
}
template <typename T>
std::optional<T> flatten(std::optional<std::optional<T>>&& value)
{
    return value ? std::move(*value) : std::nullopt;
}

// The value, or what the operation produces when absent; the operation runs only then.
template <typename T, typename F>
    requires std::is_convertible_v<std::invoke_result_t<F&>, T>
T coalesceWith(const std::optional<T>& value, F&& produce)
{
    if (value) {
        return *value;
    }
    return std::invoke(produce);
}

// The value when present and the predicate holds for it, else none.
template <typename T, typename P>
    requires std::predicate<P&, const T&>
std::optional<T> filter(const std::optional<T>& value, P&& predicate)
{
    if (value && std::invoke(predicate, *value)) {
        return value;
    }
    return std::nullopt;
}

} // namespace OVModels
