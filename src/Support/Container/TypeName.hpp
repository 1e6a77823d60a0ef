#pragma once
// Readable type names for messages: "Network::ApiClient", not "N7Network9ApiClientE".

#include <string>
#include <typeinfo>

namespace Support {

// The demangled name; the mangled one when the runtime cannot demangle it.
std::string demangledTypeName(const std::type_info& type);

template <typename T>
std::string typeName()
{
    return demangledTypeName(typeid(T));
}

} // namespace Support
