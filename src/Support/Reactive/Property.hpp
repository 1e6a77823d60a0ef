#pragma once
// Observable values.
//
// Property<V>: a read-only current value, `producer()` (sends the current value at start,
// then every change) and `signal()` (changes only). Built from a constant, from a
// MutableProperty, from an initial value and a stream of later values, or derived (map,
// combineLatest, skipRepeats; a derived property keeps its sources alive). A derived
// property or one built from a stream owns its upstream run: freeing the property's last handle stops that run (e.g. removes a change
// registration) and completes its signal.
// MutableProperty<V>: value get/set and modify, thread-safe.
//
// Ordering: a change and its delivery are one step under the property's send lock, so
// observers see changes in the order they were made and value() inside a delivery already
// shows the delivered value. An observer that sets the same property from inside a delivery
// does not deadlock: the value changes at once, and its change is delivered on that thread
// right after the current delivery has reached every observer. A producer started inside a
// delivery first sends the value current at that moment.
// Setting a property from another thread while a delivery runs waits for that delivery, so
// an observer must not block on another thread that writes to a property upstream of it.

#include "Support/Reactive/Combine.hpp"
#include "Support/Reactive/Signal.hpp"
#include "Support/Reactive/SignalCore.hpp"
#include "Support/Reactive/SignalProducer.hpp"

#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Support::Reactive {

template <typename V>
class Property;
template <typename V>
class MutableProperty;

// Customisation point for MutableProperty<T>(): specialise with `static T emptyValue();` to
// make that the initial value. The specialisation must be visible wherever the property is
// created (include the header that declares it).
template <typename T>
struct EmptyValueRepresentable {};

namespace detail {

template <typename T>
concept HasEmptyValue = requires {
    { EmptyValueRepresentable<T>::emptyValue() } -> std::same_as<T>;
};

template <typename T>
struct IsStdOptional : std::false_type {};
template <typename T>
struct IsStdOptional<std::optional<T>> : std::true_type {};

template <typename T>
concept UnitValue = std::is_same_v<T, std::monostate> || std::is_same_v<T, std::tuple<>>;

// The types MutableProperty<T>() can start: those with an obvious "nothing yet" value. Other
// types need an explicit initial value, so that none starts from an arbitrary default.
template <typename T>
concept HasDefaultInitialValue =
    HasEmptyValue<T> || UnitValue<T> || IsStdOptional<T>::value || std::is_arithmetic_v<T>;

template <HasDefaultInitialValue T>
T defaultInitialValue()
{
    // An explicit specialisation wins over the built-in rules.
    if constexpr (HasEmptyValue<T>) {
        return EmptyValueRepresentable<T>::emptyValue();
    } else if constexpr (IsStdOptional<T>::value) {
        return std::nullopt;
    } else if constexpr (std::is_arithmetic_v<T>) {
        return T(0);
    } else {
        return T{};
    }
}

template <typename V>
class PropertyBox : public std::enable_shared_from_this<PropertyBox<V>> {
public:
    using EventType = Event<V, NoError>;

    explicit PropertyBox(std::optional<V> initial)
        : value_(std::move(initial)), core_(std::make_shared<SignalCore<V, NoError>>())
    {
    }
    ~PropertyBox()
    {
        if (upstream_) {
            detail::DeliveryScope::end(std::move(upstream_));
        }
        core_->send(EventType::completed());
    }
    PropertyBox(const PropertyBox&) = delete;
    PropertyBox& operator=(const PropertyBox&) = delete;

    V value() const
    {
        std::lock_guard lock(valueMutex_);
        return *value_;
    }
    bool hasValue() const
    {
        std::lock_guard lock(valueMutex_);
        return value_.has_value();
    }

    template <typename F>
    auto modify(F&& fn)
    {
        using R = std::invoke_result_t<F&, V&>;
        if constexpr (std::is_void_v<R>) {
            core_->sendWith([&]() -> std::optional<EventType> {
                std::lock_guard lock(valueMutex_);
                fn(*value_);
                return EventType::value(*value_);
            });
        } else {
            std::optional<R> result;
            core_->sendWith([&]() -> std::optional<EventType> {
                std::lock_guard lock(valueMutex_);
                result.emplace(fn(*value_));
                return EventType::value(*value_);
            });
            return std::move(*result);
        }
    }

    void set(V v)
    {
        core_->sendWith([&]() -> std::optional<EventType> {
            std::lock_guard lock(valueMutex_);
            value_ = std::move(v);
            return EventType::value(*value_);
        });
    }

    void forward(const EventType& e)
    {
        if (auto v = e.valuePointer()) {
            set(*v);
        } else {
            core_->send(e);
        }
    }

    Signal<V, NoError> signal() const { return Signal<V, NoError>(core_); }

