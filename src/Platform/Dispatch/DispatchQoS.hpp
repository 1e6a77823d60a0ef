/*
 * Defines the service classes and a small bit set of work-item options that can be combined and
 * tested at compile time. DispatchQueue picks a global queue by service class and reads the
 * barrier option when a work item is submitted.
 */
#pragma once
// Quality-of-service classes and work-item flags. QoS is carried with the work, not
// scheduled: the shared pool has one priority for everything.

#include <cstdint>

namespace Platform {

// DispatchQueue::global treats unspecified like defaultQoS.
enum class DispatchQoS { unspecified, background, utility, defaultQoS, userInitiated, userInteractive };

class DispatchWorkItemFlags {
public:
    static const DispatchWorkItemFlags barrier;
    static const DispatchWorkItemFlags detached;
    static const DispatchWorkItemFlags assignCurrentContext;
    static const DispatchWorkItemFlags noQoS;
    static const DispatchWorkItemFlags inheritQoS;
    static const DispatchWorkItemFlags enforceQoS;

    constexpr DispatchWorkItemFlags() noexcept = default;

    constexpr std::uint32_t rawValue() const noexcept { return bits_; }
    constexpr bool isEmpty() const noexcept { return bits_ == 0; }
    // True only if all bits of other are set: barrier | noQoS is 1 | 8 = 9, which contains barrier
    // (9 & 1 = 1) but not barrier | detached (9 & 3 = 1, not 3). An empty set is contained in
    // every set.
    constexpr bool contains(DispatchWorkItemFlags other) const noexcept { return (bits_ & other.bits_) == other.bits_; }

    friend constexpr DispatchWorkItemFlags operator|(DispatchWorkItemFlags a, DispatchWorkItemFlags b) noexcept
    {
        return DispatchWorkItemFlags(a.bits_ | b.bits_);
    }
    friend constexpr DispatchWorkItemFlags operator&(DispatchWorkItemFlags a, DispatchWorkItemFlags b) noexcept
    {
        return DispatchWorkItemFlags(a.bits_ & b.bits_);
    }
    friend constexpr bool operator==(DispatchWorkItemFlags, DispatchWorkItemFlags) noexcept = default;

private:
    // Private, so other code can only combine the named constants.
    explicit constexpr DispatchWorkItemFlags(std::uint32_t bits) noexcept : bits_(bits) {}

    std::uint32_t bits_ = 0;
};

// Defined after the class because its type is incomplete inside its own body. Each constant needs
// its own bit, or contains() would confuse two options.
inline constexpr DispatchWorkItemFlags DispatchWorkItemFlags::barrier{1u << 0};
inline constexpr DispatchWorkItemFlags DispatchWorkItemFlags::detached{1u << 1};
inline constexpr DispatchWorkItemFlags DispatchWorkItemFlags::assignCurrentContext{1u << 2};
inline constexpr DispatchWorkItemFlags DispatchWorkItemFlags::noQoS{1u << 3};
inline constexpr DispatchWorkItemFlags DispatchWorkItemFlags::inheritQoS{1u << 4};
inline constexpr DispatchWorkItemFlags DispatchWorkItemFlags::enforceQoS{1u << 5};

} // namespace Platform
