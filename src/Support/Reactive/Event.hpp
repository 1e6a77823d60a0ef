#pragma once
// The events of a reactive stream: any number of values, then at most one terminal event
// (failed, completed or interrupted). Nothing follows a terminal event.

#include <utility>
#include <variant>

namespace Support::Reactive {

// The error type of a stream that never fails: it has no values, so no failure can be built.
struct NoError {
    NoError() = delete;
};

template <typename V, typename E = NoError>
class Event {
public:
    enum class Kind { value, failed, completed, interrupted };

    static Event value(V v) { return Event(Storage(std::in_place_index<0>, std::move(v))); }
    static Event failed(E e) { return Event(Storage(std::in_place_index<1>, std::move(e))); }
    static Event completed() { return Event(Storage(std::in_place_index<2>)); }
    static Event interrupted() { return Event(Storage(std::in_place_index<3>)); }

    Kind kind() const noexcept { return static_cast<Kind>(storage_.index()); }
    bool isTerminating() const noexcept { return kind() != Kind::value; }

    // The payload, or nullptr for another kind.
    const V* valuePointer() const noexcept { return std::get_if<0>(&storage_); }
    const E* errorPointer() const noexcept { return std::get_if<1>(&storage_); }

    // The same event with its value mapped; terminal events pass unchanged.
    template <typename U, typename F>
    Event<U, E> mapValue(F&& f) const
    {
        switch (kind()) {
        case Kind::value: return Event<U, E>::value(f(*valuePointer()));
        case Kind::failed: return Event<U, E>::failed(*errorPointer());
        case Kind::completed: return Event<U, E>::completed();
        case Kind::interrupted: break;
        }
        return Event<U, E>::interrupted();
    }

private:
    struct CompletedTag {};
    struct InterruptedTag {};
    using Storage = std::variant<V, E, CompletedTag, InterruptedTag>;
    explicit Event(Storage s) : storage_(std::move(s)) {}
    Storage storage_;
};

} // namespace Support::Reactive
