/*
 * Stores a list of strings as one joined text and a list of 32-bit end positions, and hands out
 * each string as a view into that text. A string starts where the previous one ends: "ab", "" and
 * "c" are kept as "abc" with ends 2, 2, 3. Both push_back and fromParts keep the ends from falling
 * and the last one equal to the text size, which indexing relies on. Iterators go through the same
 * indexing. Views must not be used after the list changes or is gone.
 */
#pragma once
// The plain strings of a text record, in order, held in one buffer: a record of many short
// strings costs two allocations, not one string object per string.

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace TransparentProxyShared {

class TextValues {
public:
    // Holds the list and an index instead of a pointer into the text, so appending to the list
    // does not invalidate it, but the list must stay at its address. Strings are made on access
    // and returned by value, which is why there is no pointer type.
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        // Belongs to no list and must not be dereferenced.
        const_iterator() noexcept = default;
        std::string_view operator*() const noexcept { return (*values_)[index_]; }
        std::string_view operator[](difference_type n) const noexcept { return (*values_)[index_ + n]; }
        const_iterator& operator++() noexcept { ++index_; return *this; }
        const_iterator operator++(int) noexcept { auto old = *this; ++index_; return old; }
        const_iterator& operator--() noexcept { --index_; return *this; }
        const_iterator operator--(int) noexcept { auto old = *this; --index_; return old; }
        // A negative `n` becomes a large unsigned value and the sum wraps round to the right
        // index: 3 plus -1 gives 2.
        const_iterator& operator+=(difference_type n) noexcept { index_ += n; return *this; }
        const_iterator& operator-=(difference_type n) noexcept { index_ -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) noexcept { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) noexcept { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) noexcept { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) noexcept
        {
            // Converted to signed before subtracting, so that index 1 minus index 3 is -2.
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        // Only the indexes are compared, so both iterators must come from the same list.
        friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) noexcept { return a.index_ <=> b.index_; }

    private:
        friend class TextValues;
        const_iterator(const TextValues* values, std::size_t index) noexcept : values_(values), index_(index) {}
        const TextValues* values_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;

    TextValues() = default;
    TextValues(std::initializer_list<std::string_view> values)
    {
        for (const std::string_view value : values) {
            push_back(value);
        }
    }
    TextValues(const std::vector<std::string>& values)  // NOLINT: a list of texts converts implicitly
    {
        for (const std::string& value : values) {
            push_back(value);
        }
    }
    // Copies each string into an object of its own, so the result does not depend on this list.
    operator std::vector<std::string>() const { return {begin(), end()}; }  // NOLINT

    // The strings already laid out: `text` is their concatenation and `ends` where each ends in
    // it. std::invalid_argument unless the ends rise and the last one is the text's end.
    static TextValues fromParts(std::string text, std::vector<std::uint32_t> ends)
    {
        // One pass without early exit, which the compiler can run several ends at a time.
        std::uint32_t falls = 0;
        // Equal neighbours are allowed, as they stand for an empty string: ends 2, 2, 3 pass,
        // while 2, 1 sets `falls`.
        for (std::size_t i = 1; i < ends.size(); ++i) {
            falls |= static_cast<std::uint32_t>(ends[i] < ends[i - 1]);
        }
        if (falls != 0) {
            throw std::invalid_argument("TextValues: string ends out of order");
        }
        // Without any ends the text must be empty too. For "abc", a last end of 2 would leave a
        // byte belonging to no string, and 4 would reach past the text.
        if ((ends.empty() ? 0 : ends.back()) != text.size()) {
            throw std::invalid_argument("TextValues: string ends do not match the text");
        }
        TextValues values;
        values.text_ = std::move(text);
        values.ends_ = std::move(ends);
        return values;
    }

    std::size_t size() const noexcept { return ends_.size(); }
    bool empty() const noexcept { return ends_.empty(); }
    // The index is not checked and must be below size().
    std::string_view operator[](std::size_t index) const noexcept
    {
        const std::uint32_t start = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(text_).substr(start, ends_[index] - start);
    }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, ends_.size()}; }

    void push_back(std::string_view value)
    {
        // Ends are 32-bit, so the joined text must stay within that range. The check comes first,
        // so a refused string leaves the list as it was.
        if (value.size() > UINT32_MAX - text_.size()) {
            throw std::length_error("TextValues: more than 4 GiB of text");
        }
        text_.append(value);
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }
    // Room for `count` more strings of `bytes` in all.
    void reserve(std::size_t count, std::size_t bytes)
    {
        ends_.reserve(ends_.size() + count);
        text_.reserve(text_.size() + bytes);
    }
    void clear() noexcept
    {
        text_.clear();
        ends_.clear();
    }

    friend bool operator==(const TextValues& lhs, const TextValues& rhs) noexcept
    {
        // The text alone does not tell lists apart: "ab", "c" and "a", "bc" both join to "abc",
        // but their ends are 2, 3 and 1, 3.
        return lhs.ends_ == rhs.ends_ && lhs.text_ == rhs.text_;
    }
    friend bool operator==(const TextValues& lhs, const std::vector<std::string>& rhs) noexcept
    {
        if (lhs.size() != rhs.size()) {
            return false;
        }
        for (std::size_t i = 0; i < rhs.size(); ++i) {
            if (lhs[i] != rhs[i]) {
                return false;
            }
        }
        return true;
    }

private:
    // Holds no separators, so the strings may contain any byte, even zero.
    std::string text_;
    std::vector<std::uint32_t> ends_;  // where each string ends in text_
};

} // namespace TransparentProxyShared
