/*
 * Runs lists of adapters and retriers as chains of completions. Each step hands its successor to
 * the current element as a callback, so an element may answer at once or later without a thread
 * waiting for it. Adapting stops at the first error, and retrying stops at the first answer other
 * than doNotRetry.
 */
#include "OrvantaApiSDK/HTTP/Interceptor.hpp"

namespace OrvantaApiSDK::HTTP {

namespace {

using Adapters = std::vector<std::shared_ptr<RequestAdapter>>;
using Retriers = std::vector<std::shared_ptr<RequestRetrier>>;

// The index marks the next adapter to run; past the last one, the request as changed so far is the
// result. An empty list therefore returns the request unchanged.
void adaptFrom(std::shared_ptr<const Adapters> adapters, std::size_t index, URLRequest request, Session& session,
               AdaptCompletion completion)
{
    if (index == adapters->size()) {
        completion(std::move(request));
        return;
    }
    const auto& adapter = (*adapters)[index];
    adapter->adapt(request, session,
                   [adapters, index, &session, completion = std::move(completion)](AdaptResult result) mutable {
                       if (auto* adapted = std::get_if<URLRequest>(&result)) {
                           adaptFrom(adapters, index + 1, std::move(*adapted), session, std::move(completion));
                       } else {
                           // An error skips the remaining adapters and goes straight to the
                           // caller.
                           completion(std::move(result));
                       }
                   });
}

// With three retriers where the first says doNotRetry and the second retryWithDelay, the third is
// not asked. The callback copies the request and the error because the references passed in may be
// gone when a late answer comes.
void retryFrom(std::shared_ptr<const Retriers> retriers, std::size_t index, const URLRequest& request,
               Session& session, const SessionError& error, int retryCount, RetryCompletion completion)
{
    if (index == retriers->size()) {
        completion(RetryResult::doNotRetry());
        return;
    }
    (*retriers)[index]->retry(
        request, session, error, retryCount,
        [retriers, index, request, &session, error, retryCount, completion = std::move(completion)](
            RetryResult result) mutable {
            if (result.kind == RetryResult::Kind::doNotRetry) {
                retryFrom(retriers, index + 1, request, session, error, retryCount, std::move(completion));
            } else {
                completion(std::move(result));
            }
        });
}

} // namespace

void RequestInterceptor::adapt(const URLRequest& request, Session&, AdaptCompletion completion)
{
    completion(request);
}

void RequestInterceptor::retry(const URLRequest&, Session&, const SessionError&, int, RetryCompletion completion)
{
    completion(RetryResult::doNotRetry());
}

Interceptor::Interceptor(std::vector<std::shared_ptr<RequestAdapter>> adapters,
                         std::vector<std::shared_ptr<RequestRetrier>> retriers,
                         std::vector<std::shared_ptr<RequestInterceptor>> interceptors)
    : adapters_(std::move(adapters)), retriers_(std::move(retriers))
{
    // Each interceptor joins the end of both lists, so adapters {A} and interceptors {I} adapt in
    // the order A, I.
    for (const auto& interceptor : interceptors) {
        adapters_.push_back(interceptor);
        retriers_.push_back(interceptor);
    }
}

void Interceptor::adapt(const URLRequest& request, Session& session, AdaptCompletion completion)
{
    // The chain works on its own shared copy of the list, which stays alive until the last pending
    // callback is released.
    adaptFrom(std::make_shared<const Adapters>(adapters_), 0, request, session, std::move(completion));
}

void Interceptor::retry(const URLRequest& request, Session& session, const SessionError& error, int retryCount,
                        RetryCompletion completion)
{
    retryFrom(std::make_shared<const Retriers>(retriers_), 0, request, session, error, retryCount,
              std::move(completion));
}

} // namespace OrvantaApiSDK::HTTP
