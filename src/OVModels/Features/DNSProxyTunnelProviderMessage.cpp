/*
 * Converts a provider message between its two-case value and keyed JSON, and prints it with the
 * credentials masked. Encoding turns kind() into an index into one name table; decoding gets an
 * index back for the same table and picks the payload type by it.
 */
#include "OVModels/Features/DNSProxyTunnelProviderMessage.hpp"

#include "OVModels/Coding/KeyedCase.hpp"

#include <array>
#include <ostream>
#include <string_view>

namespace OVModels {

namespace {
// Indexed by the numeric value of Case: saveCredentials is 0, updateWebContentBlockerCategories is
// 1. Changing the order of one without the other would write the wrong key and read the wrong
// payload type.
constexpr std::array<std::string_view, 2> dnsProxyMessageCaseNames{"saveCredentials",
                                                                   "updateWebContentBlockerCategories"};
} // namespace

void PrintTo(const DNSProxyTunnelProviderMessage& message, std::ostream* out)
{
    // The test is on the optional, not on the number, so bits of 0 still print as
    // "updateWebContentBlockerCategories(0)".
    if (const auto bits = message.categories()) {
        *out << "updateWebContentBlockerCategories(" << *bits << ")";
    } else {
        *out << "saveCredentials(<redacted>)";
    }
}

} // namespace OVModels

using OVModels::DNSProxyTunnelProviderMessage;

DNSProxyTunnelProviderMessage Support::Coding::Coding<DNSProxyTunnelProviderMessage>::decode(const Decoder& decoder)
{
    const auto found = OVModels::KeyedCase::decode(decoder, OVModels::dnsProxyMessageCaseNames);
    if (static_cast<DNSProxyTunnelProviderMessage::Case>(found.index) == DNSProxyTunnelProviderMessage::Case::saveCredentials) {
        return DNSProxyTunnelProviderMessage::saveCredentials(
            found.payload.decode<OVModels::WebContentBlockerAccountRefRequest>(OVModels::KeyedCase::valueKey(0)));
    }
    // With two names in the table, an index other than 0 means categories. A third case needs its
    // own branch, or its payload would be read as an integer.
    return DNSProxyTunnelProviderMessage::updateWebContentBlockerCategories(
        found.payload.decode<std::int64_t>(OVModels::KeyedCase::valueKey(0)));
}

void Support::Coding::Coding<DNSProxyTunnelProviderMessage>::encode(Encoder& encoder,
                                                                    const DNSProxyTunnelProviderMessage& message)
{
    // at() throws std::out_of_range if an enumerator is added without a name.
    const auto name = OVModels::dnsProxyMessageCaseNames.at(static_cast<std::size_t>(message.kind()));
    if (const auto* credentials = message.credentials()) {
        OVModels::KeyedCase::encode(encoder, name, *credentials);
    } else {
        OVModels::KeyedCase::encode(encoder, name, *message.categories());
    }
}
