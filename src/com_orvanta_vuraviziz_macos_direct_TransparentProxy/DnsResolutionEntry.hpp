#pragma once
// One address learned from a DNS answer. Entries are equal when their addresses are: a set of
// them holds each address of a name once, with the expiry of its first answer.

#include <cstdint>
#include <functional>
#include <string>

namespace TransparentProxy {

struct DnsResolutionEntry {
    // Lower-case, no trailing dot.
    std::string name;
    // Dotted decimal, or the IPv6 text form in lower case.
    std::string ip;
    // Seconds since 1970-01-01 00:00:00 UTC.
    double expiresAt = 0;
    // The user whose flow taught it first (unknownLearner when the flow's user was not known),
    // and when, in the collector's order of learning: a user's oldest go first.
    std::uint32_t learner = unknownLearner;
    std::uint64_t learnedOrder = 0;

    static constexpr std::uint32_t unknownLearner = 0xffffffffu;

    friend bool operator==(const DnsResolutionEntry& lhs, const DnsResolutionEntry& rhs) { return lhs.ip == rhs.ip; }
};

struct DnsResolutionEntryHash {
    std::size_t operator()(const DnsResolutionEntry& entry) const noexcept { return std::hash<std::string>{}(entry.ip); }
};

} // namespace TransparentProxy
