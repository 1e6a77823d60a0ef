// The API client beside its peers, against one local HTTPS server on 127.0.0.1 whose test CA is
// made at run time:
//   1,000 sequential GETs through OTApiClient beside one curl process fetching the same URLs
//   over one connection; 8 in flight beside `curl -Z --parallel-max 8` on the same URLs;
//   decoding 10,000 clusters through Support::Coding beside nlohmann::json::parse alone.
// Targets: at least the curl tool's rate; decoding within 3x the parse.
// Each figure is the median of five runs after one warm-up run. The curl figures include its
// process start, the client's figures the making of a fresh client: both begin cold.

#include "OrvantaApiSDK/OTApiClientFactory.hpp"
#include "OrvantaApiSDK/ServerClusterRecords.hpp"
#include "OrvantaApiSDK/tests/LocalHttpsServer.hpp"

#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Times an HTTP client and a JSON decoder against outside tools and prints each pair of figures
// with their ratio. The fixture starts one server and one list of URLs, which both request
// measurements share, so they fetch the same bytes. A measurement hands a closure to the median
// helper, which repeats it, and the closure returns only the seconds it chose to time. After each
// run the server's own request log is checked, so a run that lost or repeated requests ends the
// program instead of giving a figure. Decoding runs last, once the server is gone, and needs only
// text built in memory.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Sets the length of the URL list, the bound of the callers' loop, the count the server must have
// seen and the numerator of the rates, so these agree by construction.
constexpr int requestCount = 1000;
// The titles and peer names printed from main spell this 8 out as text, so change them together.
constexpr int inFlight = 8;
constexpr int clusterCount = 10000;
// An odd number makes the median one of the measured times: of five sorted values, index 2.
constexpr int timedRuns = 5;

// A typical small API answer.
const std::string answerBody =
    R"({"status":"ok","user":{"id":"6a1f8a3e-7c2b-4d9e-8f00-112233445566","plan":"premium",)"
    R"("expiresAt":"2027-01-01T00:00:00Z","devices":3,"features":["p2p","streaming","restricted"]}})";

// Takes its argument by value because it sorts it. The list must not be empty; with an even count
// it gives the upper of the two middle values, not their mean.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs `once` (which returns seconds) once to warm up, then `timedRuns` times; the median.
double medianSeconds(const std::function<double()>& once)
{
    // The result is dropped, but a failure here still throws and ends the measurement.
    once();
    std::vector<double> runs;
    for (int i = 0; i < timedRuns; ++i) {
        runs.push_back(once());
    }
    return median(runs);
}

class UserAgent : public OrvantaApiSDK::UserAgentFactoryProtocol {
public:
    std::string makeUserAgent() override { return "OrvantaBench/1.0"; }
};

