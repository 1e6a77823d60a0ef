// Writing DNS wire bytes with name compression. A value that its wire field cannot hold, or that
// would not read back, is refused before anything of it is written.

#include "TransparentProxyShared/Dns/Message.hpp"

#include "Platform/Text/Utf8.hpp"

#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace TransparentProxyShared {

namespace {

constexpr std::size_t maxLabelLength = 63;
constexpr std::size_t maxTextStringLength = 255;
constexpr std::size_t maxFieldValue = 0xFFFF;

[[noreturn]] void refuse(const std::string& what) { throw DnsEncodingError(what); }

void put16(DnsBytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(DnsBytes& out, std::uint32_t value)
{
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

bool isUtf8(std::string_view text) noexcept
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return Platform::Utf8::isValid(text);
        }
    }
    return true;
}

std::uint16_t classWord(bool unique, InternetClass internetClass)
{
    if (internetClass > 0x7FFF) {
        refuse("DNS class " + std::to_string(internetClass) + " does not fit 15 bits");
    }
    return static_cast<std::uint16_t>((unique ? 0x8000u : 0u) | internetClass);
}

// Opens a 2-byte data length to be filled by closeLength once the data is written.
std::size_t openLength(DnsBytes& out)
{
    const std::size_t at = out.size();
    put16(out, 0);
    return at;
}

void closeLength(DnsBytes& out, std::size_t at)
{
    const std::size_t length = out.size() - at - 2;
    if (length > maxFieldValue) {
        refuse("DNS record data of " + std::to_string(length) + " bytes exceeds 65535");
    }
    out[at] = static_cast<std::uint8_t>(length >> 8);
    out[at + 1] = static_cast<std::uint8_t>(length);
}

void writeHead(const RecordFields& fields, RecordType type, DnsBytes& out, CompressionLabels& labels)
{
    serializeName(fields.name, out, labels);
    put16(out, type);
    put16(out, classWord(fields.unique, fields.internetClass));
    put32(out, fields.ttl);
}

// One string of a text record, the concatenation of `pieces`.
void writeTextString(std::initializer_list<std::string_view> pieces, DnsBytes& out)
{
    std::size_t size = 0;
    for (const std::string_view piece : pieces) {
        size += piece.size();
    }
    // A zero length would end the reading of the record there.
    if (size == 0 || size > maxTextStringLength) {
        refuse("DNS text string of " + std::to_string(size) + " bytes (1 to 255 allowed)");
    }
    out.push_back(static_cast<std::uint8_t>(size));
    for (const std::string_view piece : pieces) {
        if (!isUtf8(piece)) {
            refuse("DNS text string is not UTF-8");
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
}

std::uint16_t sectionCount(std::size_t count)
{
    if (count > maxFieldValue) {
        refuse("DNS section of " + std::to_string(count) + " entries exceeds 65535");
    }
    return static_cast<std::uint16_t>(count);
}

} // namespace

const CompressionLabels::Slot* CompressionLabels::slotFor(std::string_view name, std::size_t hash) const noexcept
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.used
            || (slot.hash == hash && std::string_view(keys_.data() + slot.keyStart, slot.keyLength) == name)) {
            return &slot;
        }
    }
}

std::optional<std::uint16_t> CompressionLabels::find(std::string_view name) const noexcept
{
    if (count_ == 0) {
        return std::nullopt;
    }
    const Slot* slot = slotFor(name, std::hash<std::string_view>{}(name));
    return slot->used ? std::optional<std::uint16_t>(slot->offset) : std::nullopt;
}

void CompressionLabels::insert(std::string_view name, std::uint16_t offset)
{
    if ((count_ + 1) * 2 > slots_.size()) {
        grow();
    }
    const std::size_t hash = std::hash<std::string_view>{}(name);
    auto* slot = const_cast<Slot*>(slotFor(name, hash));
    if (slot->used) {
        return;
    }
    // Keys are names of at most 255 bytes written below offset 0x4000, so these fit.
    *slot = Slot{hash, static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint16_t>(name.size()), offset, true};
    keys_.append(name);
    ++count_;
}

void CompressionLabels::grow()
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    if (keys_.capacity() < 1024) {
        keys_.reserve(1024);
    }
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.used) {
            std::size_t i = slot.hash & mask;
            while (slots_[i].used) {
                i = (i + 1) & mask;
            }
            slots_[i] = slot;
        }
    }
}

