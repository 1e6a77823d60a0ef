#pragma once
// The record kinds of a DNS message and ResourceRecord, which holds any one of them. Every kind
// has the four common fields (RecordFields); a reader that needs more asks for the concrete kind
// with as<Kind>().

#include "TransparentProxyShared/Dns/DnsConstants.hpp"
#include "TransparentProxyShared/Dns/DomainName.hpp"
#include "TransparentProxyShared/Dns/TextValues.hpp"
#include "TransparentProxyShared/IPv4.hpp"
#include "TransparentProxyShared/IPv6.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <variant>
#include <vector>

namespace TransparentProxyShared {

using DnsBytes = std::vector<std::uint8_t>;

// Name text -> offset at which it was written in full; one per encoded message. Texts are
// compared exactly (letter case matters). An open-addressed table over one buffer of key
// texts: encoding a message allocates a few buffers, not a node per name, and clear() keeps
// them for the next message.
class CompressionLabels {
public:
    std::optional<std::uint16_t> find(std::string_view name) const noexcept;
    // Keeps a copy of the text; a name already present keeps its first offset.
    void insert(std::string_view name, std::uint16_t offset);
    // find(), then insert() when absent and `remember`: the text is hashed once.
    std::optional<std::uint16_t> findOrInsert(std::string_view name, bool remember, std::uint16_t offset);
    std::size_t size() const noexcept { return count_; }
    // Empties the table in constant time, keeping its memory unless a large message grew it.
    void clear() noexcept;

private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t keyStart = 0;
        std::uint32_t keyLength = 0;
        std::uint32_t generation = 0;  // in use when it equals the table's
        std::uint16_t offset = 0;
    };
    const Slot* slotFor(std::string_view name, std::uint32_t hash) const noexcept;
    void grow();

    std::vector<Slot> slots_;
    std::string keys_;
    std::size_t count_ = 0;
    std::uint32_t generation_ = 1;
};

struct RecordFields {
    DomainName name;
    bool unique = false;
    InternetClass internetClass = InternetClasses::internet;
    std::uint32_t ttl = 0;
};

// A type without a kind of its own; its data is kept as received.
struct Record : RecordFields {
    Record(DomainName name, RecordType type, InternetClass internetClass, bool unique, std::uint32_t ttl, DnsBytes data)
        : RecordFields{std::move(name), unique, internetClass, ttl}, type(type), data(std::move(data))
    {
    }
    void serialize(DnsBytes& onto, CompressionLabels& labels) const;

    RecordType type;
    DnsBytes data;
};

// Type 1 with an IPv4 address, 28 with an IPv6 address. Equal (and hashed) by name alone.
template <class Address>
struct HostRecord : RecordFields {
    HostRecord(DomainName name, bool unique, InternetClass internetClass, std::uint32_t ttl, Address ip)
        : RecordFields{std::move(name), unique, internetClass, ttl}, ip(ip)
    {
    }
    void serialize(DnsBytes& onto, CompressionLabels& labels) const;
    friend bool operator==(const HostRecord& lhs, const HostRecord& rhs) { return lhs.name == rhs.name; }

    Address ip;
};

// Type 33. Equal (and hashed) by name alone.
struct ServiceRecord : RecordFields {
    ServiceRecord(DomainName name, bool unique, InternetClass internetClass, std::uint32_t ttl, std::uint16_t priority,
                  std::uint16_t weight, std::uint16_t port, DomainName server)
        : RecordFields{std::move(name), unique, internetClass, ttl}, priority(priority), weight(weight), port(port),
          server(std::move(server))
    {
    }
    void serialize(DnsBytes& onto, CompressionLabels& labels) const;
    friend bool operator==(const ServiceRecord& lhs, const ServiceRecord& rhs) { return lhs.name == rhs.name; }

    std::uint16_t priority;
    std::uint16_t weight;
    std::uint16_t port;
    DomainName server;
};

// Type 16: strings "key=value" become attributes, the others values (in wire order).
struct TextRecord : RecordFields {
    TextRecord(DomainName name, bool unique, InternetClass internetClass, std::uint32_t ttl,
               std::map<std::string, std::string> attributes)
        : RecordFields{std::move(name), unique, internetClass, ttl}, attributes(std::move(attributes))
    {
    }
    void serialize(DnsBytes& onto, CompressionLabels& labels) const;

    std::map<std::string, std::string> attributes;
    TextValues values;
};

