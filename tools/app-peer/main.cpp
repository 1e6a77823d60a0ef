// A stand-in for the main application on the antivirus extension's interfaces. It connects to the
// extension's service, hands over the endpoint of a listener of its own (serving the delegate
// interface, every call back printed as one line), then runs the steps given in order:
//
//   ping                    round trip through the extension and back
//   setup                   configure (paths from the options) and set the engine up
//   scan=PATH[,PATH...]     on-demand scan; waits until the extension reports it finished
//                           (a finish naming other paths is another request's)
//                           (paths are bytes: one that is not UTF-8 reaches the extension as it is)
//   stop-scan, status       stop the running scan; scan in progress, scan type, scanned count
//   quarantine              the quarantine list, one line per item
//   restore=ID, delete=ID   one quarantined item back to its place, or deleted
//   restore-all, clean      every item back, or every item deleted
//   exclusions=FILE         the exclusion list (a JSON array) from a file
//   features=RT,CAM,RW,EXT  the four feature switches (0 or 1 each)
//   allow-wake, prevent-wake
//   wait=SECONDS            stay connected (to hear call backs)
//   until=PATH              stay connected until PATH exists (as long as a scan may take)
//   hear=NAME               stay connected until a call back NAME has come (as long as a scan may take)
//   signal=PATH             create the empty file PATH: every step before it has run
//   raw=METHOD[:JSON]       any request as it is (its arguments a JSON object)
//
// Output lines: "callback <name> ...", "reply <step> ...", "finding ...", "quarantined ...". Texts
// are printed as JSON strings; bytes of a path that are not UTF-8 show as U+10FF80..U+10FFFF.
// Exit status: 0 when every step succeeded, 1 when one failed, 2 for bad usage.
//
// Run setgid to the group, as the main application is installed, it is in secure mode: the
// service's socket comes from the installed locations whatever the environment says, and the
// group is given up for good once the connection stands, before any step (exclusions=FILE opens
// a file the user named).

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusInterface.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"

#include "OVAVModels/QuarantineFileData.hpp"
#include "Platform/Process/SecureMode.hpp"
#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/Listener.hpp"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Antivirus;
using Platform::XPC::Payload;

std::mutex outputMutex;

void say(const std::string& line)
{
    std::lock_guard lock(outputMutex);
    std::cout << line << std::endl;
}

std::string describe(const Platform::Error& error)
{
    return error.domain() + " " + std::to_string(error.code());
}

// Any bytes, printed as JSON text: what is not UTF-8 shows as its private-use stand-ins.
std::string quoted(const std::string& text) { return Payload(textFromBytes(text)).dump(); }

std::string joined(const std::vector<std::string>& parts)
{
    std::string result;
    for (const auto& part : parts) {
        if (!result.empty()) {
            result.push_back(' ');
        }
        result.append(quoted(part));
    }
    return result;
}

