/*
 * Wraps a POSIX descriptor that has one owner at a time, with -1 in fd_ marking a handle that owns
 * nothing. Moving and closing both leave -1 behind, which the destructor, reads and later close()
 * calls test.
 */
#include "Platform/Foundation/FileHandle.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace Platform {

FileHandle::FileHandle(int fd) : fd_(fd)
{
    if (fd < 0) {
        throw std::invalid_argument("FileHandle: invalid file descriptor " + std::to_string(fd));
    }
}

FileHandle::~FileHandle()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number as if it
    // were still open.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::vector<std::uint8_t> FileHandle::readDataToEndOfFile()
{
    if (fd_ < 0) {
        throw std::system_error(EBADF, std::generic_category(), "FileHandle::readDataToEndOfFile: handle is closed");
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buffer[16384];
    for (;;) {
        // A read may return fewer bytes than asked for, so only 0 ends the loop.
        const auto n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            data.insert(data.end(), buffer, buffer + n);
        } else if (n == 0) {
            return data;
        } else if (errno != EINTR) {
            // EINTR just retries; any other error throws, and the bytes gathered so far are
            // dropped.
            throw std::system_error(errno, std::generic_category(), "FileHandle::readDataToEndOfFile");
        }
    }
}

void FileHandle::close()
{
    if (fd_ < 0) {
        return;
    }
    // Linux releases the descriptor even when close() fails (EINTR included), so it is never
    // closed a second time: it may already belong to someone else.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        throw std::system_error(errno, std::generic_category(), "FileHandle::close");
    }
}

} // namespace Platform
