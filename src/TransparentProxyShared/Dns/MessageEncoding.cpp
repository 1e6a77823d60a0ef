// Writing DNS wire bytes with name compression. A value that its wire field cannot hold, or that
// would not read back, is refused before anything of it is written.

#include "TransparentProxyShared/Dns/Message.hpp"

#include "Platform/Text/Utf8.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace TransparentProxyShared {

namespace {

// A label's length byte must stay below 64, because a byte with both top bits set starts a
// compression pointer instead.
constexpr std::size_t maxLabelLength = 63;
constexpr std::size_t maxTextStringLength = 255;
constexpr std::size_t maxFieldValue = 0xFFFF;

[[noreturn]] void refuse(const std::string& what) { throw DnsEncodingError(what); }

// Appends `count` bytes and answers where they start: one size check for a group of fields.
std::uint8_t* extend(DnsBytes& out, std::size_t count)
{
    // The old size is kept as an offset because resize may move the buffer. The pointer returned
    // is good only until `out` grows again.
    const std::size_t at = out.size();
    out.resize(at + count);
    return out.data() + at;
}

inline void store16(std::uint8_t* at, std::uint16_t value) noexcept
{
    // Shifting puts the high byte first whatever the byte order of the host: 0x1234 is written as
    // 0x12, 0x34.
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

inline void store32(std::uint8_t* at, std::uint32_t value) noexcept
{
    store16(at, static_cast<std::uint16_t>(value >> 16));
    store16(at + 2, static_cast<std::uint16_t>(value));
}

void put16(DnsBytes& out, std::uint16_t value) { store16(extend(out, 2), value); }

// Whether any byte has its high bit set, 8 bytes at a time.
bool anyHighBit(const char* bytes, std::size_t length) noexcept
{
    // The mask is the same in each byte, so byte order does not matter, and the tail bytes
    // gathered into the lowest byte are tested by it too.
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        high |= word;
    }
    for (; i < length; ++i) {
        high |= static_cast<unsigned char>(bytes[i]);
    }
    return (high & highs) != 0;
}

bool isUtf8(std::string_view text) noexcept
{
    // Bytes without a high bit are ASCII and therefore already valid UTF-8, so the full check runs
    // only when a high bit is found.
    return !anyHighBit(text.data(), text.size()) || Platform::Utf8::isValid(text);
}

std::uint16_t classWord(bool unique, InternetClass internetClass)
{
    // The top bit of the word carries `unique`, so the class may use only the lower 15: class 1
    // with `unique` set becomes 0x8001.
    if (internetClass > 0x7FFF) {
        refuse("DNS class " + std::to_string(internetClass) + " does not fit 15 bits");
    }
    return static_cast<std::uint16_t>((unique ? 0x8000u : 0u) | internetClass);
}

// Opens a 2-byte data length to be filled by closeLength once the data is written.
std::size_t openLength(DnsBytes& out)
{
    // Callers keep an offset, not a pointer, because the data written before closeLength may move
    // the buffer.
    const std::size_t at = out.size();
    put16(out, 0);
    return at;
}

void closeLength(DnsBytes& out, std::size_t at)
{
    // The two bytes of the length field do not count. With the field at 40 and the buffer now 58
    // bytes long, the length is 16, written as 0x00, 0x10.
    const std::size_t length = out.size() - at - 2;
    if (length > maxFieldValue) {
        refuse("DNS record data of " + std::to_string(length) + " bytes exceeds 65535");
    }
    out[at] = static_cast<std::uint8_t>(length >> 8);
    out[at + 1] = static_cast<std::uint8_t>(length);
}

// The name, type, class and time to live of a record; `extra` more bytes are made room for, to
// be written at the pointer returned.
std::uint8_t* writeHead(const RecordFields& fields, RecordType type, DnsBytes& out, CompressionLabels& labels,
                        std::size_t extra = 0)
{
    // The name goes first and has a varying size. The 8 fixed bytes after it are type (2), class
    // (2) and time to live (4). A caller must use the returned pointer, or turn it into an offset,
    // before `out` grows again.
    serializeName(fields.name, out, labels);
    const std::uint16_t word = classWord(fields.unique, fields.internetClass);
    std::uint8_t* at = extend(out, 8 + extra);
    store16(at, type);
    store16(at + 2, word);
    store32(at + 4, fields.ttl);
    return at + 8;
}

// One string of a text record, the concatenation of `pieces`.
void writeTextString(std::initializer_list<std::string_view> pieces, DnsBytes& out)
{
    // The length byte precedes the text, so the pieces are added up first: "key", "=" and "value"
    // give 3 + 1 + 5 = 9.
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
        // Each piece is checked by itself, so a multi-byte character must lie whole within one
        // piece.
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

namespace {

// A fast hash of a key text, 8 bytes at a time.
std::uint32_t keyHash(std::string_view text) noexcept
{
    constexpr std::uint64_t multiplier = 0x9E3779B97F4A7C15ull;
    // Starting from the length keeps apart keys whose last bytes differ only by trailing zeros,
    // since the tail below is padded with zeros.
    std::uint64_t hash = text.size() * multiplier;
    const char* bytes = text.data();
    std::size_t left = text.size();
    for (; left >= 8; bytes += 8, left -= 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    }
    if (left != 0) {
        // The last 1 to 7 bytes, in pieces of 4, 2 and 1.
        std::uint64_t word = 0;
        std::size_t at = 0;
        // The bits of `left` choose the pieces. With 7 bytes left, 4 are read at 0, 2 at 4
        // (shifted by 32) and 1 at 6 (shifted by 48), so nothing past the key is read.
        if (left & 4) {
            std::uint32_t piece;
            std::memcpy(&piece, bytes, 4);
            word = piece;
            at = 4;
        }
        if (left & 2) {
            std::uint16_t piece;
            std::memcpy(&piece, bytes + at, 2);
            word |= std::uint64_t{piece} << (8 * at);
            at += 2;
        }
        if (left & 1) {
            word |= std::uint64_t{static_cast<unsigned char>(bytes[at])} << (8 * at);
        }
        hash = (hash ^ word) * multiplier;
        hash ^= hash >> 29;
    }
    // The upper half is folded in because slotFor picks the starting slot from the low bits alone.
    return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

} // namespace

// Linear probing that ends at the slot holding the name or at the first free one, which is where
// the name belongs. A slot of another generation counts as free. The table must not be empty, its
// size must be a power of two for the mask to work, and a free slot must exist or an absent name
// would loop forever; findOrInsert and grow see to all three.
const CompressionLabels::Slot* CompressionLabels::slotFor(std::string_view name, std::uint32_t hash) const noexcept
{
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.generation != generation_
            || (slot.hash == hash && std::string_view(keys_.data() + slot.keyStart, slot.keyLength) == name)) {
            return &slot;
        }
    }
}

std::optional<std::uint16_t> CompressionLabels::find(std::string_view name) const noexcept
{
    // Before the first insertion there may be no slots at all, and slotFor cannot work on an empty
    // table.
    if (count_ == 0) {
        return std::nullopt;
    }
    const Slot* slot = slotFor(name, keyHash(name));
    return slot->generation == generation_ ? std::optional<std::uint16_t>(slot->offset) : std::nullopt;
}

void CompressionLabels::insert(std::string_view name, std::uint16_t offset)
{
    findOrInsert(name, true, offset);
}

std::optional<std::uint16_t> CompressionLabels::findOrInsert(std::string_view name, bool remember, std::uint16_t offset)
{
    // Nothing can be found and nothing is to be kept, so no table is allocated.
    if (count_ == 0 && !remember) {
        return std::nullopt;
    }
    // At most half the slots are in use, which keeps probes short and guarantees slotFor a free
    // slot. With 64 slots, 32 names fit and the next gives 66 > 64. Growing must come before
    // slotFor, since it moves the slots.
    if ((count_ + 1) * 2 > slots_.size()) {
        grow();
    }
    const std::uint32_t hash = keyHash(name);
    auto* slot = const_cast<Slot*>(slotFor(name, hash));
    if (slot->generation == generation_) {
        return slot->offset;
    }
    if (remember) {
        // Slots hold key positions and lengths in 32 bits, so the key buffer may not grow beyond
        // that range.
        if (name.size() > UINT32_MAX - keys_.size()) {
            return std::nullopt;  // not kept: the name is only written in full again
        }
        *slot = Slot{hash, static_cast<std::uint32_t>(keys_.size()), static_cast<std::uint32_t>(name.size()), generation_,
                     offset};
        // Appended only after the slot has taken the old size of the buffer as the start of its
        // key.
        keys_.append(name);
        ++count_;
    }
    return std::nullopt;
}

void CompressionLabels::clear() noexcept
{
    count_ = 0;
    keys_.clear();
    // A hostile message may have grown these far; do not keep that for the thread's life.
    if (slots_.size() > 4096 || keys_.capacity() > 0x10000) {
        slots_ = {};
        keys_ = {};
        // No slots remain that could carry an old generation, so the numbering can start over.
        generation_ = 1;
        return;
    }
    // Raising the generation frees all slots at once without touching them. When the counter wraps
    // to 0, slots from long ago could match again, so they are all reset. 0 stays reserved for
    // unused slots, hence the restart at 1.
    if (++generation_ == 0) {
        for (Slot& slot : slots_) {
            slot.generation = 0;
        }
        generation_ = 1;
    }
}

// Moves the entries in use to a table twice the size and leaves stale ones behind. The stored
// hashes are enough: the names are known to differ, so no text is compared, and the key buffer
// keeps its positions.
void CompressionLabels::grow()
{
    std::vector<Slot> old = std::move(slots_);
    // Starting at 64 and doubling keeps the size a power of two, as the masks require.
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    if (keys_.capacity() < 1024) {
        keys_.reserve(1024);
    }
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.generation == generation_) {
            std::size_t i = slot.hash & mask;
            while (slots_[i].generation == generation_) {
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
    // anew so that its suffix keys are the parts joined with single dots. A name has at most
    // 127 parts: the lists are left unset past those found.
    std::array<std::size_t, 128> starts;
    std::array<std::uint8_t, 128> lengths;
    std::size_t count = 0;
    // Starts at 1 for the closing zero byte; each label adds its length byte and its text, so
    // "a.b" comes to 5.
    std::size_t octets = 1;
    bool usualForm = true;
    const char* const text = name.data();
    const std::size_t size = name.size();
    // Plain ASCII, the common case, needs no check of each label.
    const bool ascii = !anyHighBit(text, size);
    std::size_t start = 0;
    while (start <= size) {
        const void* dot = start < size ? std::memchr(text + start, '.', size - start) : nullptr;
        const std::size_t end = dot ? static_cast<std::size_t>(static_cast<const char*>(dot) - text) : size;
        if (end > start) {
            const std::size_t length = end - start;
            if (length > maxLabelLength) {
                refuse("DNS label of " + std::to_string(length) + " bytes exceeds 63");
            }
            if (!ascii && !Platform::Utf8::isValid(name.substr(start, length))) {
                refuse("DNS label is not UTF-8");
            }
            octets += 1 + length;
            if (octets > Message::maxNameLength) {
                refuse("DNS name of more than 255 bytes");
            }
            starts[count] = start;
            lengths[count] = static_cast<std::uint8_t>(length);
            ++count;
        } else if (end < size) {
            usualForm = false;  // an empty part before the end: ".a", "a..b"
        }
        // For "a.b." the last round starts at 4, the size of the text, and finds an empty part
        // that is not before the end, so a single trailing dot keeps the usual form.
        start = end + 1;
    }

    // Has to outlive the loop below, because the keys of an unusual name are views into it.
    std::string joined;
    if (!usualForm) {
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) {
                joined.push_back('.');
            }
            joined.append(text + starts[i], lengths[i]);
        }
    }
    // Where the current part starts in the joined text; where the last part ends in the name.
    std::size_t partStart = 0;
    // Leaves out a trailing dot, so "a.b" and "a.b." share the suffix key "b". The whole name is
    // looked up as given, dot included.
    const std::size_t tailsEnd = count == 0 ? 0 : starts[count - 1] + lengths[count - 1];