// The application's side of the call backs: prints each and acknowledges it.
class PrintingDelegate final : public SysExAntivirusDelegateProtocol {
public:
    void willScanFileAt(const std::string& path, Ack done) override { print("willScanFileAt " + quoted(path), done); }
    void didScanFileWithResult(const AntivirusScanResult& result, std::int64_t riskLevel, Ack done) override
    {
        print("didScanFileWithResult " + quoted(result.filePath) + " risk " + std::to_string(riskLevel), done);
    }
    void willScanProvidedPath(const std::string& path, Ack done) override
    {
        print("willScanProvidedPath " + quoted(path), done);
    }
    void didScanProvidedPath(const std::string& path, Ack done) override
    {
        print("didScanProvidedPath " + quoted(path), done);
    }
    void providedPathScanFailed(const std::string& path, const Platform::Error& error, Ack done) override
    {
        print("providedPathScanFailed " + quoted(path) + " " + describe(error), done);
    }
    void scanDidFinishFor(const std::vector<std::string>& paths, Ack done) override
    {
        print("scanDidFinishFor " + joined(paths), done);
        {
            std::lock_guard lock(mutex_);
            finishedScans_.push_back(paths);
        }
        changed_.notify_all();
    }
    void pong(Ack done) override { print("pong", done); }
    void newFileDidMoveToQuarantine(const std::string& data, bool realTime, Ack done) override
    {
        std::string line = "newFileDidMoveToQuarantine";
        try {
            const auto file = decodeQuarantineRecord(data);
            line += " " + quoted(file.path()) + " malware " + quoted(file.malwareName().value_or("?"));
            say("finding " + quoted(file.path()) + " " + file.malwareName().value_or("?") + " -> quarantined as " +
                file.id());
        } catch (const std::exception& error) {
            line += std::string(" (undecodable record: ") + error.what() + ")";
        }
        print(line + (realTime ? " realtime" : ""), done);
    }
    void realtimeExperiencedError(const Platform::Error& error, Ack done) override
    {
        print("realtimeExperiencedError " + describe(error), done);
    }
    void realTimeCountUpdatedTo(std::int64_t count, Ack done) override
    {
        print("realTimeCountUpdatedTo " + std::to_string(count), done);
    }
    void didRequestWebcamPermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout, Ack done) override
    {
        print("didRequestWebcamPermission " + quoted(appPath) + " pid " + std::to_string(pid) + " timeout " +
                  std::to_string(timeout),
              done);
    }
    void didRequestRansomwarePermission(const std::string& appPath, std::int32_t pid, std::int64_t timeout,
                                        const std::string& folder, const std::string& signingId, Ack done) override
    {
        print("didRequestRansomwarePermission " + quoted(appPath) + " pid " + std::to_string(pid) + " timeout " +
                  std::to_string(timeout) + " folder " + quoted(folder) + " signingId " + quoted(signingId),
              done);
    }
    void esClientManagerExperiencedError(const Platform::Error& error, Ack done) override
    {
        print("esClientManagerExperiencedError " + describe(error), done);
    }
    void webcamProtectionExperiencedError(const Platform::Error& error, Ack done) override
    {
        print("webcamProtectionExperiencedError " + describe(error), done);
    }
    void ransomwareProtectionExperiencedError(const Platform::Error& error, Ack done) override
    {
        print("ransomwareProtectionExperiencedError " + describe(error), done);
    }
    void didRequestToTerminate(Ack done) override { print("didRequestToTerminate", done); }

    std::size_t finishedScans() const
    {
        std::lock_guard lock(mutex_);
        return finishedScans_.size();
    }
    // A finish after the first `seen` ones that names only paths of `requested` (the extension
    // leaves out what it refused): the extension may also tell of other requests' ends.
    bool waitForFinishOf(const std::vector<std::string>& requested, std::size_t seen, std::chrono::seconds limit)
    {
        const auto ours = [&](const std::vector<std::string>& paths) {
            return std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
                return std::find(requested.begin(), requested.end(), path) != requested.end();
            });
        };
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(finishedScans_.begin() + static_cast<std::ptrdiff_t>(std::min(seen, finishedScans_.size())),
                               finishedScans_.end(), ours);
        });
    }

    // Whether a call back `name` has come, waiting for one up to `limit`.
    bool waitForCallBack(const std::string& name, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return heard_.count(name) != 0; });
    }