// A private folder for curl's configuration, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ov-api-bench-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the string's own writable
        // buffer, and path_ can be set only afterwards. The folder it makes is open to the current
        // user alone.
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        path_ = pattern;
    }
    ~TempFolder()
    {
        // The overload taking an error code reports failure through it instead of throwing, which
        // matters in a destructor that may run while another exception unwinds.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would hold the same path, and the first of the two to be destroyed would delete the
    // folder under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::vector<std::string> benchPaths()
{
    std::vector<std::string> paths;
    for (int i = 0; i < requestCount; ++i) {
        paths.push_back("/v1/bench/" + std::to_string(i));
    }
    return paths;
}

struct Fixture {
    // The server is built from pki, so pki has to be declared first: members are constructed in
    // this order and destroyed in reverse.
    ApiTestSupport::TestPKI pki;
    ApiTestSupport::LocalHttpsServer server{pki};
    TempFolder folder;
    std::vector<std::string> paths = benchPaths();
    std::string curlConfig;

    Fixture()
    {
        // httplib compresses a bare "application/json" for clients that accept encodings; ours
        // does, curl does not: with the charset both get the same uncompressed bytes.
        server.otherwise([](const httplib::Request&, httplib::Response& response) {
            response.status = 200;
            response.set_content(answerBody, "application/json; charset=utf-8");
        });
        // One config holding every URL, each written to /dev/null.
        curlConfig = (folder.path() / "urls.conf").string();
        std::ofstream config(curlConfig);
        for (const auto& path : paths) {
            config << "url = \"https://api.test" << path << "\"\noutput = \"/dev/null\"\n";
        }
        // Flushing here brings a write error, such as a full disk, to light; the stream's
        // destructor would close the file without reporting it. It also puts the whole list on
        // disk before curl is started.
        if (!config.flush()) {
            throw std::runtime_error("cannot write the curl configuration");
        }
    }

    // How many requests and connections the server saw since `from`.
    std::pair<std::size_t, std::size_t> seenSince(std::size_t from) const
    {
        // `from` is a request count taken earlier and must not exceed the present one, or the
        // unsigned subtraction below would wrap around.
        const auto requests = server.requests();
        std::set<int> ports;
        for (std::size_t i = from; i < requests.size(); ++i) {
            // Connections are told apart by the client's port, so requests sharing a kept-open
            // connection add one entry. A run of 1,000 requests over 8 connections gives {1000,
            // 8}.
            ports.insert(requests[i].remotePort);
        }
        return {requests.size() - from, ports.size()};
    }
};

struct Outcome {
    double seconds = 0;
    // Taken from the last timed run, while the seconds are the median over the timed runs.
    std::size_t connections = 0;
};

// Checks that a run reached the server `requestCount` times; returns its connection count.
std::size_t checkedConnections(const Fixture& fixture, std::size_t before, const char* what)
{
    // `before` must be read just before the run starts. If it was 2,000, the log must now hold
    // 3,000 entries: a retried request makes the difference 1,001 and a lost one 999, and both
    // throw.
    const auto [requests, connections] = fixture.seenSince(before);
    if (requests != static_cast<std::size_t>(requestCount)) {
        throw std::runtime_error(std::string(what) + ": the server saw " + std::to_string(requests) + " requests");
    }
    return connections;
}

Outcome measureClient(Fixture& fixture, int parallel)
{
    std::size_t connections = 0;
    const double seconds = medianSeconds([&] {
        // Read before the clock starts, so asking the server for its count is not part of the
        // time.
        const std::size_t before = fixture.server.requestCount();
        const auto start = Clock::now();
        {
            // This block ends before the clock is read, so destroying the client counts as part of
            // the run, just as curl's process exit does on the other side.
            OrvantaApiSDK::HTTP::SessionConfiguration config;
            config.caFile = fixture.pki.caFile();
            // The URLs keep the name api.test while the connection goes to the local server, the
            // counterpart of curl's --connect-to option.
            config.connectTo = fixture.server.connectTo();
            const auto client = OrvantaApiSDK::OTApiClientFactory::createOTApiClient(
                std::make_shared<UserAgent>(), {}, {}, {},
                std::make_shared<OrvantaApiSDK::OTApiHostData>("api.test", "auth.test", "stats.test", "se.test"),
                nullptr, nullptr, std::move(config));
            // Each caller waits for its answer before asking the next: `parallel` stay in flight.
            std::atomic<int> next{0};
            // An exception leaving a std::thread would end the process, so callers count their
            // failures here and the measuring thread throws once they have been joined.
            std::atomic<int> failures{0};
            auto caller = [&] {
                // The atomic increment hands each index to exactly one caller. Every caller stops
                // on its first index past the end, so with 8 callers and 1,000 requests the
                // counter finishes at 1,008.
                for (int i = next++; i < requestCount; i = next++) {
                    try {
                        const auto body = client->get(fixture.paths[static_cast<std::size_t>(i)]).wait();
                        // Only the length is compared, which costs little inside the timed loop
                        // and still catches an empty, cut or different-sized answer.
                        if (!body || body->bytes.size() != answerBody.size()) {
                            ++failures;
                        }
                    } catch (const std::exception&) {
                        ++failures;
                    }
                }
            };
            std::vector<std::thread> callers;
            // Starts at 1 because the current thread is a caller too: 8 in flight means seven
            // extra threads, and the sequential case starts none.
            for (int i = 1; i < parallel; ++i) {
                callers.emplace_back(caller);
            }
            caller();
            // The threads use the client and both counters by reference, so they must have
            // finished before this block ends.
            for (auto& thread : callers) {
                thread.join();
            }
            if (failures != 0) {
                throw std::runtime_error("OTApiClient: " + std::to_string(failures.load()) + " requests failed");
            }
        }
        const double elapsed = Seconds(Clock::now() - start).count();
        // Checked after the time has been taken, since copying and scanning the request log would
        // otherwise add to it.
        connections = checkedConnections(fixture, before, "OTApiClient");
        return elapsed;
    });
    return {seconds, connections};
}

Outcome measureCurl(Fixture& fixture, bool parallel)
{
    // Sends connections meant for api.test:443 to the local port. The URLs are unchanged, so curl
    // still checks the certificate against the name api.test.
    const std::string connectTo = "api.test:443:127.0.0.1:" + std::to_string(fixture.server.port());
    const std::string caFile = fixture.pki.caFile();
    // -q first: no ~/.curlrc. -Z draws its meter despite --silent; --no-progress-meter stops it.
    std::vector<std::string> args{"curl", "-q", "--silent", "--show-error", "--no-progress-meter", "--fail", "--noproxy", "*",
                                  "--cacert", caFile, "--connect-to", connectTo, "--config", fixture.curlConfig};
    if (parallel) {
        // Must come before argv is filled: growing the vector can move its strings and would leave
        // the pointers below dangling.
        args.insert(args.end(), {"-Z", "--parallel-max", std::to_string(inFlight)});
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        // These point into args, which therefore has to stay alive and unchanged through every run
        // of the closure below.
        argv.push_back(arg.data());
    }
    // posix_spawnp finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);

    std::size_t connections = 0;
    const double seconds = medianSeconds([&] {
        const std::size_t before = fixture.server.requestCount();
        const auto start = Clock::now();
        pid_t pid = 0;
        // Searches PATH for curl and returns an error number directly, with zero for success. The
        // child gets the current environment, from which main has already removed the proxy
        // variables.
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start curl (is it installed?)");
        }
        int status = 0;
        // A signal can interrupt the wait before curl has ended; only that case is tried again.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                throw std::runtime_error("waitpid failed");
            }
        }
        const double elapsed = Seconds(Clock::now() - start).count();
        // A curl killed by a signal fails the first test. With --fail, an HTTP status of 400 or
        // more counts as a failed transfer rather than as a page to save.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("curl failed");
        }
        connections = checkedConnections(fixture, before, "curl");
        return elapsed;
    });
    return {seconds, connections};
}

