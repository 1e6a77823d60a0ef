#pragma once
// The quarantine's own failures. Errors of the file system pass through as
// std::filesystem::filesystem_error.

#include <stdexcept>
#include <string>

namespace Antivirus {

enum class QuarantineServiceError {
    fileWithSameNameExist,
    notEnoughDiscSpace,
    incompatibleOSVersion,
    fileDoesNotExist,
    failedToWriteToDatabase,
    // Input from the application that names no quarantined item (not a UUID, a relative or
    // non-canonical path, a location outside the quarantine).
    invalidArgument,
};

const char* description(QuarantineServiceError error) noexcept;

class QuarantineServiceException : public std::runtime_error {
public:
    explicit QuarantineServiceException(QuarantineServiceError error, const std::string& detail = {});
    QuarantineServiceError error() const noexcept { return error_; }

private:
    QuarantineServiceError error_;
};

} // namespace Antivirus
