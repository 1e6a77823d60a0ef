#pragma once
// JSON of an enumeration with raw values: the raw value itself ("dedicated_ip", 3), as the
// platform codes such enumerations. A type opts in next to its RawRepresentation:
//
//   template <>
//   struct Support::Coding::Coding<OVModels::WidgetClusterType> : OVModels::RawValueCoding<OVModels::WidgetClusterType> {};
//
// A raw value that names no case is dataCorrupted ("Cannot initialize WidgetClusterType from
// invalid String value bogus"). A type whose text may come from outside passes
// RawTextInMessage::quoted to have that text quoted as JSON in the message instead
// (... invalid String value "bogus"), so a control character cannot garble it.

#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"

#include <string>
#include <string_view>
#include <type_traits>

namespace OVModels {

// How a text raw value that names no case appears in the decoding error.
enum class RawTextInMessage { plain, quoted };

namespace CodingDetail {
// "String", "Int", ...: the raw type's name in the platform's words.
template <typename R>
constexpr std::string_view rawTypeName()
{
    if constexpr (std::is_same_v<R, std::string>) {
        return "String";
    } else if constexpr (std::is_same_v<R, double>) {
        return "Double";
    } else {
        return "Int";
    }
}

template <RawTextInMessage textInMessage, typename R>
std::string describeRawValue(const R& raw)
{
    if constexpr (std::is_same_v<R, std::string>) {
        if constexpr (textInMessage == RawTextInMessage::quoted) {
            return nlohmann::json(raw).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } else {
            return raw;
        }
    } else {
        return std::to_string(raw);
    }
}
} // namespace CodingDetail

template <RawRepresentable E, RawTextInMessage textInMessage = RawTextInMessage::plain>
struct RawValueCoding {
    using RawValue = typename RawRepresentation<E>::RawValue;

    static E decode(const Support::Coding::Decoder& decoder)
    {
        const auto raw = decoder.decode<RawValue>();
        if (auto value = RawRepresentation<E>::fromRawValue(raw)) {
            return *value;
        }
        throw decoder.dataCorrupted("Cannot initialize " + SettingsTypeName<E>::name() + " from invalid "
                                    + std::string(CodingDetail::rawTypeName<RawValue>()) + " value "
                                    + CodingDetail::describeRawValue<textInMessage>(raw));
    }

    static void encode(Support::Coding::Encoder& encoder, const E& value)
    {
        encoder.encode(static_cast<RawValue>(RawRepresentation<E>::rawValue(value)));
    }
};

} // namespace OVModels
