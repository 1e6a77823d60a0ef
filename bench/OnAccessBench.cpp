// open()+close() latency seen by another process on a fresh tmpfs:
//   no protection | an allow-everything client (every open asks) | a cached ALLOW (ignore mark).
// Our own process is muted, so the opener is a forked child that reports its timings through a
// pipe. Run as root: OnAccess_bench [opens per case, default 20000].

#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"
#include "tests/support/FanotifySandbox.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Nanoseconds of each open()+close() of `path`, measured in a child process.
std::vector<std::uint64_t> measure(const std::filesystem::path& path, std::size_t count)
{
    std::vector<std::uint64_t> samples(count);
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls; the buffer was allocated before the fork.
        dup2(channel[1], 3);
        close_range(4, ~0U, 0);
        for (std::size_t i = 0; i < count; ++i) {
            timespec start{};
            timespec end{};
            clock_gettime(CLOCK_MONOTONIC, &start);
            const int fd = open(path.c_str(), O_RDONLY);
            if (fd >= 0) {
                close(fd);
            }
            clock_gettime(CLOCK_MONOTONIC, &end);
            samples[i] = static_cast<std::uint64_t>((end.tv_sec - start.tv_sec) * 1000000000L + (end.tv_nsec - start.tv_nsec));
        }
        const char* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = count * sizeof(std::uint64_t);
        while (left > 0) {
            const ssize_t written = write(3, bytes, left);
            if (written <= 0) {
                _exit(1);
            }
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        _exit(0);
    }
    close(channel[1]);
    char* bytes = reinterpret_cast<char*>(samples.data());
    std::size_t got = 0;
    while (got < count * sizeof(std::uint64_t)) {
        const ssize_t read = ::read(channel[0], bytes + got, count * sizeof(std::uint64_t) - got);
        if (read <= 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    samples.resize(got / sizeof(std::uint64_t));
    return samples;
}

void report(const char* name, std::vector<std::uint64_t> samples)
{
    if (samples.empty()) {
        std::printf("%-44s no samples\n", name);
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double quantile) {
        return static_cast<double>(samples[static_cast<std::size_t>(quantile * static_cast<double>(samples.size() - 1))]) / 1000.0;
    };
    std::printf("%-44s median %8.2f us   p99 %8.2f us   (%zu opens)\n", name, at(0.5), at(0.99), samples.size());
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10)) : 20000;
    if (!TestSupport::FanotifySandbox::available() || !Platform::FanotifyEndpointSecurity::available()) {
        std::printf("OnAccess_bench needs root and fanotify permission events\n");
        return 0;
    }
    TestSupport::FanotifySandbox sandbox;
    const auto file = sandbox.write("file.bin", std::string(16 * 1024, 'x'));

    report("open+close, no protection", measure(file, count));

    Platform::FanotifyEndpointSecurityOptions options;
    options.mountPoints = {sandbox.root()};
    Platform::FanotifyEndpointSecurity source(options);
    for (const bool cached : {false, true}) {
        std::shared_ptr<Platform::EndpointSecurityClient> client;
        auto outcome = source.newClient([&client, cached](const Platform::ESMessagePtr& message) {
            client->respondFlagsResult(*message, 0xFFFFFFFFu, cached);
        });
        if (!outcome.client) {
            std::printf("no client: %s\n", outcome.message.c_str());
            return 1;
        }
        client = outcome.client;
        client->setInodeCachingEnabled(cached);
        client->subscribe({Platform::ESEventType::authOpen});
        report(cached ? "open+close, cached ALLOW (ignore mark)" : "open+close, allow-everything client",
               measure(file, count));
        client->deleteClient();
        client.reset();
    }
    return 0;
}
