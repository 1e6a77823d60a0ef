/*
 * Wraps observer registration on a notification centre in a SignalProducer. Nothing is registered
 * when the producer is built; each start adds an observer, and the end of that run removes it by
 * its token.
 */
#include "OVModels/Reactive/NotificationProducer.hpp"

#include <stdexcept>
#include <utility>

namespace OVModels {

namespace {

using Support::Reactive::Lifetime;
using Support::Reactive::Observer;

// CenterRef is either a shared_ptr or a raw pointer. The lambdas copy it, so the shared form holds
// the centre until the last run has removed its observer.
template <typename CenterRef>
NotificationProducer makeProducer(CenterRef center, Platform::NotificationName name)
{
    return NotificationProducer([center = std::move(center), name = std::move(name)](
                                    Observer<Platform::Notification> out, Lifetime lifetime) {
        Platform::NotificationCenter& target = *center;
        const auto token = target.addObserver(name, nullptr, std::nullopt,
                                              [out](const Platform::Notification& notification) { out.send(notification); });
        // Ending the run (completion, interruption or disposal) takes the observer off the centre.
        lifetime.observeEnded([center, token] { (*center).removeObserver(token); });
    });
}

} // namespace

NotificationProducer notificationsProducer(std::shared_ptr<Platform::NotificationCenter> center,
                                           Platform::NotificationName name)
{
    // Checked here so that a null centre fails at the call, not at a later start.
    if (!center) {
        throw std::invalid_argument("notificationsProducer needs a notification center for '" + name.rawValue() + "'");
    }
    return makeProducer(std::move(center), std::move(name));
}

NotificationProducer notificationsProducer(Platform::NotificationCenter& center, Platform::NotificationName name)
{
    return makeProducer(&center, std::move(name));
}

} // namespace OVModels
