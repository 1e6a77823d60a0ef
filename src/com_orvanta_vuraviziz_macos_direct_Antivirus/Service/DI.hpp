#pragma once
// The extension's one dependency-injection container, reached only through this facade: the
// entry hands it the assemblies once, and the few places that need a service at run time resolve
// it here. Resolving before initialize() is a programming error that stops the process.

#include "Support/Container/Container.hpp"

#include <memory>
#include <string_view>
#include <vector>

namespace Antivirus {

// Registers services into a container.
class Assembly {
public:
    virtual ~Assembly() = default;
    virtual void assemble(Support::Container& container) const = 0;
};

class DI {
public:
    DI() = delete;

    // A new container filled by each assembly in order; replaces an earlier one.
    static void initialize(const std::vector<std::shared_ptr<const Assembly>>& assemblies);
    // Lets the stored container take one more assembly; nothing before initialize().
    static void applyAssembly(const Assembly& assembly);
    // The container as a resolver (safe from any thread); stops the process with
    // "DI: Assembler not initialized" before initialize().
    static Support::ServiceResolver& resolver();

    // A missing registration stops the process.
    template <typename Service>
    static std::shared_ptr<Service> resolve(std::string_view name = {})
    {
        return resolver().resolve<Service>(name);
    }

    // Forgets the container (tests).
    static void reset();
};

} // namespace Antivirus
