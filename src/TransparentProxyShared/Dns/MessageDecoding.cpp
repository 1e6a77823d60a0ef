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

// Big-endian fields at `at`, which the caller has checked are there.
inline std::uint16_t load16(const std::uint8_t* at) noexcept
{
    return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

inline std::uint32_t load32(const std::uint8_t* at) noexcept
{
    return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) | std::uint32_t{at[3]};
}

struct LabelScan {
    bool valid;  // UTF-8
    bool dotted;  // holds the wanted byte (a dot, unless asked for another)
};

// One pass over a label, 8 bytes at a time: whether it is UTF-8 (ASCII decides at once) and
// whether it holds a dot. `available` (at least length) bytes may be read from `bytes`, which
// lets a short label be read as one word.
template <char Wanted = '.'>
inline LabelScan scanLabel(const std::uint8_t* bytes, std::size_t length, std::size_t available) noexcept
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    constexpr std::uint64_t dots = ones * static_cast<std::uint8_t>(Wanted);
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
                dotted = dotted || bytes[i] == static_cast<std::uint8_t>(Wanted);
            }
        }
    }
    const bool valid =
        high == 0 || Platform::Utf8::isValid(std::string_view(reinterpret_cast<const char*>(bytes), length));
    return {valid, dotted};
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

// The memory of suffixIndexAt, kept per thread and reused so that a decode allocates only what it
// returns. reset() leaves it as found: every table entry zero, the lists empty.
struct Scratch {
    // Offset -> 1 + index into suffixes; pointers reach only the first 16 KiB.
    std::vector<std::uint16_t> memo = std::vector<std::uint16_t>(0x4000, 0);
    std::vector<Suffix> suffixes;
    std::vector<DomainName::Batch> names;  // by suffix index, made on first use
    std::string arena;
    // A text record's strings before they are copied out; at most a message's worth.
    std::string text;
    std::vector<std::uint32_t> ends;

