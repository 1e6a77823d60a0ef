#pragma once
// The archive format: the tagged JSON text (see PropertyListValue) of
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {key: {"$class": name, "$value": value}}}
// Decoding checks the whole archive first: bytes that are not such a document are refused
// with KeyedArchiveError and nothing is decoded from them.

#include "Platform/Foundation/Coder.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Platform {

// The key under which archivedData() and unarchivedObject() keep the root object.
inline constexpr std::string_view keyedArchiveRootObjectKey = "root";

class KeyedArchiver : public Coder {
public:
    KeyedArchiver();

    // The archive of everything encoded so far.
    std::vector<std::uint8_t> encodedData() const;

    // An archive holding one object under keyedArchiveRootObjectKey.
    static std::vector<std::uint8_t> archivedData(const ArchivedObject& root);
};

class KeyedUnarchiver : public Coder {
public:
    // KeyedArchiveError for bytes that are not an archive.
    explicit KeyedUnarchiver(std::span<const std::uint8_t> data);

    // The root object of an archive when it is of the allowed class; nothing otherwise, and
    // nothing for bytes that are not an archive.
    static std::optional<ArchivedObject> unarchivedObject(std::string_view allowedClass,
                                                          std::span<const std::uint8_t> data);
    template <SecurelyCodable T>
    static std::optional<T> unarchivedObject(std::span<const std::uint8_t> data)
    {
        const auto object = unarchivedObject(SecureCoding<T>::className, data);
        return object ? SecureCoding<T>::decode(object->value) : std::nullopt;
    }

private:
    static PropertyListDictionary parse(std::span<const std::uint8_t> data);
};

} // namespace Platform
