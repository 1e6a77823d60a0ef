// Reading DNS wire bytes. Every step is bounded: names by their length and pointer count, and
// every record ends where its data length says, so work grows linearly with the input.

#include "TransparentProxyShared/Dns/Message.hpp"

#include "Platform/Text/Utf8.hpp"

#include <algorithm>
#include <bit>
#include <array>
#include <optional>
#include <cstring>
#include <string_view>

namespace TransparentProxyShared {

namespace {

[[noreturn]] void fail(DecodeError error) { throw DnsDecodingError(error); }

struct LabelScan {
    bool valid;  // UTF-8
    bool dotted;
};

// One pass over a label, 8 bytes at a time: whether it is UTF-8 (ASCII decides at once) and
// whether it holds a dot. `available` (at least length) bytes may be read from `bytes`, which
// lets a short label be read as one word.
inline LabelScan scanLabel(const std::uint8_t* bytes, std::size_t length, std::size_t available) noexcept
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    constexpr std::uint64_t dots = 0x2E2E2E2E2E2E2E2Eull;
    std::uint64_t high = 0;
    bool dotted = false;
    const auto take = [&](std::uint64_t word) {
        high |= word & highs;
        const std::uint64_t x = word ^ dots;
        dotted = dotted || (((x - ones) & ~x & highs) != 0);
    };
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        take(word);
    }
    if (const std::size_t rest = length - i; rest != 0) {
        if constexpr (std::endian::native == std::endian::little) {
            std::uint64_t word = 0;
            if (available - i >= 8) {
                std::memcpy(&word, bytes + i, 8);
                word &= (1ull << (rest * 8)) - 1;  // rest is below 8
            } else {
                std::memcpy(&word, bytes + i, rest);
            }
            take(word);
        } else {
            for (; i < length; ++i) {
                high |= bytes[i] & 0x80u;
                dotted = dotted || bytes[i] == '.';
            }
        }
    }
    const bool valid =
        high == 0 || Platform::Utf8::isValid(std::string_view(reinterpret_cast<const char*>(bytes), length));
    return {valid, dotted};
}

bool isUtf8(const std::uint8_t* bytes, std::size_t length, std::size_t available) noexcept
{
    return scanLabel(bytes, length, available).valid;
}

// Appends a label split at its dots, dropping the empty parts, each part followed by ".": how a
// name reached through a pointer contributes its labels.
void appendSplit(std::string& out, const char* label, std::size_t length)
{
    if (std::memchr(label, '.', length) == nullptr) {
        out.append(label, length);
        out.push_back('.');
        return;
    }
    std::size_t start = 0;
    while (start < length) {
        const void* dot = std::memchr(label + start, '.', length - start);
        const std::size_t end = dot ? static_cast<std::size_t>(static_cast<const char*>(dot) - label) : length;
        if (end > start) {
            out.append(label + start, end - start);
            out.push_back('.');
        }
        start = end + 1;
    }
}

struct Suffix {
    std::size_t offset;
    std::size_t start;
    std::size_t length;
    std::size_t octets;
    int pointers;
};

// The memory of suffixAt, kept per thread and reused so that a decode allocates only what it
// returns. reset() leaves it as found: every table entry zero, the lists empty.
struct Scratch {
    // Offset -> 1 + index into suffixes; pointers reach only the first 16 KiB.
    std::vector<std::uint16_t> memo = std::vector<std::uint16_t>(0x4000, 0);
    std::vector<Suffix> suffixes;
    std::string arena;

    void reset() noexcept
    {
        for (const Suffix& suffix : suffixes) {
            memo[suffix.offset] = 0;
        }
        suffixes.clear();
        arena.clear();
        // A hostile message may have grown these far; do not keep that for the thread's life.
        if (arena.capacity() > 0x10000) {
            arena.shrink_to_fit();
        }
        if (suffixes.capacity() > 0x1000) {
            suffixes.shrink_to_fit();
        }
    }
};

