#include "Platform/Workspace/Workspace.hpp"

#include <stdexcept>
#include <utility>

namespace Platform {

Workspace::Workspace() : Workspace(std::make_shared<NotificationCenter>()) {}

Workspace::Workspace(std::shared_ptr<NotificationCenter> center) : center_(std::move(center))
{
    if (!center_) {
        throw std::invalid_argument("Workspace needs a notification center");
    }
}

Workspace& Workspace::shared()
{
    // Leaked on purpose: observers may still be removed from its centre while statics are destroyed.
    static auto* workspace = new Workspace();
    return *workspace;
}

NotificationName Workspace::sessionDidBecomeActiveNotification()
{
    return NotificationName("NSWorkspaceSessionDidBecomeActiveNotification");
}

NotificationName Workspace::sessionDidResignActiveNotification()
{
    return NotificationName("NSWorkspaceSessionDidResignActiveNotification");
}

NotificationName Workspace::didWakeNotification()
{
    return NotificationName("NSWorkspaceDidWakeNotification");
}

NotificationName Workspace::willSleepNotification()
{
    return NotificationName("NSWorkspaceWillSleepNotification");
}

NotificationName Workspace::willPowerOffNotification()
{
    return NotificationName("NSWorkspaceWillPowerOffNotification");
}

} // namespace Platform
