/*
 * Classifies a stored exception by rethrowing it and letting the catch clauses match its type.
 */
#include "Support/Promise/CancellationError.hpp"

#include <system_error>

namespace Support {

bool isCancellation(const std::exception_ptr& error) noexcept
{
    // Rethrowing a null pointer would be undefined behaviour.
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellableError& cancellable) {
        // Comes before the system_error clause, so an error deriving from both answers for itself.
        return cancellable.isCancelled();
    } catch (const std::system_error& systemError) {
        return systemError.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

} // namespace Support
