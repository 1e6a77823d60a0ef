/*
 * Turns the two states into their raw texts and back, then offers that pair through
 * RawRepresentation and a Coding specialisation, so generic code can reach it from the type alone.
 */
#pragma once
// The last known state of the web content blocker.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

enum class WebContentBlockerState { active, error };

// "active", "error".
inline std::string rawValue(WebContentBlockerState state)
{
    // Whatever is not error is written as "active", so a further enumerator needs its own branch
    // here and in the reverse function.
    return state == WebContentBlockerState::error ? "error" : "active";
}

inline std::optional<WebContentBlockerState> webContentBlockerStateFromRawValue(std::string_view rawValue)
{
    // The match is exact: "Active" or an empty text falls through to nullopt, not to a default
    // state.
    if (rawValue == "active") {
        return WebContentBlockerState::active;
    }
    if (rawValue == "error") {
        return WebContentBlockerState::error;
    }
    return std::nullopt;
}

template <>
struct RawRepresentation<WebContentBlockerState> {
    using RawValue = std::string;
    // The qualification is needed: a bare rawValue would find this member first and call itself.
    static RawValue rawValue(const WebContentBlockerState& state) { return OVModels::rawValue(state); }
    static std::optional<WebContentBlockerState> fromRawValue(const RawValue& raw)
    {
        return webContentBlockerStateFromRawValue(raw);
    }
};

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::WebContentBlockerState>
    : OVModels::RawValueCoding<OVModels::WebContentBlockerState> {};
