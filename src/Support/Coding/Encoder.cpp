/*
 * Builds a JSON document in place: encodeTopLevel owns the root, and encoders and containers write
 * straight into it through pointers or a list index. A place not yet written holds a discarded
 * value, which container(), unkeyedContainer() and encodeJSON() test for before they replace it.
 * New places come from insert() and append(), which run their checks first and add the marked
 * member or element last. Raw JSON passes through findFault before it is stored, so a refused
 * value leaves its place still empty.
 */
#include "Support/Coding/Encoder.hpp"

#include "Support/Coding/Coding.hpp"
#include "Support/Coding/UTF8.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace Support::Coding {

namespace {

// The mark of an empty place. It differs from JSON null, so writing null counts as a write, and
// since findFault refuses discarded values, no encoded value can be mistaken for it.
const nlohmann::json& nothingWritten()
{
    static const nlohmann::json value(nlohmann::json::value_t::discarded);
    return value;
}

std::string quoted(std::string_view key)
{
    // Dumping as JSON escapes quotes and control characters; the replace handler keeps dump from
    // throwing on ill-formed UTF-8 while an error message is being made.
    return nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Fault {
    // Filled while the recursion unwinds, so the deepest step comes first: a NaN at index 1 of the
    // list in {"a": [1, NaN]} gives 1, then "a". encodeJSON reads it backwards to get the path.
    std::vector<CodingKey> innermostFirst;
    std::string description;
};

// What in a raw value JSON text cannot hold, so that nothing we accept fails to print.
std::optional<Fault> findFault(const nlohmann::json& value, std::size_t depth, std::size_t maxDepth)
{
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        if (!std::isfinite(value.get<double>())) {
            return Fault{{}, "Unable to encode a non-finite number directly in JSON."};
        }
        return std::nullopt;
    case nlohmann::json::value_t::string:
        if (!isValidUTF8(value.get_ref<const std::string&>())) {
            return Fault{{}, "String is not valid UTF-8."};
        }
        return std::nullopt;
    case nlohmann::json::value_t::binary: return Fault{{}, "Binary values have no JSON form."};
    case nlohmann::json::value_t::discarded: return Fault{{}, "A discarded value has no JSON form."};
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        // The contents would lie one level below depth, so an empty list or object may still stand
        // at maxDepth. With maxDepth 2, [[1]] at the root passes, its number being at depth 2,
        // while [[[1]]] fails at the innermost list, which is at depth 2 and not empty.
        if (depth >= maxDepth && !value.empty()) {
            return Fault{{}, "Nesting deeper than " + std::to_string(maxDepth) + " levels."};
        }
        break;
    default: return std::nullopt;
    }
    if (value.is_array()) {
        const auto& elements = value.get_ref<const nlohmann::json::array_t&>();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (auto fault = findFault(elements[i], depth + 1, maxDepth)) {
                fault->innermostFirst.emplace_back(i);
                return fault;
            }
        }
        return std::nullopt;
    }
    for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        // A bad key is reported before its member is looked at, and the path then ends in that
        // key.
        auto fault = isValidUTF8(key) ? findFault(member, depth + 1, maxDepth) : Fault{{}, "Key is not valid UTF-8."};
        if (fault) {
            fault->innermostFirst.emplace_back(key);
            return fault;
        }
    }
    return std::nullopt;
}

} // namespace

void encodeSecondsSinceReferenceDate(Encoder& encoder, const Platform::Date& date)
{
    encoder.encode(date.secondsSinceReferenceDate);
}

nlohmann::json encodeTopLevel(const std::function<void(Encoder&)>& write, const EncodingOptions& options)
{
    nlohmann::json root = nothingWritten();
    // The options are copied once, and all encoders and containers below share that copy, so none
    // of them depends on the caller's object. The encoder points at root, which therefore has to
    // stay put until write returns.
    Encoder encoder(&root, CodingPath(), std::make_shared<const EncodingOptions>(options));
    write(encoder);
    if (root.is_discarded()) {
        throw EncodingError::invalidValue(CodingPath(), "Top-level value did not encode any values.");
    }
    return root;
}

Encoder::Encoder(nlohmann::json* node, CodingPath path, std::shared_ptr<const EncodingOptions> options)
    : node_(node)
    , path_(std::move(path))
    , options_(std::move(options))
{
    checkDepth();
}

Encoder::Encoder(nlohmann::json::array_t* list, std::size_t index, CodingPath path,
                 std::shared_ptr<const EncodingOptions> options)
    : list_(list)
    , index_(index)
    , path_(std::move(path))
    , options_(std::move(options))
{
    checkDepth();
}

void Encoder::checkDepth() const
{
    // Reads the members, not the constructor parameters, which have been moved from by the time
    // this runs. A place exactly at maxDepth is allowed; the next level is not.
    if (path_.depth() > options_->maxDepth) {
        throw invalidValue("Nesting deeper than " + std::to_string(options_->maxDepth) + " levels.");
    }
}

KeyedEncodingContainer Encoder::container()
{
    nlohmann::json& here = slot();
    if (here.is_discarded()) {
        here = nlohmann::json::object();
    } else if (!here.is_object()) {
        throw CodingUsageError(path_, "a keyed container was requested where " + std::string(describeKind(here))
                                          + " was already encoded.");
    }
    // The view points at the map that the JSON value holds on the heap, not at the value itself.
    // If this place is a list element and the list grows, the element moves but its map stays
    // where it is, so the view remains usable.
    return KeyedEncodingContainer(here.get_ptr<nlohmann::json::object_t*>(), path_, options_);
}

