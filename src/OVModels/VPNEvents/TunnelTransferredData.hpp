#pragma once
// The tunnel's byte counters for one session, with the counts carried over from earlier counting
// and an optional baseline taken at the start, and one change of the address behind a host name.
//
// A record holds its baseline by a counted reference, so records can form a chain; releasing the
// last holder of a long chain walks it in a loop, so the stack stays flat however long it is.
// Totals saturate at the 64-bit limits rather than overflow.

#include "Platform/Foundation/Date.hpp"
#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace OVModels {

class TunnelTransferredData final {
public:
    TunnelTransferredData(std::int64_t rxData, std::int64_t txData) : rxData(rxData), txData(txData) {}
    ~TunnelTransferredData();
    TunnelTransferredData(TunnelTransferredData&&) noexcept = default;
    TunnelTransferredData& operator=(TunnelTransferredData&&) noexcept = default;
    TunnelTransferredData(const TunnelTransferredData&) = delete;
    TunnelTransferredData& operator=(const TunnelTransferredData&) = delete;

    static std::shared_ptr<TunnelTransferredData> make(std::int64_t rxData, std::int64_t txData)
    {
        return std::make_shared<TunnelTransferredData>(rxData, txData);
    }

    // Received (download) and sent (upload) bytes.
    std::int64_t rxData;
    std::int64_t txData;
    std::int64_t txArchivedData = 0;
    std::int64_t rxArchivedData = 0;
    // Counters at the start; only its own rxData and txData count against this record's.
    std::shared_ptr<TunnelTransferredData> initialInterfaceTransferredData;

    // rxData + rxArchivedData − the baseline's rxData; negative when the counters restarted.
    std::int64_t getTotalRxData() const noexcept;
    std::int64_t getTotalTxData() const noexcept;
    // The totals as byte counts, by the calling thread's transferred-data formatter.
    std::string getDownloadDataString() const;
    std::string getUploadDataString() const;
};

// One change of the address behind a host name; the identifier is made at creation and kept
// through JSON.
class IPChangeEvent {
public:
    IPChangeEvent(std::string hostName, std::string changedFrom, Platform::Date date);

    const std::string& id() const noexcept { return id_; }
    const std::string& hostName() const noexcept { return hostName_; }
    const std::string& changedFrom() const noexcept { return changedFrom_; }
    const Platform::Date& date() const noexcept { return date_; }

    friend bool operator==(const IPChangeEvent&, const IPChangeEvent&) = default;

private:
    friend struct Support::Coding::Coding<IPChangeEvent>;
    IPChangeEvent(std::string id, std::string hostName, std::string changedFrom, Platform::Date date);

    std::string id_;
    std::string hostName_;
    std::string changedFrom_;
    Platform::Date date_;
};

} // namespace OVModels

// {"rxData", "txData", "txArchivedData", "rxArchivedData"} numbers, required; the baseline as a
// nested object of the same form under "initialInterfaceTransferredData", only when present. A
// chain deeper than the coder's nesting limit is an EncodingError.
template <>
struct Support::Coding::Coding<OVModels::TunnelTransferredData> {
    static OVModels::TunnelTransferredData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::TunnelTransferredData& value);
};

// {"id", "hostName", "changedFrom", "date"}, all required.
template <>
struct Support::Coding::Coding<OVModels::IPChangeEvent> {
    static OVModels::IPChangeEvent decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::IPChangeEvent& value);
};