private:
    void print(const std::string& line, const Ack& done)
    {
        say("callback " + line);
        {
            std::lock_guard lock(mutex_);
            heard_.insert(line.substr(0, line.find(' ')));
        }
        changed_.notify_all();
        if (done) {
            done();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::vector<std::string>> finishedScans_;
    std::set<std::string> heard_; // the names of the call backs that came
};

struct Settings {
    std::string serviceName = "Q4XW8ZT2RB.com.orvanta.vuraviziz.macos.direct.Antivirus";
    AntivirusSetupConfiguration configuration{"7", "", "", "", "/Applications/Orvanta.app/"};
    int scanTimeout = 300;
};

class Peer {
public:
    explicit Peer(Settings settings) : settings_(std::move(settings)) {}

    bool connect()
    {
        listener_ = Platform::XPC::Listener::anonymous();
        auto interface = makeDelegateInterface(delegate_);
        listener_->setDelegate([interface](const std::shared_ptr<Platform::XPC::Connection>& connection) {
            connection->setExportedInterface(interface);
            return true;
        });
        listener_->resume();
        // A service that is still starting refuses the first connects: try for a few seconds.
        std::optional<Platform::XPC::Outcome> outcome;
        for (int attempt = 0; attempt < 50; ++attempt) {
            connection_ = Platform::XPC::Connection::toService(settings_.serviceName);
            connection_->resume();
            Platform::XPC::CallOptions options;
            options.endpoints.push_back(listener_->endpoint());
            options.timeout = std::chrono::seconds(60);
            outcome = connection_->callAndWait(std::string(ServiceMethod::setupInitialCommunication),
                                               Payload::object(), options);
            if (outcome->ok() || !outcome->failure().is(Platform::XPC::ErrorCode::connectionInvalid)) {
                break;
            }
            connection_->invalidate();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!outcome->ok()) {
            const auto& failure = outcome->failure();
            say("error the extension refused the connection: " + failure.domain + " " + std::to_string(failure.code) +
                " " + failure.message);
            return false;
        }
        connection_->setInvalidationHandler([] { say("connection invalidated"); });
        say("reply setupInitialCommunication extension pid " + outcome->value().dump());
        return true;
    }

    bool run(const std::string& step)
    {
        const auto equals = step.find('=');
        const std::string name = step.substr(0, equals);
        const std::string argument = equals == std::string::npos ? "" : step.substr(equals + 1);
        if (name == "ping") {
            return errorReply(name, call(ServiceMethod::ping, Payload::object()));
        }
        if (name == "setup") {
            if (!errorReply("configure", call(ServiceMethod::configure,
                                         {{"configuration", encodeSetupConfiguration(settings_.configuration)}}))) {
                return false;
            }
            return errorReply(name, call(ServiceMethod::setupAntivirusService, Payload::object()));
        }
        if (name == "scan") {
            std::vector<std::string> paths;
            std::stringstream list(argument);
            for (std::string path; std::getline(list, path, ',');) {
                if (!path.empty()) {
                    paths.push_back(path);
                }
            }
            const auto before = delegate_->finishedScans();
            Payload texts = Payload::array();
            for (const auto& path : paths) {
                texts.push_back(textFromBytes(path));
            }
            if (!plain(name, call(ServiceMethod::scan, {{"paths", std::move(texts)}, {"scanType", 3}}))) {
                return false;
            }
            if (!delegate_->waitForFinishOf(paths, before, std::chrono::seconds(settings_.scanTimeout))) {
                say("error scan did not finish within " + std::to_string(settings_.scanTimeout) + " s");
                return false;
            }
            return true;
        }
        if (name == "stop-scan") {
            return plain(name, call(ServiceMethod::stopScan, Payload::object()));
        }
        if (name == "status") {
            const auto inProgress = call(ServiceMethod::isScanInProgress, Payload::object());
            const auto type = call(ServiceMethod::currentScanType, Payload::object());
            const auto count = call(ServiceMethod::getManuallyScannedFilesCount, Payload::object());
            if (!inProgress.ok() || !type.ok() || !count.ok()) {
                return false;
            }
            say("reply status scanInProgress " + inProgress.value().dump() + " scanType " + type.value().dump() +
                " scannedFiles " + count.value().dump());
            return true;
        }
        if (name == "quarantine") {
            return quarantineList();
        }
        if (name == "restore") {
            return errorReply(name, call(ServiceMethod::revertFromQuarantine, {{"id", argument}}));
        }
        if (name == "delete") {
            return errorReply(name, call(ServiceMethod::deleteFromQuarantine, {{"id", argument}}));
        }
        if (name == "restore-all") {
            return errorReply(name, call(ServiceMethod::revertQuarantine, Payload::object()));
        }
        if (name == "clean") {
            return errorReply(name, call(ServiceMethod::cleanQuarantine, Payload::object()));
        }
        if (name == "exclusions") {
            std::ifstream file(argument);
            if (!file) {
                say("error cannot read " + argument);
                return false;
            }
            std::stringstream text;
            text << file.rdbuf();
            return errorReply(name, call(ServiceMethod::updateExclusionList, {{"listData", text.str()}}));
        }
        if (name == "features") {
            std::vector<bool> values;
            for (char c : argument) {
                if (c == '0' || c == '1') {
                    values.push_back(c == '1');
                }
            }
            if (values.size() != 4) {
                say("error features needs four switches, e.g. features=0,0,0,1");
                return false;
            }
            return errorReply(name, call(ServiceMethod::configureFeatures, {{"realTimeEnabled", bool(values[0])},
                                                                      {"webcamEnabled", bool(values[1])},
                                                                      {"ransomwareEnabled", bool(values[2])},
                                                                      {"externalScanEnabled", bool(values[3])}}));
        }
        if (name == "allow-wake" || name == "prevent-wake") {
            return plain(name, call(ServiceMethod::preventAppFromWaking, {{"isEnabled", name == "prevent-wake"}}));
        }
        if (name == "wait") {
            std::this_thread::sleep_for(std::chrono::seconds(std::stoi(argument.empty() ? "1" : argument)));
            return true;
        }
        if (name == "until") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(settings_.scanTimeout);
            struct stat info {};
            while (::stat(argument.c_str(), &info) != 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    say("error " + quoted(argument) + " did not appear within " +
                        std::to_string(settings_.scanTimeout) + " s");
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return true;
        }
        if (name == "hear") {
            if (!delegate_->waitForCallBack(argument, std::chrono::seconds(settings_.scanTimeout))) {
                say("error no call back " + quoted(argument) + " within " + std::to_string(settings_.scanTimeout) + " s");
                return false;
            }
            return true;
        }
        if (name == "signal") {
            const int fd = ::open(argument.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) {
                say("error cannot create " + quoted(argument));
                return false;
            }
            ::close(fd);
            return true;
        }
        if (name == "raw") {
            // Method names have colons of their own: the arguments are the object after the last one.
            const auto colon = argument.find(":{");
            const auto method = argument.substr(0, colon);
            Payload arguments = Payload::object();
            try {
                if (colon != std::string::npos) {
                    arguments = Payload::parse(argument.substr(colon + 1));
                }
            } catch (const std::exception& error) {
                say(std::string("error the arguments are not JSON: ") + error.what());
                return false;
            }
            const auto outcome = call(method, arguments);
            if (outcome.ok()) {
                say("reply raw " + outcome.value().dump());
            }
            return outcome.ok();
        }
        say("error unknown step " + quoted(step));
        return false;
    }

private:
    Platform::XPC::Outcome call(std::string_view method, Payload arguments, Platform::XPC::CallOptions options = {})
    {
        if (!options.timeout) {
            options.timeout = std::chrono::seconds(60);
        }
        auto outcome = connection_->callAndWait(std::string(method), std::move(arguments), std::move(options));
        if (!outcome.ok()) {
            const auto& failure = outcome.failure();
            say("error " + std::string(method) + " failed: " + failure.domain + " " + std::to_string(failure.code) +
                " " + failure.message);
        }
        return outcome;
    }

    static bool plain(const std::string& step, const Platform::XPC::Outcome& outcome)
    {
        if (outcome.ok()) {
            say("reply " + step + " ok");
        }
        return outcome.ok();
    }

    static bool errorReply(const std::string& step, const Platform::XPC::Outcome& outcome)
    {
        if (!outcome.ok()) {
            return false;
        }
        try {
            const auto error = decodeOptionalError(outcome.value());
            say("reply " + step + (error ? " error " + describe(*error) : " ok"));
            return !error;
        } catch (const std::exception& e) {
            say("error " + step + " reply unreadable: " + e.what());
            return false;
        }
    }

    bool quarantineList()
    {
        const auto outcome = call(ServiceMethod::synchronizeQuarantineList, Payload::object());
        if (!outcome.ok()) {
            return false;
        }
        if (!outcome.value().is_string()) {
            say("reply quarantine unavailable");
            return false;
        }
        try {
            std::size_t skipped = 0;
            const auto list = decodeReadableQuarantineRecords(outcome.value().get<std::string>(), &skipped);
            say("reply quarantine " + std::to_string(list.size()) + " item(s)" +
                (skipped > 0 ? ", " + std::to_string(skipped) + " unreadable" : ""));
            for (const auto& file : list) {
                say("quarantined " + file.id() + " " + quoted(file.path()) + " " +
                    file.malwareName().value_or("?") + " at " + quoted(file.quarantinePath()));
            }
            return true;
        } catch (const std::exception& error) {
            say(std::string("error the quarantine list does not decode: ") + error.what());
            return false;
        }
    }

    Settings settings_;
    std::shared_ptr<PrintingDelegate> delegate_ = std::make_shared<PrintingDelegate>();
    std::shared_ptr<Platform::XPC::Listener> listener_;
    std::shared_ptr<Platform::XPC::Connection> connection_;
};

} // namespace

