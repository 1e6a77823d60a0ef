/*
 * Forwards each shorthand to the default centre, which is looked up on every call, so nothing is
 * stored here.
 */
#include "OVModels/NotificationNames/NotificationNameShorthands.hpp"

#include "Platform/Dispatch/DispatchQueue.hpp"

namespace OVModels {

void post(const Platform::NotificationName& name, std::shared_ptr<void> object)
{
    Platform::NotificationCenter::defaultCenter()->post(name, std::move(object));
}

void remove(const Platform::NotificationName& name, const void* observer)
{
    // The centre takes the observer first and the name second, the reverse of remove()'s own
    // order.
    Platform::NotificationCenter::defaultCenter()->removeObserver(observer, name);
}

Platform::NotificationCenter::ObserverToken observe(const Platform::NotificationName& name,
                                                    std::function<void(const Platform::Notification&)> closure)
{
    // The null argument is the sender filter, left open.
    return Platform::NotificationCenter::defaultCenter()->addObserver(
        name, nullptr, Platform::DispatchQueue::main(), std::move(closure),
        Platform::NotificationCenter::Delivery::waitUntilDone);
}

} // namespace OVModels
