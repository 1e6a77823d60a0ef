#pragma once
// One scan request's account of its files: the results, when the request has a completion to hand
// them to (filled by the report handling while the files are scanned), and the quarantines of the
// files it found infected, which run apart from the scan jobs: the request ends only once they
// have, so whatever it reports comes before its end.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusScanResult.hpp"

#include "Platform/Dispatch/DispatchGroup.hpp"

#include <cstddef>
#include <mutex>
#include <vector>

namespace Antivirus {

class ScanResultCollector {
public:
    // Without `keepResults` no result is kept (a request without completion).
    explicit ScanResultCollector(bool keepResults = true) : keepResults_(keepResults) {}

    void append(AntivirusScanResult result)
    {
        if (!keepResults_) {
            return;
        }
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
    }
    // In the order they were added.
    std::vector<AntivirusScanResult> results() const
    {
        std::lock_guard lock(mutex_);
        return results_;
    }

    void quarantineStarted() const { quarantines_.enter(); }
    // A file that stayed where it was counts as a failure of the request.
    void quarantineEnded(bool quarantined)
    {
        if (!quarantined) {
            std::lock_guard lock(mutex_);
            ++notQuarantined_;
        }
        quarantines_.leave();
    }
    std::size_t notQuarantinedCount() const
    {
        std::lock_guard lock(mutex_);
        return notQuarantined_;
    }
    // Empty once every quarantine started for the request has ended.
    const Platform::DispatchGroup& quarantines() const noexcept { return quarantines_; }

private:
    const bool keepResults_;
    mutable std::mutex mutex_;
    std::vector<AntivirusScanResult> results_;
    std::size_t notQuarantined_ = 0;
    Platform::DispatchGroup quarantines_;
};

} // namespace Antivirus
