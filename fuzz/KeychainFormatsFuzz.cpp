// The keychain's stored formats on arbitrary bytes: file keychain headers and contents,
// a sealed file under a fixed key, persistent references and stored access lists. What
// decodes must encode back to something that decodes the same.

#include "Platform/Keychain/FileKeychainFormat.hpp"
#include "Platform/Keychain/ItemStore.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

namespace K = Platform::Keychain;
namespace Format = K::FileKeychainFormat;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    if (auto header = Format::parseHeader(bytes)) {
        check(header->cost >= 1 && header->cost <= Format::maximumCost);
        const auto again = Format::encodeHeader(*header);
        check(std::equal(again.begin(), again.end(), bytes.begin()));
        // Never derived here: the cost comes from the input.
        const Platform::SecretBytes key(32, 0x5a);
        (void)Format::open(key, bytes);
    }

    if (auto contents = Format::decodeContents(bytes)) {
        const auto encoded = Format::encodeContents(*contents);
        const auto decoded = Format::decodeContents(encoded);
        check(decoded.has_value());
        check(decoded->identities.size() == contents->identities.size());
        check(decoded->certificates == contents->certificates);
    }

    if (auto identifier = K::parsePersistentReference(bytes)) {
        check(K::persistentReference(*identifier) == K::Bytes(bytes.begin(), bytes.end()));
    }

    const std::string text(bytes.begin(), bytes.end());
    const auto access = K::ItemStore::decodeAccess(text);
    check(access && access->acls && !access->acls->empty());
    const auto stored = K::ItemStore::encodeAccess(access);
    check(K::ItemStore::encodeAccess(K::ItemStore::decodeAccess(stored)) == stored);
    return 0;
}
