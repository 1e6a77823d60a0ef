#pragma once
// Producers of the workspace's session and power notifications. They observe the workspace's
// own centre, carry no data, never fail and never complete; values arrive on the posting thread.

#include "OVModels/Reactive/NotificationProducer.hpp"
#include "Platform/Workspace/Workspace.hpp"

namespace OVModels {

// Each producer keeps the workspace's centre (not the workspace) alive.
EmptyProducer sessionDidBecomeActiveProducer(const Platform::Workspace& workspace);
EmptyProducer sessionDidResignActiveProducer(const Platform::Workspace& workspace);
EmptyProducer didWakeProducer(const Platform::Workspace& workspace);
EmptyProducer willSleepProducer(const Platform::Workspace& workspace);
EmptyProducer willPowerOffProducer(const Platform::Workspace& workspace);

} // namespace OVModels
