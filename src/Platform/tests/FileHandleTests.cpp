#include "Platform/Foundation/FileHandle.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

using Platform::FileHandle;

namespace {

// Two connected ends; closing one is seen at the other as end of file, which tells us the
// descriptor was really closed without probing a number that may be reused.
struct Connected {
    Connected()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            throw std::system_error(errno, std::generic_category(), "socketpair");
        }
        ours = fds[0];
        peer = fds[1];
    }
    ~Connected() { ::close(peer); }
    bool peerSeesEndOfFile() const
    {
        char byte;
        return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
    }
    int ours;
    int peer;
};

} // namespace

TEST(FileHandle, ReadsToEndThenClosesOnce)
{
    Connected pair;
    const std::string text(40000, 'x'); // more than one read
    FileHandle reader(pair.ours);
    // The socket buffer holds the whole text, so no second thread is needed.
    ASSERT_EQ(::send(pair.peer, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::shutdown(pair.peer, SHUT_WR);
    const auto data = reader.readDataToEndOfFile();
    EXPECT_EQ(std::string(data.begin(), data.end()), text);

    reader.close();
    EXPECT_TRUE(reader.isClosed());
    EXPECT_EQ(reader.fileDescriptor(), -1);
    EXPECT_TRUE(pair.peerSeesEndOfFile());
    EXPECT_NO_THROW(reader.close()); // a closed handle stays closed
    EXPECT_THROW(reader.readDataToEndOfFile(), std::system_error);
}

TEST(FileHandle, CloseReportsTheSystemsFailure)
{
    FileHandle bogus(1 << 20); // no such descriptor
    try {
        bogus.close();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::bad_file_descriptor);
    }
    EXPECT_TRUE(bogus.isClosed());
    EXPECT_NO_THROW(bogus.close()); // never closed twice
    EXPECT_THROW(FileHandle(-1), std::invalid_argument);
}

TEST(FileHandle, DestructorAndMoveCloseExactlyOnce)
{
    Connected pair;
    {
        FileHandle a(pair.ours);
        FileHandle b(std::move(a));
        EXPECT_TRUE(a.isClosed());
        EXPECT_FALSE(pair.peerSeesEndOfFile());
    }
    EXPECT_TRUE(pair.peerSeesEndOfFile());
}
