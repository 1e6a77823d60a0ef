#pragma once
// Producers of the application's notifications on a notification centre, from any sender.
// They carry no data and never fail; values arrive on the posting thread.

#include "OVModels/Reactive/NotificationProducer.hpp"

#include <memory>

namespace OVModels {

Platform::NotificationName applicationDidFinishLaunchingNotification();
Platform::NotificationName applicationDidBecomeActiveNotification();

// One value at the first launch notification after the start, then completion. A run started
// after the launch waits for a launch that never comes again.
EmptyProducer applicationDidFinishLaunchingProducer(Platform::NotificationCenter& center);
EmptyProducer applicationDidFinishLaunchingProducer(std::shared_ptr<Platform::NotificationCenter> center);

// One value per notification; never completes.
EmptyProducer applicationDidBecomeActiveProducer(Platform::NotificationCenter& center);
EmptyProducer applicationDidBecomeActiveProducer(std::shared_ptr<Platform::NotificationCenter> center);

// One value per "vpnSettingsSynchronized" notification; never completes.
EmptyProducer vpnSettingsSynchronizedProducer(Platform::NotificationCenter& center);
EmptyProducer vpnSettingsSynchronizedProducer(std::shared_ptr<Platform::NotificationCenter> center);

} // namespace OVModels
