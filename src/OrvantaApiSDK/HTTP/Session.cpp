/*
 * Takes each request from the caller through adapting, checking, transfer and retrying to one
 * final delivery. start() runs the interceptor, send() checks the result and gives it to the
 * engine, and didComplete() either delivers the response or asks the interceptor, which may lead
 * back to start(). The finished flag of a request decides between an answer and a cancel that
 * race. The table of live requests holds weak pointers, so that cancelling and destruction can
 * find requests without owning them.
 */
#include "OrvantaApiSDK/HTTP/Session.hpp"

#include "OrvantaApiSDK/HTTP/CurlEngine.hpp"

#include <string_view>

namespace OrvantaApiSDK::HTTP {

namespace {

// The length 3 is given explicitly because the set contains a NUL; without it the view would end
// there and NUL would not be searched for.
bool hasControlBreak(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Space and control characters fall under the lower bound, DEL and non-ASCII bytes under the upper
// one. "X-Trace" passes; "X Trace" and the empty string do not.
bool isToken(std::string_view text)
{
    if (text.empty()) {
        return false;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(ch) != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

DataResponse failure(std::optional<URLRequest> request, SessionError error)
{
    DataResponse response;
    response.request = std::move(request);
    response.error = std::make_shared<const SessionError>(std::move(error));
    return response;
}

// Why a request cannot go out as it is, if it cannot.
std::optional<SessionError> refusal(const URLRequest& request)
{
    // Must come first, since the checks below dereference the URL and its host.
    if (!request.url || !request.url->host || request.url->host->empty()) {
        return SessionError::of(SessionError::Kind::invalidURL);
    }
    const URL& url = *request.url;
    if (url.scheme != "https") {
        return SessionError::taskFailed(URLErrorCode::unsupportedURL, 0);
    }
    // These characters would end or split the host once the URL is one string. A path without a
    // leading slash would run into what precedes it: host "a.test" with path ".b.test" would read
    // as "a.test.b.test".
    if (hasControlBreak(*url.host) || url.host->find_first_of("/?#@ ") != std::string::npos
        || hasControlBreak(url.path) || (url.percentEncodedQuery && hasControlBreak(*url.percentEncodedQuery))
        || (!url.path.empty() && url.path.front() != '/')) {
        return SessionError::of(SessionError::Kind::requestRefused);
    }
    if (!isToken(request.httpMethod)) {
        return SessionError::of(SessionError::Kind::requestRefused);
    }
    // A line break in a value would start a further header line on the wire.
    for (const auto& [name, value] : request.headers.fields()) {
        if (!isToken(name) || hasControlBreak(value)) {
            return SessionError::of(SessionError::Kind::requestRefused);
        }
    }
    return std::nullopt;
}

} // namespace

DataRequest::DataRequest(std::uint64_t id, URLRequest request, Platform::DispatchQueue queue, Completion completion,
                         std::weak_ptr<Session> session)
    : id_(id), original_(std::move(request)), queue_(std::move(queue)), completion_(std::move(completion)),
      session_(std::move(session))
{
}

// The atomic exchange picks one winner among racing callers, and the result tells the caller
// whether it won. The completion is moved out of the request, so whatever it captured is released
// after delivery even if the caller keeps the request.
bool DataRequest::finish(DataResponse response)
{
    if (finished_.exchange(true)) {
        return false;
    }
    Completion completion;
    {
        std::lock_guard lock(completionMutex_);
        completion.swap(completion_);
    }
    queue_.async([completion = std::move(completion), response = std::move(response)]() mutable {
        if (completion) {
            completion(std::move(response));
        }
    });
    return true;
}

void DataRequest::cancel()
{
    // Set before anything else, so that send(), which reads the flag after its hand-over, notices
    // a cancel that reached the engine too early.
    cancelled_ = true;
    if (!finish(failure(std::nullopt, SessionError::cancelled()))) {
        return;
    }
    // The request may outlive its session, in which case there is no transfer left to drop.
    if (auto session = session_.lock()) {
        session->cancelTransfer(id_);
        session->forget(*this);
    }
}

std::shared_ptr<Session> Session::make(SessionConfiguration configuration, std::shared_ptr<SessionDelegate> delegate,
                                       std::shared_ptr<RequestInterceptor> interceptor)
{
    // The engine is created in a second step because its callback needs a weak pointer, which
    // exists only once a shared pointer owns the session.
    auto session = std::shared_ptr<Session>(new Session(std::move(configuration), std::move(delegate), std::move(interceptor)));
    const std::weak_ptr<Session> weak = session;
    const Platform::DispatchQueue root = session->rootQueue_;
    // The engine's thread never owns the session: it hands each ending to the session's queue.
    session->engine_ = std::make_unique<CurlEngine>(
        session->configuration_, [weak, root](std::shared_ptr<DataRequest> request, DataResponse response) {
            root.async([weak, request = std::move(request), response = std::move(response)]() mutable {
                // Locked here and not on the engine's thread: if the last owner were released
                // there, destroying the engine would make that thread join itself.
                if (auto self = weak.lock()) {
                    self->didComplete(request, std::move(response));
                }
            });
        });
    return session;
}

Session::Session(SessionConfiguration configuration, std::shared_ptr<SessionDelegate> delegate,
                 std::shared_ptr<RequestInterceptor> interceptor)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)), interceptor_(std::move(interceptor)),
      rootQueue_("org.orvanta.OrvantaApiSDK.Session.rootQueue")
{
}

Session::~Session()
{
    std::unordered_map<std::uint64_t, std::weak_ptr<DataRequest>> live;
    {
        std::lock_guard lock(mutex_);
        // The table is emptied under the lock, and the requests are finished after it is released.
        live.swap(live_);
    }
    for (auto& [id, weak] : live) {
        if (auto request = weak.lock()) {
            // cancel() would not reach the session from here, because weak pointers to it have
            // already expired; the flag and the ending are therefore set directly.
            request->cancelled_ = true;
            request->finish(failure(std::nullopt, SessionError::cancelled()));
        }
    }
    engine_.reset();
}

std::shared_ptr<DataRequest> Session::request(URLRequest request, Platform::DispatchQueue queue, Completion completion)
{
    std::shared_ptr<DataRequest> made;
    {
        std::lock_guard lock(mutex_);
        const auto id = nextId_++;
        made = std::shared_ptr<DataRequest>(
            new DataRequest(id, std::move(request), std::move(queue), std::move(completion), weak_from_this()));
        // The table entry does not keep the request alive. The queued block below does, so a
        // caller may drop the returned pointer.
        live_.emplace(id, made);
    }
    rootQueue_.async([weak = weak_from_this(), made] {
        if (auto self = weak.lock()) {
            self->start(made);
        }
    });
    return made;
}

void Session::cancelAllRequests()
{
    std::vector<std::shared_ptr<DataRequest>> requests;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, weak] : live_) {
            if (auto request = weak.lock()) {
                requests.push_back(std::move(request));
            }
        }
    }
    // Cancelled outside the lock, because cancel() calls forget(), which takes the same
    // non-recursive mutex and erases from the table being walked.
    for (const auto& request : requests) {
        request->cancel();
    }
}

