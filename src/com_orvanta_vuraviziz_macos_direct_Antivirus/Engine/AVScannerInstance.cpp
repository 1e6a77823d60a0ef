#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/AVScannerInstance.hpp"

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"

#include "Support/UUID.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace Antivirus {

// The bytes of the scan's own file, read once. Its buffer outlives a scan only to be reused.
struct ScannedContent {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t length = 0;
};

namespace {

// Files up to this size are read once into memory for all readers of a scan; larger ones are read
// by each reader from the descriptor.
constexpr std::int64_t kReadOnceLimit = 256 * 1024;

// Fills `content` with the first `size` bytes of `fd`; false when a read fails.
bool loadScannedContent(ScannedContent& content, int fd, std::size_t size)
{
    if (content.capacity < size) {
        content.bytes = std::make_unique_for_overwrite<char[]>(size);
        content.capacity = size;
    }
    content.length = 0;
    while (content.length < size) {
        const ssize_t got = ::pread(fd, content.bytes.get() + content.length, size - content.length,
                                    static_cast<off_t>(content.length));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        content.length += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

// A file the engine opened: the scan's own descriptor (not owned) or one opened on its own.
struct InstanceFile {
    int fd;
    bool owned;
    std::int64_t offset = 0;
    // The scan's own file: its size as of the scan's start (its identity), asked for again by each
    // reader of it; a change since then makes the verdict one that is not kept anyway.
    std::int64_t knownSize = -1;
    // The scan's own file when small: its bytes, which every reader of this scan is served.
    std::shared_ptr<const ScannedContent> content;
};


struct InstanceFileOperations {
    static void* open(const char* path, void* userData)
    {
        if (path == nullptr || userData == nullptr) {
            return nullptr;
        }
        auto* self = static_cast<AVScannerInstance*>(userData);
        int fd = -1;
        std::int64_t size = -1;
        std::shared_ptr<ScannedContent> content;
        {
            std::lock_guard lock(self->mutex_);
            if (self->currentFile_ >= 0 && self->currentlyScanningFile_ == path) {
                self->scannedFileOpened_ = true;
                fd = self->currentFile_;
                size = self->currentIdentity_ ? self->currentIdentity_->size : -1;
                if (self->currentContent_ || size < 0 || size > kReadOnceLimit) {
                    return new InstanceFile{fd, false, 0, size, self->currentContent_};
                }
                // Read below, without the lock a stop needs.
                content = std::move(self->spareContent_);
            }
        }
        if (fd >= 0) {
            if (!content) {
                content = std::make_shared<ScannedContent>();
            }
            if (!loadScannedContent(*content, fd, static_cast<std::size_t>(size))) {
                // Each reader then reads the descriptor itself, and learns of the failure.
                return new InstanceFile{fd, false, 0, size, nullptr};
            }
            std::lock_guard lock(self->mutex_);
            self->currentContent_ = content;
            return new InstanceFile{fd, false, 0, size, std::move(content)};
        }
        // Anything else the engine asks for is opened by the same rule.
        try {
            struct stat info {};
            auto fd = FileByDescriptor::openRegularFile(path, info);
            return new InstanceFile{fd.release(), true, 0, -1, nullptr};
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    static std::int64_t read(void* file, void* buffer, size_t size, void* userData)
    {
        auto* handle = static_cast<InstanceFile*>(file);
        if (const auto& content = handle->content) {
            const auto offset = static_cast<std::size_t>(handle->offset);
            const std::size_t count = offset < content->length ? std::min(size, content->length - offset) : 0;
            if (count > 0) {
                std::memcpy(buffer, content->bytes.get() + offset, count);
            }
            handle->offset += static_cast<std::int64_t>(count);
            return static_cast<std::int64_t>(count);
        }
        for (;;) {
            const ssize_t got = ::pread(handle->fd, buffer, size, static_cast<off_t>(handle->offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                if (!handle->owned && userData != nullptr) {
                    static_cast<AVScannerInstance*>(userData)->scannedFileReadFailed_.store(true);
                }
                return -1;
            }
            handle->offset += got;
            return got;
        }
    }
    static std::int64_t size(void* file, void*)
    {
        if (const auto known = static_cast<InstanceFile*>(file)->knownSize; known >= 0) {
            return known;
        }
        struct stat info {};
        return ::fstat(static_cast<InstanceFile*>(file)->fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
    }
    static int seek(void* file, std::int64_t offset, int whence, void* userData)
    {
        auto* handle = static_cast<InstanceFile*>(file);
        if (whence == SEEK_DATA) {
            // The next byte the file really holds: a reader skips holes, which read as zeros and
            // cost their maker nothing however long they are. None left: -1 with ENXIO.
            if (handle->content) {
                if (offset < 0 || static_cast<std::size_t>(offset) >= handle->content->length) {
                    errno = ENXIO;
                    return -1;
                }
                handle->offset = offset;
                return 0;
            }
            const off_t data = ::lseek(handle->fd, static_cast<off_t>(offset), SEEK_DATA);
            if (data < 0) {
                return -1;
            }
            handle->offset = data;
            return 0;
        }
        std::int64_t base = 0;
        if (whence == SEEK_CUR) {
            base = handle->offset;
        } else if (whence == SEEK_END) {
            base = size(file, userData);
            if (base < 0) {
                return -1;
            }
        } else if (whence != SEEK_SET) {
            return -1;
        }
        if (base + offset < 0) {
            return -1;
        }
        handle->offset = base + offset;
        return 0;
    }
    static int close(void* file, void*)
    {
        auto* handle = static_cast<InstanceFile*>(file);
        const int result = handle->owned ? ::close(handle->fd) : 0;
        delete handle;
        return result == 0 ? 0 : -1;
    }
};

const KELDRO_FOPS AVScannerInstance::fileOperations = {&InstanceFileOperations::open, &InstanceFileOperations::read,
                                                       &InstanceFileOperations::seek, &InstanceFileOperations::size,
                                                       &InstanceFileOperations::close};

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
        // An instance that would read files by their path text is not used.
        const std::int32_t fops = avEngineManager_->setFileOperations(result.instance, &fileOperations, this);
        if (fops != 0 && fops != AVEngineManagerProtocol::fileOperationsNotUsed) {
            avEngineManager_->releaseInstance(result.instance, fileStatusCallback_);
            throw AntivirusServiceError::fromCode(fops);
        }
        std::lock_guard lock(mutex_);
        instance_ = result.instance;
        readsThroughDescriptor_ = fops == 0;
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

void AVScannerInstance::scanFile(const std::string& path, bool withCLQ, const std::function<bool()>& stopRequested,
                                 int descriptor, const std::optional<FileByDescriptor::FileIdentity>& judged)
{
    KELDRO_INSTANCE* handle = nullptr;
    bool throughDescriptor = false;
    {
        std::lock_guard lock(mutex_);
        handle = instance_;
        throughDescriptor = readsThroughDescriptor_;
        if (!throughDescriptor) {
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
    FileByDescriptor::Descriptor file;
    struct stat info {};
    // An engine that reads by name is given the descriptor's own name, which reaches that file even
    // after a rename or removal.
    std::string enginePath = path;
    if (descriptor >= 0) {
        if (!judged && (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode))) {
            throw AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_FILE_OPEN);
        }
        if (!throughDescriptor) {
            enginePath = "/proc/self/fd/" + std::to_string(descriptor);
            std::lock_guard lock(mutex_);
            currentlyScanningFile_ = enginePath;
        }
    } else if (throughDescriptor) {
        try {
            file = FileByDescriptor::openRegularFile(path, info);
        } catch (const std::filesystem::filesystem_error&) {
            throw AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_FILE_OPEN);
        }
    }
    if (throughDescriptor) {
        std::lock_guard lock(mutex_);
        currentlyScanningFile_ = path;
        currentFile_ = descriptor >= 0 ? descriptor : file.get();
        currentIdentity_ = judged && descriptor >= 0 ? *judged : FileByDescriptor::FileIdentity::of(info);
        scannedFileOpened_ = false;
        scannedFileReadFailed_.store(false);
    }
    struct ForgetFile {
        AVScannerInstance& self;
        ~ForgetFile()
        {
            std::lock_guard lock(self.mutex_);
            self.currentFile_ = -1;
            self.currentIdentity_.reset();
            self.engineScanning_ = false;
            // Kept for the next scan unless a reader still holds it.
            if (self.currentContent_ && self.currentContent_.use_count() == 1) {
                self.spareContent_ = std::move(self.currentContent_);
            }
            self.currentContent_.reset();
        }
    } forget{*this};
    {
        // Asked under the lock a stop signals with: a stop that came earlier found nothing to signal
        // and ends the file here; one that comes later finds the scan running and signals it. Either
        // way no signal is left for the instance's next scan.
        std::lock_guard lock(mutex_);
        if (stopRequested && stopRequested()) {
            throw AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_ABORTED);
        }
        engineScanning_ = true;
    }
    // The lock is not held while scanning: a stop must reach the running scan. Release runs on this
    // same serial queue, so the handle stays valid meanwhile.
    const std::int32_t result =
        withCLQ ? avEngineManager_->clqScan(handle, enginePath) : avEngineManager_->scan(handle, enginePath);
    if (result != 0) {
        throw AntivirusServiceError::fromCode(result);
    }
}

bool AVScannerInstance::stopEngineScan()
{
    std::lock_guard lock(mutex_);
    // Only a running engine scan is signalled: the engine keeps a signal sent to an idle instance
    // and would abort that instance's next scan with it.
    if (instance_ == nullptr || !engineScanning_) {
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

bool AVScannerInstance::engineReadScannedFile() const
{
    std::lock_guard lock(mutex_);
    // An engine that reads by name reports a file it cannot open itself; one that reads through
    // the file operations is known to have read the file only when it opened it through them.
    return !readsThroughDescriptor_ || (scannedFileOpened_ && !scannedFileReadFailed_.load());
}

std::string AVScannerInstance::currentlyScanningFile() const
{
    std::lock_guard lock(mutex_);
    return currentlyScanningFile_;
}

std::optional<FileByDescriptor::FileIdentity> AVScannerInstance::currentlyScanningIdentity() const
{
    std::lock_guard lock(mutex_);
    return currentIdentity_;
}

} // namespace Antivirus