void serializeName(std::string_view name, DnsBytes& out, CompressionLabels& labels)
{
    // The non-empty parts between dots. A name in the usual form ("a.b" or "a.b.") has each
    // suffix key as a plain tail of its text; any other (empty parts, a leading dot) is joined
    // anew so that its suffix keys are the parts joined with single dots.
    std::array<std::string_view, 128> parts;
    std::size_t count = 0;
    std::size_t octets = 1;
    bool usualForm = true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('.', start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        if (end > start) {
            const std::string_view part = name.substr(start, end - start);
            if (part.size() > maxLabelLength) {
                refuse("DNS label of " + std::to_string(part.size()) + " bytes exceeds 63");
            }
            if (!isUtf8(part)) {
                refuse("DNS label is not UTF-8");
            }
            octets += 1 + part.size();
            if (octets > Message::maxNameLength) {
                refuse("DNS name of more than 255 bytes");
            }
            parts[count++] = part;
        } else if (end < name.size()) {
            usualForm = false;  // an empty part before the end: ".a", "a..b"
        }
        start = end + 1;
    }

    std::string joined;
    std::string_view tails = name;
    if (!usualForm) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                joined.push_back('.');
            }
            joined.append(parts[i]);
        }
        tails = joined;
    }
    // Where the current part starts in the joined text; where the last part ends in the name.
    std::size_t partStart = 0;
    const std::size_t tailsEnd =
        count == 0 ? 0 : static_cast<std::size_t>(parts[count - 1].data() + parts[count - 1].size() - name.data());

    std::string_view key = name;
    for (std::size_t index = 0;; ++index) {
        if (const auto found = labels.find(key)) {
            put16(out, static_cast<std::uint16_t>(0xC000u | *found));
            return;
        }
        if (out.size() < 0x4000) {
            labels.insert(key, static_cast<std::uint16_t>(out.size()));
        }
        if (index == count) {
            out.push_back(0);
            return;
        }
        const std::string_view part = parts[index];
        out.push_back(static_cast<std::uint8_t>(part.size()));
        out.insert(out.end(), part.begin(), part.end());
        if (index + 1 == count) {
            out.push_back(0);
            return;
        }
        if (usualForm) {
            const auto next = static_cast<std::size_t>(parts[index + 1].data() - name.data());
            key = name.substr(next, tailsEnd - next);
        } else {
            partStart += part.size() + 1;
            key = std::string_view(tails).substr(partStart);
        }
    }
}

void Record::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, type, onto, labels);
    const std::size_t at = openLength(onto);
    onto.insert(onto.end(), data.begin(), data.end());
    closeLength(onto, at);
}

template <class Address>
void HostRecord<Address>::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    constexpr RecordType type = std::is_same_v<Address, IPv4> ? RecordTypes::host : RecordTypes::host6;
    writeHead(*this, type, onto, labels);
    const auto* address = reinterpret_cast<const std::uint8_t*>(&ip.address);
    put16(onto, static_cast<std::uint16_t>(sizeof(ip.address)));
    onto.insert(onto.end(), address, address + sizeof(ip.address));
}

template struct HostRecord<IPv4>;
template struct HostRecord<IPv6>;

void ServiceRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, RecordTypes::service, onto, labels);
    const std::size_t at = openLength(onto);
    put16(onto, priority);
    put16(onto, weight);
    put16(onto, port);
    serializeName(server, onto, labels);
    closeLength(onto, at);
}

void TextRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, RecordTypes::text, onto, labels);
    const std::size_t at = openLength(onto);
    for (const auto& [key, value] : attributes) {
        writeTextString({key, "=", value}, onto);
    }
    for (const std::string_view value : values) {
        writeTextString({value}, onto);
    }
    closeLength(onto, at);
}

void PointerRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, RecordTypes::pointer, onto, labels);
    const std::size_t at = openLength(onto);
    serializeName(destination, onto, labels);
    closeLength(onto, at);
}

void AliasRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, RecordTypes::alias, onto, labels);
    const std::size_t at = openLength(onto);
    serializeName(canonicalName, onto, labels);
    closeLength(onto, at);
}

void StartOfAuthorityRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, RecordTypes::startOfAuthority, onto, labels);
    const std::size_t at = openLength(onto);
    serializeName(mname, onto, labels);
    serializeName(rname, onto, labels);
    put32(onto, serial);
    put32(onto, static_cast<std::uint32_t>(refresh));
    put32(onto, static_cast<std::uint32_t>(retry));
    put32(onto, static_cast<std::uint32_t>(expire));
    put32(onto, minimum);
    closeLength(onto, at);
}

DnsBytes Message::serialize() const
{
    // Wider codes would spill into the neighbouring flag bits.
    if (operationCode > 15 || returnCode > 15) {
        refuse("DNS operation code or return code does not fit 4 bits");
    }
    DnsBytes out;
    out.reserve(512);
    CompressionLabels labels;
    put16(out, id);
    std::uint16_t flags = static_cast<std::uint16_t>((type == MessageType::response ? 0x8000u : 0u)
                                                     | (unsigned{operationCode} << 11) | returnCode);
    flags |= authoritativeAnswer ? 0x0400u : 0u;
    flags |= truncation ? 0x0200u : 0u;
    flags |= recursionDesired ? 0x0100u : 0u;
    flags |= recursionAvailable ? 0x0080u : 0u;
    put16(out, flags);
    put16(out, sectionCount(questions.size()));
    put16(out, sectionCount(answers.size()));
    put16(out, sectionCount(authorities.size()));
    put16(out, sectionCount(additional.size()));
    for (const Question& question : questions) {
        serializeName(question.name, out, labels);
        put16(out, question.type);
        put16(out, classWord(question.unique, question.internetClass));
    }
    for (const auto* section : {&answers, &authorities, &additional}) {
        for (const ResourceRecord& record : *section) {
            record.serialize(out, labels);
        }
    }
    return out;
}

DnsBytes Message::serializeTCP() const
{
    const DnsBytes message = serialize();
    if (message.size() > maxFieldValue) {
        refuse("DNS message of " + std::to_string(message.size()) + " bytes exceeds the 65535 of a stream prefix");
    }
    DnsBytes out;
    out.reserve(message.size() + 2);
    put16(out, static_cast<std::uint16_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

} // namespace TransparentProxyShared
