// Writes the vendor signature forms: the trailer ('B' binary or 'T' hexadecimal numbers) with one
// or more blocks, and the older one-block form. Shared by the zvsign tool and the tests, which
// also use the options to write deliberately broken trailers.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvsign {

using Bytes = std::vector<unsigned char>;

inline constexpr char kMarker[] = "62F3AB0132FZVCSE";
inline constexpr char kAreaMagic[] = "ZVCS4F3A4200C37O";
inline constexpr uint32_t kOlderLengthMask = 0x5A3C96E1u;
inline constexpr size_t kBlockBytes = 256;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

inline Key loadPrivateKey(const std::string& path)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        throw std::runtime_error("cannot open key file " + path);
    }
    Key key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA || EVP_PKEY_get_bits(key.get()) != 2048) {
        throw std::runtime_error("not an RSA-2048 private key: " + path);
    }
    return key;
}

struct TrailerOptions {
    char form = 'B';
    char keyLetter = 'P';          // 'P' production, 'D' developer
    std::vector<unsigned> kinds{3}; // one entry per block; the first of kind 3 is the signature
    uint32_t gap = 0;              // covered bytes between the reserved hole and the area
    uint32_t holeLength = 0;       // bytes left out of the signature before the gap
    uint32_t tailExtra = 0;        // the trailer's count of tail bytes after the marker
    uint32_t blockSize = 256;      // the size the entries claim
    bool bindHole = true;          // the payload names the hole (false: the first, 78-byte layout)
};

