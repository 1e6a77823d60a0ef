/*
 * Defines the stored columns of a trusted application and builds free objects from its values. The
 * filling constructor relies on the default one to bind the schema before the setters run.
 */
#include "OVAVRealmModels/AntivirusTrustedApp.hpp"

namespace OVAVRealmModels {

const OVModels::ObjectSchema& AntivirusTrustedApp::schema()
{
    // Keep the order equal to P. Only signingId is nullable, matching its optional accessor.
    static const OVModels::ObjectSchema value{
        "AntivirusTrustedApp",
        {
            {"id", OVModels::PropertyType::text, false, ""},
            {"path", OVModels::PropertyType::text, false, ""},
            {"signingId", OVModels::PropertyType::text, true, ""},
            {"type", OVModels::PropertyType::integer, false, ""},
        },
    };
    return value;
}

AntivirusTrustedApp::AntivirusTrustedApp() : OVModels::ObjectBase(schema()) { }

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