// Type 12. Equal when name and destination are; hashed by destination.
struct PointerRecord : RecordFields {
    PointerRecord(DomainName name, bool unique, InternetClass internetClass, std::uint32_t ttl, DomainName destination)
        : RecordFields{std::move(name), unique, internetClass, ttl}, destination(std::move(destination))
    {
    }
    void serialize(DnsBytes& onto, CompressionLabels& labels) const;
    friend bool operator==(const PointerRecord& lhs, const PointerRecord& rhs)
    {
        return lhs.name == rhs.name && lhs.destination == rhs.destination;
    }

    DomainName destination;
};

// Type 5.
struct AliasRecord : RecordFields {
    AliasRecord(DomainName name, bool unique, InternetClass internetClass, std::uint32_t ttl, DomainName canonicalName)
        : RecordFields{std::move(name), unique, internetClass, ttl}, canonicalName(std::move(canonicalName))
    {
    }
    void serialize(DnsBytes& onto, CompressionLabels& labels) const;

    DomainName canonicalName;
};

// Type 6.
struct StartOfAuthorityRecord : RecordFields {
    StartOfAuthorityRecord(DomainName name, bool unique, InternetClass internetClass, std::uint32_t ttl,
                           DomainName mname, DomainName rname, std::uint32_t serial, std::int32_t refresh,
                           std::int32_t retry, std::int32_t expire, std::uint32_t minimum)
        : RecordFields{std::move(name), unique, internetClass, ttl}, mname(std::move(mname)), rname(std::move(rname)),
          serial(serial), refresh(refresh), retry(retry), expire(expire), minimum(minimum)
    {
    }
    void serialize(DnsBytes& onto, CompressionLabels& labels) const;

    DomainName mname;
    DomainName rname;
    std::uint32_t serial;
    std::int32_t refresh;
    std::int32_t retry;
    std::int32_t expire;
    std::uint32_t minimum;
};

class ResourceRecord {
public:
    using Kind = std::variant<Record, HostRecord<IPv4>, HostRecord<IPv6>, ServiceRecord, TextRecord, PointerRecord,
                              AliasRecord, StartOfAuthorityRecord>;

    template <class T>
        requires std::is_constructible_v<Kind, T&&>
    ResourceRecord(T&& record) : kind_(std::forward<T>(record)) // NOLINT: any kind converts implicitly
    {
    }

    // Builds the kind in place.
    template <class T, class... Args>
    explicit ResourceRecord(std::in_place_type_t<T> kind, Args&&... args) : kind_(kind, std::forward<Args>(args)...)
    {
    }

    RecordFields& fields() noexcept
    {
        return std::visit([](auto& record) -> RecordFields& { return record; }, kind_);
    }
    const RecordFields& fields() const noexcept
    {
        return std::visit([](const auto& record) -> const RecordFields& { return record; }, kind_);
    }
    const DomainName& name() const noexcept { return fields().name; }
    bool unique() const noexcept { return fields().unique; }
    InternetClass internetClass() const noexcept { return fields().internetClass; }
    std::uint32_t ttl() const noexcept { return fields().ttl; }

    template <class T>
    const T* as() const noexcept
    {
        return std::get_if<T>(&kind_);
    }
    template <class T>
    T* as() noexcept
    {
        return std::get_if<T>(&kind_);
    }
    const Kind& kind() const noexcept { return kind_; }
    Kind& kind() noexcept { return kind_; }

    void serialize(DnsBytes& onto, CompressionLabels& labels) const
    {
        std::visit([&](const auto& record) { record.serialize(onto, labels); }, kind_);
    }

    // A short one-line text of the record.
    std::string description() const;

private:
    Kind kind_;
};

} // namespace TransparentProxyShared

template <class Address>
struct std::hash<TransparentProxyShared::HostRecord<Address>> {
    std::size_t operator()(const TransparentProxyShared::HostRecord<Address>& record) const noexcept
    {
        return std::hash<TransparentProxyShared::DomainName>{}(record.name);
    }
};

template <>
struct std::hash<TransparentProxyShared::ServiceRecord> {
    std::size_t operator()(const TransparentProxyShared::ServiceRecord& record) const noexcept
    {
        return std::hash<TransparentProxyShared::DomainName>{}(record.name);
    }
};

template <>
struct std::hash<TransparentProxyShared::PointerRecord> {
    std::size_t operator()(const TransparentProxyShared::PointerRecord& record) const noexcept
    {
        return std::hash<TransparentProxyShared::DomainName>{}(record.destination);
    }
};
