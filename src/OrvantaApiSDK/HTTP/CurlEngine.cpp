/*
 * Runs HTTPS transfers on one worker thread around a libcurl multi handle. add and cancel put work
 * into queues under mutex_ and wake the thread; run empties the queues, starts or drops transfers,
 * drives libcurl and passes completed ones to finish. There the outcome becomes a response or a
 * SessionError and goes to done_, still on the worker thread. transfers_ is touched by that thread
 * alone and needs no lock. The destructor joins the thread before it frees the multi handle.
 */
#include "OrvantaApiSDK/HTTP/CurlEngine.hpp"

#include "OrvantaApiSDK/HTTP/DefaultRoute.hpp"
#include "OrvantaApiSDK/HTTP/Session.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace OrvantaApiSDK::HTTP {

namespace {

void globalInit()
{
    static std::once_flag once;
    // If the callable throws, the flag stays unset, so the next engine tries the initialisation
    // again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw std::runtime_error("libcurl could not be initialised");
        }
    });
}

struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool append(Slist& list, const std::string& line)
{
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) {
        return false;
    }
    (void)list.release();
    // libcurl returns the head of the list, which is the old pointer once the list has an entry;
    // without the release above, reset would free the very list it is about to hold.
    list.reset(grown);
    return true;
}

} // namespace

URLErrorCode urlErrorCodeFor(int curlCode, const std::function<bool()>& hasDefaultRoute)
{
    switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return URLErrorCode::networkConnectionLost;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST: {
        // Without a default route either failure counts as being offline. With one, a failed
        // lookup becomes cannotFindHost and a failed connection cannotConnectToHost. An empty
        // hasDefaultRoute falls back to the system's check.
        const bool routed = hasDefaultRoute ? hasDefaultRoute() : systemHasDefaultRoute();
        if (!routed) {
            return URLErrorCode::notConnectedToInternet;
        }
        return curlCode == CURLE_COULDNT_CONNECT ? URLErrorCode::cannotConnectToHost : URLErrorCode::cannotFindHost;
    }
    case CURLE_OPERATION_TIMEDOUT:
        return URLErrorCode::timedOut;
    case CURLE_PEER_FAILED_VERIFICATION:
        return URLErrorCode::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return URLErrorCode::secureConnectionFailed;
    case CURLE_TOO_MANY_REDIRECTS:
        return URLErrorCode::tooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return URLErrorCode::unsupportedURL;
    case CURLE_FILESIZE_EXCEEDED:
        return URLErrorCode::dataLengthExceedsMaximum;
    default:
        return URLErrorCode::other;
    }
}

// One request and what libcurl points into while it runs: lists, error buffer and the callbacks'
// target. Its address must not change, so it cannot be copied and lives behind a unique_ptr.
struct CurlEngine::Transfer {
    explicit Transfer(TransferSpec s) : spec(std::move(s)) {}
    // The easy handle goes in the destructor body, before the members it points to are destroyed.
    // It must have left the multi handle by then.
    ~Transfer()
    {
        if (easy) {
            curl_easy_cleanup(easy);
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    TransferSpec spec;
    CURL* easy = nullptr;
    Slist headers;
    Slist connectTo;
    std::string body;
    HTTPHeaders responseHeaders;
    bool tooLarge = false;
    std::size_t limit = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        // With a limit of 10 and 8 bytes held, a chunk of 2 fits but one of 3 does not. Returning
        // less than n makes libcurl abort the transfer, and tooLarge lets finish tell this from
        // other write errors.
        if (t.body.size() + n > t.limit) {
            t.tooLarge = true;
            return 0;
        }
        t.body.append(data, n);
        return n;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.remove_suffix(1);
        }
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer (after a redirect or an interim 1xx): only the last one counts.
            t.responseHeaders = HTTPHeaders();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            t.responseHeaders.update(line.substr(0, colon), value);
        }
        // The full count, line ending included, or libcurl would abort. Lines without a colon,
        // such as the blank one that ends the headers, are ignored.
        return n;
    }
};

