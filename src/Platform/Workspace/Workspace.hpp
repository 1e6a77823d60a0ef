#pragma once
// The workspace of the desktop session: the notification centre on which the session and
// power notifications are posted, and their names; opening a link and launching the
// application, each through a configured command.
//
// The workspace posts on its own centre, never on the process's default one. On Linux,
// LogindSessionEvents (LogindSessionEvents.hpp) posts the session and power names on it from logind.
//
// The commands are argument-vector templates, run through a CommandRunner without a shell:
// every "{url}" (open) or "{name}" (launch) inside an argument is replaced by the value, which
// so stays one argument whatever it holds. The first element is the executable (absolute).
//
// What it starts runs as the user: a process holding a group it did not start with (a setgid
// program) gives that group up for good before it starts anything, and starts nothing when it
// cannot (SecureMode.hpp).

#include "Platform/CommandRunner/CommandRunner.hpp"
#include "Platform/NotificationCenter.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Platform {

struct WorkspaceCommands {
    // Opens a link; empty: links are not opened.
    std::vector<std::string> openURL;
    // Launches the application by name; empty: nothing is launched.
    std::vector<std::string> launchApplication;

    // From the environment: OV_WORKSPACE_OPEN_URL and OV_WORKSPACE_LAUNCH_APPLICATION, each a
    // JSON list of strings. Unset, and always in secure mode: opening uses
    // {"/usr/bin/xdg-open", "{url}"}, launching nothing. A value that is not such a list leaves
    // that command empty.
    static WorkspaceCommands fromEnvironment();
};

class Workspace {
public:
    // A workspace with a centre of its own and the commands of the environment.
    Workspace();
    // A workspace posting on `center`; std::invalid_argument for a null one.
    explicit Workspace(std::shared_ptr<NotificationCenter> center);
    // With commands and a runner of its own; std::invalid_argument for a null centre or runner.
    Workspace(std::shared_ptr<NotificationCenter> center, WorkspaceCommands commands,
              std::shared_ptr<CommandRunner> runner);
    virtual ~Workspace() = default;
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // The process's workspace, made on first use and kept for the process's life.
    static Workspace& shared();

    NotificationCenter& notificationCenter() const noexcept { return *center_; }
    // The same centre, for observers that must keep it alive beyond the workspace.
    const std::shared_ptr<NotificationCenter>& sharedNotificationCenter() const noexcept { return center_; }

    // Starts the open command for `url` without waiting for it. False, and nothing started,
    // when no command is configured or the text is not an absolute URL (a scheme, ":", no
    // control characters, not starting with "-"); false when the command cannot be started.
    virtual bool openURL(const std::string& url);
    // Starts the launch command for the application `name` without waiting for it. False when
    // no command is configured, the name is empty, starts with "-" or holds a control
    // character or "/", or the command cannot be started.
    virtual bool launchApplication(const std::string& name);

    const WorkspaceCommands& commands() const noexcept { return commands_; }

    static NotificationName sessionDidBecomeActiveNotification();
    static NotificationName sessionDidResignActiveNotification();
    static NotificationName didWakeNotification();
    static NotificationName willSleepNotification();
    static NotificationName willPowerOffNotification();

private:
    std::shared_ptr<NotificationCenter> center_;
    WorkspaceCommands commands_;
    std::shared_ptr<CommandRunner> runner_;
};

} // namespace Platform
