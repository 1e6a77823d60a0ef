/*
 * Turns raw tunnel counters into net totals and formatted byte texts, and moves counter records
 * and address-change events to and from JSON. Both totals go through one saturating sum, and the
 * text getters format those totals. Baselines link records into a chain: the destructor takes it
 * apart in a loop, while decoding and encoding descend it by recursion, one level per baseline.
 */
#include "OVModels/VPNEvents/TunnelTransferredData.hpp"

#include "OVModels/Dates/FormatterFactories.hpp"
#include "Support/UUID.hpp"

#include <limits>
#include <utility>

namespace OVModels {

namespace {

// Wide enough for the exact sum of three 64-bit values.
__extension__ typedef __int128 WideInteger;

// current + archived − baseline, clamped to the 64-bit range; counters read from JSON can be any
// 64-bit value.
std::int64_t saturatedTotal(std::int64_t current, std::int64_t archived, std::int64_t baseline) noexcept
{
    // Only the first operand is cast, but the sum runs left to right, so both steps are wide. With
    // current at the 64-bit maximum and 10 for each of the others, the sum passes the limit and
    // comes back to exactly the maximum.
    const WideInteger total = static_cast<WideInteger>(current) + archived - baseline;
    if (total > std::numeric_limits<std::int64_t>::max()) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (total < std::numeric_limits<std::int64_t>::min()) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(total);
}

} // namespace

TunnelTransferredData::~TunnelTransferredData()
{
    // Detach each link while this is its only holder, so no release nests inside another.
    auto next = std::move(initialInterfaceTransferredData);
    // The link is moved out before the reset, so the freed record's own destructor finds nothing
    // to walk. A count above one means another holder still needs the rest of the chain; the loop
    // ends there and next only gives up its share.
    while (next && next.use_count() == 1) {
        auto after = std::move(next->initialInterfaceTransferredData);
        next.reset();
        next = std::move(after);
    }
}

std::int64_t TunnelTransferredData::getTotalRxData() const noexcept
{
    // A missing baseline counts as zero. With rxData 500, rxArchivedData 200 and a baseline rxData
    // of 100, the total is 600.
    return saturatedTotal(rxData, rxArchivedData, initialInterfaceTransferredData ? initialInterfaceTransferredData->rxData : 0);
}

std::int64_t TunnelTransferredData::getTotalTxData() const noexcept
{
    return saturatedTotal(txData, txArchivedData, initialInterfaceTransferredData ? initialInterfaceTransferredData->txData : 0);
}

std::string TunnelTransferredData::getDownloadDataString() const
{
    return ByteCountFormatters::transferredDataBytesFormatter()->string(getTotalRxData());
}

std::string TunnelTransferredData::getUploadDataString() const
{
    return ByteCountFormatters::transferredDataBytesFormatter()->string(getTotalTxData());
}

// The random identifier takes part in equality, so two events built here from the same host name,
// address and date still compare unequal.
IPChangeEvent::IPChangeEvent(std::string hostName, std::string changedFrom, Platform::Date date)
    : IPChangeEvent(Support::UUID::random().uuidString(), std::move(hostName), std::move(changedFrom), date)
{
}

IPChangeEvent::IPChangeEvent(std::string id, std::string hostName, std::string changedFrom, Platform::Date date)
    : id_(std::move(id)), hostName_(std::move(hostName)), changedFrom_(std::move(changedFrom)), date_(date)
{
}

} // namespace OVModels

namespace Support::Coding {

OVModels::TunnelTransferredData Coding<OVModels::TunnelTransferredData>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::TunnelTransferredData record(container.decode<std::int64_t>("rxData"), container.decode<std::int64_t>("txData"));
    record.txArchivedData = container.decode<std::int64_t>("txArchivedData");
    record.rxArchivedData = container.decode<std::int64_t>("rxArchivedData");
    // A nested baseline comes back into this function. It gets an owner of its own, so two records
    // that shared one baseline before encoding hold separate copies after decoding.
    if (auto baseline = container.decodeIfPresent<OVModels::TunnelTransferredData>("initialInterfaceTransferredData")) {
        record.initialInterfaceTransferredData = std::make_shared<OVModels::TunnelTransferredData>(std::move(*baseline));
    }
    return record;
}

void Coding<OVModels::TunnelTransferredData>::encode(Encoder& encoder, const OVModels::TunnelTransferredData& value)
{
    auto container = encoder.container();
    container.encode("rxData", value.rxData);
    container.encode("txData", value.txData);
    container.encode("txArchivedData", value.txArchivedData);
    container.encode("rxArchivedData", value.rxArchivedData);
    if (value.initialInterfaceTransferredData) {
        container.encode("initialInterfaceTransferredData", *value.initialInterfaceTransferredData);
    }
}

OVModels::IPChangeEvent Coding<OVModels::IPChangeEvent>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    // Uses the private constructor that takes the identifier as given, so a decoded event equals
    // the one encoded. Three texts stand side by side there, and the compiler would not notice a
    // swap.
    return OVModels::IPChangeEvent(container.decode<std::string>("id"), container.decode<std::string>("hostName"),
                                   container.decode<std::string>("changedFrom"), container.decode<Platform::Date>("date"));
}

void Coding<OVModels::IPChangeEvent>::encode(Encoder& encoder, const OVModels::IPChangeEvent& value)
{
    auto container = encoder.container();
    container.encode("id", value.id());
    container.encode("hostName", value.hostName());
    container.encode("changedFrom", value.changedFrom());
    container.encode("date", value.date());
}

} // namespace Support::Coding