Scratch& threadScratch()
{
    thread_local Scratch scratch;
    return scratch;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : data_(bytes.data()), size_(bytes.size()) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { scratch_.reset(); }

    std::size_t remaining() const noexcept { return position_ < size_ ? size_ - position_ : 0; }

    std::uint8_t read8()
    {
        if (remaining() < 1) {
            fail(DecodeError::invalidIntegerSize);
        }
        return data_[position_++];
    }

    std::uint16_t read16()
    {
        if (remaining() < 2) {
            fail(DecodeError::invalidIntegerSize);
        }
        const auto value = static_cast<std::uint16_t>((data_[position_] << 8) | data_[position_ + 1]);
        position_ += 2;
        return value;
    }

    std::uint32_t read32()
    {
        if (remaining() < 4) {
            fail(DecodeError::invalidIntegerSize);
        }
        const std::uint32_t value = (std::uint32_t{data_[position_]} << 24) | (std::uint32_t{data_[position_ + 1]} << 16)
                                    | (std::uint32_t{data_[position_ + 2]} << 8) | std::uint32_t{data_[position_ + 3]};
        position_ += 4;
        return value;
    }

    // A name at the read position. Its own labels are kept as received; those reached through
    // a pointer are re-split at dots, as a nested read of the target name would give them.
    std::string readName()
    {
        // First walk and check the labels to learn the text's length, then copy once.
        const std::size_t start = position_;
        std::size_t at = start;
        std::size_t octets = 0;
        std::size_t textLength = 0;
        // A pointer's target is copied straight from the message, or from the scratch memory.
        std::optional<std::size_t> plainTarget;
        std::optional<Suffix> suffix;
        for (;;) {
            if (at >= size_) {
                fail(DecodeError::invalidLabelOffset);
            }
            const std::uint8_t length = data_[at];
            if (length == 0) {
                ++at;
                break;
            }
            if (length <= 0xBF) {
                readLabel(at, length, octets);
                textLength += 1u + length;
                at += 1u + length;
                continue;
            }
            if (size_ - at < 2) {
                fail(DecodeError::invalidIntegerSize);
            }
            const std::size_t target = ((std::size_t{data_[at]} << 8) | data_[at + 1]) & 0x3FFFu;
            at += 2;
            if (target >= start) {
                fail(DecodeError::invalidLabelOffset);
            }
            if (const std::size_t plain = plainNameLength(target, octets)) {
                plainTarget = target;
                textLength += plain;
            } else {
                suffix = suffixAt(target);
                checkLimits(octets + suffix->octets, suffix->pointers + 1);
                textLength += suffix->length;
            }
            break;
        }
        position_ = at;
        if (textLength == 0) {
            return ".";
        }
        std::string out(textLength, '.');
        char* write = out.data();
        const auto copyLabels = [this, &write](std::size_t label) {
            for (; data_[label] != 0 && data_[label] <= 0xBF; label += 1u + data_[label]) {
                std::memcpy(write, data_ + label + 1, data_[label]);
                write += data_[label] + 1;  // the dot is already there
            }
        };
        copyLabels(start);
        if (plainTarget) {
            copyLabels(*plainTarget);
        } else if (suffix) {
            std::memcpy(write, scratch_.arena.data() + suffix->start, suffix->length);
        }
        return out;
    }

    // Reads one record onto the end of `records`.
    void readRecord(std::vector<ResourceRecord>& records)
    {
        std::string name = readName();
        const RecordType type = read16();
        const std::uint16_t classWord = read16();
        const bool unique = (classWord & 0x8000u) != 0;
        const auto internetClass = static_cast<InternetClass>(classWord & 0x7FFFu);
        const std::uint32_t ttl = read32();

        switch (type) {
        case RecordTypes::host:
        case RecordTypes::host6: {
            const std::span<const std::uint8_t> data = readData();
            if (type == RecordTypes::host) {
                const auto ip = IPv4::fromNetworkBytes(data);
                if (!ip) {
                    fail(DecodeError::invalidIPAddress);
                }
                records.emplace_back(std::in_place_type<HostRecord<IPv4>>, std::move(name), unique, internetClass, ttl,
                                     *ip);
                return;
            }
            const auto ip = IPv6::fromNetworkBytes(data);
            if (!ip) {
                fail(DecodeError::invalidIPAddress);
            }
            records.emplace_back(std::in_place_type<HostRecord<IPv6>>, std::move(name), unique, internetClass, ttl,
                                 *ip);
            return;
        }
        case RecordTypes::alias:
        case RecordTypes::pointer: {
            // The name need not fill the data, but the next record starts after the data.
            const std::size_t end = dataEnd();
            if (end > size_) {
                fail(DecodeError::invalidDataSize);
            }
            std::string target = readName();
            position_ = end;
            if (type == RecordTypes::alias) {
                records.emplace_back(std::in_place_type<AliasRecord>, std::move(name), unique, internetClass, ttl,
                                     std::move(target));
                return;
            }
            records.emplace_back(std::in_place_type<PointerRecord>, std::move(name), unique, internetClass, ttl,
                                 std::move(target));
            return;
        }
        case RecordTypes::startOfAuthority: {
            const std::size_t end = dataEnd();
            std::string mname = readName();
            std::string rname = readName();
            const std::uint32_t serial = read32();
            const auto refresh = static_cast<std::int32_t>(read32());
            const auto retry = static_cast<std::int32_t>(read32());
            const auto expire = static_cast<std::int32_t>(read32());
            const std::uint32_t minimum = read32();
            if (position_ != end) {
                fail(DecodeError::invalidDataSize);
            }
            records.emplace_back(std::in_place_type<StartOfAuthorityRecord>, std::move(name), unique, internetClass,
                                 ttl, std::move(mname), std::move(rname), serial, refresh, retry, expire, minimum);
            return;
        }
        case RecordTypes::service: {
            const std::size_t end = dataEnd();
            const std::uint16_t priority = read16();
            const std::uint16_t weight = read16();
            const std::uint16_t port = read16();
            std::string server = readName();
            if (position_ != end) {
                fail(DecodeError::invalidDataSize);
            }
            records.emplace_back(std::in_place_type<ServiceRecord>, std::move(name), unique, internetClass, ttl,
                                 priority, weight, port, std::move(server));
            return;
        }
        case RecordTypes::text: {
            const std::size_t end = dataEnd();
            TextRecord record(std::move(name), unique, internetClass, ttl, {});
            readTextStrings(end, record);
            // A zero-length string ends the reading early, yet the next record starts after the data.
            if (end > size_) {
                fail(DecodeError::invalidDataSize);
            }
            position_ = end;
            records.emplace_back(std::move(record));
            return;
        }
        default: {
            const std::span<const std::uint8_t> data = readData();
            records.emplace_back(std::in_place_type<Record>, std::move(name), type, internetClass, unique, ttl,
                                 DnsBytes(data.begin(), data.end()));
            return;
        }
        }
    }

    Question readQuestion()
    {
        std::string name = readName();
        if (remaining() < 4) {
            fail(DecodeError::invalidQuestion);
        }
        const RecordType type = read16();
        const std::uint16_t classWord = read16();
        return Question(std::move(name), type, (classWord & 0x8000u) != 0, static_cast<InternetClass>(classWord & 0x7FFFu));
    }

private:

    // A name longer than 255 bytes is too long a label sequence; too many pointers, a bad offset.
    static void checkLimits(std::size_t octets, int pointers)
    {
        if (octets > Message::maxNameLength) {
            fail(DecodeError::invalidLabelSize);
        }
        if (pointers > Message::maxCompressionPointers) {
            fail(DecodeError::invalidLabelOffset);
        }
    }

    // Checks a label of `length` bytes whose length byte is at `at` and counts it into octets;
    // whether it holds a dot.
    bool readLabel(std::size_t at, std::uint8_t length, std::size_t& octets) const
    {
        if (size_ - at - 1 < length) {
            fail(DecodeError::invalidLabelSize);
        }
        const LabelScan scan = scanLabel(data_ + at + 1, length, size_ - at - 1);
        if (!scan.valid) {
            fail(DecodeError::unicodeDecodingError);
        }
        octets += 1u + length;
        // The terminating zero or pointer still has to fit.
        if (octets + 1 > Message::maxNameLength) {
            fail(DecodeError::invalidLabelSize);
        }
        return scan.dotted;
    }

    // The common target of a pointer: labels without dots up to the zero byte, which read the
    // same through a pointer as in place. Their text length once checked (with `octets` the
    // bytes of the name so far), or 0 for any other target, left to suffixAt.
    std::size_t plainNameLength(std::size_t offset, std::size_t octets) const
    {
        std::size_t at = offset;
        std::size_t length = 0;
        while (at < size_ && data_[at] != 0 && data_[at] <= 0xBF) {
            const std::uint8_t labelLength = data_[at];
            // Faults are left to suffixAt, which meets them in reading order.
            if (size_ - at - 1 < labelLength || readLabel(at, labelLength, octets)) {
                return 0;
            }
            length += 1u + labelLength;
            at += 1u + labelLength;
        }
        return at < size_ && data_[at] == 0 ? length : 0;
    }

    // The name at `offset` in its split form, decoded once per message and kept in the scratch
    // arena, so that many pointers to one name, or long chains, cost no more than the name
    // itself. The chain of pointers is walked forward first (checking every label, in reading
    // order, and bounding its length), then the texts are built from its far end back.
    Suffix suffixAt(std::size_t offset)
    {
        if (scratch_.memo[offset] != 0) {
            return scratch_.suffixes[scratch_.memo[offset] - 1];
        }
        std::array<std::size_t, Message::maxCompressionPointers> chain;
        std::size_t links = 0;
        std::optional<Suffix> base;  // a name decoded before, where the walk ended
        for (std::size_t node = offset;;) {
            if (scratch_.memo[node] != 0) {
                base = scratch_.suffixes[scratch_.memo[node] - 1];
                break;
            }
            // The holder of the first pointer plus one per node: beyond the bound already.
            if (links == chain.size()) {
                fail(DecodeError::invalidLabelOffset);
            }
            chain[links++] = node;
            std::size_t at = node;
            std::size_t octets = 0;
            while (at < size_ && data_[at] != 0 && data_[at] <= 0xBF) {
                readLabel(at, data_[at], octets);
                at += 1u + data_[at];
            }
            if (at >= size_) {
                fail(DecodeError::invalidLabelOffset);
            }
            if (data_[at] == 0) {
                break;
            }
            if (size_ - at < 2) {
                fail(DecodeError::invalidIntegerSize);
            }
            const std::size_t target = ((std::size_t{data_[at]} << 8) | data_[at + 1]) & 0x3FFFu;
            if (target >= node) {
                fail(DecodeError::invalidLabelOffset);
            }
            node = target;
        }
        std::optional<Suffix> inner = base;
        for (std::size_t i = links; i-- > 0;) {
            const std::size_t node = chain[i];
            const std::size_t start = scratch_.arena.size();
            std::size_t octets = 1;
            std::size_t at = node;
            for (; data_[at] != 0 && data_[at] <= 0xBF; at += 1u + data_[at]) {
                appendSplit(scratch_.arena, reinterpret_cast<const char*>(data_ + at + 1), data_[at]);
                octets += 1u + data_[at];
            }
            int pointers = 0;
            if (data_[at] != 0) {
                // inner is the name this one points to: the next node of the chain, or base.
                octets += inner->octets - 1;
                pointers = inner->pointers + 1;
                checkLimits(octets, pointers);
                // Room first, so the copy does not read from a buffer that is being replaced.
                scratch_.arena.reserve(scratch_.arena.size() + inner->length);
                scratch_.arena.append(scratch_.arena, inner->start, inner->length);
            }
            const Suffix suffix{node, start, scratch_.arena.size() - start, octets, pointers};
            scratch_.suffixes.push_back(suffix);
            scratch_.memo[node] = static_cast<std::uint16_t>(scratch_.suffixes.size());
            inner = suffix;
        }
        return *inner;
    }

    std::size_t dataEnd() { return static_cast<std::size_t>(read16()) + position_; }

    std::span<const std::uint8_t> readData()
    {
        const std::uint16_t length = read16();
        if (length > remaining()) {
            fail(DecodeError::invalidDataSize);
        }
        const std::span<const std::uint8_t> data(data_ + position_, length);
        position_ += length;
        return data;
    }

    void readTextStrings(std::size_t end, TextRecord& record)
    {
        while (position_ < end) {
            const std::uint8_t length = read8();
            if (length == 0) {
                return;
            }
            if (length > remaining()) {
                fail(DecodeError::invalidLabelSize);
            }
            const auto* bytes = data_ + position_;
            if (!isUtf8(bytes, length, remaining())) {
                fail(DecodeError::unicodeDecodingError);
            }
            position_ += length;
            const std::string_view text(reinterpret_cast<const char*>(bytes), length);
            const std::size_t equals = text.find('=');
            if (equals == std::string_view::npos) {
                record.values.emplace_back(text);
            } else {
                record.attributes.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
            }
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    Scratch& scratch_ = threadScratch();
};

// Room for the entries a count announces, as far as the bytes left could hold them (a question
// takes 5 bytes, a record 11): a count is only a claim.
std::size_t capacityFor(std::uint16_t count, std::size_t remaining, std::size_t smallest)
{
    return std::min<std::size_t>(count, remaining / smallest);
}

} // namespace

Message Message::deserialize(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12) {
        fail(DecodeError::invalidMessageSize);
    }
    Reader reader(bytes);
    const std::uint16_t id = reader.read16();
    const std::uint16_t flags = reader.read16();
    const std::uint16_t questionCount = reader.read16();
    const std::uint16_t answerCount = reader.read16();
    const std::uint16_t authorityCount = reader.read16();
    const std::uint16_t additionalCount = reader.read16();

    std::vector<Question> questions;
    questions.reserve(capacityFor(questionCount, reader.remaining(), 5));
    for (unsigned i = 0; i < questionCount; ++i) {
        questions.push_back(reader.readQuestion());
    }
    const auto readRecords = [&reader](std::uint16_t count) {
        std::vector<ResourceRecord> records;
        records.reserve(capacityFor(count, reader.remaining(), 11));
        for (unsigned i = 0; i < count; ++i) {
            reader.readRecord(records);
        }
        return records;
    };
    std::vector<ResourceRecord> answers = readRecords(answerCount);
    std::vector<ResourceRecord> authorities = readRecords(authorityCount);
    std::vector<ResourceRecord> additional = readRecords(additionalCount);

    return Message(id, (flags & 0x8000u) ? MessageType::response : MessageType::query,
                   static_cast<OperationCode>((flags >> 11) & 0x0Fu), (flags & 0x0400u) != 0, (flags & 0x0200u) != 0,
                   (flags & 0x0100u) != 0, (flags & 0x0080u) != 0, static_cast<ReturnCode>(flags & 0x0Fu),
                   std::move(questions), std::move(answers), std::move(authorities), std::move(additional));
}

Message Message::deserializeTCP(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2) {
        fail(DecodeError::invalidMessageSize);
    }
    const std::size_t length = (std::size_t{bytes[0]} << 8) | bytes[1];
    if (bytes.size() < 2 + length) {
        fail(DecodeError::invalidMessageSize);
    }
    // Offsets, pointers included, count from the first byte after the prefix.
    return deserialize(bytes.subspan(2, length));
}

} // namespace TransparentProxyShared
