/*
 * Sends API requests and turns each answer into a settled promise. Work starts on the client's
 * queue: the URL request is built, optionally logged, and given to the session with that same
 * queue for its callback. Answer handling then splits in two: without an HTTP response the session
 * error picks the rejection, otherwise the status code decides between fulfilling and rejecting.
 * The handlers are static and work on the shared State, not on the client object, so an answer can
 * still be processed after the client is gone.
 */
#include "OrvantaApiSDK/OTBaseApiClient.hpp"

namespace OrvantaApiSDK {

namespace {

// Passed to the logger as the file name of each line written here.
constexpr const char* sourceFile = "OTBaseApiClient.cpp";

// Gives an empty string when the request or its URL is absent, so the log lines can be built
// without further checks.
std::string loggedForm(const std::optional<HTTP::URLRequest>& request)
{
    return request && request->url ? request->url->loggedForm() : std::string();
}

} // namespace

// queue_ is declared before state_ in the class, so it is already constructed when it is copied
// into State; swapping the two members would copy an unconstructed queue.
OTBaseApiClient::OTBaseApiClient(std::shared_ptr<HTTP::Session> session, std::shared_ptr<OTLoggerProtocol> logger)
    : queue_("OTBaseApiClient"), state_(std::make_shared<State>(State{std::move(session), std::move(logger), queue_}))
{
}

// Goes straight to the session on the calling thread instead of through the client's queue, so it
// does not wait behind requests still being prepared.
void OTBaseApiClient::cancelAllOperations()
{
    state_->session->cancelAllRequests();
}

void OTBaseApiClient::executeRequest(std::shared_ptr<OTApiRequest> request, bool useLogger)
{
    // Captures the shared state and the request but not this, so the queued work stays valid if
    // the client is destroyed first.
    queue_.async([state = state_, request = std::move(request), useLogger] {
        std::optional<HTTP::URLRequest> built;
        // The endpoint closure may throw. The exception is dropped and built stays empty, which
        // the check below turns into a rejection.
        try {
            built = request->requestEndpoint();
        } catch (...) {
        }
        // Settles the promise here because the session never sees this request and so no callback
        // would do it.
        if (!built) {
            request->pendingPromise.resolver->reject(OTApiError::unknown());
            return;
        }
        if (state->logger && useLogger) {
            // A request can be built without a URL; it is logged as "invalid URL" and still handed
            // to the session.
            const std::string url = built->url ? built->url->loggedForm() : "invalid URL";
            state->logger->logApiEvent("Request to \"" + url + "\"", sourceFile, "executeRequest(_:useLogger:)",
                                       __LINE__);
        }
        // The callback keeps state, request and built alive until the answer arrives. The built
        // request is carried along so that the response lines can name its URL.
        state->session->request(*built, state->queue,
                                [state, request, built, useLogger](HTTP::DataResponse response) {
                                    handleResponse(state, std::move(response), request, built, useLogger);
                                });
    });
}

// Settles the promise exactly once, on one of three paths: no HTTP response, a 2xx status, or any
// other status.
void OTBaseApiClient::handleResponse(const std::shared_ptr<State>& state, HTTP::DataResponse response,
                                     const std::shared_ptr<OTApiRequest>& request,
                                     const std::optional<HTTP::URLRequest>& built, bool useLogger)
{
    // Without an HTTP response there is no status to judge, so the session error alone decides the
    // outcome.
    if (!response.response) {
        handleMissingUrlResponse(request, response.error);
        return;
    }
    const long status = response.response->statusCode;
    // An empty body is an answer only under 204 and 205 or for HEAD; otherwise there is none.
    const bool emptyAllowed = status == 204 || status == 205 || (response.request && response.request->httpMethod == "HEAD");
    std::optional<Bytes> body;
    // A GET answered 200 with zero bytes leaves body unset, while a 204 with zero bytes gives a
    // body that is present but empty. An error in the response also leaves it unset.
    if (!response.error && response.data && (!response.data->bytes.empty() || emptyAllowed)) {
        body = std::move(response.data);
    }
    const bool logging = state->logger && useLogger;
    if (logging) {
        state->logger->logApiEvent("Response from: " + loggedForm(built) + " with value: " + std::to_string(status),
                                   sourceFile, "handleResponse(_:for:with:useLogger:)", __LINE__);
    }
    // The body may be unset here and the raw promise still fulfils; the decoding operations of the
    // header then reject with unknown() because they have nothing to decode.
    if (status >= 200 && status <= 299) {
        request->pendingPromise.resolver->fulfill(std::move(body));
        return;
    }
    // No status is passed, so a body that does not decode gives unknown(). The HTTP status is set
    // afterwards and replaces one the decoded body may have carried: a 404 always rejects with
    // statusCode 404.
    OTApiError error = mapError(body, std::nullopt);
    error.statusCode = status;
    if (logging) {
        state->logger->logApiEvent("error of \"" + loggedForm(built) + "\":\n" + error.error.value_or(""), sourceFile,
                                   "handleResponse(_:for:with:useLogger:)", __LINE__);
    }
    request->pendingPromise.resolver->reject(std::move(error));
}

// Starts from unknown() and narrows it, so a null error or an unlisted kind still rejects the
// promise.
void OTBaseApiClient::handleMissingUrlResponse(const std::shared_ptr<OTApiRequest>& request,
                                               const std::shared_ptr<const HTTP::SessionError>& error)
{
    OTApiError chosen = OTApiError::unknown();
    // Cancellation is tested first, so it is reported as such whatever kind the error has.
    if (error && error->isExplicitlyCancelled()) {
        chosen = OTApiError::cancelled();
    } else if (error && error->kind() == HTTP::SessionError::Kind::sessionTaskFailed) {
        // Only these three codes count as having no connection; another code keeps unknown().
        switch (error->urlErrorCode()) {
        case HTTP::URLErrorCode::notConnectedToInternet:
        case HTTP::URLErrorCode::networkConnectionLost:
        case HTTP::URLErrorCode::dataNotAllowed:
            chosen = OTApiError::noInternet();
            break;
        default:
            break;
        }
    }
    request->pendingPromise.resolver->reject(std::move(chosen));
}

OTApiError OTBaseApiClient::mapError(const std::optional<Bytes>& body, std::optional<std::int64_t> statusCode)
{
    if (body) {
        // A body that is not a valid OTApiError is expected; the exception only leads on to the
        // fallbacks below.
        try {
            auto decoded = Support::Coding::decode<OTApiError>(textOf(*body));
            // Keeps the raw bytes for the caller when the decoded error brought no data of its
            // own.
            if (!decoded.data) {
                decoded.data = body;
            }
            return decoded;
        } catch (...) {
        }
    }
    // With status 503 and an undecodable body the result holds 503 and those bytes; with no status
    // the bytes are dropped and unknown() is returned.
    if (!statusCode) {
        return OTApiError::unknown();
    }
    OTApiError error;
    error.statusCode = statusCode;
    error.data = body;
    return error;
}

} // namespace OrvantaApiSDK
