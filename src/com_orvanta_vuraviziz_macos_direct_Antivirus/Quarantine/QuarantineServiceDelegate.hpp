#pragma once

#include "OVAVModels/QuarantineFileData.hpp"

#include <sys/types.h>

namespace Antivirus {

// Told about every file just quarantined; called on a pool thread, never on the quarantine's queue.
class QuarantineServiceDelegate {
public:
    virtual ~QuarantineServiceDelegate() = default;
    virtual void newFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file, bool isFoundWithRealTime) = 0;
    // A file found by a request of the user `requester`: only that user's application may hear of
    // it. By default told as any other.
    virtual void requestedFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file, bool isFoundWithRealTime,
                                                  uid_t requester)
    {
        (void)requester;
        newFileDidMoveToQuarantine(file, isFoundWithRealTime);
    }
};

} // namespace Antivirus
