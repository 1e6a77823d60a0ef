/*
 * Turns the coder's dictionary of objects into bytes and back. Writing puts it under "$top", next
 * to the archiver's name and a version, and dumps the whole as tagged JSON text. Reading undoes
 * these steps in parse(), which checks the envelope and every stored object before the unarchiver
 * exists, and reports failures of the JSON and property-list layers as KeyedArchiveError.
 */
#include "Platform/Foundation/KeyedArchiver.hpp"

#include <nlohmann/json.hpp>

namespace Platform {

namespace {

constexpr std::string_view archiverName = "NSKeyedArchiver";
constexpr std::int64_t archiveVersion = 100000;

// Arrays hold archived objects all the way down; everything else is a plain value.
void checkObject(const PropertyListValue& stored)
{
    // Throws for a malformed object, and the recursion below applies the same check to each
    // element, so arrays within arrays are covered. Contents of other classes are not looked into.
    const auto object = fromStoredForm(stored);
    if (object.className == ArchiveClass::array) {
        const auto* elements = object.value.asArray();
        if (!elements) {
            throw KeyedArchiveError("archived array holds no array");
        }
        for (const auto& element : *elements) {
            checkObject(element);
        }
    }
}

} // namespace

KeyedArchiver::KeyedArchiver() : Coder(true, {}) {}

std::vector<std::uint8_t> KeyedArchiver::encodedData() const
{
    const PropertyListValue document = PropertyListDictionary{
        {"$archiver", std::string(archiverName)},
        {"$version", archiveVersion},
        {"$top", objects()},
    };
    const std::string text = document.toTaggedJson().dump();
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> KeyedArchiver::archivedData(const ArchivedObject& root)
{
    KeyedArchiver archiver;
    archiver.encodeObject(root, std::string(keyedArchiveRootObjectKey));
    return archiver.encodedData();
}

// parse() runs before the base class is built, so data that fails its checks throws and never
// yields an unarchiver.
KeyedUnarchiver::KeyedUnarchiver(std::span<const std::uint8_t> data) : Coder(false, parse(data)) {}

std::optional<ArchivedObject> KeyedUnarchiver::unarchivedObject(std::string_view allowedClass,
                                                                std::span<const std::uint8_t> data)
{
    try {
        return KeyedUnarchiver(data).decodeObject(allowedClass, std::string(keyedArchiveRootObjectKey));
    } catch (const KeyedArchiveError&) {
        // Unreadable data thus looks the same to the caller as a missing root or a root of another
        // class.
        return std::nullopt;
    }
}

PropertyListDictionary KeyedUnarchiver::parse(std::span<const std::uint8_t> data)
{
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(data.begin(), data.end());
    } catch (const nlohmann::json::exception& e) {
        // Cuts the library's message before its quote of the last input read; when that marker is
        // absent, find() gives npos and the whole message stays.
        throw KeyedArchiveError("archive is not JSON: " + std::string(e.what()).substr(0, std::string(e.what()).find("; last read:")));
    }
    PropertyListValue document = false;
    try {
        document = PropertyListValue::fromTaggedJson(json);
    } catch (const PropertyListDecodingError& e) {
        throw KeyedArchiveError(std::string("archive is not a tagged property list: ") + e.what());
    }
    const auto* root = document.asDictionary();
    // A size of 3 together with the three lookups below rules out unknown extra entries.
    if (!root || root->size() != 3) {
        throw KeyedArchiveError("archive is not a dictionary of \"$archiver\", \"$version\" and \"$top\"");
    }
    const auto archiver = root->find("$archiver");
    const auto version = root->find("$version");
    const auto top = root->find("$top");
    // The order matters: the iterator is dereferenced only after the end() test, and the string
    // only after its pointer is known not to be null.
    if (archiver == root->end() || !archiver->second.asString() || *archiver->second.asString() != archiverName) {
        throw KeyedArchiveError("archive is not of the keyed archiver");
    }
    if (version == root->end() || !version->second.asInteger() || *version->second.asInteger() != archiveVersion) {
        throw KeyedArchiveError("archive has an unknown version");
    }
    if (top == root->end() || !top->second.asDictionary()) {
        throw KeyedArchiveError("archive has no dictionary of objects");
    }
    // Checking everything up front lets later decoding call fromStoredForm on entries and array
    // elements without meeting a wrong shape. One bad entry rejects the whole archive, even if its
    // key is never asked for.
    for (const auto& [key, stored] : *top->second.asDictionary()) {
        try {
            checkObject(stored);
        } catch (const KeyedArchiveError& e) {
            throw KeyedArchiveError("archive entry \"" + key + "\": " + e.what());
        }
    }
    return *top->second.asDictionary();
}

} // namespace Platform
