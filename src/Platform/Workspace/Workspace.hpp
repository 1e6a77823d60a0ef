#pragma once
// The workspace of the desktop session: for now the notification centre on which the session
// and power notifications are posted, and their names.
//
// The workspace posts on its own centre, never on the process's default one. Nothing on Linux
// feeds that centre yet: whoever watches the session and power state posts these names on it.

#include "Platform/NotificationCenter.hpp"

#include <memory>

namespace Platform {

class Workspace {
public:
    // A workspace with a centre of its own.
    Workspace();
    // A workspace posting on `center`; std::invalid_argument for a null one.
    explicit Workspace(std::shared_ptr<NotificationCenter> center);
    virtual ~Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // The process's workspace, made on first use and kept for the process's life.
    static Workspace& shared();

    NotificationCenter& notificationCenter() const noexcept { return *center_; }
    // The same centre, for observers that must keep it alive beyond the workspace.
    const std::shared_ptr<NotificationCenter>& sharedNotificationCenter() const noexcept { return center_; }

    static NotificationName sessionDidBecomeActiveNotification();
    static NotificationName sessionDidResignActiveNotification();
    static NotificationName didWakeNotification();
    static NotificationName willSleepNotification();
    static NotificationName willPowerOffNotification();

private:
    std::shared_ptr<NotificationCenter> center_;
};

} // namespace Platform
