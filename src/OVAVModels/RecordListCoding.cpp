/*
 * Builds the error text for a list element that failed to decode. decodeRecordList catches the
 * element's own DecodingError and rethrows it through the class here; the id comes from the raw
 * JSON because no record was made to ask for it.
 */
#include "OVAVModels/RecordListCoding.hpp"

namespace OVAVModels {

namespace {

std::string describe(const Support::Coding::DecodingError& cause, std::size_t index,
                     const std::optional<std::string>& id)
{
    std::string text = "List element " + std::to_string(index);
    if (id) {
        // Quoted as JSON: the id comes from outside and may hold anything.
        text += " (id " + nlohmann::json(*id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    }
    return text + " could not be decoded: " + cause.what();
}

} // namespace

// elementId is already moved from when message_ is built, so describe must read elementId_, which
// requires message_ to be declared after it.
RecordListDecodingError::RecordListDecodingError(const Support::Coding::DecodingError& cause,
                                                 std::size_t elementIndex, std::optional<std::string> elementId)
    : DecodingError(cause)
    , elementIndex_(elementIndex)
    , elementId_(std::move(elementId))
    , message_(describe(cause, elementIndex_, elementId_))
{
}

std::optional<std::string> detail::readableId(const nlohmann::json& element)
{
    if (!element.is_object()) {
        return std::nullopt;
    }
    const auto found = element.find("id");
    if (found == element.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

} // namespace OVAVModels