void printRates(const char* title, const Outcome& ours, const Outcome& peer, const char* peerName)
{
    const double ourRate = requestCount / ours.seconds;
    const double peerRate = requestCount / peer.seconds;
    // Rates are divided here, so higher is better: 0.25 s against 0.50 s gives 4,000 and 2,000
    // requests per second and a ratio of 2.00. A missed target is only printed and leaves the exit
    // code alone.
    const double ratio = ourRate / peerRate;
    std::printf("%s (%d GETs, median of %d runs)\n", title, requestCount, timedRuns);
    std::printf("  %-34s %10.0f req/s  %8.1f ms  %zu connection(s)\n", "OTApiClient", ourRate, ours.seconds * 1e3,
                ours.connections);
    std::printf("  %-34s %10.0f req/s  %8.1f ms  %zu connection(s)\n", peerName, peerRate, peer.seconds * 1e3,
                peer.connections);
    std::printf("  ratio (ours / curl)                %10.2fx    target >= 1.00x: %s\n\n", ratio,
                ratio >= 1.0 ? "met" : "MISSED");
}

std::string uuidText(unsigned n)
{
    char text[40];
    // Fills the 36 characters of a UUID, which fit with their terminator in 40 bytes. The product
    // wraps modulo 2^32, which is well defined for unsigned values, and the last group holds n in
    // full, so different n give different ids. For n = 1 the text is
    // 9e3779b1-0001-4001-8000-000000000001.
    std::snprintf(text, sizeof(text), "%08x-%04x-4%03x-8%03x-%012x", n * 2654435761u, n & 0xffffu, n & 0xfffu,
                  (n >> 12) & 0xfffu, n);
    return text;
}