// Serves first attempts and retries alike. Each attempt adapts the original request again, so
// changes made by adapters do not pile up over retries.
void Session::start(const std::shared_ptr<DataRequest>& request)
{
    if (request->isFinished()) {
        return;
    }
    if (!interceptor_) {
        send(request, request->original_);
        return;
    }
    interceptor_->adapt(request->original_, *this, [weak = weak_from_this(), request](AdaptResult result) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (auto* adapted = std::get_if<URLRequest>(&result)) {
            self->send(request, std::move(*adapted));
        } else {
            // The adapter's own error is not passed on; the response carries
            // requestAdaptationFailed and no request. Retriers are still asked about it.
            self->didComplete(request, failure(std::nullopt, SessionError::of(SessionError::Kind::requestAdaptationFailed)));
        }
    });
}

void Session::send(const std::shared_ptr<DataRequest>& request, URLRequest adapted)
{
    if (request->isFinished()) {
        return;
    }
    if (auto refused = refusal(adapted)) {
        didComplete(request, failure(std::move(adapted), std::move(*refused)));
        return;
    }
    TransferSpec spec;
    // The URL text and the identity are read before the request is moved into the spec, and the
    // identity follows the host as adapted.
    spec.url = adapted.url->absoluteString();
    if (delegate_) {
        spec.identity = delegate_->clientIdentity(*adapted.url->host);
    }
    spec.request = request;
    spec.sent = std::move(adapted);
    engine_->add(std::move(spec));
    // A cancel that raced with the hand-over finds no transfer yet; drop it now.
    if (request->isCancelled()) {
        engine_->cancel(request->id_);
    }
}

