/*
 * Gives the guard a typed exception whose single case also serves as a number, so a caller can
 * report a failure as domain and code or catch it as a plain std::exception; with the constructor
 * private, new errors come from the static factory.
 */
#pragma once
// The protected-folder guard's one failure: the application did not answer in time.

#include <cstdint>
#include <exception>
#include <string_view>

namespace Antivirus {

class RansomwareServiceError : public std::exception {
public:
    // Numbered from 1, so errorCode() returns 1 here and never 0.
    enum class Case { responseTimeEndedBeforeAnswering = 1 };

    static constexpr std::string_view errorDomain = "Orvanta.RansomwareServiceError";

    static RansomwareServiceError responseTimeEndedBeforeAnswering() noexcept
    {
        return RansomwareServiceError(Case::responseTimeEndedBeforeAnswering);
    }

    Case errorCase() const noexcept { return case_; }
    std::int64_t errorCode() const noexcept { return static_cast<std::int64_t>(case_); }
    const char* what() const noexcept override { return "RansomwareServiceError.responseTimeEndedBeforeAnswering"; }

private:
    explicit RansomwareServiceError(Case errorCase) noexcept : case_(errorCase) {}
    Case case_;
};

} // namespace Antivirus
