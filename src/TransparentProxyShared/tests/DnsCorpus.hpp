/*
 * Builds DNS response messages by drawing names, addresses, counts and times to live from one
 * random generator that is passed by reference through the helpers. The messages function seeds it
 * and calls answer with a rising index, which takes the six shapes in turn. Since the draws share
 * one sequence, adding, removing or moving a draw changes the data that follows it. Values are
 * reduced with a remainder and not with the standard distributions, whose results are left to each
 * library.
 */
#pragma once
// Realistic DNS answers made from a fixed seed: address answers behind alias chains, text,
// service, pointer and authority records. Shared by the round-trip tests and the benchmark.

#include "TransparentProxyShared/Dns/Message.hpp"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace DnsCorpus {

using namespace TransparentProxyShared;

inline std::string hostName(std::mt19937& random)
{
    static const char* const labels[] = {"www", "api", "cdn", "edge", "static", "mail", "login", "img", "eu-west-1", "v2"};
    static const char* const domains[] = {"example.com.", "example.org.", "service.example.net.", "cloudfront.example.",
                                          "akamaiedge.example.net.", "googleusercontent.example."};
    std::string name;
    const int depth = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < depth; ++i) {
        name += labels[random() % std::size(labels)];
        name += '.';
    }
    return name + domains[random() % std::size(domains)];
}

// The generator's result type may be wider than 32 bits, hence the cast; its values fit, so none
// are lost.
inline IPv4 ipv4(std::mt19937& random) { return IPv4(static_cast<std::uint32_t>(random())); }

inline IPv6 ipv6(std::mt19937& random)
{
    in6_addr address{};
    for (auto& byte : address.s6_addr) {
        // Takes the low byte of a fresh draw, so one address uses up sixteen draws.
        byte = static_cast<std::uint8_t>(random());
    }
    return IPv6(address);
}

// One response; kind picks the shape.
inline Message answer(std::mt19937& random, int kind)
{
    std::string asked = hostName(random);
    // Ranges from 30 to 86429 seconds and is shared by the records of the message, apart from the
    // authority record below.
    const std::uint32_t ttl = 30 + random() % 86400;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additional;
    RecordType type = RecordTypes::host;
    // The owner moves along the alias chain while asked stays the name in the question.
    std::string owner = asked;
    switch (kind % 6) {
    case 0:
    case 1: {
        // Alias chain, then addresses.
        type = kind % 6 == 0 ? RecordTypes::host : RecordTypes::host6;
        // From 0 to 3 aliases; with 0 the addresses belong directly to the name asked for.
        const int aliases = static_cast<int>(random() % 4);
        for (int i = 0; i < aliases; ++i) {
            std::string next = hostName(random);
            answers.push_back(AliasRecord(owner, false, 1, ttl, next));
            // Moved on only after the record is added: the alias belongs to the old name and the
            // next record to the new one.
            owner = next;
        }
        const int count = 2 + static_cast<int>(random() % 15);
        for (int i = 0; i < count; ++i) {
            if (type == RecordTypes::host) {
                answers.push_back(HostRecord<IPv4>(owner, false, 1, ttl, ipv4(random)));
            } else {
                answers.push_back(HostRecord<IPv6>(owner, false, 1, ttl, ipv6(random)));
            }
        }
        break;
    }
    case 2: {
        type = RecordTypes::text;
        // Verification tokens, and now and then a key of 255-byte strings.
        const int count = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            TextRecord text(asked, false, 1, ttl, {{"v", "spf1 include:_spf.example.com ~all"}});
            // One letter repeated 20 to 59 times.
            text.attributes["site-verification"] = std::string(20 + random() % 40, static_cast<char>('a' + random() % 26));
            text.values = {"token" + std::to_string(random() % 100000)};
            if (random() % 3 == 0) {
                // With "p=" in front this makes 202 bytes, which fits in one text string of at
                // most 255.
                text.attributes["p"] = std::string(200, static_cast<char>('A' + random() % 26));
            }
            answers.push_back(std::move(text));
        }
        break;
    }
    case 3: {
        type = RecordTypes::service;
        const int count = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < count; ++i) {
            const std::string server = hostName(random);
            answers.push_back(ServiceRecord(asked, false, 1, ttl, static_cast<std::uint16_t>(random() % 20),
                                            static_cast<std::uint16_t>(random() % 100), 443, server));
            // A service record gives only the server's name, so its address goes along in the
            // additional section, one for each service record.
            additional.push_back(HostRecord<IPv4>(server, false, 1, ttl, ipv4(random)));
        }
        break;
    }
    case 4: {
        type = RecordTypes::pointer;
        const std::uint32_t address = static_cast<std::uint32_t>(random());
        const std::string reverse = std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "."
                                    + std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24)
                                    + ".in-addr.arpa.";
        const int count = 1 + static_cast<int>(random() % 2);
        for (int i = 0; i < count; ++i) {
            answers.push_back(PointerRecord(reverse, false, 1, ttl, hostName(random)));
        }
        // The question has to ask for the reverse name that owns the answers, not for the host
        // name drawn at the start.
        asked = reverse;
        break;
    }
    default: {
        // Name error with the zone's authority.
        type = RecordTypes::host6;
        // The answers stay empty here, and the return code below is chosen by the same remainder,
        // 5, so the two have to change together.
        authorities.push_back(StartOfAuthorityRecord("example.com.", false, 1, 900, "ns1.example.com.",
                                                     "hostmaster.example.com.", static_cast<std::uint32_t>(random()),
                                                     7200, 900, 1209600, 300));
        break;
    }
    }
    return Message(static_cast<std::uint16_t>(random()), MessageType::response, OperationCodes::query, false, false,
                   true, true, kind % 6 == 5 ? ReturnCodes::nonExistentDomain : ReturnCodes::noError,
                   {Question(asked, type, false, 1)}, std::move(answers), std::move(authorities), std::move(additional));
}

inline std::vector<Message> messages(std::size_t count, std::uint32_t seed = 20261217)
{
    std::mt19937 random(seed);
    std::vector<Message> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The index serves as the kind, so any six neighbouring messages cover the six shapes, and
        // a shorter run is the beginning of a longer one with the same seed.
        out.push_back(answer(random, static_cast<int>(i)));
    }
    return out;
}

} // namespace DnsCorpus
