/*
 * Stores values under string keys, each wrapped in a two-entry dictionary of class name and value.
 * Encoding wraps a value with toStoredForm and puts it in the one dictionary the coder holds;
 * decoding looks the key up there, unwraps it with fromStoredForm and compares the class name
 * before handing the value out. A flag fixed at construction decides which half may be used, and
 * every encode, decode and lookup call here tests it first.
 */
#include "Platform/Foundation/Coder.hpp"

namespace Platform {

namespace {
const std::string classMember = "$class";
const std::string valueMember = "$value";
} // namespace

// The base class is initialised before key_, so the message is built from key before key is moved
// away.
KeyedDecodingError::KeyedDecodingError(std::string key, const std::string& problem)
    : std::runtime_error("decoding the value for key \"" + key + "\": " + problem), key_(std::move(key))
{
}

PropertyListValue toStoredForm(const ArchivedObject& object)
{
    return PropertyListDictionary{{classMember, object.className},
                                  {valueMember, object.value}};
}

ArchivedObject fromStoredForm(const PropertyListValue& stored)
{
    const auto* dictionary = stored.asDictionary();
    // The exact size refuses extra entries as well as missing ones: a dictionary with both members
    // and a third entry has size 3 and throws.
    if (!dictionary || dictionary->size() != 2) {
        throw KeyedArchiveError("archived object is not a dictionary of \"$class\" and \"$value\"");
    }
    const auto className = dictionary->find(classMember);
    const auto value = dictionary->find(valueMember);
    // Both end() tests must come before className is dereferenced.
    if (className == dictionary->end() || value == dictionary->end() || !className->second.asString()) {
        throw KeyedArchiveError("archived object is not a dictionary of \"$class\" and \"$value\"");
    }
    return ArchivedObject{*className->second.asString(), value->second};
}

void Coder::requireArchiving(const char* operation) const
{
    if (!archiving_) {
        throw CoderMisuseError(std::string("Coder::") + operation + ": an unarchiver cannot encode");
    }
}

void Coder::requireUnarchiving(const char* operation) const
{
    if (archiving_) {
        throw CoderMisuseError(std::string("Coder::") + operation + ": an archiver cannot decode");
    }
}

void Coder::encodeObject(const std::optional<ArchivedObject>& object, const std::string& key)
{
    requireArchiving("encodeObject");
    if (!object) {
        // Erasing, not just skipping, keeps an older value under this key from being archived.
        objects_.erase(key);
        return;
    }
    objects_.insert_or_assign(key, toStoredForm(*object));
}

void Coder::encodeInteger(std::int64_t value, const std::string& key)
{
    requireArchiving("encodeInteger");
    objects_.insert_or_assign(key, toStoredForm(archivedObject(value)));
}

void Coder::encodeBool(bool value, const std::string& key)
{
    requireArchiving("encodeBool");
    objects_.insert_or_assign(key, toStoredForm(archivedObject(value)));
}

bool Coder::containsValue(const std::string& key) const
{
    requireUnarchiving("containsValue");
    return objects_.contains(key);
}

std::optional<ArchivedObject> Coder::decodeObject(std::string_view allowedClass, const std::string& key) const
{
    requireUnarchiving("decodeObject");
    const auto it = objects_.find(key);
    if (it == objects_.end()) {
        return std::nullopt;
    }
    auto object = fromStoredForm(it->second); // checked when the archive was read
    // Booleans and integers share the class "NSNumber", so either passes this test; decode<T> then
    // tells them apart by the kind of the stored value.
    if (object.className != allowedClass) {
        return std::nullopt;
    }
    return object;
}

std::int64_t Coder::decodeInteger(const std::string& key) const
{
    requireUnarchiving("decodeInteger");
    // decode() returns nothing both for an absent key and for a value of another kind, so absence
    // is tested first to give each its own message.
    if (!objects_.contains(key)) {
        throw KeyedDecodingError(key, "no value");
    }
    if (auto value = decode<std::int64_t>(key)) {
        return *value;
    }
    throw KeyedDecodingError(key, "not an integer");
}

bool Coder::decodeBool(const std::string& key) const
{
    requireUnarchiving("decodeBool");
    if (!objects_.contains(key)) {
        throw KeyedDecodingError(key, "no value");
    }
    if (auto value = decode<bool>(key)) {
        return *value;
    }
    throw KeyedDecodingError(key, "not a Boolean");
}

} // namespace Platform
