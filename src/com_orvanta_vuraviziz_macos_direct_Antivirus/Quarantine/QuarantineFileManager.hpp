#pragma once
// Handed to the quarantine and the exclusion list by the assembly; nothing calls an operation of
// it, so it has none.

namespace Antivirus {

class QuarantineFileManagerProtocol {
public:
    virtual ~QuarantineFileManagerProtocol() = default;
};

class QuarantineFileManager final : public QuarantineFileManagerProtocol {};

} // namespace Antivirus
