/*
 * Builds data-free producers for session and power events of a workspace. The public functions
 * differ only in the notification name they give to workspaceProducer, which subscribes on the
 * workspace's own centre and replaces each notification with NoValue.
 */
#include "OVModels/Reactive/WorkspaceProducers.hpp"

namespace OVModels {

namespace {

EmptyProducer workspaceProducer(const Platform::Workspace& workspace, Platform::NotificationName name)
{
    // The workspace is used only during this call to fetch its centre, so the reference need not
    // outlive the returned producer.
    return notificationsProducer(workspace.sharedNotificationCenter(), std::move(name)).map([](const Platform::Notification&) {
        return NoValue{};
    });
}

} // namespace

EmptyProducer sessionDidBecomeActiveProducer(const Platform::Workspace& workspace)
{
    return workspaceProducer(workspace, Platform::Workspace::sessionDidBecomeActiveNotification());
}

EmptyProducer sessionDidResignActiveProducer(const Platform::Workspace& workspace)
{
    return workspaceProducer(workspace, Platform::Workspace::sessionDidResignActiveNotification());
}

EmptyProducer didWakeProducer(const Platform::Workspace& workspace)
{
    return workspaceProducer(workspace, Platform::Workspace::didWakeNotification());
}

EmptyProducer willSleepProducer(const Platform::Workspace& workspace)
{
    return workspaceProducer(workspace, Platform::Workspace::willSleepNotification());
}

EmptyProducer willPowerOffProducer(const Platform::Workspace& workspace)
{
    return workspaceProducer(workspace, Platform::Workspace::willPowerOffNotification());
}

} // namespace OVModels
