#pragma once
// A small file that holds a secret of the calling user (a master key, a random seed).
//
// Writing never leaves a partial or widely readable file: the bytes go to a fresh name made
// O_EXCL|O_NOFOLLOW with mode 0600, are flushed with fsync and only then renamed into place
// (the folder is flushed too). Reading opens the name with O_NOFOLLOW and accepts only a
// regular file with one link, owned by the effective user, mode exactly 0600; anything else at
// that name is an error, never silently replaced. The folder is the user's own and 0700.
// Contents never appear in an error text.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {

// Wipes what it held before giving memory back, so key material does not linger on the heap.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept
    {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept
    {
        return true;
    }
};

// Bytes of a secret: wiped when freed (also when the vector grows).
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

class SecretFileError : public std::runtime_error {
public:
    enum class Reason {
        // Something other than a private regular file of the user sits at the name (a link, a
        // folder, another owner, other links, a mode other than 0600, an oversized file).
        notPrivate,
        // The system refused an operation; `code` holds errno.
        system,
    };
    SecretFileError(Reason reason, int code, const std::string& message)
        : std::runtime_error(message), reason(reason), code(code)
    {
    }
    Reason reason;
    int code;
};

namespace SecretFile {

// Larger files are refused rather than read: a secret is a few bytes.
inline constexpr std::size_t maximumSize = 64 * 1024;

// Makes `folder` and any missing parents with mode 0700. An existing `folder` must be a real
// folder (not a link) owned by the effective user; wider permissions are narrowed to 0700.
// Throws SecretFileError otherwise.
void preparePrivateFolder(const std::filesystem::path& folder);

// The file's bytes; no value when nothing is at the name. Throws SecretFileError when the name
// is anything but a private regular file of the user, or the read fails.
std::optional<SecretBytes> read(const std::filesystem::path& path);

// Puts `bytes` at `path` only when the name is free; false (and nothing changed) when it is
// taken, so of two processes creating the same secret at once the first one wins. The folder
// must exist. Throws SecretFileError when writing fails.
bool create(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Puts `bytes` at `path` atomically, replacing what is there. Throws SecretFileError when
// writing fails.
void replace(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace SecretFile
} // namespace Platform
