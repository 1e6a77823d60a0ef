#pragma once
// Bridges between callback-style sources and asynchronous streams:
// - task(sequence, priority, handler): consumes a sequence in a task of its own and hands
//   every element to `handler` through an AsyncQueue, so handlers never overlap, run in the
//   order the elements arrived, and never hold up the iteration;
// - map / mapToVoidStream: a stream derived from another one by a forwarding task;
// - stream(name, object, center): the notifications of one name;
// - stream(textField): the field after each user edit;
// - stream(control): the control after each of its actions (buttons, sliders).
// Every stream buffers without limit and undoes its registration in its termination handler.

#include "AsyncPelko/AsyncQueue.hpp"
#include "AsyncPelko/AsyncStream.hpp"
#include "AsyncPelko/Task.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Platform/NotificationCenter.hpp"
#include "Platform/UI/Control.hpp"
#include "Platform/UI/TextField.hpp"

#include <asio/awaitable.hpp>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace AsyncPelko {

// Consumes `sequence` in a detached task (given priority, else the caller's) and hands each
// element to `handler`, a callable taking the element and returning asio::awaitable<void>.
// The task ends with the sequence (its value may be ready before the last handler has run),
// fails with the sequence's error, and, once cancelled, ends at the next element without
// handling it; handlers already handed over still run. An error thrown by the handler is
// dropped.
template <AsyncSequence Sequence, typename Handler>
Task<void> task(Sequence sequence, std::optional<TaskPriority> priority, Handler handler)
{
    using Element = typename Sequence::Element;
    static_assert(std::is_same_v<std::invoke_result_t<Handler&, Element&>, asio::awaitable<void>>,
                  "the handler must be a coroutine taking one element and returning nothing");
    if (!priority) {
        priority = currentTaskPriority();
    }
    auto consume = [sequence = std::move(sequence),
                    handler = std::make_shared<Handler>(std::move(handler))]() -> asio::awaitable<void> {
        AsyncQueue queue; // waiting submissions outlive it
        auto iterator = sequence.makeAsyncIterator();
        for (;;) {
            std::optional<Element> element = co_await iterator.next();
            if (!element || isTaskCancelled()) {
                co_return;
            }
            auto handle = [handler, element = std::move(*element)]() mutable -> asio::awaitable<void> {
                co_await (*handler)(element);
            };
            // Appended now, on this task, so elements reach the queue in arrival order.
            queue.dispatchOperation(std::move(handle));
        }
    };
    return Task<void>::detached(std::move(consume), priority);
}

// A stream of transform(element) for every element of `source`, ending when `source` ends.
// The source is consumed by a forwarding task of its own (the caller's priority, no actor),
// which is cancelled when the new stream terminates.
template <typename T, typename Transform>
auto map(const AsyncStream<T>& source, Transform transform) -> AsyncStream<std::invoke_result_t<Transform&, T>>
{
    using U = std::invoke_result_t<Transform&, T>;
    return AsyncStream<U>::make([&](typename AsyncStream<U>::Continuation continuation) {
        auto forward = [source, transform = std::move(transform), continuation]() mutable -> asio::awaitable<void> {
            auto iterator = source.makeAsyncIterator();
            while (auto element = co_await iterator.next()) {
                continuation.yield(transform(std::move(*element)));
            }
            continuation.finish();
        };
        auto forwarding = Task<void>::detached(std::move(forward), currentTaskPriority());
        continuation.setOnTermination([forwarding](StreamTermination) { forwarding.cancel(); });
    });
}

template <typename T>
AsyncStream<std::monostate> mapToVoidStream(const AsyncStream<T>& source)
{
    return map(source, [](const T&) { return std::monostate{}; });
}

// The notifications named `name` (from `object` only, when given) posted to `center`,
// delivered on the posting thread into the stream. The stream never finishes by itself.
inline AsyncStream<Platform::Notification> stream(
    const Platform::NotificationName& name, const std::shared_ptr<void>& object = nullptr,
    const std::shared_ptr<Platform::NotificationCenter>& center = Platform::NotificationCenter::defaultCenter())
{
    if (!center) {
        throw std::invalid_argument("stream(" + name.rawValue() + "): the notification centre is null");
    }
    using Stream = AsyncStream<Platform::Notification>;
    return Stream::make([&](Stream::Continuation continuation) {
        auto token = center->addObserver(name, object, std::nullopt,
                                         [continuation](const Platform::Notification& n) { continuation.yield(n); });
        std::weak_ptr<Platform::NotificationCenter> weakCenter = center;
        continuation.setOnTermination([weakCenter, token](StreamTermination) {
            if (auto c = weakCenter.lock()) {
                c->removeObserver(token);
            }
        });
    });
}

