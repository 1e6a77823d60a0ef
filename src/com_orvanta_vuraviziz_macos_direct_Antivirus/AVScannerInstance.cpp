#include "com_orvanta_vuraviziz_macos_direct_Antivirus/AVScannerInstance.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/AntivirusServiceError.hpp"

#include "Support/UUID.hpp"

namespace Antivirus {

AVScannerInstance::AVScannerInstance(AVScannerType type, std::shared_ptr<AVEngineManagerProtocol> avEngineManager,
                                     KELDRO_CALLBACK fileStatusCallback)
    : type_(type),
      identifier_(std::string(rawValue(type)) + "_" + Support::UUID::random().uuidString()),
      avEngineManager_(std::move(avEngineManager)),
      serial_("ScannerInstance." + identifier_),
      fileStatusCallback_(fileStatusCallback)
{
}

AVScannerInstance::~AVScannerInstance() { releaseEngineInstance(); }

void AVScannerInstance::createEngineInstance()
{
    if (hasEngineInstance()) {
        return;
    }
    // The identifier is a member, so the user data outlives the engine instance (released in the
    // destructor at the latest).
    const av_instance_result result = avEngineManager_->createInstance(
        identifier_.c_str(), fileStatusCallback_, type_ == AVScannerType::realtime);
    if (result.status == 0 && result.instance != nullptr) {
        std::lock_guard lock(mutex_);
        instance_ = result.instance;
        return;
    }
    if (result.instance != nullptr) {
        // Created but its callbacks could not be registered: unusable, and not to be leaked.
        avEngineManager_->releaseInstance(result.instance, fileStatusCallback_);
    }
    throw AntivirusServiceError::fromCode(result.status);
}

void AVScannerInstance::releaseEngineInstance()
{
    // Under the lock, so a stop sent from another thread never signals a released handle.
    std::lock_guard lock(mutex_);
    if (instance_ == nullptr) {
        return;
    }
    avEngineManager_->releaseInstance(instance_, fileStatusCallback_);
    instance_ = nullptr;
}

void AVScannerInstance::scanFile(const std::string& path, bool withCLQ)
{
    KELDRO_INSTANCE* handle = nullptr;
    {
        std::lock_guard lock(mutex_);
        handle = instance_;
        if (handle != nullptr) {
            currentlyScanningFile_ = path;
        }
    }
    if (handle == nullptr) {
        throw AntivirusServiceError::noInstances();
    }
    // A path with a NUL in it would reach the engine cut short, as another file.
    if (path.find('\0') != std::string::npos) {
        throw AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_INVALID_PARAMETER);
    }
    // The lock is not held while scanning: a stop must reach the running scan. Release runs on this
    // same serial queue, so the handle stays valid meanwhile.
    const std::int32_t result = withCLQ ? avEngineManager_->clqScan(handle, path) : avEngineManager_->scan(handle, path);
    if (result != 0) {
        throw AntivirusServiceError::fromCode(result);
    }
}

bool AVScannerInstance::stopEngineScan()
{
    std::lock_guard lock(mutex_);
    if (instance_ == nullptr) {
        return false;
    }
    avEngineManager_->stopScan(instance_);
    return true;
}

bool AVScannerInstance::hasEngineInstance() const
{
    std::lock_guard lock(mutex_);
    return instance_ != nullptr;
}

std::optional<OVAVModels::ScanType> AVScannerInstance::scanType() const
{
    std::lock_guard lock(mutex_);
    return scanType_;
}

void AVScannerInstance::setScanType(std::optional<OVAVModels::ScanType> scanType)
{
    std::lock_guard lock(mutex_);
    scanType_ = std::move(scanType);
}

std::string AVScannerInstance::currentlyScanningFile() const
{
    std::lock_guard lock(mutex_);
    return currentlyScanningFile_;
}

} // namespace Antivirus
