#pragma once
// An encoder stands at one place of a JSON document being built and hands out the views that
// write it: a keyed container (an object), an unkeyed container (a list) or a single-value
// container. Coding<T>::encode receives one (see CodingTraits.hpp).
//
// Each place takes one value: asking twice for a keyed container (or twice for an unkeyed one)
// gives views of the same object (list); writing a second single value, or a container of the
// other shape, is a CodingUsageError. A value whose encode writes nothing becomes {} inside a
// container; at the top level it is an EncodingError.
//
// Encoders and containers are only valid during the encoding call that handed them out.

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/CodingErrors.hpp"
#include "Support/Coding/CodingPath.hpp"
#include "Support/Coding/CodingTraits.hpp"
#include "Support/Coding/Decoder.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace Support::Coding {

class KeyedEncodingContainer;
class UnkeyedEncodingContainer;
class SingleValueEncodingContainer;

using DateEncodingStrategy = std::function<void(Encoder&, const Platform::Date&)>;

// The default: seconds since 2001-01-01 00:00:00 UTC as a JSON number, the double exactly.
void encodeSecondsSinceReferenceDate(Encoder& encoder, const Platform::Date& date);

struct EncodingOptions {
    DateEncodingStrategy dateEncodingStrategy = encodeSecondsSinceReferenceDate;
    // Text output only: two-space indentation and new lines. Keys are always in sorted order.
    bool prettyPrinted = false;
    // Deeper nesting is an EncodingError (it means a self-referencing value).
    std::size_t maxDepth = defaultMaxDepth;
};

class Encoder {
public:
    const CodingPath& codingPath() const noexcept { return path_; }
    const EncodingOptions& options() const noexcept { return *options_; }

    KeyedEncodingContainer container();
    UnkeyedEncodingContainer unkeyedContainer();
    SingleValueEncodingContainer singleValueContainer();

    template <Encodable T>
    void encode(const T& value)
    {
        Coding<T>::encode(*this, value);
    }

    // Writes a JSON value as it is, for specialisations that write JSON directly.
    // CodingUsageError when something was written here already.
    void encodeJSON(nlohmann::json value);

    EncodingError invalidValue(std::string debugDescription) const;

private:
    friend class KeyedEncodingContainer;
    friend class UnkeyedEncodingContainer;
    friend nlohmann::json encodeTopLevel(const std::function<void(Encoder&)>& write, const EncodingOptions& options);

    // The place is either a stable node (the root, an object member) or an element of a list,
    // held by index: a list's elements move when it grows, the list itself does not.
    Encoder(nlohmann::json* node, CodingPath path, std::shared_ptr<const EncodingOptions> options);
    Encoder(nlohmann::json::array_t* list, std::size_t index, CodingPath path,
            std::shared_ptr<const EncodingOptions> options);

    nlohmann::json& slot() const { return list_ ? (*list_)[index_] : *node_; }
    bool isEmpty() const { return slot().is_discarded(); }
    void checkDepth() const;

    nlohmann::json* node_ = nullptr;
    nlohmann::json::array_t* list_ = nullptr;
    std::size_t index_ = 0;
    CodingPath path_;
    std::shared_ptr<const EncodingOptions> options_;
};

// The document that write makes through a top-level encoder; EncodingError when it writes
// nothing. The entry points in JSON.hpp call it.
nlohmann::json encodeTopLevel(const std::function<void(Encoder&)>& write, const EncodingOptions& options);

} // namespace Support::Coding

#include "Support/Coding/EncodingContainers.hpp"
