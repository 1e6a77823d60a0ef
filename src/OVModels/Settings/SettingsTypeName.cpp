/*
 * Demangles a type's name, then rebuilds it word by word with the qualifiers cut off.
 */
#include "OVModels/Settings/SettingsTypeName.hpp"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>
#include <string_view>

namespace OVModels::SettingsDetail {

std::string unqualifiedTypeName(const std::type_info& type)
{
    int status = 0;
    // The demangler allocates its result with malloc, so the pointer must release it with free,
    // not delete.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                     std::free);
    const std::string full = (status == 0 && demangled) ? demangled.get() : type.name();
    // Drop every qualifier ("ns::", "(anonymous namespace)::"), also inside template arguments.
    std::string result;
    std::size_t start = 0;
    // Running one step past the end flushes the last word. For "ns::Box<a::X, int>" the words are
    // "ns::Box", "a::X", " int" and an empty one, giving "Box<X, int>"; the space after a comma is
    // stripped, then put back once.
    for (std::size_t i = 0; i <= full.size(); ++i) {
        if (i == full.size() || full[i] == '<' || full[i] == '>' || full[i] == ',') {
            std::string_view word(full.data() + start, i - start);
            while (!word.empty() && word.front() == ' ') {
                word.remove_prefix(1);
            }
            if (const auto colons = word.rfind("::"); colons != std::string_view::npos) {
                word.remove_prefix(colons + 2);
            }
            result += word;
            if (i < full.size()) {
                result += full[i];
                if (full[i] == ',') {
                    result += ' ';
                }
            }
            start = i + 1;
        }
    }
    return result;
}

} // namespace OVModels::SettingsDetail
