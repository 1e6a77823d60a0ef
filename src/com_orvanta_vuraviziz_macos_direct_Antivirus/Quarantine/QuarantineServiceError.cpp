/*
 * Turns quarantine error codes into fixed English messages and builds the exception that carries
 * both the code and the text.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"

namespace Antivirus {

const char* description(QuarantineServiceError error) noexcept
{
    switch (error) {
    case QuarantineServiceError::fileWithSameNameExist: return "A file with the same name already exists";
    case QuarantineServiceError::notEnoughDiscSpace: return "Not enough disk space";
    case QuarantineServiceError::incompatibleOSVersion: return "Incompatible OS version";
    case QuarantineServiceError::fileDoesNotExist: return "The file does not exist";
    case QuarantineServiceError::failedToWriteToDatabase: return "Failed to write to the database";
    case QuarantineServiceError::invalidArgument: return "Invalid argument";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "Unknown quarantine error";
}

// fileDoesNotExist with detail "/a/b" reads "The file does not exist: /a/b"; an empty detail
// leaves out the colon.
QuarantineServiceException::QuarantineServiceException(QuarantineServiceError error, const std::string& detail)
    : std::runtime_error(detail.empty() ? std::string(description(error)) : std::string(description(error)) + ": " + detail),
      error_(error)
{
}

} // namespace Antivirus
