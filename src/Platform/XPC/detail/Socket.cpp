#include "Platform/XPC/detail/Socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/XPC/Wire.hpp"

namespace Platform::XPC::detail {

Channel::~Channel()
{
    ::close(fd_);
}

bool Channel::writeFrame(std::string_view body, const std::vector<Endpoint>& endpoints)
{
    auto lock = writeLock();
    return writeFrameLocked(body, endpoints);
}

bool Channel::writeFrameLocked(std::string_view body, const std::vector<Endpoint>& endpoints)
{
    const auto header = Wire::frameHeader(body.size());
    std::string bytes;
    bytes.reserve(header.size() + body.size());
    bytes.append(reinterpret_cast<const char*>(header.data()), header.size());
    bytes.append(body.data(), body.size());

    std::vector<int> fds;
    fds.reserve(endpoints.size());
    for (const auto& endpoint : endpoints) {
        if (endpoint.isEmpty()) {
            return false;
        }
        fds.push_back(endpoint.fileDescriptor());
    }
    std::vector<char> control(fds.empty() ? 0 : CMSG_SPACE(sizeof(int) * fds.size()));

    std::size_t sent = 0;
    while (sent < bytes.size()) {
        iovec iov{bytes.data() + sent, bytes.size() - sent};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        if (sent == 0 && !fds.empty()) {
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
            std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
        }
        const ssize_t written = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

void Channel::shutdown() noexcept
{
    ::shutdown(fd_, SHUT_RDWR);
}

bool sendDescriptors(int socketFd, const int* fds, std::size_t count)
{
    char byte = 'c';
    iovec iov{&byte, 1};
    std::vector<char> control(CMSG_SPACE(sizeof(int) * count));
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
    for (;;) {
        if (::sendmsg(socketFd, &message, MSG_NOSIGNAL) == 1) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace Platform::XPC::detail
