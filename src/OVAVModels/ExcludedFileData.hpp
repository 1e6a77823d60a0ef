#pragma once
// One file or folder that scans skip. The application sends the user's list as a JSON array;
// the extension makes records of the same type for its built-in exclusions. fileType is the
// platform's file-attribute type name ("NSFileTypeDirectory", ...), none when unknown.

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace OVAVModels {

class ExcludedFileData {
public:
    ExcludedFileData(std::string id, std::string path, std::string name, std::optional<std::int64_t> size,
                     std::optional<std::string> fileType)
        : id_(std::move(id)), path_(std::move(path)), name_(std::move(name)), size_(size), fileType_(std::move(fileType))
    {
    }

    const std::string& id() const noexcept { return id_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& name() const noexcept { return name_; }
    std::optional<std::int64_t> size() const noexcept { return size_; }
    const std::optional<std::string>& fileType() const noexcept { return fileType_; }

    friend bool operator==(const ExcludedFileData&, const ExcludedFileData&) = default;

private:
    std::string id_;
    std::string path_;
    std::string name_;
    std::optional<std::int64_t> size_;
    std::optional<std::string> fileType_;
};

} // namespace OVAVModels

template <>
struct Support::Coding::Coding<OVAVModels::ExcludedFileData> {
    static OVAVModels::ExcludedFileData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVAVModels::ExcludedFileData& value);
};