UnkeyedEncodingContainer Encoder::unkeyedContainer()
{
    nlohmann::json& here = slot();
    if (here.is_discarded()) {
        here = nlohmann::json::array();
    } else if (!here.is_array()) {
        throw CodingUsageError(path_, "an unkeyed container was requested where " + std::string(describeKind(here))
                                          + " was already encoded.");
    }
    return UnkeyedEncodingContainer(here.get_ptr<nlohmann::json::array_t*>(), path_, options_);
}

SingleValueEncodingContainer Encoder::singleValueContainer()
{
    return SingleValueEncodingContainer(*this);
}

void Encoder::encodeJSON(nlohmann::json value)
{
    nlohmann::json& here = slot();
    if (!here.is_discarded()) {
        throw CodingUsageError(path_, "a value was encoded where " + std::string(describeKind(here))
                                          + " was already encoded.");
    }
    // Checked before the assignment below, with the depth of this place as the start, so raw JSON
    // obeys the same nesting limit as values written through containers.
    if (auto fault = findFault(value, path_.depth(), options_->maxDepth)) {
        CodingPath path = path_;
        for (auto key = fault->innermostFirst.rbegin(); key != fault->innermostFirst.rend(); ++key) {
            path = path.appending(*key);
        }
        throw EncodingError::invalidValue(std::move(path), std::move(fault->description));
    }
    here = std::move(value);
}

EncodingError Encoder::invalidValue(std::string debugDescription) const
{
    return EncodingError::invalidValue(path_, std::move(debugDescription));
}

// Keyed

KeyedEncodingContainer::KeyedEncodingContainer(nlohmann::json::object_t* object, CodingPath path,
                                               std::shared_ptr<const EncodingOptions> options)
    : object_(object)
    , path_(std::move(path))
    , options_(std::move(options))
{
}

Encoder KeyedEncodingContainer::insert(std::string_view key)
{
    CodingPath path = path_.appending(key);
    if (!isValidUTF8(key)) {
        throw EncodingError::invalidValue(std::move(path), "Key is not valid UTF-8.");
    }
    // A repeated key is reported at the object's own path with the key in the message, whereas the
    // other two refusals carry the member's path.
    if (object_->find(key) != object_->end()) {
        throw CodingUsageError(path_, "key " + quoted(key) + " was encoded twice.");
    }
    // Checked before the member exists, so a refusal leaves nothing behind.
    if (path.depth() > options_->maxDepth) {
        throw EncodingError::invalidValue(std::move(path), "Nesting deeper than " + std::to_string(options_->maxDepth)
                                                               + " levels.");
    }
    // The member starts with the empty mark, which encodeWith later looks for. Map nodes do not
    // move when others are added, so the encoder may keep a plain pointer to the value.
    auto [member, inserted] = object_->emplace(std::string(key), nothingWritten());
    return Encoder(&member->second, std::move(path), options_);
}

void KeyedEncodingContainer::erase(std::string_view key) noexcept
{
    const auto found = object_->find(key);
    if (found != object_->end()) {
        object_->erase(found);
    }
}

void KeyedEncodingContainer::encodeNil(std::string_view key)
{
    encodeWith(key, [](Encoder& encoder) { encoder.encodeJSON(nullptr); });
}

KeyedEncodingContainer KeyedEncodingContainer::nestedContainer(std::string_view key)
{
    // The local encoder may go away because the returned view has its own pointer, path and
    // options. The call to container() replaces the mark at once, so the member is {} even if
    // nothing is ever added to it.
    Encoder member = insert(key);
    return member.container();
}

UnkeyedEncodingContainer KeyedEncodingContainer::nestedUnkeyedContainer(std::string_view key)
{
    Encoder member = insert(key);
    return member.unkeyedContainer();
}

// Unkeyed

UnkeyedEncodingContainer::UnkeyedEncodingContainer(nlohmann::json::array_t* list, CodingPath path,
                                                   std::shared_ptr<const EncodingOptions> options)
    : list_(list)
    , path_(std::move(path))
    , options_(std::move(options))
{
}

Encoder UnkeyedEncodingContainer::append()
{
    // The size before the push is the new element's index. The encoder gets the list and this
    // index instead of an address, since a later push_back may reallocate the elements.
    const std::size_t index = list_->size();
    CodingPath path = path_.appending(index);
    // Refusing before the push keeps the list's length unchanged, so the next element that
    // succeeds takes this same index.
    if (path.depth() > options_->maxDepth) {
        throw EncodingError::invalidValue(std::move(path), "Nesting deeper than " + std::to_string(options_->maxDepth)
                                                               + " levels.");
    }
    list_->push_back(nothingWritten());
    return Encoder(list_, index, std::move(path), options_);
}

void UnkeyedEncodingContainer::encodeNil()
{
    encodeWith([](Encoder& encoder) { encoder.encodeJSON(nullptr); });
}

KeyedEncodingContainer UnkeyedEncodingContainer::nestedContainer()
{
    Encoder element = append();
    return element.container();
}

UnkeyedEncodingContainer UnkeyedEncodingContainer::nestedUnkeyedContainer()
{
    Encoder element = append();
    return element.unkeyedContainer();
}

} // namespace Support::Coding
