/*
 * Supplies the fixed text that what() returns for each PendingTaskError code; equality and hashing
 * in the header go by the code, not the text.
 */
#include "AsyncPelko/PendingTask.hpp"

namespace AsyncPelko {

namespace {
const char* describe(PendingTaskError::Code code)
{
    switch (code) {
    case PendingTaskError::Code::continuationResumedMoreThanOneTime:
        return "PendingTaskError.continuationResumedMoreThanOneTime: the pending task was resumed before";
    }
    return "PendingTaskError";
}
} // namespace

PendingTaskError::PendingTaskError(Code code) : std::runtime_error(describe(code)), code_(code) {}

} // namespace AsyncPelko
