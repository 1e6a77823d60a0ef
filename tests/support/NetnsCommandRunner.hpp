#pragma once
// A command runner whose every command runs inside a network namespace of the test's own, through
// `ip netns exec`, so tools like nft never touch the host's tables.
#include "Platform/CommandRunner/CommandRunner.hpp"
#include "Platform/CommandRunner/PosixSpawnCommandRunner.hpp"
#include "tests/support/NetnsSandbox.hpp"

#include <string>
#include <utility>

namespace TestSupport {

class NetnsCommandRunner final : public Platform::CommandRunner {
public:
    explicit NetnsCommandRunner(std::string name) : name_(std::move(name)) {}
    Platform::CommandResult run(const Platform::Command& command) override { return inner_.run(wrap(command)); }
    Platform::LaunchResult launch(const Platform::Command& command) override { return inner_.launch(wrap(command)); }

private:
    Platform::Command wrap(const Platform::Command& command) const
    {
        Platform::Command wrapped = command;
        wrapped.executable = NetnsSandbox::ipPath;
        wrapped.arguments = {"netns", "exec", name_, command.executable.string()};
        wrapped.arguments.insert(wrapped.arguments.end(), command.arguments.begin(), command.arguments.end());
        return wrapped;
    }

    std::string name_;
    Platform::PosixSpawnCommandRunner inner_;
};

} // namespace TestSupport
