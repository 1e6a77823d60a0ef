#pragma once
// One folder that the ransomware protection guards; the application sends the list as a JSON array.

#include "Support/Coding/Coding.hpp"

#include <string>

namespace OVAVModels {

class RansomwareProtectedFolderData {
public:
    RansomwareProtectedFolderData(std::string id, std::string path) : id_(std::move(id)), path_(std::move(path)) {}

    const std::string& id() const noexcept { return id_; }
    const std::string& path() const noexcept { return path_; }

    void setPath(std::string path) { path_ = std::move(path); }

    friend bool operator==(const RansomwareProtectedFolderData&, const RansomwareProtectedFolderData&) = default;

private:
    std::string id_;
    std::string path_;
};

} // namespace OVAVModels

template <>
struct Support::Coding::Coding<OVAVModels::RansomwareProtectedFolderData> {
    static OVAVModels::RansomwareProtectedFolderData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVAVModels::RansomwareProtectedFolderData& value);
};
