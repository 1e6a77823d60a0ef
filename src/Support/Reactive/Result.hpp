#pragma once
// A success value or a failure: an outcome handed to a stream in one call
// (Observer::send(result), Observer::sendResultAndComplete(result)).

#include <cstddef>
#include <utility>
#include <variant>

namespace Support::Reactive {

template <typename V, typename E>
class Result {
public:
    static Result success(V value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const noexcept { return storage_.index() == 0; }
    // The payload, or nullptr for the other case.
    const V* valuePointer() const noexcept { return std::get_if<0>(&storage_); }
    const E* errorPointer() const noexcept { return std::get_if<1>(&storage_); }

private:
    // Two parameters, so that no braced value sent to an observer can turn into a Result.
    template <std::size_t I, typename T>
    Result(std::in_place_index_t<I> index, T&& payload) : storage_(index, std::forward<T>(payload))
    {
    }
    // Indexed, so that V and E may be the same type.
    std::variant<V, E> storage_;
};

} // namespace Support::Reactive
