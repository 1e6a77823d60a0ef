/*
 * Opens links and launches applications by filling a value into a command template, and supplies
 * the names of the session notifications. A request is first checked as text, then
 * workspaceCommandFor builds the argument vector, and workspaceLaunchAsUser gives up the extra
 * group before the runner starts it. A failure at any of these steps comes back as false. The
 * templates are read from the environment when a Workspace is constructed without explicit
 * commands, and stay fixed for its life.
 */
#include "Platform/Workspace/Workspace.hpp"

#include "Platform/Process/SecureMode.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <utility>

namespace Platform {

namespace {

// The two kinds of nothing differ: none means the variable is not set and a default may apply, an
// empty list means it is set but unusable and the command is switched off.
std::optional<std::vector<std::string>> workspaceCommandFromVariable(const char* name)
{
    // A setgid program in secure mode starts only the installed commands.
    const auto value = SecureMode::variable(name);
    if (!value) {
        return std::nullopt;
    }
    // With exceptions turned off, bad JSON gives a discarded value, which is not an array and so
    // ends in the empty list.
    const auto document = nlohmann::json::parse(*value, nullptr, false);
    std::vector<std::string> command;
    if (!document.is_array()) {
        return command;
    }
    for (const auto& element : document) {
        if (!element.is_string()) {
            // One wrong element voids the whole list: ["/usr/bin/open-link", 1] gives an empty
            // command, not a shortened one.
            return std::vector<std::string>();
        }
        command.push_back(element.get<std::string>());
    }
    return command;
}

bool workspaceHasControlCharacter(const std::string& text)
{
    // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up stay above 0x20; as signed
    // chars they would be negative and count as control characters.
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

// An absolute URL: a scheme (a letter, then letters, digits, "+", "-" or "."), then ":".
bool workspaceIsAbsoluteURL(const std::string& url)
{
    const auto colon = url.find(':');
    // The whole text is searched for control characters, not just the scheme.
    if (colon == std::string::npos || colon == 0 || workspaceHasControlCharacter(url)) {
        return false;
    }
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!isAlpha(url[0])) {
        return false;
    }
    // Starts at 1 because the first character has the stricter rule above. "x-note+1:abc" passes;
    // "1a:b" fails on its first character and "a b:c" on the space.
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// The command with every `placeholder` inside its arguments replaced by `value`.
std::optional<Command> workspaceCommandFor(const std::vector<std::string>& pattern, const std::string& placeholder,
                                   const std::string& value)
{
    // The executable comes from the template alone: it must be an absolute path, and placeholders
    // in it are not replaced.
    if (pattern.empty() || !std::filesystem::path(pattern.front()).is_absolute()) {
        return std::nullopt;
    }
    Command command;
    command.executable = pattern.front();
    for (std::size_t i = 1; i < pattern.size(); ++i) {
        std::string argument = pattern[i];
        // The search resumes behind the inserted value, so a value holding the placeholder is not
        // expanded again and the loop ends. With "--url={url}" and the value "x:{url}", 7
        // characters go in at 6 and the search goes on from 13, the end.
        for (auto at = argument.find(placeholder); at != std::string::npos;
             at = argument.find(placeholder, at + value.size())) {
            argument.replace(at, placeholder.size(), value);
        }
        command.arguments.push_back(std::move(argument));
    }
    return command;
}

// What the workspace starts runs as the user: a setgid program gives its group up for good first,
// and starts nothing when it cannot.
bool workspaceLaunchAsUser(CommandRunner& runner, const Command& command)
{
    // The group must go before the launch, because a child process inherits the groups of its
    // parent.
    if (!SecureMode::dropGroup()) {
        return false;
    }
    return runner.launch(command).started;
}

} // namespace

WorkspaceCommands WorkspaceCommands::fromEnvironment()
{
    WorkspaceCommands commands;
    // value_or replaces only an unset variable. A malformed one has already become an empty list,
    // which passes through and leaves links unopened instead of falling back to xdg-open.
    commands.openURL = workspaceCommandFromVariable("OV_WORKSPACE_OPEN_URL")
                           .value_or(std::vector<std::string>{"/usr/bin/xdg-open", "{url}"});
    commands.launchApplication = workspaceCommandFromVariable("OV_WORKSPACE_LAUNCH_APPLICATION").value_or(std::vector<std::string>{});
    return commands;
}

Workspace::Workspace() : Workspace(std::make_shared<NotificationCenter>()) {}

Workspace::Workspace(std::shared_ptr<NotificationCenter> center)
    : Workspace(std::move(center), WorkspaceCommands::fromEnvironment(), CommandRunner::system())
{
}

Workspace::Workspace(std::shared_ptr<NotificationCenter> center, WorkspaceCommands commands,
                     std::shared_ptr<CommandRunner> runner)
    : center_(std::move(center)), commands_(std::move(commands)), runner_(std::move(runner))
{
    // Tests the members, since the parameters have been moved from by now.
    if (!center_) {
        throw std::invalid_argument("Workspace needs a notification center");
    }
    if (!runner_) {
        throw std::invalid_argument("Workspace needs a command runner");
    }
}

Workspace& Workspace::shared()
{
    // Leaked on purpose: observers may still be removed from its centre while statics are destroyed.
    static auto* workspace = new Workspace();
    return *workspace;
}

bool Workspace::openURL(const std::string& url)
{
    // A leading "-" could pass for an option of the opening program.
    if (url.empty() || url.front() == '-' || !workspaceIsAbsoluteURL(url)) {
        return false;
    }
    const auto command = workspaceCommandFor(commands_.openURL, "{url}", url);
    return command && workspaceLaunchAsUser(*runner_, *command);
}

bool Workspace::launchApplication(const std::string& name)
{
    // Refusing "/" keeps the name from being a path such as "../tool".
    if (name.empty() || name.front() == '-' || name.find('/') != std::string::npos || workspaceHasControlCharacter(name)) {
        return false;
    }
    // An empty template gives no command, so nothing is started and the process keeps its group.
    const auto command = workspaceCommandFor(commands_.launchApplication, "{name}", name);
    return command && workspaceLaunchAsUser(*runner_, *command);
}

// This text and those of the four functions below are AppKit's names for the same events.
// LogindSessionEvents takes the names from these functions, so poster and observers agree as long
// as both do.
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