    SignalProducer<V, NoError> producer()
    {
        return SignalProducer<V, NoError>([self = this->shared_from_this()](Observer<V, NoError> out, Lifetime lifetime) {
            self->core_->sendWith([&]() -> std::optional<EventType> {
                const V current = self->value();
                lifetime += self->core_->attach(out);
                out.send(current);
                return std::nullopt;
            });
        });
    }

    // Keeps `source` (the property this one derives from) alive as long as this box.
    void retain(std::shared_ptr<const void> source) { retained_.push_back(std::move(source)); }

    // Feeds the box from `upstream` for as long as the box lives.
    void follow(const SignalProducer<V, NoError>& upstream)
    {
        upstream_ = upstream.start([weak = this->weak_from_this()](const EventType& e) {
            if (auto self = weak.lock()) {
                self->forward(e);
            }
        });
    }

private:
    mutable std::mutex valueMutex_;
    std::optional<V> value_;
    std::shared_ptr<SignalCore<V, NoError>> core_;
    DisposablePtr upstream_;
    std::vector<std::shared_ptr<const void>> retained_;
};

} // namespace detail

template <typename V>
class Property {
public:
    // A property that never changes.
    explicit Property(V constant) : box_(std::make_shared<detail::PropertyBox<V>>(std::move(constant))) {}

    // Starts with `initial`; each value of `then` becomes the current value.
    Property(V initial, const SignalProducer<V, NoError>& then)
        : box_(std::make_shared<detail::PropertyBox<V>>(std::move(initial)))
    {
        box_->follow(then);
    }
    Property(V initial, const Signal<V, NoError>& then) : Property(std::move(initial), SignalProducer<V, NoError>(then))
    {
    }

    // A read-only view of `property`, sharing its value.
    Property(const MutableProperty<V>& property) : box_(property.box_) {} // NOLINT: implicit by design

    V value() const { return box_->value(); }
    SignalProducer<V, NoError> producer() const { return box_->producer(); }
    Signal<V, NoError> signal() const { return box_->signal(); }

    // A property holding `transform` of this one's value.
    template <typename F, typename U = std::decay_t<std::invoke_result_t<F&, const V&>>>
    Property<U> map(F transform) const
    {
        return Property<U>::derived(producer().map(std::move(transform)), {box_});
    }

    // Passes on a value only when it differs from the current one (`isRepeat` false).
    template <typename F>
    Property skipRepeats(F isRepeat) const
    {
        return derived(producer().skipRepeats(std::move(isRepeat)), {box_});
    }
    Property skipRepeats() const { return derived(producer().skipRepeats(), {box_}); }

    // A property fed by a producer that sends its first value during start (any property's
    // producer does). Throws std::logic_error when it does not. `retained` (the properties
    // it derives from) stay alive as long as the new property.
    static Property derived(const SignalProducer<V, NoError>& source,
                            std::vector<std::shared_ptr<const void>> retained = {})
    {
        Property property(std::make_shared<detail::PropertyBox<V>>(std::nullopt));
        for (auto& r : retained) {
            property.box_->retain(std::move(r));
        }
        property.box_->follow(source);
        if (!property.box_->hasValue()) {
            throw std::logic_error("Reactive::Property: the source sent no value when started");
        }
        return property;
    }

private:
    template <typename>
    friend class Property;
    template <typename A, typename B>
    friend Property<std::pair<A, B>> combineLatest(const Property<A>& a, const Property<B>& b);
    explicit Property(std::shared_ptr<detail::PropertyBox<V>> box) : box_(std::move(box)) {}

    std::shared_ptr<detail::PropertyBox<V>> box_;
};

template <typename A, typename B>
Property<std::pair<A, B>> combineLatest(const Property<A>& a, const Property<B>& b)
{
    return Property<std::pair<A, B>>::derived(combineLatest(a.producer(), b.producer()), {a.box_, b.box_});
}

template <typename V>
class MutableProperty {
public:
    explicit MutableProperty(V initial) : box_(std::make_shared<detail::PropertyBox<V>>(std::move(initial))) {}
    // Starts at the type's empty value: the unit value, none for an optional, 0 for a number,
    // or EmptyValueRepresentable<V>::emptyValue().
    MutableProperty()
        requires detail::HasDefaultInitialValue<V>
        : MutableProperty(detail::defaultInitialValue<V>())
    {
    }

    V value() const { return box_->value(); }
    // Sets the value and delivers it to observers, even when it equals the old one.
    void setValue(V value) const { box_->set(std::move(value)); }
    // Runs `fn(V&)` on the value under the property's lock, then delivers the new value;
    // returns what `fn` returns. `fn` must not touch this property.
    template <typename F>
    auto modify(F&& fn) const
    {
        return box_->modify(std::forward<F>(fn));
    }

    SignalProducer<V, NoError> producer() const { return box_->producer(); }
    Signal<V, NoError> signal() const { return box_->signal(); }
    Property<V> property() const { return Property<V>(*this); }

private:
    friend class Property<V>;
    std::shared_ptr<detail::PropertyBox<V>> box_;
};

} // namespace Support::Reactive