    std::string_view key = name;
    for (std::size_t index = 0;; ++index) {
        // A pointer has 14 bits for its offset, so names starting at 0x4000 or later are not
        // recorded, though they can still point back to earlier ones. Offsets count from the start
        // of `out`, which must therefore be the start of the message.
        const bool remember = out.size() < 0x4000;
        if (const auto found = labels.findOrInsert(key, remember, static_cast<std::uint16_t>(out.size()))) {
            // The two top bits mark a pointer: offset 16 is written as 0xC010. A pointer ends the
            // name, so no zero byte follows.
            put16(out, static_cast<std::uint16_t>(0xC000u | *found));
            return;
        }
        // Reached only by a name without labels, such as ".", since the last label below writes
        // its own closing zero.
        if (index == count) {
            out.push_back(0);
            return;
        }
        const std::size_t length = lengths[index];
        const bool last = index + 1 == count;
        std::uint8_t* at = extend(out, 1 + length + (last ? 1 : 0));
        at[0] = static_cast<std::uint8_t>(length);
        std::memcpy(at + 1, text + starts[index], length);
        if (last) {
            at[1 + length] = 0;
            return;
        }
        if (usualForm) {
            key = name.substr(starts[index + 1], tailsEnd - starts[index + 1]);
        } else {
            // Skips the part just written and its dot. For ".a..bc" the joined text is "a.bc", and
            // after "a" the next key starts at 2: "bc".
            partStart += length + 1;
            key = std::string_view(joined).substr(partStart);
        }
    }
}

