#pragma once
// One scan waiting in the application's scan queue. A shared object (held by shared_ptr where
// several owners see it); it does no locking of its own, its owner guards it.

#include "OVAVModels/ScanType.hpp"
#include "Platform/Foundation/Date.hpp"

#include <string>

namespace OVAVModels {

class ScanQueueItemData {
public:
    ScanQueueItemData(std::string id, ScanType scanType, Platform::Date timeAdded)
        : id_(std::move(id)), scanType_(std::move(scanType)), timeAdded_(timeAdded)
    {
    }
    virtual ~ScanQueueItemData() = default;
    ScanQueueItemData(const ScanQueueItemData&) = default;
    ScanQueueItemData& operator=(const ScanQueueItemData&) = default;

    const std::string& id() const noexcept { return id_; }
    const ScanType& scanType() const noexcept { return scanType_; }
    Platform::Date timeAdded() const noexcept { return timeAdded_; }

    void setId(std::string id) { id_ = std::move(id); }
    void setScanType(ScanType scanType) { scanType_ = std::move(scanType); }
    void setTimeAdded(Platform::Date timeAdded) noexcept { timeAdded_ = timeAdded; }

    // Same identifier, scan (an external scan with its text) and time.
    friend bool operator==(const ScanQueueItemData& a, const ScanQueueItemData& b) noexcept
    {
        return a.id_ == b.id_ && a.scanType_ == b.scanType_ && a.timeAdded_ == b.timeAdded_;
    }

private:
    std::string id_;
    ScanType scanType_;
    Platform::Date timeAdded_;
};

// Whether two entries stand for the same queued scan: same scan and time, whatever their
// identifiers. Not an identity test.
inline bool isSameQueuedScan(const ScanQueueItemData& a, const ScanQueueItemData& b) noexcept
{
    return a.scanType() == b.scanType() && a.timeAdded() == b.timeAdded();
}

} // namespace OVAVModels
