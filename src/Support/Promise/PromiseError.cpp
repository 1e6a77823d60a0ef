/*
 * Turns an error code into a static string, so what() never allocates.
 */
#include "Support/Promise/PromiseError.hpp"

namespace Support {

const char* PromiseError::what() const noexcept
{
    switch (code_) {
    case Code::timeout: return "PromiseError.timeout: the promise did not settle before its deadline";
    case Code::invalidResult: return "PromiseError.invalidResult: the promise delivered a value that cannot be used";
    }
    // Reached only for a value outside the enumerators.
    return "PromiseError";
}

} // namespace Support