// One cluster as the backend sends it; some carry a transit cluster, restricted-mode details,
// a region and a public key.
void appendCluster(std::string& out, unsigned n, bool withTransit)
{
    static const char* countries[][3] = {{"DE", "Germany", "Berlin"},   {"NL", "Netherlands", "Amsterdam"},
                                         {"US", "United States", "New York"}, {"JP", "Japan", "Tokyo"},
                                         {"FR", "France", "Paris"},      {"GB", "United Kingdom", "London"}};
    // The remainders of n decide which fields appear, so the text is the same in every run. For n
    // = 20 the cluster is in New York, is generic, has load 20 and carries a region, a key, two
    // info entries and a transit cluster.
    const auto& c = countries[n % 6];
    out += R"({"id":")" + uuidText(n) + R"(","type":")" + (n % 3 == 0 ? "streaming" : "generic") + '"';
    if (n % 2 == 0) {
        out += R"(,"regionCode":"eu-central","region":"Europe Central")";
    }
    // The first literal is made a std::string because two plain character pointers cannot be
    // joined with +.
    out += std::string(R"(,"countryCode":")") + c[0] + R"(","country":")" + c[1] + R"(","location":")" + c[2] +
           R"(","connectionName":")" + c[0] + "-" + std::to_string(n) + '"';
    if (n % 4 == 0) {
        out += R"(,"pubKey":"mQINBGXk1x0BEADc3v7bLsq1yR0wQ9d5mZxWf8nP2aRk4TtVyHjU6eLo3sQ=")";
    }
    // Either branch closes the tags array itself.
    out += R"(,"load":)" + std::to_string(n % 100) + R"(,"tags":["p2p","standard")" + (n % 5 == 0 ? R"(,"obfuscated"])" : "]");
    if (n % 5 == 0) {
        // The added millions keep these ids apart from those of the clusters, which run from 0 to
        // 9,999. The remainder by 250 keeps the third number of the address within 0 to 249.
        out += R"(,"info":[{"id":")" + uuidText(n + 1000000) + R"(","entry":{"value":"10.0.)" + std::to_string(n % 250) +
               R"(.1"}},{"id":")" + uuidText(n + 2000000) + R"(","entry":{"value":"10.1.)" + std::to_string(n % 250) +
               R"(.2"}}])";
    }
    if (withTransit && n % 10 == 0) {
        out += R"(,"transitCluster":)";
        // Passing false ends the recursion: 3,000,000 is a multiple of 10, so the inner number
        // would pass the test above as well and nest without end.
        appendCluster(out, n + 3000000, false);
    }
    out += '}';
}

void measureDecoding()
{
    // Built once, outside the timing, and read by both sides.
    std::string text = "[";
    for (unsigned n = 0; n < clusterCount; ++n) {
        if (n != 0) {
            text += ',';
        }
        appendCluster(text, n, true);
    }
    text += ']';

    std::size_t decodedCount = 0;
    const double ours = medianSeconds([&] {
        const auto start = Clock::now();
        const auto clusters = Support::Coding::decode<std::vector<std::shared_ptr<OrvantaApiSDK::OTAPICluster>>>(text);
        // The clock is read while the decoded clusters still exist, so freeing them is not timed;
        // the same holds for the parsed document below.
        const double elapsed = Seconds(Clock::now() - start).count();
        decodedCount = clusters.size();
        return elapsed;
    });
    if (decodedCount != clusterCount) {
        throw std::runtime_error("decoded " + std::to_string(decodedCount) + " clusters");
    }
    std::size_t parsedCount = 0;
    const double peer = medianSeconds([&] {
        const auto start = Clock::now();
        const auto document = nlohmann::json::parse(text);
        const double elapsed = Seconds(Clock::now() - start).count();
        parsedCount = document.size();
        return elapsed;
    });
    if (parsedCount != clusterCount) {
        throw std::runtime_error("parsed " + std::to_string(parsedCount) + " clusters");
    }
    const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    // Times are divided here, unlike in printRates, so lower is better: 90 ms against 40 ms gives
    // 2.25, which meets the target.
    const double ratio = ours / peer;
    std::printf("Decoding %d clusters (%.2f MiB of JSON, median of %d runs)\n", clusterCount, mib, timedRuns);
    std::printf("  %-34s %10.0f clusters/s  %8.2f ms  %7.1f MiB/s\n", "Support::Coding (records)", clusterCount / ours,
                ours * 1e3, mib / ours);
    std::printf("  %-34s %10.0f clusters/s  %8.2f ms  %7.1f MiB/s\n", "nlohmann::json::parse alone",
                clusterCount / peer, peer * 1e3, mib / peer);
    std::printf("  ratio (ours / parse, time)         %10.2fx    target <= 3.00x: %s\n", ratio,
                ratio <= 3.0 ? "met" : "MISSED");
}

} // namespace

int main()
{
    // Neither side may go through a proxy.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        // Done before the fixture and any client exist, because changing the environment is not
        // safe while other threads may read it.
        unsetenv(name);
    }
    try {
        {
            // The inner block destroys the fixture, and the server with it, before decoding is
            // timed.
            Fixture fixture;
            std::printf("Local HTTPS server 127.0.0.1:%d, answer %zu bytes, test CA made at run time\n\n",
                        fixture.server.port(), answerBody.size());
            const Outcome sequential = measureClient(fixture, 1);
            const Outcome curlSequential = measureCurl(fixture, false);
            printRates("Sequential", sequential, curlSequential, "curl (one process, all URLs)");
            const Outcome parallel = measureClient(fixture, inFlight);
            const Outcome curlParallel = measureCurl(fixture, true);
            printRates("8 in flight", parallel, curlParallel, "curl -Z --parallel-max 8");
        }
        measureDecoding();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ApiClient_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
