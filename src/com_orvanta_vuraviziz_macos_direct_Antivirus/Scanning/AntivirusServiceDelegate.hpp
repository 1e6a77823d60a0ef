#pragma once
// What a scanner reports while it walks and scans. A scanner holds its delegate weakly; the calls come
// from the walks and from the engine's reporting threads, several at once.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusScanResult.hpp"

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Antivirus {

class AntivirusServiceDelegate {
public:
    virtual ~AntivirusServiceDelegate() = default;

    virtual void willScanFile(const std::string& path) = 0;
    virtual void didScanFile(const AntivirusScanResult& result, std::int64_t riskLevel) = 0;
    virtual void willScanProvidedPath(const std::string& path) = 0;
    virtual void didScanProvidedPath(const std::string& path) = 0;
    // `error` is the exception that ended the walk or the file's scan (an AntivirusServiceError for
    // the scanner's own conditions and for engine codes).
    virtual void providedPathScanFailed(const std::string& path, std::exception_ptr error) = 0;
    virtual void scanDidFinish(const std::vector<std::string>& paths) = 0;

    // The delegate for the call-backs of a request of the user `uid`, whose application alone
    // may hear them; null: this one tells every request's alike.
    virtual std::shared_ptr<AntivirusServiceDelegate> forRequester(uid_t uid)
    {
        (void)uid;
        return nullptr;
    }
};

// Who hears the call-backs of `requester`'s request (none: the service's own) from `delegate`.
inline std::shared_ptr<AntivirusServiceDelegate> delegateForRequester(std::shared_ptr<AntivirusServiceDelegate> delegate,
                                                                     const std::optional<uid_t>& requester)
{
    if (delegate && requester) {
        if (auto routed = delegate->forRequester(*requester)) {
            return routed;
        }
    }
    return delegate;
}

} // namespace Antivirus
