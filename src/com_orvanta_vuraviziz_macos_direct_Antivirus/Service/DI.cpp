/*
 * Holds the process's single service container behind a mutex that guards the pointer, not the
 * assemblies' work. Assemblies run without the lock, so one that calls back into this facade does
 * not deadlock on the non-recursive mutex.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/DI.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Antivirus {

namespace {

struct Stored {
    std::mutex mutex;
    std::shared_ptr<Support::Container> container;
};

Stored& stored()
{
    static Stored instance;
    return instance;
}

} // namespace

void DI::initialize(const std::vector<std::shared_ptr<const Assembly>>& assemblies)
{
    // Filled before it is published: an assembly that throws leaves the earlier container in
    // place, and other threads do not see a half-filled one.
    auto container = std::make_shared<Support::Container>();
    for (const auto& assembly : assemblies) {
        if (assembly) {
            assembly->assemble(*container);
        }
    }
    std::lock_guard lock(stored().mutex);
    stored().container = std::move(container);
}

void DI::applyAssembly(const Assembly& assembly)
{
    std::shared_ptr<Support::Container> container;
    {
        std::lock_guard lock(stored().mutex);
        // The copied pointer keeps the container alive while the assembly runs, even if it is
        // replaced meanwhile.
        container = stored().container;
    }
    if (container) {
        assembly.assemble(*container);
    }
}

Support::ServiceResolver& DI::resolver()
{
    std::lock_guard lock(stored().mutex);
    if (!stored().container) {
        std::fputs("DI: Assembler not initialized\n", stderr);
        std::abort();
    }
    // Kept for the process's life once made (reset() is for tests only).
    return *stored().container;
}

void DI::reset()
{
    std::lock_guard lock(stored().mutex);
    stored().container.reset();
}

} // namespace Antivirus
