/*
 * Runs file scans on a fixed set of engine instances shared through a pool. Path lists go to
 * DirectoryWalk, while single files and open descriptors are scanned here, either at once on a
 * free instance or by workers that serve the queued owners in turn. During a scan the instance's
 * identifier is the key to its collector and its running entry, which is how a result reported by
 * the engine reaches the right request. An infected file is remembered by path with the identity
 * that was judged, and quarantine later works from that entry. Stops are recorded first and
 * signalled second, so a scan that is just starting sees them too.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScanner.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExclusionListManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ExternalStorageManager.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineService.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace Antivirus {

namespace {

using Registry = std::map<AVScannerType, std::weak_ptr<AVScanner>>;

// Weak entries: the assembly owns the scanners; the registry only finds them for the reports.
AsyncPelko::Atomic<Registry>& registry()
{
    // Allocated once and not deleted, so it stays usable while other static objects are destroyed
    // at exit. Installing the lookup in the same initialiser ties it to the first use of the
    // registry and makes it happen once.
    static AsyncPelko::Atomic<Registry>* instance = [] {
        auto* created = new AsyncPelko::Atomic<Registry>(Registry{});
        ScanReportHandler::setScannerLookup([](const std::string& scannerType) -> std::shared_ptr<ScanReportHost> {
            const auto type = avScannerTypeFromRawValue(scannerType);
            // An unknown type string gives null, just as a type whose scanner is gone does.
            return type ? AVScanner::registered(*type) : nullptr;
        });
        return created;
    }();
    return *instance;
}

Platform::DispatchQueue scannerConcurrentQueue(const char* label)
{
    // Concurrent, so plain blocks may run side by side while a barrier block runs alone.
    return Platform::DispatchQueue(label, Platform::DispatchQoS::unspecified, Platform::DispatchQueue::Attributes::concurrent,
                                   Platform::DispatchQueue::AutoreleaseFrequency::inherit,
                                   Platform::DispatchQueue::global(Platform::DispatchQoS::defaultQoS));
}

} // namespace

// Creates the instances, then the scanner, then enters it in the registry. The instance count must
// be at least 1 for queued files to run, since submitJob starts a worker only while fewer workers
// than instances exist.
std::shared_ptr<AVScanner> AVScanner::make(AVScannerType type, int instanceCount,
                                           std::weak_ptr<AntivirusServiceDelegate> delegate,
                                           std::shared_ptr<AVEngineManagerProtocol> avEngineManager,
                                           std::shared_ptr<ExclusionListManager> exclusionListManager,
                                           std::shared_ptr<ExternalStorageManager> externalStorageManager,
                                           std::shared_ptr<QuarantineService> quarantineService,
                                           KELDRO_CALLBACK fileStatusCallback)
{
    if (!avEngineManager) {
        throw std::invalid_argument("AVScanner: an engine manager is required");
    }
    std::vector<std::shared_ptr<AVScannerInstance>> instances;
    for (int i = 0; i < instanceCount; ++i) {
        // The engine manager is copied into each instance here, so it may be moved into the
        // scanner only after this loop.
        instances.push_back(std::make_shared<AVScannerInstance>(type, avEngineManager, fileStatusCallback));
    }
    std::shared_ptr<AVScanner> scanner(new AVScanner(type, instanceCount, std::move(delegate), std::move(avEngineManager),
                                                     std::move(exclusionListManager), std::move(externalStorageManager),
                                                     std::move(quarantineService), std::move(instances)));
    // A second scanner of the same type takes over the entry, and reports looked up by type then
    // go to the newer one.
    registry().modify([&](Registry& entries) { entries[type] = scanner; });
    return scanner;
}

AVScanner::AVScanner(AVScannerType type, int instanceCount, std::weak_ptr<AntivirusServiceDelegate> delegate,
                     std::shared_ptr<AVEngineManagerProtocol> avEngineManager,
                     std::shared_ptr<ExclusionListManager> exclusionListManager,
                     std::shared_ptr<ExternalStorageManager> externalStorageManager,
                     std::shared_ptr<QuarantineService> quarantineService,
                     std::vector<std::shared_ptr<AVScannerInstance>> instances)
    : scannerQueue_(scannerConcurrentQueue("Antivirus.Scanner.queue")),
      scanQueue_(scannerConcurrentQueue("Antivirus.Scan.queue")),
      avEngineManager_(std::move(avEngineManager)),
      exclusionListManager_(std::move(exclusionListManager)),
      externalStorageManager_(std::move(externalStorageManager)),
      quarantineService_(std::move(quarantineService)),
      delegate_(std::move(delegate)),
      type_(type),
      instanceCount_(instanceCount),
      instances_([&] {
          std::map<std::string, std::shared_ptr<AVScannerInstance>> byIdentifier;
          for (const auto& instance : instances) {
              // emplace keeps the first instance if two had the same identifier, so identifiers
              // must be unique for all of them to be reachable.
              byIdentifier.emplace(instance->identifier(), instance);
          }
          return byIdentifier;
      }()),
      instancePool_([this] {
          // Filled from instances_, which therefore has to be declared before instancePool_ in the
          // class: members are initialised in the order of their declaration, not in the order of
          // this list.
          std::vector<std::shared_ptr<AVScannerInstance>> pooled;
          for (const auto& [identifier, instance] : instances_) {
              pooled.push_back(instance);
          }
          return pooled;
      }())
{
}

AVScanner::~AVScanner()
{
    // Jobs nobody will run now still end for whoever waits on their groups.
    std::map<uid_t, std::deque<Job>> left;
    {
        std::lock_guard lock(jobsMutex_);
        // The jobs are swapped out under the lock and their groups left after it, so whatever a
        // finished group sets off does not run with jobsMutex_ held.
        left.swap(jobs_);
    }
    for (auto& [owner, jobs] : left) {
        for (auto& job : jobs) {
            job.group.leave();
        }
    }
}

std::shared_ptr<AVScanner> AVScanner::registered(AVScannerType type)
{
    return registry().withValue([type](const Registry& entries) -> std::shared_ptr<AVScanner> {
        const auto it = entries.find(type);
        // An entry can outlast its scanner; lock() then gives null, the same answer as for a type
        // that was not registered.
        return it != entries.end() ? it->second.lock() : nullptr;
    });
}

void AVScanner::setDelegate(std::weak_ptr<AntivirusServiceDelegate> delegate) { delegate_.setValue(std::move(delegate)); }

std::vector<std::shared_ptr<AVScannerInstance>> AVScanner::instances() const
{
    std::vector<std::shared_ptr<AVScannerInstance>> all;
    for (const auto& [identifier, instance] : instances_) {
        all.push_back(instance);
    }
    return all;
}

std::shared_ptr<AVScannerInstance> AVScanner::instance(const std::string& identifier) const
{
    const auto it = instances_.find(identifier);
    return it != instances_.end() ? it->second : nullptr;
}

void AVScanner::createInstances()
{
    // The barrier waits for blocks already running on scannerQueue_ and holds later ones back
    // until the engine instances exist. Each creation also goes through the instance's serial
    // queue, the one runFileScan uses, so it cannot overlap a scan on that instance.
    scannerQueue_.sync(Platform::DispatchWorkItemFlags::barrier, [this] {
        instancePool_.forEach([](std::shared_ptr<AVScannerInstance>& instance) {
            instance->serial().sync([&] { instance->createEngineInstance(); });
        });
    });
}

void AVScanner::releaseInstances()
{
    scannerQueue_.sync(Platform::DispatchWorkItemFlags::barrier, [this] {
        instancePool_.forEach([](std::shared_ptr<AVScannerInstance>& instance) {
            // A scan occupies this serial queue until the engine returns, so releasing waits for
            // the file being scanned. Call stopScanning first to shorten that wait: a stop made
            // during the release queues up behind its barrier.
            instance->serial().sync([&] { instance->releaseEngineInstance(); });
        });
    });
}

void AVScanner::scan(std::vector<std::string> paths, OVAVModels::ScanType scanType, bool withCLQ,
                     ScanCompletion completion)
{
    // shared_from_this needs a scanner that is already owned by a shared_ptr, which make provides.
    DirectoryWalk::scan(shared_from_this(), std::move(paths), std::move(scanType), withCLQ, std::move(completion));
}

void AVScanner::scanAsCaller(std::vector<std::string> paths, OVAVModels::ScanType scanType, ScanCompletion completion,
                             std::shared_ptr<CallerFileAccess> access, uid_t requester)
{
    // Starts from the default options and adds the caller's access and user id, so files are
    // opened with the caller's rights and reports carry the requester. These scans run with
    // withCLQ false.
    auto options = DirectoryWalk::defaultOptions();
    options.access = std::move(access);
    options.requester = requester;
    DirectoryWalk::scan(shared_from_this(), std::move(paths), std::move(scanType), false, std::move(completion),
                        options);
}

void AVScanner::stopScanning()
{
    // The stop is recorded before the engines are signalled. In the reverse order, a file starting
    // between the two steps would miss the signal and also find no stop recorded.
    scanStops_.stopAll();
    scannerQueue_.sync([this] {
        for (const auto& [identifier, instance] : instances_) {
            instance->stopEngineScan();
        }
    });
    if (type_ == AVScannerType::manualOrScheduled) {
        // Only this type counts files in runFileScan, so only this type has a count to reset.
        manuallyScannedFilesCount_.setValue(0);
    }
}

void AVScanner::stopScanningOf(uid_t owner)
{
    scanStops_.stopOwner(owner);
    // Goes through scannerQueue_ so that it does not run while the barrier blocks create or
    // release engine instances.
    scannerQueue_.sync([this] { signalStoppedScans(); });
}

// A file registers its request before its scan asks whether it was stopped, and that question and
// the signal share the instance's lock: a stop made before the registration is seen by the
// question, one made after it finds the registration and signals the scan.
void AVScanner::signalStoppedScans()
{
    // A copy of the running files, so the lock on them is not held while engines are being
    // signalled.
    const auto running = runningFiles_.value();
    for (const auto& [identifier, file] : running) {
        if (scanStops_.stopped(file.stop)) {
            if (const auto found = instance(identifier)) {
                found->stopEngineScan();
            }
        }
    }
}

void AVScanner::handleScanResult(const AntivirusScanResult& result, const std::string& userData, std::int64_t riskLevel)
{
    ScanReportHandler::handleScanResult(shared_from_this(), result, userData, riskLevel);
}

std::shared_ptr<AntivirusServiceDelegate> AVScanner::serviceDelegate() const { return delegate_.value().lock(); }

bool AVScanner::isExcluded(const std::string& path) const
{
    // Without an exclusion manager no path counts as excluded.
    return exclusionListManager_ && exclusionListManager_->isExcluded(path);
}

bool AVScanner::externalScanEnabled() const
{
    return externalStorageManager_ && externalStorageManager_->externalScanEnabled();
}

bool AVScanner::isExternalStoragePath(const std::string& path) const
{
    return externalStorageManager_ && externalStorageManager_->isExternalStoragePath(path);
}

void AVScanner::addToScansRunningCount(int delta)
{
    scansRunningCount_.modify([delta](std::int64_t& count) { count += delta; });
}

void AVScanner::scanDescriptor(SharedFile file, std::string shownPath, OVAVModels::ScanType scanType,
                               ScanCompletion completion, Platform::Clock::TimePoint stopBy)
{
    auto collector = std::make_shared<ScanResultCollector>();
    addToScansRunningCount(1);
    // Taken before any waiting, so a stop made while the file is still queued applies to it.
    const ScanStops::Token stop = scanStops_.token();
    std::weak_ptr<AVScanner> weakSelf = weak_from_this();
    // Holds the scanner weakly: if it is gone by then, the running count and the delegate are
    // skipped, but the completion still gets the collected results.
    const auto finish = [weakSelf, shownPath, collector, completion = std::move(completion)] {
        if (const auto self = weakSelf.lock()) {
            self->addToScansRunningCount(-1);
            if (const auto delegate = self->serviceDelegate()) {
                delegate->scanDidFinish({shownPath});
            }
        }
        if (completion) {
            completion(collector->results());
        }
    };
    // An instance free now: scanned and finished on the caller's thread, since an on-access open
    // waits for all of it and every hand-off costs a wake-up. With none free the file waits for one
    // in turn and the caller goes on, so a hung engine never holds the callers up.
    if (auto instance = instancePool_.acquire(Platform::DispatchTime::now())) {
        // Registered before the scan starts, because results arrive with nothing but the
        // instance's identifier to find their collector by. runFileScan removes the entry again,
        // as it is called with collecting true.
        instanceResultsDict_.modify([&](std::map<std::string, std::shared_ptr<ScanResultCollector>>& collectors) {
            collectors[(*instance)->identifier()] = collector;
        });
        (*instance)->setScanType(scanType);
        runFileScan(*instance, shownPath, file, false, true, stop, nullptr, stopBy);
        // Given back before finish, so the instance is already free for another file while the
        // delegate and the completion run.
        instancePool_.release(*instance);
        instance.reset();
        finish();
        return;
    }
    const Platform::DispatchGroup group;
    // Entered before the job is queued, since a worker may finish it and leave the group
    // immediately. The matching leave is in runWorker, or in the destructor for a job that was
    // never taken.
    group.enter();
    submitJob(shownPath, file, scanType, false, collector, group, stop, nullptr, stopBy);
    // runJob drops its own reference to the file, so the one captured here keeps the descriptor
    // open until the completion has run.
    group.notify(scannerQueue_, [file, finish] { finish(); });
}

void AVScanner::submitFileScan(const std::string& path, const OVAVModels::ScanType& scanType, bool withCLQ,
                               const std::shared_ptr<ScanResultCollector>& collector,
                               const Platform::DispatchGroup& group, ScanStops::Token stop,
                               const std::shared_ptr<CallerFileAccess>& access)
{
    // The null file means that runFileScan opens the path itself if there is a caller's access,
    // and otherwise hands the engine the path alone.
    submitJob(path, nullptr, scanType, withCLQ, collector, group, stop, access);
}

void AVScanner::submitJob(const std::string& path, const SharedFile& file, const OVAVModels::ScanType& scanType,
                          bool withCLQ, const std::shared_ptr<ScanResultCollector>& collector,
                          const Platform::DispatchGroup& group, ScanStops::Token stop,
                          const std::shared_ptr<CallerFileAccess>& access, Platform::Clock::TimePoint stopBy)
{
    bool startWorker = false;
    {
        std::lock_guard lock(jobsMutex_);
        auto& queued = jobs_[stop.owner];
        // An owner stands in ownerTurns_ once, and only while it has queued jobs. The test must
        // therefore come before the push: testing afterwards would never enter the owner, and its
        // jobs would not be taken.
        if (queued.empty()) {
            ownerTurns_.push_back(stop.owner);
        }
        queued.push_back(Job{path, file, scanType, withCLQ, collector, group, stop, access, stopBy});
        // Workers are counted under the same lock with which a worker sees that no turns are left
        // and signs off. A new job is therefore either found by a live worker or starts another,
        // up to one worker per instance.
        if (workers_ < instanceCount_) {
            ++workers_;
            startWorker = true;
        }
    }
    if (startWorker) {
        std::weak_ptr<AVScanner> weakSelf = weak_from_this();
        scanQueue_.async([weakSelf] { runWorker(weakSelf); });
    }
}

// Advice to the submitter only: submitJob accepts a job even when the owner's queue is at the
// limit.
bool AVScanner::hasFileScanRoom(uid_t owner) const { return queuedFileScans(owner) < queuedFileScansPerOwner; }

std::size_t AVScanner::queuedFileScans(uid_t owner) const
{
    std::lock_guard lock(jobsMutex_);
    const auto found = jobs_.find(owner);
    return found != jobs_.end() ? found->second.size() : 0;
}

// Calls resume immediately if the owner's queue is at most half full, otherwise keeps it for
// runWorker to call. The gap between the limit and its half avoids stopping and resuming for each
// file: if the limit were 100, a submitter turned away at 100 would go on when 50 are left.
void AVScanner::whenFileScanRoom(uid_t owner, std::function<void()> resume)
{
    {
        std::lock_guard lock(jobsMutex_);
        const auto found = jobs_.find(owner);
        if (found != jobs_.end() && found->second.size() > queuedFileScansPerOwner / 2) {
            waitingForRoom_[owner].push_back(std::move(resume));
            return;
        }
    }
    // Called without the lock, since resume may submit files and submitJob takes the same lock.
    resume();
}

// Takes the queued jobs in turn until none is left; a job whose scan is running holds one
// instance, taken from the pool for it and given back right after, so the engine's release and
// the on-access scans meet the pool as they would between two hand-offs. The scanner is held only
// while a job runs: a job's group is left after it is let go, as whoever waits on the group may
// release the scanner and its engine next.
void AVScanner::runWorker(const std::weak_ptr<AVScanner>& weakSelf)
{
    for (;;) {
        std::optional<Job> job;
        {
            const auto self = weakSelf.lock();
            if (!self) {
                return; // its destructor ended the jobs left
            }
            // Collected under the lock and called after it, for the same reason as in
            // whenFileScanRoom.
            std::vector<std::function<void()>> resumed;
            {
                std::lock_guard lock(self->jobsMutex_);
                if (self->ownerTurns_.empty()) {
                    // Signed off under the lock that saw the empty queue, so a job submitted right
                    // afterwards finds room to start a new worker.
                    --self->workers_;
                    return;
                }
                const uid_t owner = self->ownerTurns_.front();
                self->ownerTurns_.pop_front();
                auto& queued = self->jobs_[owner];
                job.emplace(std::move(queued.front()));
                queued.pop_front();
                if (!queued.empty()) {
                    // The owner goes to the back of the line after each job. With user 501 holding
                    // two jobs and 502 one, the turns go from [501, 502] to [502, 501], then
                    // [501], so the files are taken in the order 501, 502, 501.
                    self->ownerTurns_.push_back(owner);
                }
                // Measured after this job was taken out, so an owner's waiting submitters are
                // woken as soon as the queue has fallen to half of the limit.
                if (queued.size() <= queuedFileScansPerOwner / 2) {
                    if (const auto waiting = self->waitingForRoom_.find(owner); waiting != self->waitingForRoom_.end()) {
                        resumed.swap(waiting->second);
                        self->waitingForRoom_.erase(waiting);
                    }
                }
                if (queued.empty()) {
                    // Has to stay the last use of the queue, as erasing the entry leaves the
                    // reference to it dangling. An owner without an entry counts as having 0
                    // queued scans.
                    self->jobs_.erase(owner);
                }
            }
            for (const auto& resume : resumed) {
                resume();
            }
            self->runJob(*job);
        }
        // The group is copied out because resetting the job destroys the job's own copy. At this
        // point the strong reference to the scanner has already ended with the block above.
        const Platform::DispatchGroup group = job->group;
        job.reset();
        group.leave();
    }
}

void AVScanner::runJob(Job& job)
{
    // Returns the instance and drops the job's references on each way out, also when the scan
    // throws. The acquire call without a deadline waits until an instance is free, for instance
    // while direct descriptor scans hold them.
    struct GiveBack {
        AVScanner& scanner;
        Job& job;
        std::shared_ptr<AVScannerInstance> instance;
        ~GiveBack()
        {
            scanner.instancePool_.release(instance);
            instance.reset();
            job.file.reset();
            job.collector.reset();
            job.access.reset();
        }
    } held{*this, job, instancePool_.acquire()};
    // A job without a collector is still scanned, but its results are not gathered; the same null
    // test becomes the collecting argument below.
    if (job.collector) {
        instanceResultsDict_.modify([&](std::map<std::string, std::shared_ptr<ScanResultCollector>>& collectors) {
            collectors[held.instance->identifier()] = job.collector;
        });
    }
    held.instance->setScanType(job.scanType);
    try {
        runFileScan(held.instance, job.path, job.file, job.withCLQ, job.collector != nullptr, job.stop, job.access,
                    job.stopBy);
    } catch (...) {
        // A delegate that throws must not end the worker with jobs still queued.
    }
}

// Scans one file on an instance the caller has already taken: checks for a stop, registers the
// file as running, opens it as the requester if needed, announces it, scans under the optional
// time limit and turns a missing verdict into an error result. The caller sets the scan type and
// the collector beforehand and gives the instance back afterwards.
void AVScanner::runFileScan(const std::shared_ptr<AVScannerInstance>& instance, const std::string& path,
                            SharedFile file, bool withCLQ, bool collecting, ScanStops::Token stop,
                            const std::shared_ptr<CallerFileAccess>& access, Platform::Clock::TimePoint stopBy)
{
    const auto forgetCollector = [&] {
        if (collecting) {
            instanceResultsDict_.modify([&](std::map<std::string, std::shared_ptr<ScanResultCollector>>& collectors) {
                collectors.erase(instance->identifier());
            });
        }
    };
    // A file stopped while it was queued ends here, before it is counted, announced or opened. Its
    // collector must still be removed, or it would stay attached to an instance that goes on to
    // other files.
    if (scanStops_.stopped(stop)) {
        forgetCollector();
        return;
    }
    struct Running {
        AVScanner& scanner;
        const std::string& identifier;
        // Removes the running entry on each return below, so a later stop does not signal this
        // instance on account of a file it has finished with.
        ~Running()
        {
            scanner.runningFiles_.modify([&](std::map<std::string, RunningFile>& files) { files.erase(identifier); });
        }
    } running{*this, instance->identifier()};
    runningFiles_.modify([&](std::map<std::string, RunningFile>& files) {
        files.insert_or_assign(instance->identifier(), RunningFile{stop, access});
    });
    if (access && !file) {
        // Opened by the user who asked, right before the scan: a file that user may not read is
        // neither read nor judged, only reported as not scanned.
        try {
            // Runs under the caller's access, so the system checks that user's permissions when
            // the file is opened. The identity comes from the status of the very file opened and
            // travels with the descriptor.
            file = access->run([&] {
                struct stat info {};
                auto opened = FileByDescriptor::openRegularFile(path, info);
                opened.setJudgedIdentity(FileByDescriptor::FileIdentity::of(info));
                return SharedFile(std::make_shared<const FileByDescriptor::Descriptor>(std::move(opened)));
            });
        } catch (...) {
            // Whatever made the opening fail is reported as one engine error, KELDRO_E_FILE_OPEN,
            // and the engine is not called for this file.
            if (const auto delegate = delegateForRequester(serviceDelegate(), stop.requester)) {
                delegate->providedPathScanFailed(path, std::make_exception_ptr(AntivirusServiceError::avEngineError(
                                                           AVEngineError::KELDRO_E_FILE_OPEN)));
            }
            forgetCollector();
            return;
        }
    }
    // A withCLQ pass is neither counted nor announced, so a file that also gets one does not
    // appear twice.
    if (!withCLQ) {
        if (type_ == AVScannerType::manualOrScheduled) {
            manuallyScannedFilesCount_.modify([](std::int64_t& count) { ++count; });
        }
        if (const auto delegate = delegateForRequester(serviceDelegate(), stop.requester)) {
            delegate->willScanFile(path);
        }
    }
    // The caller's time limit: once it passes, the scan running for it is aborted (one not yet
    // started never starts), so the instance is free for the next file as soon as its caller gave up.
    struct TimeLimit {
        std::mutex mutex;
        bool over = false; // the scan has returned: a late timer must not signal the instance's next scan
        std::atomic<bool> reached{false};
    };
    // Shared with the timer's callback, which may still be running or about to run when this call
    // has moved on.
    const auto limit = std::make_shared<TimeLimit>();
    std::shared_ptr<Platform::Clock> clock;
    std::optional<Platform::Clock::TimerId> timer;
    // A default-constructed time point means no limit, and no timer is set.
    if (stopBy != Platform::Clock::TimePoint{}) {
        clock = Platform::Clock::current();
        timer = clock->schedule(stopBy, [limit, instance] {
            // Held during the signal as well, so the code that marks the scan as over waits for a
            // signal under way. The signal therefore cannot slip through to the next file on this
            // instance.
            std::lock_guard lock(limit->mutex);
            if (!limit->over) {
                // Set before the signal: a scan that has not begun yet has nothing to abort, but
                // reads this flag through the question passed to scanFile.
                limit->reached.store(true);
                instance->stopEngineScan();
            }
        });
    }
    bool engineReadFile = false;
    try {
        instance->serial().sync([&] {
            // The question combines both reasons to stop, a recorded stop and a passed time limit.
            // Without an open file the descriptor is -1 and there is no judged identity.
            instance->scanFile(
                path, withCLQ, [this, stop, limit] { return scanStops_.stopped(stop) || limit->reached.load(); },
                file ? file->get() : -1, file ? file->judgedIdentity() : std::nullopt);
            // Read inside the same serial block as the scan, so the answer belongs to this file.
            engineReadFile = instance->engineReadScannedFile();
        });
    } catch (...) {
        // After an exception engineReadFile is still false, so a collected descriptor scan also
        // gets the error result below.
        if (const auto delegate = delegateForRequester(serviceDelegate(), stop.requester)) {
            delegate->providedPathScanFailed(path, std::current_exception());
        }
    }
    if (timer) {
        {
            // Marked as over before cancelling, because cancel may come too late for a callback
            // that has already started; that callback then finds the flag and does nothing.
            std::lock_guard lock(limit->mutex);
            limit->over = true;
        }
        clock->cancel(*timer);
    }
    // Example: a descriptor scan that runs past stopBy gets an error result even if the engine had
    // begun reading, since an aborted scan says nothing about the rest of the file.
    if (file && collecting && (!engineReadFile || limit->reached.load())) {
        // A failed scan, or one whose engine never read the file (it reports a file it could not
        // open as "finished"), is no verdict on it.
        collectResult(instance->identifier(),
                      AntivirusScanResult(OVAVModels::AntivirusScanResultType::error, std::nullopt, path, std::nullopt,
                                          0, std::nullopt, std::nullopt, std::nullopt, false));
    }
    // Comes after the error result, as collectResult finds the collector through the entry removed
    // here.
    forgetCollector();
}

std::optional<ScanReportHost::InstanceState> AVScanner::instanceState(const std::string& identifier) const
{
    const auto found = instance(identifier);
    if (!found) {
        return std::nullopt;
    }
    return InstanceState{found->scanType(), found->currentlyScanningFile()};
}

void AVScanner::collectResult(const std::string& identifier, const AntivirusScanResult& result)
{
    if (result.type == OVAVModels::AntivirusScanResultType::infected) {
        // Taken while the engine still reports on the file, so it is the identity judged.
        if (const auto scanning = instance(identifier)) {
            const auto path = scanning->currentlyScanningFile();
            const auto identity = scanning->currentlyScanningIdentity();
            // Without both a path and an identity nothing is remembered, and a later quarantine of
            // that path fails with fileDoesNotExist.
            if (!path.empty() && identity) {
                std::shared_ptr<CallerFileAccess> access;
                std::optional<uid_t> requester;
                // Copied out first, so the lock on runningFiles_ is released before the one on
                // infectedFiles_ is taken.
                runningFiles_.withValue([&](const std::map<std::string, RunningFile>& files) {
                    if (const auto found = files.find(identifier); found != files.end()) {
                        access = found->second.access;
                        requester = found->second.stop.requester;
                    }
                });
                infectedFiles_.modify([&](std::map<std::string, InfectedFile>& files) {
                    // Keyed by path: a new finding on the same path replaces the older identity,
                    // access and requester.
                    files.insert_or_assign(path, InfectedFile{*identity, std::move(access), requester});
                });
            }
        }
    }
    // The collector's own lock is taken inside this one, never the other way round.
    instanceResultsDict_.modify([&](std::map<std::string, std::shared_ptr<ScanResultCollector>>& collectors) {
        const auto it = collectors.find(identifier);
        // A result for an instance with no collector, such as one scanning without collecting, is
        // dropped here.
        if (it != collectors.end()) {
            it->second->append(result);
        }
    });
}

std::optional<uid_t> AVScanner::requesterOf(const std::string& identifier) const
{
    return runningFiles_.withValue([&](const std::map<std::string, RunningFile>& files) -> std::optional<uid_t> {
        const auto found = files.find(identifier);
        // An empty answer has two meanings: the instance is running no file, or its file has no
        // requester.
        return found != files.end() ? found->second.stop.requester : std::nullopt;
    });
}

std::shared_ptr<ScanResultCollector> AVScanner::collectorOf(const std::string& identifier) const
{
    return instanceResultsDict_.withValue(
        [&](const std::map<std::string, std::shared_ptr<ScanResultCollector>>& collectors)
            -> std::shared_ptr<ScanResultCollector> {
            const auto it = collectors.find(identifier);
            return it != collectors.end() ? it->second : nullptr;
        });
}

// Returns a copy of the entry, so it stays valid after the map changes. With forget set, finding
// and erasing happen under one lock, and two callers cannot both take the same entry.
std::optional<AVScanner::InfectedFile> AVScanner::infectedFile(const std::string& path, bool forget)
{
    std::optional<InfectedFile> infected;
    infectedFiles_.modify([&](std::map<std::string, InfectedFile>& files) {
        const auto it = files.find(path);
        if (it != files.end()) {
            infected = it->second;
            if (forget) {
                files.erase(it);
            }
        }
    });
    return infected;
}

FileByDescriptor::Descriptor AVScanner::folderToTakeFrom(const std::string& path, const InfectedFile& infected)
{
    // A scan made without a caller's access gives an empty descriptor, so the quarantine service
    // gets no opened folder to work from.
    if (!infected.access) {
        return {};
    }
    // The folder is looked up with the caller's rights and against the identity that was judged,
    // not by the path alone.
    return infected.access->run([&] { return CallerFileAccess::folderToRemoveFrom(path, infected.identity); });
}

void AVScanner::moveToQuarantine(const OVAVModels::QuarantineFileData& file)
{
    // Kept for the in-place attempt that follows a failed move.
    const auto infected = infectedFile(file.path(), false);
    if (!quarantineService_) {
        throw std::runtime_error("The scanner has no quarantine service");
    }
    if (!infected) {
        throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist,
                                         "no scanned file to quarantine at " + file.path());
    }
    const auto folder = folderToTakeFrom(file.path(), *infected);
    // If this throws, the forgetting call after it is not reached, which is what leaves the entry
    // for quarantineInPlace.
    quarantineService_->moveToQuarantine(file, infected->identity, folder.get(), infected->requester);
    (void)infectedFile(file.path(), true);
}

void AVScanner::quarantineInPlace(const OVAVModels::QuarantineFileData& file)
{
    // Forgotten at once, whether or not the attempt succeeds. Another call for the same path fails
    // with fileDoesNotExist until a scan finds that path infected again.
    const auto infected = infectedFile(file.path(), true);
    if (!quarantineService_) {
        throw std::runtime_error("The scanner has no quarantine service");
    }
    if (!infected) {
        throw QuarantineServiceException(QuarantineServiceError::fileDoesNotExist,
                                         "no scanned file to quarantine at " + file.path());
    }
    const auto folder = folderToTakeFrom(file.path(), *infected);
    quarantineService_->quarantineInPlace(file, infected->identity, folder.get(), infected->requester);
}

} // namespace Antivirus
