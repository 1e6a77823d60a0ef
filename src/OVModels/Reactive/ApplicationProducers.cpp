/*
 * Builds data-free producers for application launch, application activation and VPN settings
 * synchronisation. Each one takes the notification stream for a single name from
 * notificationsProducer and passes it through withoutData, and the launch variant also cuts the
 * stream after one value. The overloads differ only in who keeps the centre alive: the reference
 * form leaves that to the caller, the shared_ptr form hands ownership on to the producer.
 */
#include "OVModels/Reactive/ApplicationProducers.hpp"

#include "OVModels/NotificationNames/NotificationNames.hpp"

#include <utility>

namespace OVModels {

namespace {

EmptyProducer withoutData(const NotificationProducer& producer)
{
    // Only the payload is dropped; each notification still yields one value, so timing and count
    // are unchanged.
    return producer.map([](const Platform::Notification&) { return NoValue{}; });
}

} // namespace

Platform::NotificationName applicationDidFinishLaunchingNotification()
{
    // Observers match on this text, so it has to equal the name AppKit posts under.
    return Platform::NotificationName("NSApplicationDidFinishLaunchingNotification");
}

Platform::NotificationName applicationDidBecomeActiveNotification()
{
    return Platform::NotificationName("NSApplicationDidBecomeActiveNotification");
}

// take(1) applies per run: every start waits for its own first notification.
EmptyProducer applicationDidFinishLaunchingProducer(Platform::NotificationCenter& center)
{
    return withoutData(notificationsProducer(center, applicationDidFinishLaunchingNotification()).take(1));
}

EmptyProducer applicationDidFinishLaunchingProducer(std::shared_ptr<Platform::NotificationCenter> center)
{
    return withoutData(notificationsProducer(std::move(center), applicationDidFinishLaunchingNotification()).take(1));
}

EmptyProducer applicationDidBecomeActiveProducer(Platform::NotificationCenter& center)
{
    return withoutData(notificationsProducer(center, applicationDidBecomeActiveNotification()));
}

EmptyProducer applicationDidBecomeActiveProducer(std::shared_ptr<Platform::NotificationCenter> center)
{
    return withoutData(notificationsProducer(std::move(center), applicationDidBecomeActiveNotification()));
}

EmptyProducer vpnSettingsSynchronizedProducer(Platform::NotificationCenter& center)
{
    return withoutData(notificationsProducer(center, NotificationNames::VPN::vpnSettingsSynchronized()));
}

EmptyProducer vpnSettingsSynchronizedProducer(std::shared_ptr<Platform::NotificationCenter> center)
{
    return withoutData(notificationsProducer(std::move(center), NotificationNames::VPN::vpnSettingsSynchronized()));
}

} // namespace OVModels