void Session::didComplete(const std::shared_ptr<DataRequest>& request, DataResponse response)
{
    if (request->isFinished()) {
        return;
    }
    // Without an error the response is delivered whatever its status code, and the retriers are
    // not asked. A refused request also skips them, while an invalid URL or a scheme other than
    // https does not.
    const bool retryable = response.error && interceptor_ && !response.error->isExplicitlyCancelled()
                           && response.error->kind() != SessionError::Kind::requestRefused;
    if (!retryable) {
        forget(*request);
        request->finish(std::move(response));
        return;
    }
    // Both are taken out first because the response is moved into the callback within the same
    // call. A response without a request, as after failed adapting, is judged by the original.
    const auto error = response.error;
    const URLRequest asked = response.request ? *response.request : request->original_;
    interceptor_->retry(asked, *this, *error, request->retryCount_,
                        [weak = weak_from_this(), request, response = std::move(response)](RetryResult result) mutable {
                            auto self = weak.lock();
                            if (!self) {
                                return;
                            }
                            // The retrier may answer on another thread; going back to the root
                            // queue keeps the retry count on one queue. The request may have been
                            // cancelled meanwhile, hence the second check.
                            self->rootQueue_.async([weak, request, response = std::move(response), result]() mutable {
                                auto self = weak.lock();
                                if (!self || request->isFinished()) {
                                    return;
                                }
                                switch (result.kind) {
                                case RetryResult::Kind::doNotRetry:
                                    self->forget(*request);
                                    request->finish(std::move(response));
                                    return;
                                case RetryResult::Kind::doNotRetryWithError:
                                    self->forget(*request);
                                    // The caller sees requestRetryFailed in place of both the
                                    // first error and the retrier's own.
                                    request->finish(failure(std::move(response.request),
                                                            SessionError::of(SessionError::Kind::requestRetryFailed)));
                                    return;
                                case RetryResult::Kind::retry:
                                    // Counted before the next attempt, so retriers get 0 after the
                                    // first failure and 1 after the second. The request stays in
                                    // the table, where cancelAllRequests() still finds it.
                                    ++request->retryCount_;
                                    self->start(request);
                                    return;
                                case RetryResult::Kind::retryWithDelay:
                                    ++request->retryCount_;
                                    // A delay of 1.5 seconds becomes 1500 milliseconds, and
                                    // fractions of a millisecond are cut off. The wait does not
                                    // keep the session alive, and a request cancelled during it is
                                    // dropped by the check in start().
                                    self->rootQueue_.asyncAfter(
                                        Platform::DispatchTime::now()
                                            + Platform::DispatchTimeInterval::milliseconds(
                                                static_cast<std::int64_t>(result.delaySeconds * 1000)), [weak, request] {
                                            if (auto again = weak.lock()) {
                                                again->start(request);
                                            }
                                        });
                                    return;
                                }
                            });
                        });
}

// Erasing an id that is already gone does nothing, so overlapping endings may both call this.
void Session::forget(const DataRequest& request)
{
    std::lock_guard lock(mutex_);
    live_.erase(request.id_);
}

// The engine reports nothing for a dropped transfer, so the request must already be finished when
// this is called, as cancel() ensures.
void Session::cancelTransfer(std::uint64_t id)
{
    engine_->cancel(id);
}

} // namespace OrvantaApiSDK::HTTP
