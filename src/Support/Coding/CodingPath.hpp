#pragma once
// Where a value sits inside a coded document: the member keys and list indexes from the top
// down. Printed as `members[2].name`; a key that is not a plain identifier is printed quoted
// in brackets (`headers["Content-Type"]`), so the printed form is never ambiguous.
//
// A path is an immutable list shared between the decoders of one document: appending makes a
// new path and leaves the old one untouched, so paths are cheap to copy, may outlive the
// decoder that made them (inside an error) and may be read from any thread.

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Support::Coding {

// One step of a path: a member key or a list index.
class CodingKey {
public:
    CodingKey(std::string key) : value_(std::move(key)) {}
    CodingKey(std::string_view key) : value_(std::string(key)) {}
    CodingKey(const char* key) : value_(std::string(key)) {}
    template <std::integral Index>
        requires(!std::same_as<Index, bool> && !std::same_as<Index, char>)
    CodingKey(Index index) : value_(static_cast<std::size_t>(index))
    {
    }

    bool isIndex() const noexcept { return std::holds_alternative<std::size_t>(value_); }
    // The member key; empty for an index.
    std::string_view key() const noexcept;
    // The list index; 0 for a key.
    std::size_t index() const noexcept;

    friend bool operator==(const CodingKey&, const CodingKey&) = default;

private:
    std::variant<std::string, std::size_t> value_;
};

class CodingPath {
public:
    // The top level.
    CodingPath() = default;
    CodingPath(std::initializer_list<CodingKey> keys);

    CodingPath appending(CodingKey key) const;

    bool empty() const noexcept { return depth() == 0; }
    std::size_t depth() const noexcept;
    // Top-down.
    std::vector<CodingKey> keys() const;
    // `members[2].name`; empty for the top level.
    std::string description() const;

    friend bool operator==(const CodingPath& a, const CodingPath& b) { return a.keys() == b.keys(); }

private:
    struct Node;
    explicit CodingPath(std::shared_ptr<const Node> tail) : tail_(std::move(tail)) {}

    std::shared_ptr<const Node> tail_;
};

} // namespace Support::Coding
