// Messages per second of our DNS decoder and encoder beside ldns (ldns_wire2pkt, ldns_pkt2wire)
// and c-ares (ares_parse_a_reply / ares_parse_aaaa_reply) on one generated corpus of realistic
// answers, and the time to decode or refuse 64 KiB worst-case messages.
// Usage: Dns_bench [messages in the corpus, default 4000]

#include "TransparentProxyShared/tests/DnsCorpus.hpp"

#include <ares.h>
#include <ldns/ldns.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace TransparentProxyShared;
using Clock = std::chrono::steady_clock;

// Best of several rounds, in seconds per round.
double bestSeconds(const std::function<void()>& round, int rounds = 7)
{
    // Larger than any real time, so the first round replaces it.
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        round();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Each measured loop adds a result here. Writes to a volatile must happen, so the compiler cannot
// remove the decoding or encoding that produced the value.
volatile std::size_t sink = 0;

// A ratio under the target is only marked in the text; it does not change the exit status.
void row(const char* what, double ours, double peer, double target)
{
    std::printf("%-34s ours %12.0f msg/s   peer %12.0f msg/s   ratio %5.2fx (target >= %.0fx)%s\n", what, ours, peer,
                ours / peer, target, ours / peer >= target ? "" : "  BELOW TARGET");
}

// 64 KiB messages built to be as costly as the format allows.
struct Worst {
    const char* what;
    DnsBytes bytes;
};

// Network byte order, high byte first: 0x8180 becomes 81, 80. Bits above the lowest 16 are
// dropped.
void put16(DnsBytes& out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

std::vector<Worst> worstCases()
{
    std::vector<Worst> out;
    // Builds the 12-byte header: id, flags of an answer without error, then four counts. Bytes 4
    // and 5 hold the questions and bytes 6 and 7 the answers, which the cases below overwrite once
    // they know the number. The first name after it starts at offset 12.
    const auto header = [](unsigned questions, unsigned answers) {
        DnsBytes b;
        put16(b, 1);
        put16(b, 0x8180);
        put16(b, questions);
        put16(b, answers);
        put16(b, 0);
        put16(b, 0);
        return b;
    };
    // Writes the ten bytes that follow a record's owner name: type, class, time to live in two
    // halves, and data length. The length sits at offset 8 of these, hence the b.size() + 8 taken
    // before the calls below.
    const auto recordHead = [](DnsBytes& b, unsigned type, unsigned length) {
        put16(b, type);
        put16(b, 1);
        put16(b, 0);
        put16(b, 60);
        put16(b, length);
    };
    {
        // A chain of pointers over the reachable 16 KiB, then answers pointing at its end.
        DnsBytes b = header(0, 0xFFFF);
        b.push_back(0);
        const std::size_t lengthAt = b.size() + 8;
        recordHead(b, 99, 0);
        // The first pointer leads to offset 0, where the high byte of id 1 is zero and so reads as
        // an empty name.
        unsigned previous = 0;
        // A compression pointer has 14 bits for its offset, so only targets below 0x4000 can be
        // reached. Each pointer names the one before it, and the last of the 8,180 starts at
        // 16381.
        while (b.size() + 2 < 0x4000) {
            const auto here = static_cast<unsigned>(b.size());
            put16(b, 0xC000 | previous);
            previous = here;
        }
        // The data length is known only now: the size less everything up to and including the two
        // length bytes, 16383 - 21 - 2 = 16360, which is two bytes for each pointer.
        const std::size_t chain = b.size() - lengthAt - 2;
        b[lengthAt] = static_cast<std::uint8_t>(chain >> 8);
        b[lengthAt + 1] = static_cast<std::uint8_t>(chain);
        // Each answer takes 12 bytes, a pointer and a record head. The header keeps its count of
        // 65,535, far more than fit.
        while (b.size() + 12 <= 0x10000) {
            put16(b, 0xC000 | previous);
            recordHead(b, 99, 0);
        }
        b.resize(0x10000, 0);
        out.push_back({"pointer chain (refused)", b});
    }
    {
        // The longest name once, then every question a pointer to it: most text per byte.
        DnsBytes b = header(0xFFFF, 0);
        for (int i = 0; i < 4; ++i) {
            // Three labels of 63 and one of 61, each with its length byte, make 254 bytes; the
            // closing zero brings the name to 255, the longest the format allows.
            const int length = i < 3 ? 63 : 61;
            b.push_back(static_cast<std::uint8_t>(length));
            b.insert(b.end(), static_cast<std::size_t>(length), 'x');
        }
        b.push_back(0);
        put16(b, 1);
        put16(b, 1);
        unsigned count = 1;
        // The first question ends at byte 271 and each further one takes 6 bytes, so 10,877 fit
        // and count ends at 10,878.
        while (b.size() + 6 <= 0x10000 && count < 0xFFFF) {
            put16(b, 0xC000 | 12);
            put16(b, 1);
            put16(b, 1);
            ++count;
        }
        // Replaces the placeholder 0xFFFF with the real count, so the message is well formed:
        // 10,878 is 0x2A7E, stored as 2A, 7E.
        b[4] = static_cast<std::uint8_t>(count >> 8);
        b[5] = static_cast<std::uint8_t>(count);
        out.push_back({"255-byte name x 10,900 questions", b});
    }
    {
        // Valid chains of 126 pointers, each answer naming the end of one.
        DnsBytes b = header(1, 0);
        b.push_back(1);
        b.push_back('a');
        b.push_back(0);
        put16(b, 1);
        put16(b, 1);
        b.push_back(0);
        const std::size_t lengthAt = b.size() + 8;
        recordHead(b, 99, 0);
        // The chain ends at offset 12, the question's name, so it resolves to a real name.
        unsigned previous = 12;
        for (int i = 0; i < 126; ++i) {
            const auto here = static_cast<unsigned>(b.size());
            put16(b, 0xC000 | previous);
            previous = here;
        }
        const std::size_t chain = b.size() - lengthAt - 2;
        b[lengthAt] = static_cast<std::uint8_t>(chain >> 8);
        b[lengthAt + 1] = static_cast<std::uint8_t>(chain);
        // Starts at 1 because the record that carries the chain is itself an answer. Each further
        // one takes 2 + 10 + 4 = 16 bytes.
        unsigned answers = 1;
        while (b.size() + 16 <= 0x10000 && answers < 0xFFFF) {
            put16(b, 0xC000 | previous);
            recordHead(b, 1, 4);
            b.insert(b.end(), {10, 0, 0, 1});
            ++answers;
        }
        b[6] = static_cast<std::uint8_t>(answers >> 8);
        b[7] = static_cast<std::uint8_t>(answers);
        out.push_back({"126-pointer chains x 4,000 answers", b});
    }
    {
        // Text records full of one-byte strings: the most strings per byte.
        DnsBytes b = header(0, 0);
        unsigned answers = 0;
        // A record is 1 + 10 + 510 = 521 bytes, so 125 of them fit after the header, with 31,875
        // strings in all.
        while (b.size() + 11 + 255 * 2 <= 0x10000) {
            b.push_back(0);
            recordHead(b, 16, 510);
            for (int i = 0; i < 255; ++i) {
                b.push_back(1);
                b.push_back(static_cast<std::uint8_t>('a' + i % 26));
            }
            ++answers;
        }
        b[6] = static_cast<std::uint8_t>(answers >> 8);
        b[7] = static_cast<std::uint8_t>(answers);
        out.push_back({"text records of 1-byte strings", b});
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4000;
    const std::vector<Message> corpus = DnsCorpus::messages(count);
    std::vector<DnsBytes> wires;
    std::size_t smallest = SIZE_MAX, largest = 0, total = 0;
    for (const Message& message : corpus) {
        wires.push_back(message.serialize());
        smallest = std::min(smallest, wires.back().size());
        largest = std::max(largest, wires.back().size());
        total += wires.back().size();
    }
    std::printf("corpus: %zu messages, %zu to %zu bytes (mean %zu)\n", wires.size(), smallest, largest, total / wires.size());
    const double n = static_cast<double>(wires.size());

    // Messages per round divided by seconds per round. The decoded message is destroyed inside the
    // loop, just as the ldns packet is freed in its own, so both sides pay for release.
    const double oursDecode = n / bestSeconds([&] {
        for (const DnsBytes& wire : wires) {
            sink = sink + Message::deserialize(wire).answers.size();
        }
    });
    const double ldnsDecode = n / bestSeconds([&] {
        for (const DnsBytes& wire : wires) {
            ldns_pkt* packet = nullptr;
            if (ldns_wire2pkt(&packet, wire.data(), wire.size()) != LDNS_STATUS_OK) {
                std::abort();
            }
            sink = sink + ldns_pkt_ancount(packet);
            ldns_pkt_free(packet);
        }
    });

    // Each encoder works on what its own decoder built, prepared outside the timing, so only
    // encoding is measured.
    std::vector<Message> decoded;
    std::vector<ldns_pkt*> packets;
    for (const DnsBytes& wire : wires) {
        decoded.push_back(Message::deserialize(wire));
        ldns_pkt* packet = nullptr;
        // The status needs no check: the same bytes passed the loop above, which aborts on any
        // failure.
        ldns_wire2pkt(&packet, wire.data(), wire.size());
        packets.push_back(packet);
    }
    const double oursEncode = n / bestSeconds([&] {
        for (const Message& message : decoded) {
            sink = sink + message.serialize().size();
        }
    });
    const double ldnsEncode = n / bestSeconds([&] {
        for (ldns_pkt* packet : packets) {
            std::uint8_t* wire = nullptr;
            std::size_t size = 0;
            if (ldns_pkt2wire(&wire, packet, &size) != LDNS_STATUS_OK) {
                std::abort();
            }
            sink = sink + size;
            // ldns allocates the output with malloc and hands it to the caller, so it is released
            // in every iteration.
            std::free(wire);
        }
    });
    for (ldns_pkt* packet : packets) {
        ldns_pkt_free(packet);
    }

    // Address replies only, for the address-only parsers of c-ares.
    std::vector<std::pair<const DnsBytes*, bool>> addressReplies;
    for (std::size_t i = 0; i < wires.size(); ++i) {
        const RecordType asked = corpus[i].questions[0].type;
        // Replies without answers are left out because c-ares reports them as an error, which
        // would abort the run below. Corpus and wires share their indexes.
        if ((asked == RecordTypes::host || asked == RecordTypes::host6) && !corpus[i].answers.empty()) {
            addressReplies.emplace_back(&wires[i], asked == RecordTypes::host6);
        }
    }
    const double m = static_cast<double>(addressReplies.size());
    const double oursAddresses = m / bestSeconds([&] {
        for (const auto& [wire, six] : addressReplies) {
            sink = sink + Message::deserialize(*wire).answers.size();
        }
    });
    const double caresAddresses = m / bestSeconds([&] {
        for (const auto& [wire, six] : addressReplies) {
            // Holds the array's capacity on entry and the number of addresses on return, so it
            // must be set anew for each call.
            int found = 32;
            int status;
            if (six) {
                ares_addr6ttl addresses[32];
                status = ares_parse_aaaa_reply(wire->data(), static_cast<int>(wire->size()), nullptr, addresses, &found);
            } else {
                ares_addrttl addresses[32];
                status = ares_parse_a_reply(wire->data(), static_cast<int>(wire->size()), nullptr, addresses, &found);
            }
            if (status != ARES_SUCCESS) {
                std::abort();
            }
            sink = sink + static_cast<std::size_t>(found);
        }
    });

    row("decode (ldns_wire2pkt)", oursDecode, ldnsDecode, 3);
    row("encode (ldns_pkt2wire)", oursEncode, ldnsEncode, 5);
    std::printf("%-34s ours %12.0f msg/s   c-ares %10.0f msg/s   ratio %5.2fx (%zu replies)\n",
                "A/AAAA replies (ares_parse_*)", oursAddresses, caresAddresses, oursAddresses / caresAddresses,
                addressReplies.size());

    for (const Worst& worst : worstCases()) {
        bool refused = false;
        const double seconds = bestSeconds(
            [&] {
                // The exception is caught inside the timed round, so a refused message is charged
                // for the throw as well.
                try {
                    sink = sink + Message::deserialize(worst.bytes).questions.size();
                } catch (const DnsDecodingError&) {
                    refused = true;
                }
            },
            21);
        std::printf("64 KiB %-34s %8.1f us  %s (target < 100 us)\n", worst.what, seconds * 1e6,
                    refused ? "refused" : "decoded");
    }
    return 0;
}
