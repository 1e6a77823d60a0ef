#include "OVAVRealmModels/AntivirusTrustedApp.hpp"

namespace OVAVRealmModels {

const ObjectSchema& AntivirusTrustedApp::schema()
{
    static const ObjectSchema value{
        "AntivirusTrustedApp",
        {
            {"id", PropertyType::text, false, ""},
            {"path", PropertyType::text, false, ""},
            {"signingId", PropertyType::text, true, ""},
            {"type", PropertyType::integer, false, ""},
        },
    };
    return value;
}

AntivirusTrustedApp::AntivirusTrustedApp() : ObjectBase(schema()) { }

AntivirusTrustedApp::AntivirusTrustedApp(
    std::string id, std::string path, std::optional<std::string> signingId, std::int64_t type)
    : AntivirusTrustedApp()
{
    setId(std::move(id));
    setPath(std::move(path));
    setSigningId(std::move(signingId));
    setType(std::move(type));
}

} // namespace OVAVRealmModels
