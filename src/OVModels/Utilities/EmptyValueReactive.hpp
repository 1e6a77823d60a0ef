#pragma once
// Lets MutableProperty<T>() start at the models' empty value of T (the empty text or
// collection, false, 0). Include it where such a property is created.

#include "OVModels/Utilities/EmptyValue.hpp"
#include "Support/Reactive/Property.hpp"

namespace Support::Reactive {

template <OVModels::EmptyValueRepresentable T>
struct EmptyValueRepresentable<T> {
    static T emptyValue() { return OVModels::emptyValue<T>(); }
};

} // namespace Support::Reactive
