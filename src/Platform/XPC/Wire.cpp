/*
 * Cuts a byte stream into length-prefixed frames and converts each frame's JSON to and from an
 * Envelope. Incoming bytes go through FrameReader::append(), then next() until it returns none,
 * then decode(). Outgoing envelopes go through encode(), which returns the body alone, so
 * frameHeader() of its size has to precede it on the wire. decode() reports bad input as a Refusal
 * value, while append() and encode() throw.
 */
#include "Platform/XPC/Wire.hpp"

#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Platform::XPC::Wire {

// Writes the length with its high byte first: 300 (0x12C) becomes 0, 0, 1, 44. The length must fit
// in 32 bits, because the cast keeps just the low ones.
std::array<std::uint8_t, headerSize> frameHeader(std::size_t length)
{
    const auto value = static_cast<std::uint32_t>(length);
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

void FrameReader::append(std::string_view bytes)
{
    // Dropping the consumed prefix only once it is at least half the buffer keeps the cost down:
    // with 600 of 1000 bytes consumed, 400 are moved, never more than are freed.
    if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    buffer_.append(bytes.data(), bytes.size());
    // Check every complete header now, so an oversized frame is refused before its body is kept.
    std::size_t at = offset_;
    // Walks frame by frame from the first one not yet taken. Bodies of 5 and 3 bytes with
    // four-byte headers move the position by 9, then 7. An incomplete last frame ends the walk and
    // is looked at again on the next append.
    while (buffer_.size() - at >= headerSize) {
        const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + at);
        const std::size_t length = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8)
                                   | std::size_t(p[3]);
        // A frame of exactly the limit passes. next() has no limit check of its own and relies on
        // this one.
        if (length > maxFrameSize_) {
            throw FramingError("a frame of " + std::to_string(length) + " bytes exceeds the limit of "
                               + std::to_string(maxFrameSize_));
        }
        if (buffer_.size() - at - headerSize < length) {
            break;
        }
        at += headerSize + length;
    }
}

