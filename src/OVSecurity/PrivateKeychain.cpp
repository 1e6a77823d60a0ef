/*
 * Opens or creates one keychain file on demand, keeps its handle, and looks up or imports
 * identities in it. Work runs on a concurrent queue: lookups may overlap, while import, lock and
 * file removal are barriers that run alone. Nearly all of it goes through getKeychain(), which
 * fetches the pass phrase, unlocks the held handle or falls back to createKeychain(). The handle
 * lives in an atomic that is changed only inside modify(), so two overlapping lookups do not both
 * create the file.
 */
#include "OVSecurity/PrivateKeychain.hpp"

#include "BundleUtils/BundleIdentity.hpp"
#include "OVLog/DiagLog.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace OVSecurity {

namespace K = Platform::Keychain;
namespace fs = std::filesystem;

// The text is built once here so that what(), which is noexcept, can return a pointer into a
// string that lives as long as the error.
PrivateKeychainError::PrivateKeychainError(Case kind, K::OSStatus status) : case_(kind), status_(status)
{
    switch (kind) {
    case Case::secPKCS12ImportError:
        text_ = "PrivateKeychainError.secPKCS12ImportError(" + std::to_string(status) + ")";
        break;
    case Case::pkcs12NotFound:
        text_ = "PrivateKeychainError.pkcs12NotFound";
        break;
    case Case::keychainError:
        text_ = "PrivateKeychainError.keychainError";
        break;
    }
}

