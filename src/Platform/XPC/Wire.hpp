#pragma once
// The wire form of a connection: frames and the envelope inside each.
//
// Frame: 4-byte big-endian length, then that many bytes. The envelope is a JSON object, checked
// key by key and type by type (no unknown keys):
//   {"kind": "call",    "id": N, "method": S, "arguments": V [, "descriptors": n]}
//   {"kind": "message",          "method": S, "arguments": V [, "descriptors": n]}
//   {"kind": "reply",   "id": N, "result": V [, "descriptors": n]}
//   {"kind": "reply",   "id": N, "error": {"domain": S, "code": I, "message": S}}
//   {"kind": "refused"}   (the listener's last word to a connection it does not accept)
// N is an unsigned 64-bit integer, n the number of descriptors sent with the frame (at most
// maxDescriptors), V any JSON value.

#include "Platform/XPC/Message.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace Platform::XPC::Wire {

inline constexpr std::size_t headerSize = 4;
inline constexpr std::size_t maxDescriptors = 16;

// The framing of a stream is broken: nothing after this point can be trusted.
class FramingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::array<std::uint8_t, headerSize> frameHeader(std::size_t length);

// Cuts a byte stream into frames.
class FrameReader {
public:
    explicit FrameReader(std::size_t maxFrameSize) : maxFrameSize_(maxFrameSize) {}

    // FramingError when a header announces more than the cap (the bytes are kept out).
    void append(std::string_view bytes);
    // The next whole frame, if one is complete.
    std::optional<std::string> next();
    // Whether bytes of an unfinished frame are waiting (a stream ending now is truncated).
    bool hasPartialFrame() const noexcept { return !buffer_.empty(); }

private:
    std::size_t maxFrameSize_;
    std::string buffer_;
    std::size_t offset_ = 0;
};

enum class Kind { call, message, reply, refused };

struct Envelope {
    Kind kind = Kind::call;
    std::uint64_t id = 0;
    std::string method;
    // The arguments of a call or message, the result of a reply.
    Payload body;
    // A failed reply.
    std::optional<Failure> error;
    std::size_t descriptors = 0;
};

// A frame refused: why, and the call's id when it could be read (so the caller can be told).
struct Refusal {
    std::optional<std::uint64_t> callId;
    std::string reason;
};

std::string encode(const Envelope& envelope);
std::variant<Envelope, Refusal> decode(std::string_view frame);

} // namespace Platform::XPC::Wire