// Returns the oldest complete frame without its header, or none, consuming nothing, while header
// or body is still short. A frame of length 0 gives an empty string, which is not the same as
// none. One append may complete several frames, so call it repeatedly.
std::optional<std::string> FrameReader::next()
{
    if (buffer_.size() - offset_ < headerSize) {
        return std::nullopt;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(buffer_.data() + offset_);
    const std::size_t length =
        (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | std::size_t(p[3]);
    if (buffer_.size() - offset_ - headerSize < length) {
        return std::nullopt;
    }
    std::string frame = buffer_.substr(offset_ + headerSize, length);
    // Just the offset moves here; append() erases the bytes later, unless this was the last frame
    // and the buffer is cleared at once.
    offset_ += headerSize + length;
    if (offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    return frame;
}

namespace {

// The envelope's own object is level 1, so a 256th open container is accepted and a 257th refused.
// Arrays and objects count alike.
constexpr std::size_t maxEnvelopeDepth = 256;

// Builds the document like nlohmann's DOM parser but refuses a key given twice in one object
// and nesting deeper than maxEnvelopeDepth.
class StrictWireSax {
public:
    // Passing false switches off the DOM parser's own throwing on a parse error; failures here are
    // reported by a handler returning false, which stops the parse.
    explicit StrictWireSax(nlohmann::json& result) : dom_(result, false) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(nlohmann::json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(nlohmann::json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(nlohmann::json::number_float_t value, const std::string& text)
    {
        return dom_.number_float(value, text);
    }
    bool string(std::string& value) { return dom_.string(value); }
    bool binary(nlohmann::json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size)
    {
        if (!enter()) {
            return false;
        }
        keys_.emplace_back(std::set<std::string>());
        return dom_.start_object(size);
    }
    bool key(std::string& value)
    {
        // Key events arrive only directly inside an object, so the top entry holds a set, not the
        // empty optional of an array. Each object has its own set: {"a":{"a":1}} passes,
        // {"a":1,"a":2} does not.
        if (!keys_.back()->insert(value).second) {
            error_ = "a key appears twice in one object"; // keys are input too
            return false;
        }
        return dom_.key(value);
    }
    bool end_object()
    {
        keys_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t size)
    {
        if (!enter()) {
            return false;
        }
        keys_.emplace_back(std::nullopt);
        return dom_.start_array(size);
    }
    bool end_array()
    {
        keys_.pop_back();
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
    {
        // Keeps a reason already recorded. The library's text is cut at its "; last read:" part,
        // which quotes the frame; when that part is absent, find() gives npos and the whole text
        // stays.
        if (error_.empty()) {
            error_ = std::string(error.what()).substr(0, std::string(error.what()).find("; last read:")); // never the input
        }
        return false;
    }

    const std::string& error() const noexcept { return error_; }

private:
    bool enter()
    {
        if (keys_.size() >= maxEnvelopeDepth) {
            error_ = "nested too deeply";
            return false;
        }
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
    // One entry per open container, innermost last: a set of the keys seen for an object, an empty
    // optional for an array. Its size is therefore the current depth, which enter() checks before
    // the push.
    std::vector<std::optional<std::set<std::string>>> keys_;
    std::string error_;
};

// Takes integers from 0 up: 7 is accepted, -1 and 7.0 are not. The parser stores non-negative
// integers as unsigned; the second branch covers the same values held as signed.
std::optional<std::uint64_t> wireUnsigned(const nlohmann::json& value)
{
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>();
    }
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

std::optional<std::int64_t> wireSigned(const nlohmann::json& value)
{
    // is_number_integer() is true for unsigned values too, so they are excluded here and
    // range-checked below. Otherwise 9223372036854775808 would wrap to a negative number instead
    // of being refused.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(INT64_MAX)) {
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    }
    return std::nullopt;
}

// decode() compares against these same strings, so a new kind has to be added in both places.
std::string kindName(Kind kind)
{
    switch (kind) {
    case Kind::call: return "call";
    case Kind::message: return "message";
    case Kind::reply: return "reply";
    case Kind::refused: return "refused";
    }
    return "call";
}

} // namespace

std::string encode(const Envelope& envelope)
{
    nlohmann::json document = nlohmann::json::object();
    document["kind"] = kindName(envelope.kind);
    // Stops at the kind, since decode() rejects a refusal that has any other key.
    if (envelope.kind == Kind::refused) {
        return document.dump();
    }
    if (envelope.kind != Kind::message) {
        document["id"] = envelope.id;
    }
    if (envelope.kind == Kind::reply) {
        if (envelope.error) {
            document["error"] = {{"domain", envelope.error->domain},
                                 {"code", envelope.error->code},
                                 {"message", envelope.error->message}};
        } else {
            document["result"] = envelope.body;
        }
    } else {
        document["method"] = envelope.method;
        document["arguments"] = envelope.body;
    }
    if (envelope.descriptors > 0) {
        document["descriptors"] = envelope.descriptors;
    }
    // The strict handler throws on strings that are not valid UTF-8 instead of replacing bytes,
    // and callers see that as a PayloadError.
    try {
        return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        throw PayloadError(std::string("the payload cannot be written as JSON: ") + error.what());
    }
}

std::variant<Envelope, Refusal> decode(std::string_view frame)
{
    nlohmann::json document;
    StrictWireSax sax(document);
    // The final true makes the parser demand the end of input after the document, so trailing text
    // fails the frame.
    if (!nlohmann::json::sax_parse(frame, &sax, nlohmann::json::input_format_t::json, true)) {
        return Refusal{std::nullopt, "the frame is not valid JSON: " + sax.error()};
    }
    if (!document.is_object()) {
        return Refusal{std::nullopt, "the frame is not a JSON object"};
    }

    Envelope envelope;
    const auto kindIt = document.find("kind");
    if (kindIt == document.end() || !kindIt->is_string()) {
        return Refusal{std::nullopt, "\"kind\" must be a string"};
    }
    const auto& kindText = kindIt->get_ref<const std::string&>();
    // The keys permitted for the kind at hand; each branch adds its own, and the loop further down
    // refuses the rest, such as an "id" on a one-way message.
    std::set<std::string> allowed{"kind", "descriptors"};
    if (kindText == "call") {
        envelope.kind = Kind::call;
        allowed.insert({"id", "method", "arguments"});
    } else if (kindText == "message") {
        envelope.kind = Kind::message;
        allowed.insert({"method", "arguments"});
    } else if (kindText == "reply") {
        envelope.kind = Kind::reply;
        allowed.insert({"id", "result", "error"});
    } else if (kindText == "refused") {
        if (document.size() != 1) {
            return Refusal{std::nullopt, "a refusal holds nothing but its kind"};
        }
        envelope.kind = Kind::refused;
        return envelope;
    } else {
        return Refusal{std::nullopt, "unknown kind \"" + kindText + "\""};
    }

    std::optional<std::uint64_t> callId;
    if (envelope.kind == Kind::call || envelope.kind == Kind::reply) {
        const auto idIt = document.find("id");
        if (idIt == document.end()) {
            return Refusal{std::nullopt, "\"id\" is missing"};
        }
        callId = wireUnsigned(*idIt);
        if (!callId) {
            return Refusal{std::nullopt, "\"id\" must be an unsigned integer"};
        }
        envelope.id = *callId;
    }
    // Only a call's id is worth answering; a bad reply is dropped.
    const std::optional<std::uint64_t> answerTo = envelope.kind == Kind::call ? callId : std::nullopt;
    // A call with id 7 and a stray key yields a Refusal carrying 7; the same fault in a message or
    // reply carries no id.
    auto refuse = [&](std::string reason) { return Refusal{answerTo, std::move(reason)}; };

    for (const auto& [key, value] : document.items()) {
        if (!allowed.contains(key)) {
            return refuse("unexpected key \"" + key + "\"");
        }
    }

    if (const auto it = document.find("descriptors"); it != document.end()) {
        const auto count = wireUnsigned(*it);
        // The limit is tested on the 64-bit value, before the cast to size_t.
        if (!count || *count > maxDescriptors) {
            return refuse("\"descriptors\" must be an unsigned integer of at most " + std::to_string(maxDescriptors));
        }
        envelope.descriptors = static_cast<std::size_t>(*count);
    }

    if (envelope.kind == Kind::reply) {
        const auto result = document.find("result");
        const auto error = document.find("error");
        // Equal answers mean both keys are there or both are missing. A "result" of null counts as
        // present, so a call may succeed with null.
        if ((result == document.end()) == (error == document.end())) {
            return refuse("a reply holds exactly one of \"result\" and \"error\"");
        }
        if (result != document.end()) {
            envelope.body = std::move(*result);
            return envelope;
        }
        // Three members plus the three names present leaves no room for an extra key.
        if (!error->is_object() || error->size() != 3 || !error->contains("domain") || !error->contains("code")
            || !error->contains("message")) {
            return refuse("\"error\" must be an object of \"domain\", \"code\" and \"message\"");
        }
        const auto& domain = (*error)["domain"];
        const auto& message = (*error)["message"];
        const auto code = wireSigned((*error)["code"]);
        if (!domain.is_string() || !message.is_string() || !code) {
            return refuse("\"error\" holds a string domain, an integer code and a string message");
        }
        envelope.error = Failure{domain.get<std::string>(), *code, message.get<std::string>()};
        return envelope;
    }

    const auto method = document.find("method");
    if (method == document.end() || !method->is_string() || method->get_ref<const std::string&>().empty()) {
        return refuse("\"method\" must be a non-empty string");
    }
    envelope.method = method->get<std::string>();
    const auto arguments = document.find("arguments");
    if (arguments == document.end()) {
        return refuse("\"arguments\" is missing");
    }
    // The key is required but its value may be any JSON, null included. Moving it out is fine
    // because the document is local and not read again.
    envelope.body = std::move(*arguments);
    return envelope;
}

} // namespace Platform::XPC::Wire
