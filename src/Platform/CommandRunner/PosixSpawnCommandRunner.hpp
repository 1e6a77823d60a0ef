#pragma once
// CommandRunner on posix_spawn: pipes for the three standard streams, a pidfd to wait for
// the child next to its output, a Platform::Clock timer for the time limit.

#include "Platform/CommandRunner/CommandRunner.hpp"

namespace Platform {

class PosixSpawnCommandRunner final : public CommandRunner {
public:
    CommandResult run(const Command& command) override;
    LaunchResult launch(const Command& command) override;
};

} // namespace Platform
