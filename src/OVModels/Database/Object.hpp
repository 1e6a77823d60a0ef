#pragma once
// The common part of every object class. An object is a handle: copies share one state, as the
// design's objects are references. It starts free, holding its own values; once added to a
// Realm inside a write it is stored, and its accessors read and write the database row (the
// free values are dropped; the row read last is kept until the file changes). Deleting the row
// invalidates every handle to it.

#include "OVModels/Database/ObjectSchema.hpp"
#include "OVModels/Database/RealmError.hpp"

#include "Platform/Foundation/Date.hpp"
#include "Support/UUID.hpp"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace OVModels {

class Realm;
struct ObjectState;

using ObjectLink = std::shared_ptr<ObjectState>;
using ObjectLinks = std::vector<std::shared_ptr<ObjectState>>;
using TextMap = std::map<std::string, std::string>;
// monostate is "no value" of an optional property (and of a link that holds no object).
using PropertyValue = std::variant<std::monostate, std::string, std::int64_t, bool, Platform::Date,
    std::vector<std::int64_t>, std::vector<std::string>, ObjectLinks, double, Support::UUID, ObjectLink, TextMap>;
// A stored object's row: its primary key's text, or the row number of a class without a text key.
using RowKey = std::variant<std::string, std::int64_t>;

// The empty value of a property's type: empty text, 0, false, the reference date, no value for
// an optional property, an empty list.
PropertyValue defaultValue(const PropertyDescription& property);

// A stored object's row as last read (see Realm.cpp); freed through its deleter.
struct CachedRow;
struct CachedRowDeleter {
    void operator()(CachedRow* row) const noexcept;
};

// Guards what the readers of one stored object share. Held only for a few copies and never while
// the file is asked, so a waiter spins rather than sleeps, and leaving is a plain store.
class StateLock {
public:
    void lock() noexcept
    {
        while (held_.exchange(true, std::memory_order_acquire)) {
            while (held_.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

struct ObjectState {
    explicit ObjectState(const ObjectSchema& schema);
    // A stored object's state, without free values.
    enum Stored { stored };
    ObjectState(const ObjectSchema& schema, Stored) : schema(&schema) { }

    const ObjectSchema* schema;
    std::vector<PropertyValue> values; // while free
    std::shared_ptr<Realm> realm; // once stored
    RowKey rowKey; // once stored
    // Once stored, changed under `lock` (and the realm's own lock): deleted through this or another
    // handle, and the row last read, valid while the realm's generation is cacheGeneration.
    bool deleted = false;
    std::unique_ptr<CachedRow, CachedRowDeleter> row;
    std::uint64_t cacheGeneration = 0;
    StateLock lock;
};

class ObjectBase {
public:
    bool isStored() const noexcept { return state_->realm != nullptr; }
    // Stored and its row since deleted (through any handle).
    bool isInvalidated() const;
    const ObjectSchema& objectSchema() const noexcept { return *state_->schema; }
    const std::shared_ptr<Realm>& realm() const noexcept { return state_->realm; }
    // Two handles to the same object.
    bool isSameObject(const ObjectBase& other) const;

    const std::shared_ptr<ObjectState>& state() const noexcept { return state_; }

protected:
    explicit ObjectBase(const ObjectSchema& schema) : state_(std::make_shared<ObjectState>(schema)) { }
    // A handle to an existing state of the class `schema` (a stored object read back).
    ObjectBase(const ObjectSchema& schema, std::shared_ptr<ObjectState> state);

    PropertyValue value(std::size_t index) const;
    void setValue(std::size_t index, PropertyValue value);

    template <class T> T read(std::size_t index) const;
    template <class T> void write(std::size_t index, T value);

private:
    std::shared_ptr<ObjectState> state_;
};

namespace Detail {

template <class T> struct IsOptional : std::false_type {
};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {
};

// A list of stored objects of one class.
template <class T> struct IsObjectVector : std::false_type {
};
template <class T> inline constexpr bool isObject = std::derived_from<T, ObjectBase>;
template <std::derived_from<ObjectBase> T> struct IsObjectVector<std::vector<T>> : std::true_type {
    using Element = T;
};

template <class T> T fromValue(PropertyValue&& value)
{
    if constexpr (IsOptional<T>::value) {
        if (std::holds_alternative<std::monostate>(value)) {
            return std::nullopt;
        }
        return fromValue<typename T::value_type>(std::move(value));
    } else if constexpr (IsObjectVector<T>::value) {
        T objects;
        for (auto& state : std::get<ObjectLinks>(value)) {
            objects.push_back(IsObjectVector<T>::Element::fromState(std::move(state)));
        }
        return objects;
    } else if constexpr (isObject<T>) {
        return T::fromState(std::get<ObjectLink>(std::move(value)));
    } else {
        return std::get<T>(std::move(value));
    }
}

template <class T> PropertyValue toValue(T&& value)
{
    using U = std::remove_cvref_t<T>;
    if constexpr (IsOptional<U>::value) {
        if (!value) {
            return std::monostate{};
        }
        return toValue(std::move(*value));
    } else if constexpr (IsObjectVector<U>::value) {
        ObjectLinks links;
        for (const auto& object : value) {
            links.push_back(object.state());
        }
        return links;
    } else if constexpr (isObject<U>) {
        return PropertyValue(ObjectLink(value.state()));
    } else {
        return PropertyValue(std::forward<T>(value));
    }
}

} // namespace Detail

template <class T> T ObjectBase::read(std::size_t index) const
{
    return Detail::fromValue<T>(value(index));
}

template <class T> void ObjectBase::write(std::size_t index, T value)
{
    setValue(index, Detail::toValue(std::move(value)));
}

} // namespace OVModels

// Getter, setter and in-place modification of one property, in that order. The modification
// writes the value back also when the change throws.
#define OVAVREALM_PROPERTY(Type, name, Name, Index)                                                                    \
    Type name() const                                                                                                  \
    {                                                                                                                  \
        return this->template read<Type>(static_cast<std::size_t>(Index));                                             \
    }                                                                                                                  \
    void set##Name(Type newValue)                                                                                      \
    {                                                                                                                  \
        this->template write<Type>(static_cast<std::size_t>(Index), std::move(newValue));                              \
    }                                                                                                                  \
    template <class Change> void modify##Name(Change&& change)                                                         \
    {                                                                                                                  \
        Type current = name();                                                                                         \
        try {                                                                                                          \
            std::forward<Change>(change)(current);                                                                     \
        } catch (...) {                                                                                                \
            set##Name(std::move(current));                                                                             \
            throw;                                                                                                     \
        }                                                                                                              \
        set##Name(std::move(current));                                                                                 \
    }

// The class's schema, its handle constructor and fromState for reading stored objects back.
#define OVAVREALM_OBJECT_CLASS(ClassName)                                                                              \
public:                                                                                                                \
    static const ::OVModels::ObjectSchema& schema();                                                            \
    static ClassName fromState(std::shared_ptr<::OVModels::ObjectState> state)                                  \
    {                                                                                                                  \
        return ClassName(std::move(state));                                                                            \
    }                                                                                                                  \
                                                                                                                       \
private:                                                                                                               \
    explicit ClassName(std::shared_ptr<::OVModels::ObjectState> state)                                          \
        : ::OVModels::ObjectBase(schema(), std::move(state))                                                    \
    {                                                                                                                  \
    }                                                                                                                  \
                                                                                                                       \
public:
