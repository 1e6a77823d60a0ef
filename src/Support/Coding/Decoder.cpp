/*
 * Walks a parsed document by handing out decoders and containers that point into it. Each step
 * down goes through child(), which extends the path and enforces the depth limit, while the
 * options are shared by all decoders of one document. Container requests check the kind of the
 * value first, because the keyed and unkeyed views then read it as an object or a list without
 * testing again. An unkeyed container also holds a position, which moves on only once an element
 * has been taken.
 */
#include "Support/Coding/Decoder.hpp"

#include "Support/Coding/Coding.hpp"

namespace Support::Coding {

namespace {

DecodingError missingKey(const CodingPath& containerPath, std::string_view key)
{
    // The path is extended by the absent key, so the error points at the missing member and not at
    // its object. The replace handler keeps dump() from throwing on a key that is not valid UTF-8.
    return DecodingError::keyNotFound(containerPath.appending(key),
                                      "No value associated with key "
                                          + nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                          + ".");
}

} // namespace

std::string_view describeKind(const nlohmann::json& value) noexcept
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "a boolean";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "a number";
    case nlohmann::json::value_t::string: return "a string";
    case nlohmann::json::value_t::array: return "an array";
    case nlohmann::json::value_t::object: return "an object";
    case nlohmann::json::value_t::binary: return "binary data";
    case nlohmann::json::value_t::discarded: return "a discarded value";
    }
    return "an unknown value";
}

Platform::Date decodeSecondsSinceReferenceDate(const Decoder& decoder)
{
    return Platform::Date{decoder.decode<double>()};
}

// The options are copied to shared storage, so the caller's object, often the default temporary,
// may go away; the document is held by pointer only.
Decoder::Decoder(const nlohmann::json& value, const DecodingOptions& options)
    : Decoder(&value, CodingPath(), std::make_shared<const DecodingOptions>(options))
{
}

Decoder::Decoder(const nlohmann::json* value, CodingPath path, std::shared_ptr<const DecodingOptions> options)
    : value_(value)
    , path_(std::move(path))
    , options_(std::move(options))
{
}

Decoder Decoder::child(const nlohmann::json& value, CodingKey key) const
{
    CodingPath path = path_.appending(std::move(key));
    // The top level has depth 0. With a limit of 2, a[0] is still reached and a[0].b is refused,
    // with the refused child's path in the error.
    if (path.depth() > options_->maxDepth) {
        throw DecodingError::dataCorrupted(std::move(path), "Nesting deeper than " + std::to_string(options_->maxDepth)
                                                                + " levels.");
    }
    return Decoder(&value, std::move(path), options_);
}

KeyedDecodingContainer Decoder::container() const
{
    // object() dereferences the result of get_ptr, which is null for any other kind, so this test
    // has to come first.
    if (!value_->is_object()) {
        throw unexpectedValue("Dictionary");
    }
    return KeyedDecodingContainer(*this);
}

UnkeyedDecodingContainer Decoder::unkeyedContainer() const
{
    if (!value_->is_array()) {
        throw unexpectedValue("Array");
    }
    return UnkeyedDecodingContainer(*this);
}

SingleValueDecodingContainer Decoder::singleValueContainer() const
{
    return SingleValueDecodingContainer(*this);
}

DecodingError Decoder::unexpectedValue(std::string_view typeName) const
{
    if (value_->is_null()) {
        return DecodingError::valueNotFound(path_, "Expected " + std::string(typeName) + " value but found null instead.");
    }
    return DecodingError::typeMismatch(path_, "Expected to decode " + std::string(typeName) + " but found "
                                                  + std::string(describeKind(*value_)) + " instead.");
}

DecodingError Decoder::dataCorrupted(std::string debugDescription) const
{
    return DecodingError::dataCorrupted(path_, std::move(debugDescription));
}

// Keyed

const nlohmann::json::object_t& KeyedDecodingContainer::object() const noexcept
{
    return *decoder_.json().get_ptr<const nlohmann::json::object_t*>();
}

// Null pointer for an absent key; a member whose value is JSON null still gives a pointer, which
// lets callers tell the two apart. The pointer refers into the document.
const nlohmann::json* KeyedDecodingContainer::find(std::string_view key) const
{
    const auto& members = object();
    const auto found = members.find(key);
    return found == members.end() ? nullptr : &found->second;
}

// The keys are copies, so a caller may move from them, as the map decoding does.
std::vector<std::string> KeyedDecodingContainer::allKeys() const
{
    std::vector<std::string> keys;
    keys.reserve(object().size());
    for (const auto& [key, value] : object()) {
        keys.push_back(key);
    }
    return keys;
}

bool KeyedDecodingContainer::decodeNil(std::string_view key) const
{
    const nlohmann::json* value = find(key);
    if (!value) {
        throw missingKey(codingPath(), key);
    }
    return value->is_null();
}

Decoder KeyedDecodingContainer::nestedDecoder(std::string_view key) const
{
    const nlohmann::json* value = find(key);
    if (!value) {
        throw missingKey(codingPath(), key);
    }
    return decoder_.child(*value, key);
}

KeyedDecodingContainer KeyedDecodingContainer::nestedContainer(std::string_view key) const
{
    return nestedDecoder(key).container();
}

UnkeyedDecodingContainer KeyedDecodingContainer::nestedUnkeyedContainer(std::string_view key) const
{
    return nestedDecoder(key).unkeyedContainer();
}

// Unkeyed

const nlohmann::json::array_t& UnkeyedDecodingContainer::array() const noexcept
{
    return *decoder_.json().get_ptr<const nlohmann::json::array_t*>();
}

Decoder UnkeyedDecodingContainer::current() const
{
    if (isAtEnd()) {
        // The path names the element that was asked for: reading a fourth element from a list of
        // three reports index 3.
        throw DecodingError::valueNotFound(codingPath().appending(index_), "Unkeyed container is at end.");
    }
    return decoder_.child(array()[index_], index_);
}

// Steps over the element only when it is null; otherwise the position stays, so the next decode
// reads that same value.
bool UnkeyedDecodingContainer::decodeNil()
{
    const bool isNull = current().json().is_null();
    if (isNull) {
        ++index_;
    }
    return isNull;
}

UnkeyedDecodingContainer UnkeyedDecodingContainer::nestedUnkeyedContainer()
{
    // The position moves after the kind check, so when the element is not a list the error leaves
    // the container still standing at it.
    auto nested = current().unkeyedContainer();
    ++index_;
    return nested;
}

KeyedDecodingContainer UnkeyedDecodingContainer::nestedContainer()
{
    auto nested = current().container();
    ++index_;
    return nested;
}

Decoder UnkeyedDecodingContainer::nestedDecoder()
{
    auto nested = current();
    // The element counts as taken once its decoder is handed out; if the caller then fails to
    // decode it, the position does not go back.
    ++index_;
    return nested;
}

} // namespace Support::Coding