namespace {

void info(const std::string& text)
{
    OVLog::DiagLog::shared()->logInfo(text);
}

void error(const std::string& text)
{
    OVLog::DiagLog::shared()->logError(text);
}

// A failure while finding or creating the directory becomes an absent path. The object can still
// be constructed, but getKeychain() then yields null and resetKeychainFile() does nothing.
std::optional<fs::path> computePath()
{
    try {
        const auto support = Platform::FileSystemLayout::userData();
        fs::create_directories(support);
        return support / BundleUtils::mainAppBundleIdentifier() / ".mmm";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

PrivateKeychain::PrivateKeychain(std::string named, std::shared_ptr<OVModels::KeyProvider> keyProvider)
    : named_(std::move(named)),
      parallel_("PrivateKeychain", Platform::DispatchQoS::unspecified, Platform::DispatchQueue::Attributes::concurrent),
      keychainPath_(computePath()),
      keyProvider_(keyProvider ? std::move(keyProvider) : std::make_shared<OVModels::FileKeyProvider>())
{
}

PrivateKeychain::~PrivateKeychain()
{
    try {
        // An empty barrier block starts only after the blocks queued before it have ended, so
        // waiting for it drains work that captured this.
        parallel_.sync(Platform::DispatchWorkItemFlags::barrier, [] {});
    } catch (const std::exception&) {
        // Destroyed from a block of its own queue: nothing can be waited for.
    }
}

std::uint32_t PrivateKeychain::getKeychainStatus()
{
    const auto held = keychain_.value();
    std::uint32_t status = 0;
    if (K::Keychain::shared()->keychainGetStatus(held, &status) != K::Status::success) {
        // A failed query reads as 0, which has no unlocked bit, so callers treat the keychain as
        // locked.
        status = 0;
    }
    info("SecKeychain get status code " + std::to_string(status));
    return status;
}

// Creates the file, or opens it if it already exists, and then unlocks it in both cases. A null
// result means there is no usable keychain and the file is left alone. The exception is kept for a
// refused pass phrase, which getKeychain() takes as its signal to delete the file.
K::FileKeychainRef PrivateKeychain::createKeychain(const std::string& path, const K::Bytes& password)
{
    K::FileKeychainRef created;
    const auto status = K::Keychain::shared()->keychainCreate(path, password, &created);
    info("new keychain did create");
    if (status == K::Status::duplicateKeychain) {
        const auto opened = K::Keychain::shared()->keychainOpen(path, &created);
        info("keychain did open with status " + std::to_string(opened));
    }
    // Covers both a failed creation and a failed open, since either one leaves the handle empty.
    if (!created) {
        return nullptr;
    }
    const auto unlocked = K::Keychain::shared()->keychainUnlock(created, password);
    info("unlock status after creating keychain " + std::to_string(unlocked));
    if (unlocked == K::Status::authFailed) {
        throw PrivateKeychainError::keychainError();
    }
    // A file that cannot be read (permissions, I/O, not a keychain) is kept and gives nothing.
    if (unlocked != K::Status::success) {
        return nullptr;
    }
    return created;
}

K::FileKeychainRef PrivateKeychain::getKeychain()
{
    K::Bytes password;
    try {
        const auto phrase = keyProvider_->privateKeychainPassphrase();
        password.assign(phrase.begin(), phrase.end());
    } catch (const std::exception& failure) {
        error(std::string("cannot get the keychain pass phrase: ") + failure.what());
        return nullptr;
    }
    // getKeychainStatus() reads keychain_ itself, so it is called before modify() starts working
    // on that same value.
    const auto status = getKeychainStatus();
    auto result = keychain_.modify([&](K::FileKeychainRef& held) -> K::FileKeychainRef {
        if (held) {
            // Only this bit is tested; other bits in the status do not matter here. A handle that
            // is already held is not replaced on this path, so the file is not deleted either.
            if ((status & K::kSecUnlockStateStatus) != 0) {
                return held;
            }
            const auto unlocked = K::Keychain::shared()->keychainUnlock(held, password);
            info("SecKeychain did unlock with status " + std::to_string(unlocked));
            return held;
        }
        if (!keychainPath_) {
            return nullptr;
        }
        const auto path = keychainPath_->string();
        try {
            // A null result is stored as well, so the next call finds nothing held and tries again
            // from the start.
            held = createKeychain(path, password);
            // This handler must stand before the one for std::exception, which is a base of
            // PrivateKeychainError and would otherwise catch the refusal and skip the new file.
            return held;
        } catch (const PrivateKeychainError& refused) {
            std::error_code removal;
            // A file that is already gone is no error for remove(), so the second attempt still
            // goes ahead. If removal fails, retrying would meet the same file again.
            fs::remove(path, removal);
            if (removal) {
                error("Failed to create keychain. Error: " + removal.message());
                held = nullptr;
                return nullptr;
            }
            // There is one retry only: a second refusal is logged and gives null.
            try {
                held = createKeychain(path, password);
                return held;
            } catch (const PrivateKeychainError& again) {
                error(std::string("Failed to create keychain. Error: ") + again.what());
                held = nullptr;
                return nullptr;
            }
        } catch (const std::exception&) {
            held = nullptr;
            return nullptr;
        }
    });
    // This has to follow modify(), whose block reads the bytes by reference.
    std::fill(password.begin(), password.end(), 0);
    return result;
}

void PrivateKeychain::lockKeychain()
{
    // The status is read on the caller's thread, and the queued block acts on that reading.
    const auto status = getKeychainStatus();
    parallel_.async(std::nullopt, Platform::DispatchQoS::unspecified, Platform::DispatchWorkItemFlags::barrier, [this, status] {
        // Leaving here when the keychain was locked matters because getKeychain() would otherwise
        // unlock it, or even create the file, just to lock it again.
        if ((status & K::kSecUnlockStateStatus) == 0) {
            return;
        }
        if (auto held = getKeychain()) {
            K::Keychain::shared()->keychainLock(held);
            info("SecKeychain did lock");
        }
    });
}

void PrivateKeychain::resetKeychainFile()
{
    if (!keychainPath_) {
        return;
    }
    // As a barrier, the removal waits for running lookups and imports and holds back later ones.
    // The error code is ignored, so a missing file or a failed removal goes unreported.
    parallel_.async(std::nullopt, Platform::DispatchQoS::unspecified, Platform::DispatchWorkItemFlags::barrier, [this] {
        std::error_code ignored;
        fs::remove(*keychainPath_, ignored);
    });
}

// Null stands for both an unavailable keychain and a certificate without a matching identity; the
// log tells them apart. The block is not a barrier, so several lookups can run together.
K::IdentityRef PrivateKeychain::getIdentity(const K::CertificateRef& certificate)
{
    return parallel_.sync([&]() -> K::IdentityRef {
        const auto held = getKeychain();
        if (!held) {
            return nullptr;
        }
        K::IdentityRef identity;
        const auto status = K::Keychain::shared()->identityCreateWithCertificate(held, certificate, &identity);
        info("SecIdentityCreateWithCertificate status " + std::to_string(status));
        return status == K::Status::success ? identity : nullptr;
    });
}

K::IdentityRef PrivateKeychain::importIdentity(const std::string& pkcs12Named, const std::string& password,
                                               const Platform::Bundle& fromBundle)
{
    // The barrier keeps lookups away while the keychain is being written. The resource is read in
    // full first, so a missing one throws before the keychain is opened or created.
    return parallel_.sync(Platform::DispatchWorkItemFlags::barrier, [&]() -> K::IdentityRef {
        const auto url = fromBundle.urlForResource(pkcs12Named, "p12");
        if (!url) {
            throw PrivateKeychainError::pkcs12NotFound();
        }
        std::ifstream in(*url, std::ios::binary);
        if (!in) {
            throw std::system_error(errno, std::generic_category(), "cannot read the resource " + url->filename().string());
        }
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const K::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            throw std::system_error(EIO, std::generic_category(), "cannot read the resource " + url->filename().string());
        }
        const auto held = getKeychain();
        if (!held) {
            error("cannot get keychain while trying to import identity");
            throw PrivateKeychainError::keychainError();
        }
        std::vector<K::ImportedItem> items;
        const auto status = K::Keychain::shared()->itemImport(data, password, held, &items);
        // Only the first imported item is looked at. A successful import that gives no items, or
        // whose first item is not an identity, also ends in secPKCS12ImportError, which then
        // carries the success status.
        if (status == K::Status::success && !items.empty()) {
            if (const auto* identity = std::get_if<K::IdentityRef>(&items.front())) {
                info("import identity did end");
                return *identity;
            }
        }
        error("PKCS12 import error: " + std::to_string(status));
        throw PrivateKeychainError::secPKCS12ImportError(status);
    });
}

} // namespace OVSecurity
