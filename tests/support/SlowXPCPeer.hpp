#pragma once
// A peer on a connected socket that reads at a steady, slow rate and answers every call at once
// with an empty reply, as a busy application does. It counts what it heard per method and per
// (method, arguments), so a test can tell a message heard twice from two messages.

#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Wire.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace TestSupport {

class SlowXPCPeer {
public:
    // Owns `fd`. Reads at most `bytesPerSecond`, in slices of a tenth of that (at least 1 byte).
    SlowXPCPeer(int fd, std::size_t bytesPerSecond) : fd_(fd), rate_(bytesPerSecond)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowXPCPeer()
    {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    SlowXPCPeer(const SlowXPCPeer&) = delete;
    SlowXPCPeer& operator=(const SlowXPCPeer&) = delete;

    int heard(const std::string& method) const
    {
        std::lock_guard lock(mutex_);
        const auto found = perMethod_.find(method);
        return found == perMethod_.end() ? 0 : found->second;
    }
    // The most times any one (method, arguments) was heard.
    int mostRepeats() const
    {
        std::lock_guard lock(mutex_);
        int most = 0;
        for (const auto& [key, count] : perMessage_) {
            most = std::max(most, count);
        }
        return most;
    }
    std::size_t bytesRead() const { return read_.load(); }
    // A new pace from the next slice on.
    void setRate(std::size_t bytesPerSecond) { rate_ = bytesPerSecond; }

private:
    void run()
    {
        using namespace Platform::XPC;
        Wire::FrameReader frames(defaultMaxFrameSize);
        std::string buffer;
        while (!stopping_) {
            const std::size_t slice = std::max<std::size_t>(1, rate_.load() / 10);
            buffer.resize(slice);
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            const auto started = std::chrono::steady_clock::now();
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n == 0) {
                return;
            }
            if (n < 0) {
                continue;
            }
            read_ += static_cast<std::size_t>(n);
            frames.append(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            while (auto frame = frames.next()) {
                auto decoded = Wire::decode(*frame);
                auto* envelope = std::get_if<Wire::Envelope>(&decoded);
                if (!envelope) {
                    continue;
                }
                {
                    std::lock_guard lock(mutex_);
                    ++perMethod_[envelope->method];
                    ++perMessage_[envelope->method + " " + envelope->body.dump()];
                }
                if (envelope->kind == Wire::Kind::call) {
                    Wire::Envelope reply;
                    reply.kind = Wire::Kind::reply;
                    reply.id = envelope->id;
                    const std::string body = Wire::encode(reply);
                    const auto header = Wire::frameHeader(body.size());
                    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
                    bytes += body;
                    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                }
            }
            // Paced so that a slice per tenth of a second is the most it takes.
            std::this_thread::sleep_until(started + std::chrono::milliseconds(100) * n / slice);
        }
    }
    int fd_;
    std::atomic<std::size_t> rate_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> read_{0};
    mutable std::mutex mutex_;
    std::map<std::string, int> perMethod_;
    std::map<std::string, int> perMessage_;
    std::thread thread_;
};

} // namespace TestSupport
