#pragma once
// One engine instance of a scanner. Every engine call on it (create, release, scan) runs on the
// instance's own serial queue, so one engine instance never runs two calls at once; stopping is the
// exception (sent from elsewhere while a scan runs). The identifier "<scanner type>_<UUID>" is also
// the engine instance's user data: the engine hands it back with every report.
//
// The engine reads what it scans through the instance's own file operations: the file is opened
// by the scanner without following links (a FIFO or device is refused before anything is read,
// and a path of any length is reached), and the engine, its cloud digest and the false-positive
// check's digest read that descriptor (the library asks these operations for the scanned name, never
// the file system). Its identity is what a verdict is bound to: the quarantine moves only that file.
// A small file is read from the descriptor once per scan: every reader of the scan gets those bytes.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVEngineManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerType.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/FileByDescriptor.hpp"

#include "OVAVModels/ScanType.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Antivirus {

struct ScannedContent;

class AVScannerInstance {
public:
    AVScannerInstance(AVScannerType type, std::shared_ptr<AVEngineManagerProtocol> avEngineManager,
                      KELDRO_CALLBACK fileStatusCallback);
    // Releases the engine instance if it still has one.
    ~AVScannerInstance();
    AVScannerInstance(const AVScannerInstance&) = delete;
    AVScannerInstance& operator=(const AVScannerInstance&) = delete;

    AVScannerType type() const noexcept { return type_; }
    const std::string& identifier() const noexcept { return identifier_; }
    // "ScannerInstance." + identifier.
    const Platform::DispatchQueue& serial() const noexcept { return serial_; }

    // The calls below are made on serial().
    // Nothing when it already has an engine instance; AntivirusServiceError of the status when the
    // engine gives none.
    void createEngineInstance();
    void releaseEngineInstance();
    // noInstances without an engine instance; avEngineError(KELDRO_E_FILE_OPEN) when the file
    // cannot be opened as a regular file without following links (nothing is scanned then);
    // AntivirusServiceError of a non-zero result. `stopRequested`, when given, is asked once the
    // scan counts as running: a stop that came before the engine was started, and so found
    // nothing to signal, ends the file as aborted (31) instead of being lost.
    // `descriptor`, when given, is the file to scan instead of whatever `path` names (not taken; it
    // must stay open until this returns); `path` is then only the name its results carry.
    // `judged`, with a descriptor, is that regular file's identity as just taken from it: used as
    // is instead of asking the kernel again.
    void scanFile(const std::string& path, bool withCLQ, const std::function<bool()>& stopRequested = {},
                  int descriptor = -1, const std::optional<FileByDescriptor::FileIdentity>& judged = std::nullopt);

    // From any thread: aborts the running scan (31); false when there is no engine instance.
    bool stopEngineScan();

    bool hasEngineInstance() const;
    std::optional<OVAVModels::ScanType> scanType() const;
    void setScanType(std::optional<OVAVModels::ScanType> scanType);
    // After scanFile: whether the engine opened the scanned file through the file operations and
    // every read of it succeeded (an engine that cannot open a file still reports it "finished").
    // Always true for an engine that reads by name.
    bool engineReadScannedFile() const;
    std::string currentlyScanningFile() const;
    // The identity of the file being scanned (as opened for the scan); none between scans.
    std::optional<FileByDescriptor::FileIdentity> currentlyScanningIdentity() const;

    // The engine's file operations (user data: the instance).
    static const KELDRO_FOPS fileOperations;

private:
    const AVScannerType type_;
    const std::string identifier_;
    const std::shared_ptr<AVEngineManagerProtocol> avEngineManager_;
    const Platform::DispatchQueue serial_;
    const KELDRO_CALLBACK fileStatusCallback_;

    mutable std::mutex mutex_; // the fields below: read by the report handling and by stop
    KELDRO_INSTANCE* instance_ = nullptr;
    std::optional<OVAVModels::ScanType> scanType_;
    std::string currentlyScanningFile_;
    bool readsThroughDescriptor_ = false;
    int currentFile_ = -1; // owned by scanFile while it runs
    bool engineScanning_ = false;
    std::optional<FileByDescriptor::FileIdentity> currentIdentity_;
    bool scannedFileOpened_ = false;
    std::atomic<bool> scannedFileReadFailed_{false}; // set from the engine's read without the lock
    // The scanned file's bytes, read once for the engine and its cloud digest alike (small files
    // only); kept between scans and reused when no reader holds it any more.
    std::shared_ptr<ScannedContent> currentContent_;
    std::shared_ptr<ScannedContent> spareContent_;

    friend struct InstanceFileOperations;
};

} // namespace Antivirus