namespace detail {

inline const std::string handleActionSelector = "handleAction:";

// The field's delegate for the lifetime of one stream.
class TextFieldObserver final : public Platform::TextFieldDelegate {
public:
    TextFieldObserver(std::function<void(std::shared_ptr<Platform::TextField>)> next,
                      std::weak_ptr<Platform::TextField> textField)
        : next_(std::move(next)), textField_(std::move(textField))
    {
    }

    void controlTextDidChange(Platform::TextField&) override
    {
        if (auto field = textField_.lock()) {
            next_(std::move(field));
        }
    }

private:
    const std::function<void(std::shared_ptr<Platform::TextField>)> next_;
    const std::weak_ptr<Platform::TextField> textField_;
};

// The control's target for the lifetime of one stream; answers "handleAction:".
template <typename C>
class ControlObserver final : public Platform::ActionTarget {
public:
    explicit ControlObserver(std::function<void(std::shared_ptr<C>)> next) : next_(std::move(next)) {}

    void handleAction(const std::string& selector, Platform::Control& sender) override
    {
        if (selector != handleActionSelector) {
            return;
        }
        if (auto owned = sender.weak_from_this().lock()) {
            next_(std::static_pointer_cast<C>(std::move(owned)));
        }
    }

private:
    const std::function<void(std::shared_ptr<C>)> next_;
};

} // namespace detail

// The field itself after every user edit (read the text from it). The field's delegate is
// replaced now, on this thread, and cleared when the stream terminates if the field is still
// there.
inline AsyncStream<std::shared_ptr<Platform::TextField>> stream(const std::shared_ptr<Platform::TextField>& textField)
{
    if (!textField) {
        throw std::invalid_argument("stream(TextField): the text field is null");
    }
    using Stream = AsyncStream<std::shared_ptr<Platform::TextField>>;
    return Stream::make([&](Stream::Continuation continuation) {
        auto observer = std::make_shared<detail::TextFieldObserver>(
            [continuation](std::shared_ptr<Platform::TextField> field) { continuation.yield(std::move(field)); },
            textField);
        textField->setDelegate(observer);
        std::weak_ptr<Platform::TextField> weakField = textField;
        // The field holds its delegate weakly: this handler keeps the observer alive.
        continuation.setOnTermination([observer, weakField](StreamTermination) {
            if (auto field = weakField.lock()) {
                field->setDelegate({});
            }
        });
    });
}

// Controls whose actions can be streamed.
template <typename C>
inline constexpr bool isControlStreamable = false;
template <>
inline constexpr bool isControlStreamable<Platform::Button> = true;
template <>
inline constexpr bool isControlStreamable<Platform::Slider> = true;

template <typename C>
concept NSControlStreamable = std::derived_from<C, Platform::Control> && isControlStreamable<C>;

// The control itself after every action it sends. Target and action are set by a task on the
// main queue that this call does not wait for (actions sent before it has run are not seen),
// and cleared on the main queue when the stream terminates.
template <NSControlStreamable C>
AsyncStream<std::shared_ptr<C>> stream(const std::shared_ptr<C>& control)
{
    if (!control) {
        throw std::invalid_argument("stream(Control): the control is null");
    }
    using Stream = AsyncStream<std::shared_ptr<C>>;
    return Stream::make([&](typename Stream::Continuation continuation) {
        auto observer = std::make_shared<detail::ControlObserver<C>>(
            [continuation](std::shared_ptr<C> c) { continuation.yield(std::move(c)); });
        const auto mainActor = Platform::DispatchQueue::main().executor();
        std::weak_ptr<C> weakControl = control;
        auto attach = [weakControl, observer]() -> asio::awaitable<void> {
            if (auto c = weakControl.lock()) {
                c->setTarget(observer);
                c->setAction(detail::handleActionSelector);
            }
            co_return;
        };
        Task<void>::onActor(mainActor, std::move(attach));
        continuation.setOnTermination([weakControl, observer, mainActor](StreamTermination) {
            auto detach = [weakControl, observer]() -> asio::awaitable<void> {
                if (auto c = weakControl.lock()) {
                    c->setTarget({});
                    c->setAction(std::nullopt);
                }
                co_return;
            };
            Task<void>::onActor(mainActor, std::move(detach));
        });
    });
}

} // namespace AsyncPelko