int main(int argc, char** argv)
{
    // Before anything reads the environment.
    Platform::SecureMode::enter();
    CLI::App app{"Stand-in for the main application on the antivirus extension's interfaces"};
    Settings settings;
    std::vector<std::string> steps;
    app.add_option("--service", settings.serviceName, "the extension's service name");
    app.add_option("--product-id", settings.configuration.productId, "engine product id");
    app.add_option("--update-folder", settings.configuration.updateFolderPath, "the engine folder");
    app.add_option("--realm-file", settings.configuration.realmFilePath, "the extension's database file");
    app.add_option("--clq-folder", settings.configuration.clqFileFolderPath, "the cloud-file folder");
    app.add_option("--main-app-path", settings.configuration.mainAppPath, "the main application's bundle");
    app.add_option("--scan-timeout", settings.scanTimeout, "seconds to wait for a scan to finish");
    app.add_option("steps", steps, "steps to run in order (see the source's header)")->required();
    CLI11_PARSE(app, argc, argv);

    Peer peer(settings);
    if (!peer.connect()) {
        return 1;
    }
    // The service judged the connection by the credentials it was made with: the group's work
    // is done.
    if (!Platform::SecureMode::dropGroup()) {
        say("error the group could not be given up");
        return 1;
    }
    for (const auto& step : steps) {
        if (!peer.run(step)) {
            return 1;
        }
    }
    return 0;
}
