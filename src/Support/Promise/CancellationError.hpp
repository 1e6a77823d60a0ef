#pragma once
// What the promises library counts as cancellation. A catch policy of
// allErrorsExceptCancellation lets these errors through untouched, and retry() never
// repeats an attempt that failed with one.
//
// Counted as cancellation:
// - CancellationError;
// - any error deriving from CancellableError whose isCancelled() says so;
// - std::system_error whose code equals std::errc::operation_canceled (what an aborted
//   Asio operation or an ECANCELED system call reports).

#include <exception>
#include <stdexcept>
#include <string>

namespace Support {

// Mix-in for error types that know whether they stand for a cancellation.
class CancellableError {
public:
    virtual ~CancellableError() = default;
    virtual bool isCancelled() const noexcept = 0;

protected:
    CancellableError() = default;
    CancellableError(const CancellableError&) = default;
    CancellableError& operator=(const CancellableError&) = default;
};

class CancellationError : public std::runtime_error, public CancellableError {
public:
    CancellationError() : std::runtime_error("the operation was cancelled") {}
    explicit CancellationError(const std::string& what) : std::runtime_error(what) {}

    bool isCancelled() const noexcept override { return true; }
};

// False for a null pointer.
bool isCancellation(const std::exception_ptr& error) noexcept;

} // namespace Support
