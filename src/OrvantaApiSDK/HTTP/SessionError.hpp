#pragma once
// Why the session could not deliver an answer. The transport maps these onto OTApiError:
// an explicit cancellation, a loss of connection, or anything else.

#include <stdexcept>
#include <string>

namespace OrvantaApiSDK::HTTP {

// The URL-loading codes that the transport tells apart; the rest are `other`.
enum class URLErrorCode {
    notConnectedToInternet,
    networkConnectionLost,
    dataNotAllowed,
    timedOut,
    cannotConnectToHost,
    cannotFindHost,
    secureConnectionFailed,
    serverCertificateUntrusted,
    tooManyRedirects,
    unsupportedURL,
    dataLengthExceedsMaximum,
    other,
};

class SessionError : public std::runtime_error {
public:
    enum class Kind {
        explicitlyCancelled,
        invalidURL,
        requestRefused,          // a path, header or method that cannot be sent as it is
        requestAdaptationFailed,
        requestRetryFailed,
        sessionInvalidated,
        sessionTaskFailed,       // the transfer itself failed; see urlErrorCode
    };

    static SessionError cancelled() { return SessionError(Kind::explicitlyCancelled, URLErrorCode::other, 0); }
    static SessionError of(Kind kind) { return SessionError(kind, URLErrorCode::other, 0); }
    static SessionError taskFailed(URLErrorCode code, int curlCode)
    {
        return SessionError(Kind::sessionTaskFailed, code, curlCode);
    }

    Kind kind() const noexcept { return kind_; }
    URLErrorCode urlErrorCode() const noexcept { return code_; }
    // The libcurl result behind a task failure (0 otherwise), for diagnostics.
    int curlCode() const noexcept { return curlCode_; }
    bool isExplicitlyCancelled() const noexcept { return kind_ == Kind::explicitlyCancelled; }

private:
    SessionError(Kind kind, URLErrorCode code, int curlCode);

    Kind kind_;
    URLErrorCode code_;
    int curlCode_;
};

} // namespace OrvantaApiSDK::HTTP