void Record::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, type, onto, labels);
    const std::size_t at = openLength(onto);
    // The bytes go out unchanged, and no name inside them is entered in `labels`.
    onto.insert(onto.end(), data.begin(), data.end());
    closeLength(onto, at);
}

template <class Address>
void HostRecord<Address>::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    constexpr RecordType type = std::is_same_v<Address, IPv4> ? RecordTypes::host : RecordTypes::host6;
    // The data size is known in advance, 4 or 16 bytes, so length and address are written
    // directly, without openLength and closeLength. The address is already in network byte order
    // and is copied as it is.
    std::uint8_t* at = writeHead(*this, type, onto, labels, 2 + sizeof(ip.address));
    store16(at, static_cast<std::uint16_t>(sizeof(ip.address)));
    std::memcpy(at + 2, &ip.address, sizeof(ip.address));
}

// The member template is defined in this source file, so the address types used elsewhere have to
// be instantiated here.
template struct HostRecord<IPv4>;
template struct HostRecord<IPv6>;

void ServiceRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    // The 8 extra bytes are the data length, filled in by closeLength, and three 16-bit numbers.
    // All use of the pointer comes before serializeName, which may move the buffer; only the
    // offset is used afterwards.
    std::uint8_t* fields = writeHead(*this, RecordTypes::service, onto, labels, 8);
    const std::size_t at = static_cast<std::size_t>(fields - onto.data());
    store16(fields + 2, priority);
    store16(fields + 4, weight);
    store16(fields + 6, port);
    serializeName(server, onto, labels);
    closeLength(onto, at);
}

void TextRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, RecordTypes::text, onto, labels);
    const std::size_t at = openLength(onto);
    // Attributes come first, in the key order of the map, then the plain values in their own
    // order. An attribute with an empty value is written as "key=".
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
    const std::size_t at = static_cast<std::size_t>(writeHead(*this, RecordTypes::pointer, onto, labels, 2) - onto.data());
    serializeName(destination, onto, labels);
    // The length is measured, not computed from the text: a destination already in the message
    // takes only 2 bytes.
    closeLength(onto, at);
}

void AliasRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    const std::size_t at = static_cast<std::size_t>(writeHead(*this, RecordTypes::alias, onto, labels, 2) - onto.data());
    serializeName(canonicalName, onto, labels);
    closeLength(onto, at);
}

void StartOfAuthorityRecord::serialize(DnsBytes& onto, CompressionLabels& labels) const
{
    writeHead(*this, RecordTypes::startOfAuthority, onto, labels);
    const std::size_t at = openLength(onto);
    serializeName(mname, onto, labels);
    serializeName(rname, onto, labels);
    // Room for the five numbers is made after both names, whose size depends on compression. The
    // signed ones keep their bit pattern: -1 is sent as 0xFFFFFFFF.
    std::uint8_t* numbers = extend(onto, 20);
    store32(numbers, serial);
    store32(numbers + 4, static_cast<std::uint32_t>(refresh));
    store32(numbers + 8, static_cast<std::uint32_t>(retry));
    store32(numbers + 12, static_cast<std::uint32_t>(expire));
    store32(numbers + 16, minimum);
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
    // One table per thread, emptied for each message (also after one that was refused).
    thread_local CompressionLabels threadLabels;
    CompressionLabels& labels = threadLabels;
    // Offsets left from an earlier message would make names point to the wrong place in this one.
    labels.clear();
    // The response bit is on top, the operation code sits in bits 11 to 14 and the return code in
    // the lowest 4. An authoritative response with recursion desired and both codes 0 gives
    // 0x8500.
    std::uint16_t flags = static_cast<std::uint16_t>((type == MessageType::response ? 0x8000u : 0u)
                                                     | (unsigned{operationCode} << 11) | returnCode);
    flags |= authoritativeAnswer ? 0x0400u : 0u;
    flags |= truncation ? 0x0200u : 0u;
    flags |= recursionDesired ? 0x0100u : 0u;
    flags |= recursionAvailable ? 0x0080u : 0u;
    const std::uint16_t counts[] = {sectionCount(questions.size()), sectionCount(answers.size()),
                                    sectionCount(authorities.size()), sectionCount(additional.size())};
    // The header comes first, so the first name starts at offset 12.
    std::uint8_t* header = extend(out, 12);
    store16(header, id);
    store16(header + 2, flags);
    for (int i = 0; i < 4; ++i) {
        store16(header + 4 + 2 * i, counts[i]);
    }
    for (const Question& question : questions) {
        serializeName(question.name, out, labels);
        const std::uint16_t word = classWord(question.unique, question.internetClass);
        std::uint8_t* at = extend(out, 4);
        store16(at, question.type);
        store16(at + 2, word);
    }
    // The sections must follow in the order of the counts in the header, as nothing else marks
    // where one ends.
    for (const auto* section : {&answers, &authorities, &additional}) {
        for (const ResourceRecord& record : *section) {
            record.serialize(out, labels);
        }
    }
    return out;
}

DnsBytes Message::serializeTCP() const
{
    // The message is built in a buffer of its own because compression offsets count from its first
    // byte; a prefix already in the buffer would shift every pointer by 2.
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
