/*
 * Ties a descriptor's close to the last shared copy by putting both in a shared_ptr deleter.
 */
#include "Platform/XPC/Endpoint.hpp"

#include <unistd.h>

namespace Platform::XPC {

Endpoint Endpoint::adopt(int fd)
{
    if (fd < 0) {
        return Endpoint();
    }
    return Endpoint(std::shared_ptr<const int>(new int(fd), [](const int* p) {
        ::close(*p);
        delete p;
    }));
}

} // namespace Platform::XPC
