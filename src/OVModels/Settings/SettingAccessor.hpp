#pragma once
// The accessors of one setting of a group: `name()` reads the key from the group's suite,
// `setName(value)` writes it through at once, `changeName(fn)` is the in-place change of
// TypedKey::change (one read-modify-write under the suite's lock). Used inside a class that has
// a `std::shared_ptr<Platform::UserDefaults> userDefaults` member; `key` is an expression
// yielding the TypedKey, evaluated at each use. A type with a comma needs an alias.

#include "OVModels/Settings/TypedKey.hpp"

#include <utility>

#define OVMODELS_SETTING(Type, name, Name, key)                                                                        \
    Type name() const { return (key).read(*userDefaults); }                                                           \
    void set##Name(const Type& value) const { (key).write(value, *userDefaults); }                                    \
    template <typename Change>                                                                                         \
    bool change##Name(Change&& change) const                                                                           \
    {                                                                                                                  \
        return (key).change(*userDefaults, std::forward<Change>(change));                                              \
    }
