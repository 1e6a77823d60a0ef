#pragma once
// What a scanner reports while it walks and scans. A scanner holds its delegate weakly; the calls come
// from the walks and from the engine's reporting threads, several at once.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusScanResult.hpp"

#include <cstdint>
#include <exception>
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
};

} // namespace Antivirus
