/*
 * Sends frames over a stream socket without blocking the sender. A write queues the frame and
 * flushes what the socket takes; if bytes remain, a detached writer thread polls and flushes until
 * the queue is empty, the socket fails or the peer stalls too long. Queue, counters and the failed
 * flag are shared under writeMutex_, which functions ending in Locked expect to be held. Flushing
 * also notes what the socket charges per frame, from which peerReading() works out what was read.
 */
#include "Platform/XPC/detail/Socket.hpp"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Platform/XPC/Wire.hpp"

namespace Platform::XPC::detail {

Channel::~Channel()
{
    ::close(fd_);
}

// A caller that holds writeLock() has to use writeFrameLocked() instead: the mutex is not
// recursive.
bool Channel::writeFrame(std::string_view body, const std::vector<Endpoint>& endpoints, std::uint64_t* end)
{
    auto lock = writeLock();
    return writeFrameLocked(body, endpoints, end);
}

bool Channel::writeFrameLocked(std::string_view body, const std::vector<Endpoint>& endpoints, std::uint64_t* end)
{
    if (failed_) {
        return false;
    }
    // Checked before anything is counted or queued, so an empty endpoint costs this one frame and
    // the channel stays usable.
    for (const auto& endpoint : endpoints) {
        if (endpoint.isEmpty()) {
            return false;
        }
    }
    const auto header = Wire::frameHeader(body.size());
    Pending frame;
    frame.bytes.reserve(header.size() + body.size());
    frame.bytes.append(reinterpret_cast<const char*>(header.data()), header.size());
    frame.bytes.append(body.data(), body.size());
    frame.endpoints = endpoints;

    // Counts what earlier frames left waiting plus this one. With the default 16 MiB cap, 10 MiB
    // waiting and a 7 MiB frame cut the peer off, while a 20 MiB frame is let through if nothing
    // waits.
    if (queuedBytes_ + frame.bytes.size() > limits_.maxQueuedBytes && queuedBytes_ > 0) {
        cutOffLocked("the peer left more than " + std::to_string(limits_.maxQueuedBytes) +
                     " bytes unread; the connection is closed");
        return false;
    }
    // Restarts the stall clock after an idle spell; otherwise the idle time would count against
    // the peer and the writer could cut it off at once.
    if (queue_.empty()) {
        lastProgress_ = std::chrono::steady_clock::now();
    }
    queuedBytes_ += frame.bytes.size();
    enqueuedTotal_ += frame.bytes.size();
    // Headers count too: bodies of 10 and then 6 bytes end at 14 and 24.
    frame.end = enqueuedTotal_;
    if (end) {
        *end = enqueuedTotal_;
    }
    queue_.push_back(std::move(frame));
    if (!flushLocked()) {
        failed_ = true;
        queue_.clear();
        queuedBytes_ = 0;
        return false;
    }
    if (!queue_.empty()) {
        startWriterLocked();
    }
    return true;
}

bool Channel::flushLocked()
{
    while (!queue_.empty()) {
        Pending& front = queue_.front();
        std::vector<char> control;
        iovec iov{front.bytes.data() + front.sent, front.bytes.size() - front.sent};
        msghdr message{};
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        if (front.sent == 0 && !front.endpoints.empty()) {
            control.resize(CMSG_SPACE(sizeof(int) * front.endpoints.size()));
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * front.endpoints.size());
            for (std::size_t i = 0; i < front.endpoints.size(); ++i) {
                const int fd = front.endpoints[i].fileDescriptor();
                std::memcpy(CMSG_DATA(header) + i * sizeof(int), &fd, sizeof(int));
            }
        }
        const std::size_t before = unreadInSocket();
        const ssize_t written = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A full socket is no failure: the unsent rest stays at the front of the queue for the
            // writer.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (written > 0) {
            front.endpoints.clear(); // they went with the first byte
            lastProgress_ = std::chrono::steady_clock::now();
        }
        front.sent += static_cast<std::size_t>(written);
        queuedBytes_ -= static_cast<std::size_t>(written);
        writtenTotal_ += static_cast<std::uint64_t>(written);
        // What the socket charges for it; a read by the peer meanwhile makes this smaller, never
        // larger, so a frame is never thought read too soon.
        const std::size_t after = unreadInSocket();
        // With 1000 before and 1768 after, 768 is charged. Had the peer read those 1000 meanwhile,
        // after would be 768 and the charge 0, not a wrapped unsigned difference.
        const std::size_t charged = after > before ? after - before : 0;
        front.charged += charged;
        chargedTotal_ += charged;
        lastUnread_ = after;
        drained_.notify_all();
        if (front.sent == front.bytes.size()) {
            unread_.push_back({front.end, front.charged});
            queue_.pop_front();
        }
    }
    return true;
}

