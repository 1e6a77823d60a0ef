// Round trip of a ping through Platform::XPC beside a bare Unix-socket echo of the same frame.
// Prints p50 and p99 of each and their ratio (target: p50 within 3x the bare echo).

#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Listener.hpp"
#include "Platform/XPC/Wire.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Nanoseconds = std::chrono::duration<double, std::nano>;

struct Percentiles {
    double p50;
    double p99;
};

// Takes the samples by value, so sorting leaves the caller's order alone. The percentiles are
// picked by index without interpolation: 20000 samples give indexes 10000 and 19800. At least one
// sample is needed.
Percentiles percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// A stream socket may hand over a frame in pieces, so this loops until size bytes are in. False
// means the stream ended or the read failed, and the buffer may then be partly filled.
bool readExactly(int fd, char* into, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, into + done, size - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// write may take only part of the bytes, so the rest is sent from where it stopped.
bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The same frame a ping call puts on the wire, echoed by a thread over a socket pair.
std::vector<double> bareEcho(const std::string& frame, int rounds)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::perror("socketpair");
        std::exit(1);
    }
    // The thread gets copies of its descriptor and the frame size. It echoes whole frames only and
    // stops at the first read or write that fails.
    std::thread echo([fd = pair[1], size = frame.size()] {
        std::string buffer(size, '\0');
        while (readExactly(fd, buffer.data(), size) && writeAll(fd, buffer)) {
        }
    });
    std::vector<double> samples;
    std::string back(frame.size(), '\0');
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // A failure ends the measurement early, so fewer than rounds samples may come back.
        if (!writeAll(pair[0], frame) || !readExactly(pair[0], back.data(), back.size())) {
            break;
        }
        samples.push_back(Nanoseconds(std::chrono::steady_clock::now() - start).count());
    }
    ::shutdown(pair[0], SHUT_RDWR);
    // The shutdown above makes the echo thread's blocked read return, which ends its loop; without
    // it this join would never finish. The descriptors are closed only afterwards because the
    // thread still uses one of them.
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
    return samples;
}

// Serves and calls "ping" within this one process, timing each blocking call as a whole. A failed
// call ends the process, so a returned vector holds exactly rounds samples.
std::vector<double> xpcPing(int rounds)
{
    using namespace Platform::XPC;
    auto interface = std::make_shared<ExportedInterface>();
    interface->onCall("ping", [](const Request&, Reply reply) { reply.send(nullptr); });
    auto listener = Listener::forService("com.orvanta.bench.ping");
    // Keeps the accepted connection so that it can be invalidated at the end. The delegate
    // captures this local by reference.
    std::shared_ptr<Connection> served;
    listener->setDelegate([&](const std::shared_ptr<Connection>& connection) {
        connection->setExportedInterface(interface);
        served = connection;
        return true;
    });
    listener->resume();
    auto client = Connection::toService("com.orvanta.bench.ping");
    client->resume();
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!client->callAndWait("ping", nullptr).ok()) {
            std::fprintf(stderr, "ping failed\n");
            std::exit(1);
        }
        samples.push_back(Nanoseconds(std::chrono::steady_clock::now() - start).count());
    }
    client->invalidate();
    listener->invalidate();
    if (served) {
        served->invalidate();
        // An empty task run synchronously on the served connection's queue, after the invalidation
        // and before the locals captured by the delegate go away.
        served->queue().sync([] {});
    }
    return samples;
}

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number reads as 0 and is raised to 100, which still leaves 10 warm-up
    // rounds. With no argument it is 20000 rounds after 2000 of warm-up.
    const int rounds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    // The process id keeps the directories of simultaneous runs apart.
    const auto root = std::filesystem::temp_directory_path() / ("ov-xpc-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("OV_ROOT", root.c_str(), 1);

    Platform::XPC::Wire::Envelope ping;
    ping.kind = Platform::XPC::Wire::Kind::call;
    ping.id = 1;
    ping.method = "ping";
    ping.body = nullptr;
    const std::string body = Platform::XPC::Wire::encode(ping);
    const auto header = Platform::XPC::Wire::frameHeader(body.size());
    // The header is copied by length, not as a C string, so a zero byte in it cannot cut the frame
    // short.
    const std::string frame = std::string(reinterpret_cast<const char*>(header.data()), header.size()) + body;

    // Warm both paths before measuring.
    xpcPing(rounds / 10);
    bareEcho(frame, rounds / 10);
    const Percentiles ours = percentiles(xpcPing(rounds));
    const Percentiles bare = percentiles(bareEcho(frame, rounds));
    std::filesystem::remove_all(root);

    std::printf("round trip of one ping (%d rounds, %zu-byte frame)\n", rounds, frame.size());
    std::printf("%-28s %10s %10s\n", "", "p50 (us)", "p99 (us)");
    // Samples are in nanoseconds, so 12500 prints as 12.5.
    std::printf("%-28s %10.1f %10.1f\n", "Platform::XPC ping", ours.p50 / 1000, ours.p99 / 1000);
    std::printf("%-28s %10.1f %10.1f\n", "bare Unix-socket echo", bare.p50 / 1000, bare.p99 / 1000);
    const double ratio = ours.p50 / bare.p50;
    std::printf("p50 ratio %.2fx (target under 3x): %s\n", ratio, ratio < 3.0 ? "met" : "missed");
    return 0;
}
