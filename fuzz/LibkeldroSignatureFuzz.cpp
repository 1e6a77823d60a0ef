// Feeds arbitrary bytes to the signature check as the whole content of a file. The first byte
// picks the kind (0 to 3), so the older form is tried on some inputs.
extern "C" {
#include "signature.h"
}

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const int kind = data[0] & 3;
    static const int fd = memfd_create("signature-fuzz", MFD_CLOEXEC);
    if (fd < 0) {
        std::abort();
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1)) {
        std::abort();
    }
    const unsigned int code = keldro_signature_check_fd(fd, kind);
    if (code > KELDRO_SIG_KEYFILE) {
        std::abort();
    }
    return 0;
}
