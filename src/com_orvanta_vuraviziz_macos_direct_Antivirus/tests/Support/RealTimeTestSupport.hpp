/*
 * Stands in for the parts around real-time protection, so a test can send events and decide when
 * and how each scan or question ends. The fakes record what they are given and mostly leave the
 * answering to the test: a guard without a set answer keeps the completion in its offer, and the
 * scan service keeps it in its request. Getters return copies, which stay as they were while new
 * calls come in. Where code under test may call from several threads, lists are guarded by a mutex
 * that is released before a completion runs.
 */
#pragma once
// Fakes shared by the real-time protection tests: a recording guard, the application's side, a
// scanning service whose scans the test finishes, a record store in memory, and event builders.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEvent.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ESEventGuard.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/RealTime/ProtectionAppMessages.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace RealTimeTest {

using namespace Antivirus;

// Collects the answers one completion got (more than one shows a fault).
class Answers {
public:
    // The returned function points back to this object, so the object must outlive every copy of
    // it, including those held by a scan still waiting.
    ESAuthCompletion completion()
    {
        return [this](ESEventAuthAction action) {
            std::lock_guard lock(mutex_);
            answers_.push_back(action);
        };
    }
    std::vector<ESEventAuthAction> all() const
    {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    std::size_t count() const { return all().size(); }
    std::optional<ESEventAuthAction> first() const
    {
        // Works on one copy, so the emptiness check and the read see the same list even if an
        // answer arrives in between.
        const auto a = all();
        return a.empty() ? std::nullopt : std::optional(a.front());
    }

private:
    mutable std::mutex mutex_;
    std::vector<ESEventAuthAction> answers_;
};

inline ESEvent openEvent(std::string path, std::int32_t pid = 4242, std::string processPath = "/opt/tools/reader")
{
    ESEvent event;
    event.type = ESEventType::AUTH_OPEN;
    event.pid = pid;
    event.ppid = 1;
    event.processPath = std::move(processPath);
    event.process = Platform::ProcessToken(pid, 777);
    event.event = ESEventOpen{std::move(path)};
    return event;
}

// Starts from an open event to get the common process fields, then replaces type and payload
// together. The process path stays the default reader; the program being started appears only in
// the payload.
inline ESEvent execEvent(std::string program, std::int32_t pid = 4242)
{
    ESEvent event = openEvent("", pid);
    event.type = ESEventType::AUTH_EXEC;
    event.event = ESEventExec{program, pid, 1, "root", ""};
    return event;
}

// A notification, unlike the two authorisation events above; folder and name are handed over
// separately.
inline ESEvent createEvent(std::string directory, std::string name, std::int32_t pid = 4242)
{
    ESEvent event = openEvent("", pid);
    event.type = ESEventType::NOTIFY_CREATE;
    event.event = ESEventCreate::newFile(directory, name);
    return event;
}

// A guard that answers at once with a set answer, or holds every event until the test answers.
class FakeGuard : public RealTimeProtectionManagerProtocol,
                  public WebcamProtectionManagerProtocol,
                  public RansomwareProtectionManagerProtocol {
public:
    // Holds everything needed to answer later: a test takes the offer from offers() and calls its
    // completion.
    struct Offer {
        ESEvent event;
        std::string path;
        double timeout;
        ESAuthCompletion completion;
    };

    // Set this before sending events, as it is read without the lock.
    std::optional<ESEventAuthAction> answer; // none: hold

    void handleEvent(const ESEvent& event, const std::string& path, double timeout, ESAuthCompletion completion) override
    {
        {
            // The offer is recorded before it is answered, so whoever sees the answer can also
            // find the offer. The lock ends before the completion runs, which may lead to another
            // event or a call of offers().
            std::lock_guard lock(mutex_);
            offers_.push_back({event, path, timeout, completion});
        }
        if (answer) {
            completion(*answer);
        }
    }
    // The switches of the three protections share one list in call order, so a test that uses more
    // than one must tell them apart by position.
    void setRealTimeEnabled(bool enabled) override { switches_.push_back(enabled); }
    void recordDeadlineMiss() override { ++misses; }
    void setWebcamProtectionEnabled(bool enabled, bool, double, double) override { switches_.push_back(enabled); }
    void setRansomwareProtectionEnabled(bool enabled, bool) override { switches_.push_back(enabled); }

    std::vector<Offer> offers() const
    {
        std::lock_guard lock(mutex_);
        return offers_;
    }
    std::vector<bool> switches() const { return switches_; }

    std::atomic<int> misses{0};

private:
    mutable std::mutex mutex_;
    std::vector<Offer> offers_;
    std::vector<bool> switches_;
};

class FakeAppMessages final : public ProtectionAppMessages,
                              public WebcamProtectionServiceDelegate,
                              public RansomwareProtectionServiceDelegate {
public:
    // Serves both webcam and ransomware questions.
    struct Question {
        std::string app;
        std::int32_t pid;
        std::int64_t timeout;
        std::string path;
    };

    void realtimeExperiencedError(const Platform::Error& error) override
    {
        std::lock_guard lock(mutex_);
        realtimeErrors_.emplace_back(error.domain(), error.code());
    }
    void realTimeCountUpdated(std::int64_t count) override
    {
        std::lock_guard lock(mutex_);
        counts_.push_back(count);
    }
    void esClientManagerExperiencedError(const Platform::Error& error) override
    {
        std::lock_guard lock(mutex_);
        // Only the code is kept here, while real-time and webcam errors keep the domain too.
        clientErrors_.push_back(error.code());
    }
    void requestWebcamPermission(const std::string& app, std::int32_t pid, std::int64_t timeout) override
    {
        std::lock_guard lock(mutex_);
        // A webcam question has no file, so its path stays empty. The question is only recorded;
        // the test gives the answer itself.
        questions_.push_back({app, pid, timeout, {}});
    }
    void webcamProtectionExperiencedError(const Platform::Error& error) override
    {
        std::lock_guard lock(mutex_);
        webcamErrors_.emplace_back(error.domain(), error.code());
    }
    std::vector<std::pair<std::string, std::int64_t>> webcamErrors() const
    {
        std::lock_guard lock(mutex_);
        return webcamErrors_;
    }
    void requestRansomwarePermission(const std::string& app, std::int32_t pid, std::int64_t timeout,
                                     const std::string& path, const std::string&) override
    {
        std::lock_guard lock(mutex_);
        questions_.push_back({app, pid, timeout, path});
    }

    std::vector<std::pair<std::string, std::int64_t>> realtimeErrors() const
    {
        std::lock_guard lock(mutex_);
        return realtimeErrors_;
    }
    std::vector<std::int64_t> counts() const
    {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    std::vector<std::int64_t> clientErrors() const
    {
        std::lock_guard lock(mutex_);
        return clientErrors_;
    }
    std::vector<Question> questions() const
    {
        std::lock_guard lock(mutex_);
        return questions_;
    }
    // Lets a test look at the questions of its next step alone; the other lists are kept.
    void clearQuestions()
    {
        std::lock_guard lock(mutex_);
        questions_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::int64_t>> realtimeErrors_;
    std::vector<std::pair<std::string, std::int64_t>> webcamErrors_;
    std::vector<std::int64_t> counts_;
    std::vector<std::int64_t> clientErrors_;
    std::vector<Question> questions_;
};

// A service whose scans wait for the test to finish them.
class FakeScanService final : public AntivirusServiceProtocol {
public:
    struct Request {
        std::vector<std::string> paths;
        ScanCompletion completion;
        int fd = -1; // the descriptor handed in, for a scan of one
        Platform::Clock::TimePoint stopBy{}; // when the caller has the scan aborted; unset: never
    };

    // Set to false to have scan requests throw before they are recorded, as if registerScanner()
    // had not taken effect.
    bool scannerRegistered = true;
    std::exception_ptr setupError;

    std::optional<OVAVModels::ScanType> scanType() const override { return std::nullopt; }
    void setScanType(std::optional<OVAVModels::ScanType>) override {}
    void setupService() override
    {
        // Counted before the error is thrown, so failed attempts are included and a test can count
        // retries.
        ++setups;
        if (setupError) {
            std::rethrow_exception(setupError);
        }
    }
    Support::Promise<void> reloadService() override { return Support::Promise<void>::fulfilled(); }
    void stopService() override {}
    void startService(const AntivirusSetupConfiguration&) override {}
    void registerScanner(std::shared_ptr<AVScannerProtocol>) override { ++registrations; }
    // Reports the stop as done within the call itself. Waiting requests are left as they are, and
    // the test can still finish them.
    void stopScan(AVScannerType, std::function<void()> completion) override
    {
        ++stops;
        completion();
    }
    void stopScansOf(AVScannerType, uid_t, std::function<void()> completion) override
    {
        ++stops;
        completion();
    }
    bool isScanInProgress(AVScannerType) override { return false; }
    bool areInstancesReady(AVScannerType) override { return true; }
    std::int64_t manuallyScannedFilesCount(AVScannerType) const override { return 0; }
    void scanPaths(std::vector<std::string> paths, AVScannerType, OVAVModels::ScanType, ScanCompletion completion) override;
    void scanPathsWithCLQ(std::vector<std::string>, AVScannerType, OVAVModels::ScanType) override {}
    void scanDescriptor(int fd, std::string shownPath, AVScannerType, OVAVModels::ScanType,
                        ScanCompletion completion) override
    {
        if (!scannerRegistered) {
            throw std::runtime_error("no such scanner registered");
        }
        std::lock_guard lock(mutex_);
        // Only the number of the descriptor is kept. It is neither duplicated nor closed, so it
        // stays the caller's to manage.
        requests_.push_back({{std::move(shownPath)}, std::move(completion), fd});
    }
    void scanHeldDescriptor(int fd, std::shared_ptr<const void>, std::optional<FileByDescriptor::FileIdentity>,
                            std::string shownPath, AVScannerType scannerType, OVAVModels::ScanType scanType,
                            ScanCompletion completion, Platform::Clock::TimePoint stopBy = {}) override
    {
        // Does the recording and throws when no scanner is registered, in which case the lines
        // below are not reached. It must run before the lock is taken, because it locks the same
        // mutex.
        scanDescriptor(fd, std::move(shownPath), scannerType, std::move(scanType), std::move(completion));
        std::lock_guard lock(mutex_);
        // The shared owner and the file identity are dropped, so of the extra arguments only the
        // deadline can be checked by a test.
        requests_.back().stopBy = stopBy;
    }

    std::vector<Request> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Finishes request `index` with one result of `type` for its path.
    void finish(std::size_t index, OVAVModels::AntivirusScanResultType type);
    // Hands over any list of results, also an empty one or several for one request.
    void finishWith(std::size_t index, std::vector<AntivirusScanResult> results);

    std::atomic<int> setups{0};
    std::atomic<int> registrations{0};
    std::atomic<int> stops{0};

private:
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
};

inline void FakeScanService::scanPaths(std::vector<std::string> paths, AVScannerType, OVAVModels::ScanType,
                                       ScanCompletion completion)
{
    if (!scannerRegistered) {
        throw std::runtime_error("no such scanner registered");
    }
    std::lock_guard lock(mutex_);
    // No descriptor is given, so fd keeps its -1, which tells a scan by path from a scan by
    // descriptor.
    requests_.push_back({std::move(paths), std::move(completion)});
}

inline void FakeScanService::finishWith(std::size_t index, std::vector<AntivirusScanResult> results)
{
    ScanCompletion completion;
    {
        std::lock_guard lock(mutex_);
        // Copied under the lock but called after it, because the completion may ask for another
        // scan, which needs the mutex. The request stays in the list, so indexes remain valid, and
        // finishing the same index twice calls the completion twice. An index out of range throws.
        completion = requests_.at(index).completion;
    }
    completion(std::move(results));
}

inline void FakeScanService::finish(std::size_t index, OVAVModels::AntivirusScanResultType type)
{
    AntivirusScanResult result;
    result.type = type;
    // Only the first path gets a result; for a request with several paths, use finishWith() and
    // build the list.
    result.filePath = requests().at(index).paths.front();
    finishWith(index, {result});
}

// Keeps the ransomware folders and the two lists of trusted apps in memory. Quarantine and
// exclusions always read as empty and changes to them are dropped, so a test cannot check those
// here.
class FakeFileManager final : public AntivirusFileManagerProtocol {
public:
    std::vector<OVAVModels::QuarantineFileData> getQuarantineFiles() override { return {}; }
    std::optional<OVAVModels::QuarantineFileData> getQuarantineFile(const std::string&) override { return std::nullopt; }
    void saveFileToQuarantine(const OVAVModels::QuarantineFileData&) override {}
    void deleteQuarantineFile(const std::string&) override {}
    void deleteAllQuarantineFiles() override {}
    void replaceQuarantineFiles(const std::vector<OVAVModels::QuarantineFileData>&) override {}

    std::vector<OVAVModels::RansomwareProtectedFolderData> getRansomwareFolders() override
    {
        std::lock_guard lock(mutex);
        // The copy is complete before the lock is released, so a simultaneous update cannot change
        // the list halfway.
        return folders;
    }
    void updateRansomwareFolders(const std::vector<OVAVModels::RansomwareProtectedFolderData>& list) override
    {
        std::lock_guard lock(mutex);
        // Replaces the whole list instead of merging, so an empty list clears it; the app lists
        // below behave the same way.
        folders = list;
    }
    std::vector<OVAVModels::AntivirusTrustedAppData> getRansomwareTrustedApps() override
    {
        std::lock_guard lock(mutex);
        return ransomwareApps;
    }
    void updateRansomwareTrustedApps(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps) override
    {
        std::lock_guard lock(mutex);
        ransomwareApps = apps;
    }
    std::vector<OVAVModels::AntivirusTrustedAppData> getWebcamTrustedApps() override
    {
        std::lock_guard lock(mutex);
        return webcamApps;
    }
    void updateWebcamTrustedApps(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps) override
    {
        std::lock_guard lock(mutex);
        webcamApps = apps;
    }
    std::vector<OVAVModels::ExcludedFileData> getExcludedFiles() override { return {}; }
    void updateExclusionList(const std::vector<OVAVModels::ExcludedFileData>&) override {}

    // Public like the lists, so a test can fill or read them directly; it should hold this mutex
    // while other threads use the store, but release it before calling the methods above.
    std::mutex mutex;
    std::vector<OVAVModels::RansomwareProtectedFolderData> folders;
    std::vector<OVAVModels::AntivirusTrustedAppData> ransomwareApps;
    std::vector<OVAVModels::AntivirusTrustedAppData> webcamApps;
};

} // namespace RealTimeTest
