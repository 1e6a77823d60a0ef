#pragma once
// A DNS message as a value, with its wire codec (datagram form, and stream form behind a 2-byte
// length prefix). The codec keeps no state and logs nothing; it may run on any thread.

#include "TransparentProxyShared/Dns/DecodeError.hpp"
#include "TransparentProxyShared/Dns/DnsConstants.hpp"
#include "TransparentProxyShared/Dns/ResourceRecord.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace TransparentProxyShared {

struct Question {
    Question(DomainName name, RecordType type, bool unique, InternetClass internetClass)
        : name(std::move(name)), type(type), unique(unique), internetClass(internetClass)
    {
    }
    std::string description() const;

    DomainName name;
    RecordType type;
    bool unique;
    InternetClass internetClass;
};

struct Message {
    Message(std::uint16_t id, MessageType type, OperationCode operationCode, bool authoritativeAnswer, bool truncation,
            bool recursionDesired, bool recursionAvailable, ReturnCode returnCode, std::vector<Question> questions,
            std::vector<ResourceRecord> answers, std::vector<ResourceRecord> authorities,
            std::vector<ResourceRecord> additional)
        : id(id), type(type), operationCode(operationCode), authoritativeAnswer(authoritativeAnswer),
          truncation(truncation), recursionDesired(recursionDesired), recursionAvailable(recursionAvailable),
          returnCode(returnCode), questions(std::move(questions)), answers(std::move(answers)),
          authorities(std::move(authorities)), additional(std::move(additional))
    {
    }
    Message(const Message&) = default;
    Message(Message&&) noexcept = default;
    Message& operator=(const Message&) = default;
    Message& operator=(Message&&) noexcept = default;
    // Drops the names of the records in runs that share a buffer (see DomainName::Release).
    ~Message();

    // One datagram payload. DnsDecodingError on the first fault. Reading is linear in the input:
    // a name may follow at most maxCompressionPointers pointers and span at most maxNameLength
    // bytes, and every record ends at the end of its data, whatever its type.
    static Message deserialize(std::span<const std::uint8_t> bytes);
    // A stream payload: 2-byte length prefix, then the message; bytes after it are ignored.
    static Message deserializeTCP(std::span<const std::uint8_t> bytes);

    // DnsEncodingError for a value its wire field cannot hold; nothing partial is returned.
    DnsBytes serialize() const;
    DnsBytes serializeTCP() const;

    std::string debugDescription() const;

    static constexpr std::size_t maxNameLength = 255;
    static constexpr int maxCompressionPointers = 127;

    std::uint16_t id;
    MessageType type;
    OperationCode operationCode;
    bool authoritativeAnswer;
    bool truncation;
    bool recursionDesired;
    bool recursionAvailable;
    ReturnCode returnCode;
    std::vector<Question> questions;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> authorities;
    std::vector<ResourceRecord> additional;
};

// Appends a domain name, compressed against the names written before (names and suffixes that
// start below offset 0x4000 are remembered in labels).
void serializeName(std::string_view name, DnsBytes& onto, CompressionLabels& labels);

} // namespace TransparentProxyShared
