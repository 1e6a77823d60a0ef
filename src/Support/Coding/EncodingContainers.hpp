#pragma once
// The three views of a place being encoded. Within one object each key is written once; writing
// it again is a CodingUsageError (it would silently drop the first value).

#include "Support/Coding/Encoder.hpp"

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>

namespace Support::Coding {

class SingleValueEncodingContainer {
public:
    const CodingPath& codingPath() const noexcept { return encoder_.codingPath(); }
    void encodeNil() { encoder_.encodeJSON(nullptr); }

    template <Encodable T>
    void encode(const T& value)
    {
        Coding<T>::encode(encoder_, value);
    }

private:
    friend class Encoder;
    explicit SingleValueEncodingContainer(Encoder encoder) : encoder_(std::move(encoder)) {}

    Encoder encoder_;
};

class KeyedEncodingContainer {
public:
    const CodingPath& codingPath() const noexcept { return path_; }
    std::size_t count() const noexcept { return object_->size(); }

    template <Encodable T>
    void encode(std::string_view key, const T& value)
    {
        encodeWith(key, [&value](Encoder& encoder) { Coding<T>::encode(encoder, value); });
    }

    // Leaves the key out when there is no value.
    template <Encodable T>
    void encodeIfPresent(std::string_view key, const std::optional<T>& value)
    {
        if (value) {
            encode(key, *value);
        }
    }

    void encodeNil(std::string_view key);

    // Lets write fill the member through an encoder of its own. When write throws, the member
    // is left out.
    template <class Write>
        requires std::invocable<Write&, Encoder&>
    void encodeWith(std::string_view key, Write&& write)
    {
        Encoder member = insert(key);
        try {
            write(member);
        } catch (...) {
            erase(key);
            throw;
        }
        if (member.isEmpty()) {
            member.slot() = nlohmann::json::object();
        }
    }

    KeyedEncodingContainer nestedContainer(std::string_view key);
    UnkeyedEncodingContainer nestedUnkeyedContainer(std::string_view key);

private:
    friend class Encoder;
    friend class UnkeyedEncodingContainer;
    KeyedEncodingContainer(nlohmann::json::object_t* object, CodingPath path,
                           std::shared_ptr<const EncodingOptions> options);

    // A new, empty member; CodingUsageError when the key is taken, EncodingError when the key is
    // not UTF-8 or the member would lie too deep.
    Encoder insert(std::string_view key);
    void erase(std::string_view key) noexcept;

    nlohmann::json::object_t* object_;
    CodingPath path_;
    std::shared_ptr<const EncodingOptions> options_;
};

class UnkeyedEncodingContainer {
public:
    const CodingPath& codingPath() const noexcept { return path_; }
    std::size_t count() const noexcept { return list_->size(); }

    template <Encodable T>
    void encode(const T& value)
    {
        encodeWith([&value](Encoder& encoder) { Coding<T>::encode(encoder, value); });
    }

    void encodeNil();

    // Lets write fill the next element through an encoder of its own. When write throws, the
    // element is left out.
    template <class Write>
        requires std::invocable<Write&, Encoder&>
    void encodeWith(Write&& write)
    {
        Encoder element = append();
        const std::size_t index = list_->size() - 1;
        try {
            write(element);
        } catch (...) {
            if (list_->size() == index + 1) {
                list_->pop_back();
            }
            throw;
        }
        if (element.isEmpty()) {
            element.slot() = nlohmann::json::object();
        }
    }

    KeyedEncodingContainer nestedContainer();
    UnkeyedEncodingContainer nestedUnkeyedContainer();

private:
    friend class Encoder;
    friend class KeyedEncodingContainer;
    UnkeyedEncodingContainer(nlohmann::json::array_t* list, CodingPath path,
                             std::shared_ptr<const EncodingOptions> options);

    // A new, empty element; EncodingError when it would lie too deep.
    Encoder append();

    nlohmann::json::array_t* list_;
    CodingPath path_;
    std::shared_ptr<const EncodingOptions> options_;
};

} // namespace Support::Coding