// The flag is set here and cleared in writerLoop() under the same lock, so there is one writer at
// a time and a frame queued after it ended starts a new one. shared_from_this() needs the channel
// to be owned by a shared_ptr.
void Channel::startWriterLocked()
{
    if (writerRunning_) {
        return;
    }
    writerRunning_ = true;
    // The writer holds the channel (and so its descriptor) only while frames wait, and no longer
    // than the stall limit once the peer stops reading.
    std::thread([self = shared_from_this()] { self->writerLoop(); }).detach();
}

void Channel::writerLoop()
{
    for (;;) {
        std::unique_lock lock(writeMutex_);
        if (failed_ || !flushLocked()) {
            failed_ = true;
            queue_.clear();
            queuedBytes_ = 0;
            drained_.notify_all();
            writerRunning_ = false;
            return;
        }
        if (queue_.empty()) {
            writerRunning_ = false;
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto deadline = lastProgress_ + limits_.stallLimit;
        if (now >= deadline) {
            const std::string why = "the peer read nothing for " + std::to_string(limits_.stallLimit.count()) +
                                    " ms with " + std::to_string(queuedBytes_) +
                                    " bytes waiting; the connection is closed";
            cutOffLocked(why);
            writerRunning_ = false;
            return;
        }
        lock.unlock();
        // The cast rounds down, so 4.6 ms left becomes 4 + 1 = 5; without the extra millisecond
        // the loop would wake just short of the deadline and spin.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd entry{fd_, POLLOUT, 0};
        (void)::poll(&entry, 1, static_cast<int>(std::min<long long>(wait, 1000)));
    }
}

void Channel::cutOffLocked(const std::string& why)
{
    failed_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    drained_.notify_all();
    // Moved out so that a second cut-off does not repeat it. It runs under writeMutex_, so it must
    // not call writeFrame() or anything else that takes the lock.
    auto handler = std::move(stallHandler_);
    stallHandler_ = nullptr;
    // Told before the socket is shut, so the reason is out before the reader sees the end.
    if (handler) {
        handler(why);
    }
    ::shutdown(fd_, SHUT_RDWR);
}

void Channel::setStallHandler(std::function<void(const std::string& why)> handler)
{
    std::lock_guard lock(writeMutex_);
    stallHandler_ = std::move(handler);
}

std::size_t Channel::queuedBytes() const
{
    std::lock_guard lock(writeMutex_);
    return queuedBytes_;
}

std::size_t Channel::unreadInSocket() const
{
    int unread = 0;
    if (::ioctl(fd_, SIOCOUTQ, &unread) != 0 || unread < 0) {
        return 0;
    }
    return static_cast<std::size_t>(unread);
}

// The progress figure is for comparing only: one read can add several, one for the drop in unread
// bytes and one for each frame it completes.
Channel::Reading Channel::peerReading(std::uint64_t frameEnd)
{
    std::lock_guard lock(writeMutex_);
    const std::size_t unread = unreadInSocket();
    if (unread < lastUnread_) {
        ++readings_;
    }
    lastUnread_ = unread;
    // The oldest frame was read once the unread amount fits in the charges of the later ones. With
    // charges 700, 900 and 400 and 1300 unread, the first goes (1300 <= 2000 - 700) and the second
    // stays (1300 > 1300 - 900).
    while (!unread_.empty() && (unread == 0 || unread <= chargedTotal_ - unread_.front().charged)) {
        chargedTotal_ -= unread_.front().charged;
        takenEnd_ = unread_.front().end;
        unread_.pop_front();
        ++readings_;
    }
    if (unread == 0 && unread_.empty() && queue_.empty()) {
        chargedTotal_ = 0;
    }
    return Reading{frameEnd <= takenEnd_, readings_};
}

void Channel::waitQueuedBelow(std::size_t bytes, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(writeMutex_);
    drained_.wait_for(lock, timeout, [&] { return failed_ || queuedBytes_ < bytes; });
}

// Takes no lock, so it works while another thread holds writeLock().
void Channel::shutdown() noexcept
{
    ::shutdown(fd_, SHUT_RDWR);
}

bool sendDescriptors(int socketFd, const int* fds, std::size_t count)
{
    // A stream socket needs at least one byte of data to carry descriptors along.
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
        if (::sendmsg(socketFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace Platform::XPC::detail
