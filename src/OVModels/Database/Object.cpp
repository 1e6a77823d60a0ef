/*
 * Routes property access of an object handle to one of two places: the state's own values while
 * the object is free, or its realm once it is stored. Properties are addressed by their index in
 * the schema, and a free state is filled with one default per property in that same order. Handles
 * share their state, so a write through one is seen through its copies.
 */
#include "OVModels/Database/Object.hpp"

#include "OVModels/Database/Realm.hpp"

namespace OVModels {

PropertyValue defaultValue(const PropertyDescription& property)
{
    // Tested before the type, so an optional integer starts as no value rather than 0.
    if (property.optional || property.type == PropertyType::link) {
        return std::monostate{};
    }
    switch (property.type) {
    case PropertyType::text:
        return std::string();
    case PropertyType::integer:
        return std::int64_t{0};
    case PropertyType::boolean:
        return false;
    case PropertyType::date:
        return Platform::Date{};
    case PropertyType::integerList:
        return std::vector<std::int64_t>{};
    case PropertyType::textList:
        return std::vector<std::string>{};
    case PropertyType::objectList:
        return ObjectLinks{};
    case PropertyType::uuid:
        return Support::UUID{};
    case PropertyType::real:
        return 0.0;
    case PropertyType::textMap:
        return TextMap{};
    case PropertyType::link:
        return std::monostate{};
    }
    return std::monostate{};
}

// Only the schema's address is kept, so the schema must outlive the state.
ObjectState::ObjectState(const ObjectSchema& schema) : schema(&schema)
{
    values.reserve(schema.properties.size());
    for (const auto& property : schema.properties) {
        values.push_back(defaultValue(property));
    }
}

ObjectBase::ObjectBase(const ObjectSchema& schema, std::shared_ptr<ObjectState> state) : state_(std::move(state))
{
    // Checks the member because the parameter has been moved from. Comparing addresses first
    // spares the name comparison in the usual case; a separate schema object with the same class
    // name is accepted too.
    if (!state_ || (state_->schema != &schema && state_->schema->className != schema.className)) {
        throw RealmError(RealmError::Code::unknownProperty,
            "An object handle of class " + schema.className + " was made from another class's object");
    }
}

bool ObjectBase::isSameObject(const ObjectBase& other) const
{
    if (state_ == other.state_) {
        return true;
    }
    // Separately read handles can have different states for one row, so realm, class and row key
    // decide. Two free objects with equal values are still different objects.
    return isStored() && other.isStored() && state_->realm == other.state_->realm
        && state_->schema->className == other.state_->schema->className
        && state_->rowKey == other.state_->rowKey;
}

bool ObjectBase::isInvalidated() const
{
    if (!isStored()) {
        return false;
    }
    // A known deletion is answered without asking the realm; the query finds rows removed without
    // this state being marked.
    return state_->deleted || !state_->realm->exists(*state_);
}

PropertyValue ObjectBase::value(std::size_t index) const
{
    if (index >= state_->schema->properties.size()) {
        throw RealmError(RealmError::Code::unknownProperty,
            "No property " + std::to_string(index) + " in class " + state_->schema->className);
    }
    if (isStored()) {
        return state_->realm->readProperty(*state_, index);
    }
    return state_->values[index];
}

void ObjectBase::setValue(std::size_t index, PropertyValue value)
{
    if (index >= state_->schema->properties.size()) {
        throw RealmError(RealmError::Code::unknownProperty,
            "No property " + std::to_string(index) + " in class " + state_->schema->className);
    }
    if (isStored()) {
        state_->realm->writeProperty(*state_, index, std::move(value));
        return;
    }
    // The variant's type is not checked against the property here; a mismatch in a free object
    // surfaces when a typed read calls std::get.
    state_->values[index] = std::move(value);
}

} // namespace OVModels
