// The identity-protection and engagement decoders on arbitrary input: no crash, no leak, no
// undefined behaviour whatever the text; what decodes writes a text that reads back, and a kept
// request that decodes never carries a credential header to anything but https without user-info.

#include "OVModels/Dates/ISO8601.hpp"
#include "OVModels/Engagement/ABTestConfig.hpp"
#include "OVModels/Engagement/ABTestType.hpp"
#include "OVModels/Engagement/OVABTest.hpp"
#include "OVModels/Engagement/OVPersistedRequest.hpp"
#include "OVModels/Engagement/OnboardingRecords.hpp"
#include "OVModels/Engagement/SubscriptionABTestConfig.hpp"
#include "OVModels/Engagement/Surveys.hpp"
#include "OVModels/IdentityProtection/AlertEmail.hpp"
#include "OVModels/IdentityProtection/VireonIDAPIRecords.hpp"
#include "OVModels/IdentityProtection/VireonIDMessaging.hpp"
#include "OVLog/DiagLog.hpp"
#include "Support/Coding/JSON.hpp"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

// For types whose value is only read here: the result is thrown away, so what gets exercised is
// the decoding itself. Only DecodingError counts as a normal refusal; another exception type
// leaves this function uncaught and ends the run as a failure.
template <typename T>
void tryDecode(std::string_view text, const Support::Coding::DecodingOptions& options)
{
    try {
        (void)Support::Coding::decode<T>(text, options);
    } catch (const Support::Coding::DecodingError&) {
    }
}

// Decodes, and when that works writes and reads the value again; the second read must work.
template <typename T>
void tryRoundTrip(std::string_view text, const Support::Coding::DecodingOptions& options)
{
    // Held outside the try block so the value outlives it, and optional so that T needs no default
    // constructor.
    std::optional<T> value;
    try {
        value = Support::Coding::decode<T>(text, options);
    } catch (const Support::Coding::DecodingError&) {
        return;
    }
    // These two calls stand outside the try on purpose: a DecodingError from the second read
    // escapes and stops the fuzzer, which is how the round trip is enforced. Neither call takes
    // `options`, so a type read with a special date strategy goes through tryDecode instead.
    const auto written = Support::Coding::encode(*value);
    (void)Support::Coding::decode<T>(written);
}

// The error line of a subscription test goes nowhere.
class SilentLog final : public OVLog::DiagLog {
public:
    SilentLog() : DiagLog(OVLog::DiagLogEnvironment{}) {}
    using DiagLog::logError;
    // Both overrides drop their arguments. Declaring them would hide the base's other logError
    // overloads by name, which the using-declaration above prevents.
    void logError(std::string, std::optional<OVLog::DiagValue>, OVLog::DiagSource) override {}
    void logError(std::string, const std::optional<OVLog::DiagError>&, OVLog::DiagSource) override {}
};

// "https://" in any letter case, then an authority without "@".
bool carriesCredentialsSafely(std::string_view url)
{
    constexpr std::string_view prefix = "https://";
    if (url.size() <= prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, so bytes from 0x80 up must
        // become unsigned first.
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != prefix[i]) {
            return false;
        }
    }
    const auto rest = url.substr(prefix.size());
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    return !authority.empty() && authority.find('@') == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A function-local static runs its initialiser once per process, so the silent log is in place
    // before the first decode and is not installed again for each input.
    static const bool logInstalled = [] {
        OVLog::DiagLog::setShared(std::make_shared<SilentLog>());
        return true;
    }();
    (void)logInstalled;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Built once and shared by the decoders below that read their dates as ISO 8601.
    static const Support::Coding::DecodingOptions isoDates = [] {
        Support::Coding::DecodingOptions options;
        options.dateDecodingStrategy = OVModels::defaultISO8601();
        return options;
    }();
    const Support::Coding::DecodingOptions plain;
    using namespace OVModels;

    tryDecode<OVAPIAlertEmail>(text, isoDates);
    tryDecode<OVAPIVireonIDProfile>(text, plain);
    tryRoundTrip<OVAPIVireonIDNumber>(text, plain);
    tryRoundTrip<OVAPIVireonIDToken>(text, plain);
    tryDecode<OVAPIRegisterVirIDTokensResponse>(text, plain);
    tryRoundTrip<OVAPIVirIDConversation>(text, plain);
    tryRoundTrip<OVAPIVirIDConversationItem>(text, plain);
    tryDecode<OVAPIVireonIDConversationList>(text, plain);
    tryDecode<OVAPIVireonIDEventsList>(text, plain);
    tryDecode<OVAPIVirIDSendMessageResponse>(text, plain);

    tryRoundTrip<std::vector<OVABTest>>(text, plain);
    tryRoundTrip<OVAPIABTestConfig>(text, plain);
    tryRoundTrip<LanguageRemovalABTestConfig>(text, plain);
    tryRoundTrip<CancelSubscriptionABTestConfig>(text, plain);
    tryRoundTrip<ConnectionRatingABTestConfig>(text, plain);
    tryRoundTrip<AppRatingABTestConfig>(text, plain);
    tryRoundTrip<MtuABTestConfig>(text, plain);
    tryRoundTrip<RatingPromptABTestConfig>(text, plain);
    tryRoundTrip<ReviewPromptABTestConfig>(text, plain);
    tryRoundTrip<SubscriptionABTestConfig>(text, plain);
    tryRoundTrip<SubscriptionABTestConfig::MultiplePlans>(text, plain);
    // Goes one step past decoding, so that the end date is also computed from whatever field
    // values the input supplied.
    try {
        (void)Support::Coding::decode<SubscriptionABTestConfig>(text).calculatedOfferEndDate();
    } catch (const Support::Coding::DecodingError&) {
    }

    tryDecode<OVAPIOnboardingProduct>(text, plain);
    tryDecode<OVAPIOnboardingQuestionnaire>(text, plain);
    tryRoundTrip<std::vector<OnboardingCompletedTask>>(text, plain);
    tryDecode<AntivirusSurvey>(text, plain);
    tryDecode<OVAPIAppRating>(text, isoDates);
    tryDecode<OVAPIUsersFeedback>(text, isoDates);
    tryRoundTrip<OVUsersFeedbackType>(text, plain);

    try {
        const auto requests = Support::Coding::decode<std::vector<OVPersistedRequest>>(text);
        for (const auto& request : requests) {
            // Starts afresh for each request; one credential header among its headers is enough to
            // set it. A request without any may have whatever URL it likes.
            bool credential = false;
            for (const auto& header : request.headers()) {
                credential = credential || isCredentialHeader(header.first);
            }
            if (credential && !carriesCredentialsSafely(request.requestUrl())) {
                std::abort();
            }
        }
        (void)Support::Coding::decode<std::vector<OVPersistedRequest>>(Support::Coding::encode(requests));
    } catch (const Support::Coding::DecodingError&) {
    }
    return 0;
}
