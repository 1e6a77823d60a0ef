#pragma once
// The results of one scan request that has a completion: filled by the report handling while the
// request's files are scanned, handed to the completion once the request has ended.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusScanResult.hpp"

#include <mutex>
#include <vector>

namespace Antivirus {

class ScanResultCollector {
public:
    void append(AntivirusScanResult result)
    {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
    }
    // In the order they were added.
    std::vector<AntivirusScanResult> results() const
    {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<AntivirusScanResult> results_;
};

} // namespace Antivirus