    void reset() noexcept
    {
        for (const Suffix& suffix : suffixes) {
            memo[suffix.offset] = 0;
        }
        suffixes.clear();
        names.clear();
        arena.clear();
        // A hostile message may have grown these far; do not keep that for the thread's life.
        if (arena.capacity() > 0x10000) {
            arena.shrink_to_fit();
        }
        if (suffixes.capacity() > 0x1000) {
            suffixes.shrink_to_fit();
            names.shrink_to_fit();
        }
        if (text.size() > 0x10000 || ends.size() > 0x4000) {
            text = std::string();
            ends = std::vector<std::uint32_t>();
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
    // Past bytes the caller has read.
    void skip(std::size_t count) noexcept { position_ += count; }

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
    // a pointer are re-split at dots, as a nested read of the target name would give them. A
    // name that is only a pointer shares the text decoded for that target. The repeat of the
    // last target is inlined into the callers; anything else takes the call.
    [[gnu::always_inline]] DomainName readName()
    {
        const std::size_t start = position_;
        if (start < size_ && data_[start] > 0xBF && size_ - start >= 2) {
            const std::size_t target = ((std::size_t{data_[start]} << 8) | data_[start + 1]) & 0x3FFFu;
            // Runs of records naming one earlier name: the same target as last time has passed
            // every check already.
            if (target == lastTarget_) {
                position_ = start + 2;
                return lastName_->copy();
            }
        }
        return readNameAt(start);
    }

    [[gnu::noinline]] DomainName readNameAt(std::size_t start)
    {
        if (start < size_ && data_[start] > 0xBF) {
            if (size_ - start < 2) {
                fail(DecodeError::invalidIntegerSize);
            }
            const std::size_t target = ((std::size_t{data_[start]} << 8) | data_[start + 1]) & 0x3FFFu;
            if (target >= start) {
                fail(DecodeError::invalidLabelOffset);
            }
            const std::size_t index = scratch_.memo[target] != 0 ? scratch_.memo[target] - 1u : suffixIndexAt(target);
            const Suffix& suffix = scratch_.suffixes[index];
            checkLimits(suffix.octets, suffix.pointers + 1);
            position_ = start + 2;
            if (suffix.length == 0) {
                return rootName();
            }
            DomainName::Batch& batch = sharedBatch(index);
            lastTarget_ = target;
            lastName_ = &batch;
            return batch.copy();
        }
        // First walk and check the labels to learn the text's length, then copy once.
        std::size_t at = start;
        std::size_t octets = 0;
        std::size_t textLength = 0;
        bool dotted = false;
        std::optional<std::size_t> inner;  // the suffix index of the pointer's target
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
                dotted = readLabel(at, length, octets) || dotted;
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
            if (scratch_.memo[target] != 0) {
                inner = scratch_.memo[target] - 1u;
            } else {
                // Checks the common plain target with this name's length, so that faults come
                // in reading order, and keeps its text for the next pointer to it.
                inner = plainSuffixAt(target, octets);
                if (!inner) {
                    inner = suffixIndexAt(target);
                }
            }
            const Suffix& suffix = scratch_.suffixes[*inner];
            checkLimits(octets + suffix.octets, suffix.pointers + 1);
            textLength += suffix.length;
            break;
        }
        position_ = at;
        if (textLength == 0) {
            return rootName();
        }
        const auto fill = [&](char* write) {
            const std::size_t innerLength = inner ? scratch_.suffixes[*inner].length : 0;
            copyLabels(write, start, textLength - innerLength);
            if (inner) {
                std::memcpy(write + textLength - innerLength, scratch_.arena.data() + scratch_.suffixes[*inner].start,
                            innerLength);
            }
        };
        // Without dots inside its labels, the name reads the same through a pointer to it: keep
        // it for the pointers that follow (an answer pointing at its question, say).
        if (dotted || start >= scratch_.memo.size() || scratch_.memo[start] != 0) {
            return DomainName::filled(textLength, fill);
        }
        // The name is made once and its text then copied to the arena, where later names that
        // point here find it.
        DomainName name = DomainName::filled(textLength, fill);
        const std::size_t arenaStart = scratch_.arena.size();
        scratch_.arena.append(name.data(), textLength);
        const Suffix* suffix = inner ? &scratch_.suffixes[*inner] : nullptr;
        scratch_.suffixes.push_back(Suffix{start, arenaStart, textLength, suffix ? octets + suffix->octets : octets + 1,
                                           suffix ? suffix->pointers + 1 : 0});
        scratch_.memo[start] = static_cast<std::uint16_t>(scratch_.suffixes.size());
        DomainName::Batch& batch = batchSlot(scratch_.suffixes.size() - 1);
        batch = DomainName::Batch(std::move(name));
        return batch.copy();
    }

    // Reads one record onto the end of `records`.
    void readRecord(std::vector<ResourceRecord>& records)
    {
        DomainName name = readName();
        // Type, class, time to live and data length: every record has them, and one that is
        // cut short in any of them fails the same way.
        if (remaining() < 10) {
            fail(DecodeError::invalidIntegerSize);
        }
        const std::uint8_t* const head = data_ + position_;
        const RecordType type = load16(head);
        const std::uint16_t classWord = load16(head + 2);
        const bool unique = (classWord & 0x8000u) != 0;
        const auto internetClass = static_cast<InternetClass>(classWord & 0x7FFFu);
        const std::uint32_t ttl = load32(head + 4);
        dataLength_ = load16(head + 8);
        position_ += 10;

        switch (type) {
        case RecordTypes::host:
        case RecordTypes::host6: {
            const std::span<const std::uint8_t> data = readData();
            if (type == RecordTypes::host) {
                if (data.size() != 4) {
                    fail(DecodeError::invalidIPAddress);
                }
                in_addr address;
                std::memcpy(&address.s_addr, data.data(), 4);
                records.emplace_back(std::in_place_type<HostRecord<IPv4>>, std::move(name), unique, internetClass, ttl,
                                     IPv4(address));
                return;
            }
            if (data.size() != 16) {
                fail(DecodeError::invalidIPAddress);
            }
            in6_addr address;
            std::memcpy(address.s6_addr, data.data(), 16);
            records.emplace_back(std::in_place_type<HostRecord<IPv6>>, std::move(name), unique, internetClass, ttl,
                                 IPv6(address));
            return;
        }
        case RecordTypes::alias:
        case RecordTypes::pointer: {
            // The name need not fill the data, but the next record starts after the data.
            const std::size_t end = dataEnd();
            if (end > size_) {
                fail(DecodeError::invalidDataSize);
            }
            DomainName target = readName();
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
            DomainName mname = readName();
            DomainName rname = readName();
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
            DomainName server = readName();
            if (position_ != end) {
                fail(DecodeError::invalidDataSize);
            }
            records.emplace_back(std::in_place_type<ServiceRecord>, std::move(name), unique, internetClass, ttl,
                                 priority, weight, port, std::move(server));
            return;
        }
        case RecordTypes::text: {
            const std::size_t end = dataEnd();
            // Filled in place; a refused message drops it with the rest.
            TextRecord& record = std::get<TextRecord>(
                records.emplace_back(std::in_place_type<TextRecord>, std::move(name), unique, internetClass, ttl,
                                     std::map<std::string, std::string>{})
                    .kind());
            readTextStrings(end, record);
            // A zero-length string ends the reading early, yet the next record starts after the data.
            if (end > size_) {
                fail(DecodeError::invalidDataSize);
            }
            position_ = end;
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

    // Reads one question onto the end of `questions`.
    void readQuestion(std::vector<Question>& questions)
    {
        DomainName name = readName();
        if (remaining() < 4) {
            fail(DecodeError::invalidQuestion);
        }
        const RecordType type = load16(data_ + position_);
        const std::uint16_t classWord = load16(data_ + position_ + 2);
        position_ += 4;
        questions.emplace_back(std::move(name), type, (classWord & 0x8000u) != 0,
                               static_cast<InternetClass>(classWord & 0x7FFFu));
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

    // The checked labels of `length` wire bytes from `start` as text, each followed by a dot: the
    // wire bytes shifted by one (the zero byte or pointer after them is there to read), with a dot
    // put where each next length byte lands. One copy per name, not one per label.
    void copyLabels(char* write, std::size_t start, std::size_t length) const noexcept
    {
        if (length == 0) {
            return;
        }
        std::memcpy(write, data_ + start + 1, length);
        for (std::size_t label = start; label < start + length; label += 1u + data_[label]) {
            write[label - start + data_[label]] = '.';
        }
    }

    // The common target of a pointer: labels without dots up to the zero byte, which read the
    // same through a pointer as in place. Checked (with `octets` the bytes of the name so far)
    // and kept as a suffix; its index, or none for any other target, left to suffixIndexAt.
    std::optional<std::size_t> plainSuffixAt(std::size_t offset, std::size_t octets)
    {
        std::size_t at = offset;
        std::size_t length = 0;
        while (at < size_ && data_[at] != 0 && data_[at] <= 0xBF) {
            const std::uint8_t labelLength = data_[at];
            // Faults are left to suffixIndexAt, which meets them in reading order.
            if (size_ - at - 1 < labelLength || readLabel(at, labelLength, octets)) {
                return std::nullopt;
            }
            length += 1u + labelLength;
            at += 1u + labelLength;
        }
        if (at >= size_ || data_[at] != 0 || length == 0) {
            return std::nullopt;
        }
        const std::size_t start = scratch_.arena.size();
        scratch_.arena.resize(start + length);
        copyLabels(scratch_.arena.data() + start, offset, length);
        scratch_.suffixes.push_back(Suffix{offset, start, length, length + 1, 0});
        scratch_.memo[offset] = static_cast<std::uint16_t>(scratch_.suffixes.size());
        return scratch_.suffixes.size() - 1;
    }

    // The name at `offset` in its split form, decoded once per message and kept in the scratch
    // arena, so that many pointers to one name, or long chains, cost no more than the name
    // itself. The chain of pointers is walked forward first (checking every label, in reading
    // order, and bounding its length), then the texts are built from its far end back.
    std::size_t suffixIndexAt(std::size_t offset)
    {
        if (scratch_.memo[offset] != 0) {
            return scratch_.memo[offset] - 1u;
        }
        std::array<std::size_t, Message::maxCompressionPointers> chain;
        std::array<bool, Message::maxCompressionPointers> dottedNode;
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
            std::size_t at = node;
            std::size_t octets = 0;
            bool dotted = false;
            while (at < size_ && data_[at] != 0 && data_[at] <= 0xBF) {
                dotted = readLabel(at, data_[at], octets) || dotted;
                at += 1u + data_[at];
            }
            dottedNode[links] = dotted;
            chain[links++] = node;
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
                const auto* label = reinterpret_cast<const char*>(data_ + at + 1);
                if (dottedNode[i]) {
                    appendSplit(scratch_.arena, label, data_[at]);
                } else {
                    scratch_.arena.append(label, data_[at]).push_back('.');
                }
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
        return scratch_.memo[offset] - 1u;
    }

    // The text of the suffix at `index`, made once per message and shared by every name that
    // is only a pointer to it.
    DomainName::Batch& sharedBatch(std::size_t index)
    {
        DomainName::Batch& name = batchSlot(index);
        if (name.empty()) {
            const Suffix& suffix = scratch_.suffixes[index];
            name = DomainName::Batch(DomainName(std::string_view(scratch_.arena.data() + suffix.start, suffix.length)));
        }
        return name;
    }

    // Where the text of the suffix at `index` is kept once made.
    DomainName::Batch& batchSlot(std::size_t index)
    {
        if (scratch_.names.size() <= index) {
            scratch_.names.resize(scratch_.suffixes.size());
            lastTarget_ = noTarget;  // the batches have moved
        }
        return scratch_.names[index];
    }

    static const DomainName& rootName()
    {
        static const DomainName root(".");
        return root;
    }

    // The current record's data, whose length its head gave.
    std::size_t dataEnd() const noexcept { return std::size_t{dataLength_} + position_; }

    std::span<const std::uint8_t> readData()
    {
        const std::uint16_t length = dataLength_;
        if (length > remaining()) {
            fail(DecodeError::invalidDataSize);
        }
        const std::span<const std::uint8_t> data(data_ + position_, length);
        position_ += length;
        return data;
    }

    // How many strings follow the read position, and their bytes: at most what the values need,
    // so that they take one allocation each. Stops where reading would stop or fail.
    void readTextStrings(std::size_t end, TextRecord& record)
    {
        // The values are laid out in buffers sized by the record's length: a string takes at
        // least two of its bytes and its text fewer than all. The last string may run up to 255
        // bytes past the record's end before that is refused, and 8 bytes of slack let a short
        // string be copied as one word.
        const std::size_t span = end > position_ ? std::min(end, size_) - std::min(position_, size_) : 0;
        std::string& text = scratch_.text;
        std::vector<std::uint32_t>& ends = scratch_.ends;
        if (text.size() < span + 255 + 8) {
            text.resize(span + 255 + 8);
        }
        if (ends.size() < span / 2 + 1) {
            ends.resize(span / 2 + 1);
        }
        char* const textOut = text.data();
        std::uint32_t* endOut = ends.data();
        std::uint32_t written = 0;
        // Locals, not members: the bytes written below may alias any member as far as the
        // compiler knows, which would reload them for every string.
        const std::uint8_t* const data = data_;
        const std::size_t size = size_;
        std::size_t at = position_;
        // Where a run of 8 bytes may start and still end within both the record and the input.
        const std::size_t wordLimit = std::min(end, size) >= 8 ? std::min(end, size) - 8 : 0;
        while (at < end) {
            if (at >= size) {
                fail(DecodeError::invalidIntegerSize);
            }
            // Four one-byte strings of plain text at once (length bytes of 1, text bytes below
            // 0x80 and no "="), the most strings a record can hold. The text bytes are checked
            // once gathered into 32 bits, whose masks need no registers.
            if constexpr (std::endian::native == std::endian::little) {
                if (at <= wordLimit && std::min(end, size) >= 8) {
                    std::uint64_t word;
                    std::memcpy(&word, data + at, 8);
                    constexpr std::uint64_t lengths = 0x00ff00ff00ff00ffull;
                    std::uint64_t gathered = (word >> 8) & lengths;
                    gathered = (gathered | (gathered >> 8)) & 0x0000ffff0000ffffull;
                    const auto texts = static_cast<std::uint32_t>(gathered | (gathered >> 16));
                    const std::uint32_t equals = texts ^ 0x3d3d3d3du;
                    const bool plain = (word & lengths) == 0x0001000100010001ull && (texts & 0x80808080u) == 0
                                       && ((equals - 0x01010101u) & ~equals & 0x80808080u) == 0;
                    if (plain) {
                        std::memcpy(textOut + written, &texts, 4);
                        endOut[0] = written + 1;
                        endOut[1] = written + 2;
                        endOut[2] = written + 3;
                        endOut[3] = written + 4;
                        endOut += 4;
                        written += 4;
                        at += 8;
                        continue;
                    }
                }
            }
            const std::uint8_t length = data[at++];
            // One-byte strings, the most strings a record can hold: taken without the scan, so
            // the next string's position is known before this one's byte is read.
            if (length == 1 && at < size && data[at] < 0x80 && data[at] != '=') {
                textOut[written++] = static_cast<char>(data[at++]);
                *endOut++ = written;
                continue;
            }
            if (length == 0) {
                break;
            }
            if (length > size - at) {
                fail(DecodeError::invalidLabelSize);
            }
            const auto* bytes = data + at;
            // One pass tells both whether it is UTF-8 and whether it holds an "=".
            const LabelScan scan = scanLabel<'='>(bytes, length, size - at);
            if (!scan.valid) {
                fail(DecodeError::unicodeDecodingError);
            }
            at += length;
            if (!scan.dotted) {
                if (length <= 8 && size - (at - length) >= 8) {
                    std::memcpy(textOut + written, bytes, 8);
                } else {
                    std::memcpy(textOut + written, bytes, length);
                }
                written += length;
                *endOut++ = written;
            } else {
                const std::string_view string(reinterpret_cast<const char*>(bytes), length);
                const std::size_t equals = string.find('=');
                record.attributes.insert_or_assign(std::string(string.substr(0, equals)),
                                                   std::string(string.substr(equals + 1)));
            }
        }
        position_ = at;
        // Copied out at their exact sizes: a record of a few short strings takes small buffers.
        if (written != 0) {
            record.values = TextValues::fromParts(std::string(textOut, written),
                                                  std::vector<std::uint32_t>(ends.data(), endOut));
        } else if (endOut != ends.data()) {
            record.values = TextValues::fromParts({}, std::vector<std::uint32_t>(ends.data(), endOut));
        }
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    std::uint16_t dataLength_ = 0;
    Scratch& scratch_ = threadScratch();
    // The target of the last name that was only a pointer, and its text.
    static constexpr std::size_t noTarget = SIZE_MAX;
    std::size_t lastTarget_ = noTarget;
    DomainName::Batch* lastName_ = nullptr;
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
    const std::uint16_t id = load16(bytes.data());
    const std::uint16_t flags = load16(bytes.data() + 2);
    const std::uint16_t questionCount = load16(bytes.data() + 4);
    const std::uint16_t answerCount = load16(bytes.data() + 6);
    const std::uint16_t authorityCount = load16(bytes.data() + 8);
    const std::uint16_t additionalCount = load16(bytes.data() + 10);
    Reader reader(bytes);
    reader.skip(12);

    // Sections are read straight into the message: no vectors to move and drop afterwards.
    Message message(id, (flags & 0x8000u) ? MessageType::response : MessageType::query,
                    static_cast<OperationCode>((flags >> 11) & 0x0Fu), (flags & 0x0400u) != 0, (flags & 0x0200u) != 0,
                    (flags & 0x0100u) != 0, (flags & 0x0080u) != 0, static_cast<ReturnCode>(flags & 0x0Fu), {}, {}, {}, {});
    if (questionCount != 0) {
        message.questions.reserve(capacityFor(questionCount, reader.remaining(), 5));
        for (unsigned i = 0; i < questionCount; ++i) {
            reader.readQuestion(message.questions);
        }
    }
    const auto readRecords = [&reader](std::uint16_t count, std::vector<ResourceRecord>& records) {
        if (count == 0) {
            return;
        }
        records.reserve(capacityFor(count, reader.remaining(), 11));
        for (unsigned i = 0; i < count; ++i) {
            reader.readRecord(records);
        }
    };
    readRecords(answerCount, message.answers);
    readRecords(authorityCount, message.authorities);
    readRecords(additionalCount, message.additional);
    return message;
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
