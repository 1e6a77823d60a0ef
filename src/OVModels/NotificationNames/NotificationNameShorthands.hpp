#pragma once
// Shorthands that post a notification name to, or observe it on, the process's default centre.
// None of them filters by sender.
//
// Delivery: post() returns after every registration has handled the notification. Member
// registrations run on the posting thread. A closure registered with observe(name, closure)
// runs on the main queue (Platform::DispatchQueue::main()) while the poster waits, or on the
// poster's thread when the poster already runs on the main queue.

#include "Platform/NotificationCenter.hpp"

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace OVModels {

// Posts `name` with `object` (none when null) and no user information.
void post(const Platform::NotificationName& name, std::shared_ptr<void> object = nullptr);

// Calls `(observer->*selector)(notification)` for every notification of `name`. The centre
// keeps only the address: remove(name, observer) before `observer` is destroyed.
// std::invalid_argument for a null observer or selector.
template <typename Observer, typename Selector>
    requires std::is_member_function_pointer_v<Selector>
             && std::is_invocable_v<Selector, Observer&, const Platform::Notification&>
void observe(const Platform::NotificationName& name, Observer* observer, Selector selector)
{
    if (selector == nullptr) {
        throw std::invalid_argument("observe: the selector for '" + name.rawValue() + "' is null");
    }
    Platform::NotificationCenter::defaultCenter()->addObserver(
        observer, name, nullptr, std::nullopt,
        [observer, selector](const Platform::Notification& notification) { (observer->*selector)(notification); });
}

// The same for a shared observer, held weakly: once it is gone its registration stays until
// removed but calls nothing.
template <typename Observer, typename Selector>
    requires std::is_member_function_pointer_v<Selector>
             && std::is_invocable_v<Selector, Observer&, const Platform::Notification&>
void observe(const Platform::NotificationName& name, const std::shared_ptr<Observer>& observer, Selector selector)
{
    if (selector == nullptr) {
        throw std::invalid_argument("observe: the selector for '" + name.rawValue() + "' is null");
    }
    std::weak_ptr<Observer> weak = observer;
    Platform::NotificationCenter::defaultCenter()->addObserver(
        observer.get(), name, nullptr, std::nullopt, [weak, selector](const Platform::Notification& notification) {
            if (auto strong = weak.lock()) {
                ((*strong).*selector)(notification);
            }
        });
}

// Removes `observer`'s registrations for `name`; those for other names stay.
void remove(const Platform::NotificationName& name, const void* observer);

// Registers `closure` for `name`, delivered on the main queue. The registration lasts until the
// returned token is removed from the default centre. std::invalid_argument for an empty closure.
Platform::NotificationCenter::ObserverToken observe(const Platform::NotificationName& name,
                                                    std::function<void(const Platform::Notification&)> closure);

} // namespace OVModels
