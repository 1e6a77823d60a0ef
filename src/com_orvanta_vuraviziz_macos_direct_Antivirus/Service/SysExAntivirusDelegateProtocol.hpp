/*
 * An abstract interface of pure virtual calls that carry scan progress, quarantine news,
 * permission questions and protection errors to the application. Each call passes its data plus a
 * parameterless Ack, so an acknowledgement says nothing about an outcome. The answer to a
 * permission question therefore comes back as a separate request naming the same application path
 * and pid, through sendWebcamResponse or sendRansomwareResponse of the exported object.
 */
#pragma once
// What the extension tells the main application, over the connection it opens to the
// application's own listener: 16 messages, each acknowledged through its completion. The wire
// form of each is in SysExAntivirusInterface.hpp.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusScanResult.hpp"

#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Antivirus {

class SysExAntivirusDelegateProtocol {
public:
    using Ack = std::function<void()>;

    virtual ~SysExAntivirusDelegateProtocol() = default;

    // In the protocol's declaration order.
    virtual void willScanFileAt(const std::string& path, Ack completion) = 0;
    // The risk level travels beside the result as a plain 64-bit integer, so an implementation has
    // to forward both.
    virtual void didScanFileWithResult(const AntivirusScanResult& result, std::int64_t riskLevel, Ack completion) = 0;
    virtual void willScanProvidedPath(const std::string& path, Ack completion) = 0;
    virtual void didScanProvidedPath(const std::string& path, Ack completion) = 0;
    virtual void providedPathScanFailed(const std::string& path, const Platform::Error& error, Ack completion) = 0;
    virtual void scanDidFinishFor(const std::vector<std::string>& paths, Ack completion) = 0;
    virtual void pong(Ack completion) = 0;
    // `quarantineData`: one quarantine record as JSON.
    virtual void newFileDidMoveToQuarantine(const std::string& quarantineData, bool isFoundWithRealTime,
                                            Ack completion) = 0;
    virtual void realtimeExperiencedError(const Platform::Error& error, Ack completion) = 0;
    virtual void realTimeCountUpdatedTo(std::int64_t count, Ack completion) = 0;
    // The completion only acknowledges the question and cannot carry allow or deny. Path and pid
    // must reach the application unchanged, because the later response identifies the request by
    // them.
    virtual void didRequestWebcamPermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout,
                                            Ack completion) = 0;
    // Answered in the same way as the camera question, with the folder and the signing id as
    // additional context for the decision.
    virtual void didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout,
                                                const std::string& folder, const std::string& signingId,
                                                Ack completion) = 0;
    virtual void esClientManagerExperiencedError(const Platform::Error& error, Ack completion) = 0;
    virtual void webcamProtectionExperiencedError(const Platform::Error& error, Ack completion) = 0;
    virtual void ransomwareProtectionExperiencedError(const Platform::Error& error, Ack completion) = 0;
    virtual void didRequestToTerminate(Ack completion) = 0;
};

} // namespace Antivirus