namespace detail {

inline void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

inline uint32_t get32(const Bytes& b, size_t at)
{
    return at + 4 <= b.size() ? (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 |
                                    (uint32_t)b[at + 3] << 24
                              : 0;
}

inline std::string hex(uint64_t value, int digits)
{
    std::string text(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) {
        text[static_cast<size_t>(i)] = "0123456789ABCDEF"[value & 15];
    }
    return text;
}

inline void append(Bytes& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

inline Bytes digest(const EVP_MD* type, const unsigned char* data, size_t length)
{
    Bytes out(static_cast<size_t>(EVP_MD_get_size(type)));
    unsigned int size = 0;
    if (EVP_Digest(data, length, out.data(), &size, type, nullptr) != 1) {
        throw std::runtime_error("digest failed");
    }
    return out;
}

// The private-key operation on a 256-byte record that starts with 0 (so it stays below the modulus).
inline Bytes rsaPrivate(EVP_PKEY* key, const Bytes& record)
{
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> context(EVP_PKEY_CTX_new(key, nullptr),
                                                                   EVP_PKEY_CTX_free);
    Bytes out(kBlockBytes);
    size_t length = out.size();
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_sign(context.get(), out.data(), &length, record.data(), record.size()) != 1 ||
        length != kBlockBytes) {
        throw std::runtime_error("RSA private-key operation failed");
    }
    return out;
}

// Byte ranges a PE file leaves out of its signature; none for other files.
inline std::vector<std::pair<uint64_t, uint64_t>> peExclusions(const Bytes& file)
{
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (file.size() < 64 || file[0] != 'M' || file[1] != 'Z') {
        return ranges;
    }
    uint64_t header = get32(file, 60);
    if (header + 24 > file.size() || file[header] != 'P' || file[header + 1] != 'E') {
        throw std::runtime_error("malformed PE headers");
    }
    size_t optional = static_cast<size_t>(header) + 24;
    uint16_t magic = static_cast<uint16_t>(file[optional] | file[optional + 1] << 8);
    size_t countAt = magic == 0x20B ? 108 : 92;
    size_t directoriesAt = magic == 0x20B ? 112 : 96;
    if (get32(file, optional + countAt) < 5) {
        return ranges;
    }
    size_t entry = optional + directoriesAt + 32;
    ranges.emplace_back(header + 88, header + 92);
    ranges.emplace_back(entry, entry + 8);
    uint64_t table = get32(file, entry);
    ranges.emplace_back(table, table + get32(file, entry + 4));
    return ranges;
}

} // namespace detail

// Appends a signature trailer to content: [hole][gap][area header, entries, blocks, fields][marker][tail].
inline Bytes signTrailer(const Bytes& content, EVP_PKEY* key, const TrailerOptions& options)
{
    using namespace detail;
    const bool binary = options.form == 'B';
    Bytes file = content;
    file.insert(file.end(), options.holeLength + options.gap, 0);
    const uint64_t areaStart = file.size();

    // Covered bytes: everything before the area but the PE ranges and the reserved hole.
    auto excluded = peExclusions(file);
    excluded.emplace_back(areaStart - options.gap - options.holeLength, areaStart - options.gap);
    Bytes covered;
    for (uint64_t i = 0; i < areaStart; ++i) {
        bool skip = std::any_of(excluded.begin(), excluded.end(),
                                [i](const auto& r) { return r.first <= i && i < r.second; });
        if (!skip) {
            covered.push_back(file[static_cast<size_t>(i)]);
        }
    }
    Bytes payload(78, 0);
    std::copy_n("ZVSIGN", 6, payload.begin());
    put32(&payload[6], static_cast<uint32_t>(covered.size()));
    Bytes first = digest(EVP_md5(), covered.data(), std::min<size_t>(covered.size(), 4096));
    Bytes md5 = digest(EVP_md5(), covered.data(), covered.size());
    Bytes sha = digest(EVP_sha256(), covered.data(), covered.size());
    std::copy(first.begin(), first.end(), payload.begin() + 14);
    std::copy(md5.begin(), md5.end(), payload.begin() + 30);
    std::copy(sha.begin(), sha.end(), payload.begin() + 46);
    if (options.bindHole) {
        // The area header is not signed; naming the hole here keeps it where it was signed.
        payload.resize(86, 0);
        put32(&payload[78], options.gap);
        put32(&payload[82], options.holeLength);
    }
    Bytes record(kBlockBytes, 0);
    std::copy(payload.begin(), payload.end(), record.begin() + 1);
    Bytes check = digest(EVP_md5(), payload.data(), payload.size());
    std::copy(check.begin(), check.end(), record.begin() + 1 + static_cast<std::ptrdiff_t>(payload.size()));
    put32(&record[kBlockBytes - 16], static_cast<uint32_t>(payload.size()));
    Bytes block = rsaPrivate(key, record);

    const size_t count = options.kinds.size();
    const size_t headerSize = binary ? 39 : 62;
    const size_t entrySize = binary ? 20 : 39;
    const size_t stored = binary ? kBlockBytes : 2 * kBlockBytes;
    Bytes area;
    append(area, kAreaMagic);
    if (binary) {
        area.resize(headerSize, 0);
        area[16] = 1;
        put32(&area[17], options.gap);
        put32(&area[22], options.holeLength);
        area[26] = static_cast<unsigned char>(count);
    } else {
        append(area, "01" + hex(options.gap, 8) + "00" + hex(options.holeLength, 8) + hex(count, 2));
        area.resize(headerSize, '0');
    }
    for (size_t i = 0; i < count; ++i) {
        const uint64_t offset = headerSize + count * entrySize + i * stored;
        if (binary) {
            Bytes entry(entrySize, 0);
            entry[0] = static_cast<unsigned char>(options.kinds[i]);
            put32(&entry[2], static_cast<uint32_t>(offset));
            put32(&entry[7], options.blockSize);
            entry[11] = static_cast<unsigned char>(options.keyLetter);
            area.insert(area.end(), entry.begin(), entry.end());
        } else {
            append(area, hex(options.kinds[i], 2) + "00" + hex(offset, 8) + "00" + hex(options.blockSize, 8) +
                             std::string(1, options.keyLetter) + std::string(16, '0'));
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (binary) {
            area.insert(area.end(), block.begin(), block.end());
        } else {
            for (unsigned char byte : block) {
                append(area, hex(byte, 2));
            }
        }
    }
    const size_t fields = binary ? 11 : 21;
    const uint64_t areaLength = area.size() + fields;
    if (binary) {
        Bytes f(fields, 0);
        put32(&f[0], static_cast<uint32_t>(areaLength));
        f[4] = 1;
        put32(&f[5], options.tailExtra);
        f[10] = 'B';
        area.insert(area.end(), f.begin(), f.end());
    } else {
        append(area, hex(areaLength, 8) + "01" + hex(options.tailExtra, 8) + "00" + "T");
    }
    file.insert(file.end(), area.begin(), area.end());
    append(file, kMarker);
    file.insert(file.end(), options.tailExtra, 0);
    return file;
}

// Appends the older form: one block over the masked length and MD5 of content, then 'B' or 'T'.
inline Bytes signOlder(const Bytes& content, EVP_PKEY* key, char form)
{
    using namespace detail;
    Bytes record(kBlockBytes, 0);
    put32(&record[1], static_cast<uint32_t>(content.size()) ^ kOlderLengthMask);
    Bytes md5 = digest(EVP_md5(), content.data(), content.size());
    std::copy(md5.begin(), md5.end(), record.begin() + 5);
    Bytes block = rsaPrivate(key, record);
    Bytes file = content;
    if (form == 'B') {
        file.insert(file.end(), block.begin(), block.end());
    } else {
        for (unsigned char byte : block) {
            append(file, hex(byte, 2));
        }
    }
    file.push_back(static_cast<unsigned char>(form));
    return file;
}

// Whether content already carries a trailer: the last marker in the searched tail, a form byte
// before it and the area header where its length points. (The marker text alone may occur in
// any file, this library's code among them.)
inline bool hasTrailer(const Bytes& content)
{
    const size_t window = std::min<size_t>(content.size(), 656536);
    const std::string marker(kMarker);
    const std::string magic(kAreaMagic);
    auto begin = content.end() - static_cast<std::ptrdiff_t>(window);
    auto found = std::find_end(begin, content.end(), marker.begin(), marker.end());
    if (found == content.end()) {
        return false;
    }
    const size_t at = static_cast<size_t>(found - content.begin());
    if (at < 21 || (content[at - 1] != 'B' && content[at - 1] != 'T')) {
        return false;
    }
    uint64_t length = 0;
    if (content[at - 1] == 'B') {
        length = detail::get32(content, at - 11);
    } else {
        for (size_t i = at - 21; i < at - 13; ++i) {
            const char c = static_cast<char>(content[i]);
            const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0) {
                return false;
            }
            length = length * 16 + static_cast<uint64_t>(digit);
        }
    }
    return length >= magic.size() && length <= at &&
           std::equal(magic.begin(), magic.end(), content.begin() + static_cast<std::ptrdiff_t>(at - length));
}

} // namespace zvsign
