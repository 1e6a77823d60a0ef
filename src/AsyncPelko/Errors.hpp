#pragma once

#include <stdexcept>
#include <string>

namespace AsyncPelko {

// Thrown by cancellable waits (sleeps) of a cancelled task.
struct CancellationError : std::runtime_error {
    CancellationError() : std::runtime_error("CancellationError") {}
};

// A one-shot continuation resumed twice: a programming error, reported to the second caller.
struct ContinuationMisuse : std::logic_error {
    explicit ContinuationMisuse(const std::string& label)
        : std::logic_error(label + " tried to resume its continuation more than once")
    {
    }
};

} // namespace AsyncPelko
