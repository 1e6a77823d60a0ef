/*
 * Chooses a type's log name by template specialisation at compile time. Containers ask for their
 * element's name and wrap it, so the text is built from the inside out until a type with fixed
 * text, or the demangled fallback, ends the recursion.
 */
#pragma once
// Short type names for the settings store's log lines ("Set<String>", "Array<Int>"): the
// platform's names for the built-in types, the unqualified C++ name for the rest. A type may
// specialise SettingsTypeName to give its own.

#include "Platform/Foundation/Date.hpp"
#include "Support/UUID.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace OVModels {

namespace SettingsDetail {
// The demangled name without namespaces or template arguments' qualifiers.
std::string unqualifiedTypeName(const std::type_info& type);
} // namespace SettingsDetail

// The fallback for types without a specialisation. A type's own specialisation must be declared
// before the first use of its name.
template <typename T>
struct SettingsTypeName {
    static std::string name() { return SettingsDetail::unqualifiedTypeName(typeid(T)); }
};

// Type must contain no top-level comma, as the preprocessor would split it into two arguments.
#define OVMODELS_SETTINGS_TYPE_NAME(Type, Text)                                                                        \
    template <>                                                                                                        \
    struct SettingsTypeName<Type> {                                                                                    \
        static std::string name() { return Text; }                                                                     \
    };

// These full specialisations win over the container templates below: a byte vector is "Data", not
// an array.
OVMODELS_SETTINGS_TYPE_NAME(bool, "Bool")
OVMODELS_SETTINGS_TYPE_NAME(std::int64_t, "Int")
OVMODELS_SETTINGS_TYPE_NAME(std::int32_t, "Int32")
OVMODELS_SETTINGS_TYPE_NAME(double, "Double")
OVMODELS_SETTINGS_TYPE_NAME(std::string, "String")
OVMODELS_SETTINGS_TYPE_NAME(Platform::Date, "Date")
OVMODELS_SETTINGS_TYPE_NAME(std::vector<std::uint8_t>, "Data")
OVMODELS_SETTINGS_TYPE_NAME(Support::UUID, "UUID")

#undef OVMODELS_SETTINGS_TYPE_NAME

template <typename E>
struct SettingsTypeName<std::vector<E>> {
    static std::string name() { return "Array<" + SettingsTypeName<E>::name() + ">"; }
};
// Comparator and allocator are matched but left out of the text.
template <typename E, typename C, typename A>
struct SettingsTypeName<std::set<E, C, A>> {
    static std::string name() { return "Set<" + SettingsTypeName<E>::name() + ">"; }
};
// Gives the same text as std::set, so a log line does not tell the two apart.
template <typename E, typename H, typename Q, typename A>
struct SettingsTypeName<std::unordered_set<E, H, Q, A>> {
    static std::string name() { return "Set<" + SettingsTypeName<E>::name() + ">"; }
};
// Only maps with std::string keys match; others get the demangled name.
template <typename V, typename C, typename A>
struct SettingsTypeName<std::map<std::string, V, C, A>> {
    static std::string name() { return "Dictionary<String, " + SettingsTypeName<V>::name() + ">"; }
};
template <typename E>
struct SettingsTypeName<std::optional<E>> {
    // Nesting works to any depth: an optional vector of std::int64_t gives "Optional<Array<Int>>".
    static std::string name() { return "Optional<" + SettingsTypeName<E>::name() + ">"; }
};

} // namespace OVModels
