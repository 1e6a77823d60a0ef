// Feeds arbitrary text to the scan-target parser. The first byte picks the cloud mode and whether
// memory targets are allowed; the rest is the target (cut at its first NUL, as a C caller's text
// would be). Parsed parts must agree with the text they came from.
extern "C" {
#include "target.h"
}

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool localeSet = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    (void)localeSet;
    if (size == 0) {
        return 0;
    }
    const int cloudMode = data[0] & 3;
    const bool memoryAllowed = (data[0] & 4) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    keldro_target target;
    const unsigned int code = keldro_target_parse(text.c_str(), cloudMode, memoryAllowed, &target);
    if (code == 0) {
        switch (target.kind) {
        case KELDRO_TARGET_FILE:
        case KELDRO_TARGET_HEX:
            if (target.name == nullptr || (target.kind == KELDRO_TARGET_HEX && target.name[0] != '/')) {
                std::abort();
            }
            break;
        case KELDRO_TARGET_MEMORY:
            if (!memoryAllowed || target.length == 0 || target.length > 0xFFFFFFFFull || target.name == nullptr ||
                target.name[0] == '\0') {
                std::abort();
            }
            break;
        case KELDRO_TARGET_SHARED_MEMORY:
            if (target.segment == nullptr || target.segment[0] == '\0' || target.name == nullptr ||
                target.name[0] == '\0') {
                std::abort();
            }
            break;
        case KELDRO_TARGET_CLOUD_HASHES:
            if (target.hash_count == 0 || (cloudMode != 1 && cloudMode != 2)) {
                std::abort();
            }
            for (size_t i = 0; i < target.hash_count; ++i) {
                if (std::strlen(target.hash_texts[i]) != 64) {
                    std::abort();
                }
            }
            break;
        }
    } else if (target.name != nullptr || target.segment != nullptr || target.hashes != nullptr) {
        std::abort(); // a refused target holds nothing
    }
    keldro_target_free(&target);

    char* escaped = keldro_escape_name(text.c_str());
    if (escaped == nullptr) {
        std::abort();
    }
    STCHAR* wide = nullptr;
    if (keldro_report_name(text.c_str(), &wide) != 0) {
        std::abort(); // every name has a reportable form
    }
    std::free(wide);
    std::free(escaped);
    return 0;
}