CurlEngine::CurlEngine(const SessionConfiguration& configuration, Done done)
    : configuration_(configuration), done_(std::move(done))
{
    globalInit();
    multi_ = curl_multi_init();
    if (!multi_) {
        throw std::runtime_error("libcurl multi handle could not be made");
    }
    thread_ = std::thread([this] { run(); });
}

// Transfers still open when the thread sees stopping_ end without a call to done_. Must not be
// called from within done_, since the worker thread would then join itself.
CurlEngine::~CurlEngine()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
    thread_.join();
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void CurlEngine::add(TransferSpec spec)
{
    {
        std::lock_guard lock(mutex_);
        toAdd_.push_back(std::move(spec));
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// Drops the transfer without a done_ call and ignores an id that is unknown or finished. The
// removal happens later on the worker thread, so done_ may still arrive after cancel returns.
void CurlEngine::cancel(std::uint64_t requestId)
{
    {
        std::lock_guard lock(mutex_);
        toCancel_.push_back(requestId);
    }
    curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

void CurlEngine::run()
{
    auto* multi = static_cast<CURLM*>(multi_);
    for (;;) {
        std::vector<TransferSpec> adds;
        std::vector<std::uint64_t> cancels;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
            // Swapping keeps the lock short and lets start and finish run unlocked, so done_ may
            // itself call add or cancel without deadlock.
            adds.swap(toAdd_);
            cancels.swap(toCancel_);
        }
        for (auto& spec : adds) {
            start(std::move(spec));
        }
        // Cancels come after adds, so a request added and cancelled before the same pass is found
        // here and removed before libcurl moves it on.
        for (const auto id : cancels) {
            const auto it = std::find_if(transfers_.begin(), transfers_.end(),
                                         [id](const auto& t) { return t->spec.request->id_ == id; });
            if (it != transfers_.end()) {
                curl_multi_remove_handle(multi, (*it)->easy);
                transfers_.erase(it);
            }
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // Handle and result are copied out first, as the message does not outlive
            // curl_multi_remove_handle.
            CURL* easy = message->easy_handle;
            const int code = message->data.result;
            const auto it = std::find_if(transfers_.begin(), transfers_.end(),
                                         [easy](const auto& t) { return t->easy == easy; });
            curl_multi_remove_handle(multi, easy);
            if (it != transfers_.end()) {
                auto transfer = std::move(*it);
                transfers_.erase(it);
                finish(*transfer, code);
            }
        }
        // Sleeps for at most a second, less when a socket is ready or a wakeup comes. A wakeup
        // sent before the call still ends it at once, so newly queued work does not wait.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& transfer : transfers_) {
        curl_multi_remove_handle(multi, transfer->easy);
    }
    transfers_.clear();
}

void CurlEngine::start(TransferSpec spec)
{
    auto transfer = std::make_unique<Transfer>(std::move(spec));
    Transfer& t = *transfer;
    const URLRequest& request = t.spec.sent;
    t.limit = configuration_.maximumBodyBytes;
    t.easy = curl_easy_init();
    if (!t.easy) {
        finish(t, CURLE_OUT_OF_MEMORY);
        return;
    }
    CURL* e = t.easy;
    bool ok = true;
    // After the first failure the remaining options are skipped. The value reaches a variadic
    // function with its own type, hence the L suffixes and curl_off_t casts below.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };

    set(CURLOPT_URL, t.spec.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, configuration_.maximumRedirects);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (configuration_.caFile) {
        set(CURLOPT_CAINFO, configuration_.caFile->c_str());
    }
    for (const auto& entry : configuration_.connectTo) {
        ok = ok && append(t.connectTo, entry);
    }
    if (t.connectTo) {
        set(CURLOPT_CONNECT_TO, t.connectTo.get());
    }
    // A day at most: the request's value is a double and must fit libcurl's long.
    const double seconds = std::isnan(request.timeoutInterval) ? 60.0 : std::clamp(request.timeoutInterval, 0.001, 86400.0);
    // A configured idle timeout wins over the request's. 2.5 s gives 2500 ms for connecting and,
    // rounded up, 3 s below one byte per second before libcurl gives up, so a long transfer may go
    // on while data flows.
    const auto idle = configuration_.idleTimeout ? *configuration_.idleTimeout
                                                 : std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(static_cast<double>(idle.count()) / 1000.0))));
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(configuration_.maximumBodyBytes));
    set(CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
    set(CURLOPT_ERRORBUFFER, t.errorBuffer);

    const std::string& method = request.httpMethod;
    const bool hasBody = request.httpBody.has_value();
    if (method == "GET" && !hasBody) {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        // A GET with a body also comes here: it is set up as a POST and its verb replaced below.
        // The size is set before COPYPOSTFIELDS, which copies that many bytes; the copy is needed
        // because bytes ends with this block.
        if (hasBody || method == "POST") {
            const auto& bytes = hasBody ? request.httpBody->bytes : std::vector<std::uint8_t>{};
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
            set(CURLOPT_COPYPOSTFIELDS, bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data()));
        }
        if (method != "POST") {
            set(CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }

    for (const auto& [name, value] : request.headers.fields()) {
        // "Name;" is libcurl's way to send a header with an empty value.
        ok = ok && append(t.headers, value.empty() ? name + ";" : name + ": " + value);
    }
    if (!request.headers.contains("Content-Type")) {
        // libcurl would otherwise label a POST body as a form.
        ok = ok && append(t.headers, "Content-Type:");
    }
    // Stops libcurl from announcing larger bodies with Expect: 100-continue and waiting for the
    // server's reply.
    ok = ok && append(t.headers, "Expect:");
    if (request.cachePolicy == CachePolicy::reloadIgnoringLocalAndRemoteCacheData
        && !request.headers.contains("Cache-Control")) {
        ok = ok && append(t.headers, "Cache-Control: no-cache");
    }
    set(CURLOPT_HTTPHEADER, t.headers.get());

    if (t.spec.identity) {
        curl_blob certificate{const_cast<char*>(t.spec.identity->certificatePEM.data()),
                              t.spec.identity->certificatePEM.size(), CURL_BLOB_COPY};
        curl_blob key{const_cast<char*>(t.spec.identity->privateKeyPEM.data()), t.spec.identity->privateKeyPEM.size(),
                      CURL_BLOB_COPY};
        set(CURLOPT_SSLCERTTYPE, "PEM");
        set(CURLOPT_SSLCERT_BLOB, &certificate);
        set(CURLOPT_SSLKEYTYPE, "PEM");
        set(CURLOPT_SSLKEY_BLOB, &key);
        // libcurl has its own copies now.
        t.spec.identity.reset();
    }

    // An option or list entry that failed earlier also ends here, with done_ told at once. The
    // transfer did not join the multi handle, so it is simply freed on return.
    if (!ok || curl_multi_add_handle(static_cast<CURLM*>(multi_), e) != CURLM_OK) {
        finish(t, CURLE_FAILED_INIT);
        return;
    }
    transfers_.push_back(std::move(transfer));
}

void CurlEngine::finish(Transfer& transfer, int code)
{
    DataResponse response;
    response.request = transfer.spec.sent;
    // An HTTP error status such as 404 is a completed transfer and yields a response, not an
    // error. start passes failure codes alone, so a null easy handle does not reach
    // curl_easy_getinfo.
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        response.response = HTTPURLResponse{status, std::move(transfer.responseHeaders)};
        response.data = Bytes{{transfer.body.begin(), transfer.body.end()}};
    } else {
        // tooLarge decides first, as the aborted write by itself would map to other.
        URLErrorCode urlCode = transfer.tooLarge ? URLErrorCode::dataLengthExceedsMaximum
                                                 : urlErrorCodeFor(code, configuration_.hasDefaultRoute);
        // A TLS alert (a refused client certificate under TLS 1.3 arrives while reading) is a
        // failed secure connection, not a lost one; OpenSSL's own errors name "SSL routines".
        if (urlCode == URLErrorCode::networkConnectionLost
            && std::string_view(transfer.errorBuffer).find("SSL routines") != std::string_view::npos) {
            urlCode = URLErrorCode::secureConnectionFailed;
        }
        response.error = std::make_shared<const SessionError>(SessionError::taskFailed(urlCode, code));
    }
    // Blocking in done_ stalls the other transfers, which share this thread.
    done_(transfer.spec.request, std::move(response));
}

} // namespace OrvantaApiSDK::HTTP
