#pragma once
// A list whose elements may each be malformed: every element that decodes is a value, every one
// that does not is a recorded failure, and decoding goes on with the next. Only a value that is
// not a list (or a list nested beyond the decoder's depth limit) fails the whole. Decoding only;
// it is never encoded.
//
// An element fails with a DecodingError; any other exception (out of memory, a programming
// error) is not a malformed element and passes through.

#include "OVModels/Coding/DecodingResult.hpp"
#include "Support/Coding/Coding.hpp"

#include <vector>

namespace OVModels {

template <class T>
class DecodingResultsWrapper {
public:
    explicit DecodingResultsWrapper(std::vector<DecodingResult<T>> results) : results_(std::move(results)) {}

    // One per element of the list, in order.
    const std::vector<DecodingResult<T>>& results() const noexcept { return results_; }

    // The elements that decoded, in order.
    std::vector<T> values() const
    {
        std::vector<T> values;
        for (const auto& result : results_) {
            if (auto value = result.value()) {
                values.push_back(std::move(*value));
            }
        }
        return values;
    }

    // The errors of the elements that did not, in order.
    std::vector<Support::Coding::DecodingError> failures() const
    {
        std::vector<Support::Coding::DecodingError> failures;
        for (const auto& result : results_) {
            if (auto error = result.error()) {
                failures.push_back(std::move(*error));
            }
        }
        return failures;
    }

private:
    std::vector<DecodingResult<T>> results_;
};

namespace detail {

// Takes any value and reads nothing: stepping over an element that failed.
struct EmptyDecodable {};

} // namespace detail

} // namespace OVModels

template <>
struct Support::Coding::Coding<OVModels::detail::EmptyDecodable> {
    static OVModels::detail::EmptyDecodable decode(const Decoder&) { return {}; }
};

template <Support::Coding::Decodable T>
struct Support::Coding::Coding<OVModels::DecodingResultsWrapper<T>> {
    static OVModels::DecodingResultsWrapper<T> decode(const Decoder& decoder)
    {
        auto list = decoder.unkeyedContainer();
        std::vector<OVModels::DecodingResult<T>> results;
        results.reserve(list.count());
        while (!list.isAtEnd()) {
            try {
                results.push_back(OVModels::DecodingResult<T>::success(list.template decode<T>()));
            } catch (const DecodingError& error) {
                // A failed read leaves the element in place; step over it so the loop moves on.
                // The step takes any value and fails only for an element beyond the nesting
                // limit; ignoring that would never move on, so it fails the whole list.
                (void)list.template decode<OVModels::detail::EmptyDecodable>();
                results.push_back(OVModels::DecodingResult<T>::failure(error));
            }
        }
        return OVModels::DecodingResultsWrapper<T>(std::move(results));
    }
};
