#pragma once
// Lists of records as they cross IPC: the UTF-8 text of a JSON array. A list is taken whole or
// not at all (the receivers replace their stored list with it, and half a list would silently
// drop entries), but the error says which element failed and, when it can be read, its "id".

#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVAVModels {

// A DecodingError (same kind, coding path and description as the element's own error) that also
// names the element: "List element 1 (id \"A1\") could not be decoded: ...".
class RecordListDecodingError : public Support::Coding::DecodingError {
public:
    RecordListDecodingError(const Support::Coding::DecodingError& cause, std::size_t elementIndex,
                            std::optional<std::string> elementId);

    std::size_t elementIndex() const noexcept { return elementIndex_; }
    // The element's "id" when it is a string; none otherwise.
    const std::optional<std::string>& elementId() const noexcept { return elementId_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::size_t elementIndex_;
    std::optional<std::string> elementId_;
    std::string message_;
};

namespace detail {
// The element's "id" member when the element is an object holding a string there.
std::optional<std::string> readableId(const nlohmann::json& element);
} // namespace detail

// DecodingError when the text is not a JSON array; RecordListDecodingError for a bad element.
template <Support::Coding::Decodable T>
std::vector<T> decodeRecordList(std::string_view json)
{
    using namespace Support::Coding;
    const nlohmann::json document = parseJSON(json);
    const Decoder decoder(document);
    auto list = decoder.unkeyedContainer();
    std::vector<T> records;
    records.reserve(list.count());
    while (!list.isAtEnd()) {
        const std::size_t index = list.currentIndex();
        try {
            records.push_back(list.template decode<T>());
        } catch (const DecodingError& error) {
            throw RecordListDecodingError(error, index, detail::readableId(document[index]));
        }
    }
    return records;
}

template <Support::Coding::Encodable T>
std::string encodeRecordList(const std::vector<T>& records)
{
    return Support::Coding::encode(records);
}

} // namespace OVAVModels
