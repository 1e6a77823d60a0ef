#pragma once
// Owns one file descriptor and closes it exactly once: through close(), which reports a
// failure, or else quietly in the destructor.

#include <cstdint>
#include <vector>

namespace Platform {

class FileHandle {
public:
    // Takes ownership of `fd`; std::invalid_argument for a negative one.
    explicit FileHandle(int fd);
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // -1 once closed.
    int fileDescriptor() const noexcept { return fd_; }
    bool isClosed() const noexcept { return fd_ < 0; }

    // Reads until end of file. std::system_error when reading fails or the handle is closed.
    std::vector<std::uint8_t> readDataToEndOfFile();

    // Closes the descriptor. std::system_error when the system reports a failure; the
    // descriptor is released either way and never closed again. A closed handle stays closed
    // and close() does nothing.
    void close();

private:
    int fd_;
};

} // namespace Platform
