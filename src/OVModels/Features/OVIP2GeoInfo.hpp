#pragma once
// The answer of an IP-information lookup: the public address the device is seen with and where
// that address is located. Decoded from JSON only; its location names are localized on use.

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>

namespace OVModels {

class OVIP2GeoInfoProtocol {
public:
    virtual ~OVIP2GeoInfoProtocol() = default;
    virtual std::string publicIPAddress() const = 0;
    virtual std::optional<std::string> isp() const = 0;
    virtual std::optional<std::string> countryCode() const = 0;
    virtual std::optional<std::string> country() const = 0;
    virtual std::optional<std::string> region() const = 0;
    virtual std::optional<std::string> localizedCountry() const = 0;
    virtual std::optional<std::string> city() const = 0;
    virtual bool isSecure() const = 0;
    virtual void setIsSecure(bool secure) = 0;
    virtual bool isRedirectedTorrentTraffic() const = 0;

protected:
    OVIP2GeoInfoProtocol() = default;
    OVIP2GeoInfoProtocol(const OVIP2GeoInfoProtocol&) = default;
    OVIP2GeoInfoProtocol& operator=(const OVIP2GeoInfoProtocol&) = default;
};

class OVIP2GeoInfo final : public OVIP2GeoInfoProtocol {
public:
    struct Fields {
        std::string ip;
        std::optional<std::string> isp;
        std::optional<std::string> countryCode;
        std::optional<std::string> country;
        std::optional<std::string> region;
        std::optional<std::string> city;
        bool secured = false;
        bool torrent = false;
        bool restricted = false;

        friend bool operator==(const Fields&, const Fields&) = default;
    };

    explicit OVIP2GeoInfo(Fields fields) : fields_(std::move(fields)) {}

    const std::string& ip() const noexcept { return fields_.ip; }
    bool secured() const noexcept { return fields_.secured; }
    bool torrent() const noexcept { return fields_.torrent; }
    bool restricted() const noexcept { return fields_.restricted; }

    std::string publicIPAddress() const override { return fields_.ip; }
    std::optional<std::string> isp() const override { return fields_.isp; }
    std::optional<std::string> countryCode() const override { return fields_.countryCode; }
    std::optional<std::string> country() const override { return fields_.country; }
    std::optional<std::string> region() const override { return fields_.region; }
    std::optional<std::string> city() const override { return fields_.city; }
    bool isSecure() const override { return fields_.secured; }
    void setIsSecure(bool secure) override { fields_.secured = secure; }
    bool isRedirectedTorrentTraffic() const override { return fields_.torrent; }
    bool isRestricted() const noexcept { return fields_.restricted; }

    // The country's name in the preferred language; the code itself when no table has it; nothing
    // without a code.
    std::optional<std::string> localizedCountry() const override;
    // The city's name under "<code>_<city without spaces>"; the city as sent when no table has it;
    // nothing without a city or a code.
    std::optional<std::string> localizedCity() const;

    friend bool operator==(const OVIP2GeoInfo& a, const OVIP2GeoInfo& b) { return a.fields_ == b.fields_; }

private:
    Fields fields_;
};

} // namespace OVModels

// Decoding only: "ip", "secured", "torrent" and "restricted" are required.
template <>
struct Support::Coding::Coding<OVModels::OVIP2GeoInfo> {
    static OVModels::OVIP2GeoInfo decode(const Decoder& decoder);
};
