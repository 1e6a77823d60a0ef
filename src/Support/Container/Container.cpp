/*
 * Resolves services by type and name and builds them through their registered factories.
 * resolveErased looks up the registration, joins or opens this thread's resolution, and then
 * either calls make directly or goes through shared, which lets one thread at a time build an
 * instance. Factories call back into the container, so no lock is held while one runs. A cycle
 * ends the process, whether it lies on one thread or spans several.
 */
#include "Support/Container/Container.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace Support {

std::string demangledTypeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, hence std::free as the deleter. On failure the raw
    // type name is used.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

namespace {

using detail::ServiceRegistration;

// One top-level resolve call of one container on one thread, with what nested calls share.
struct Resolution {
    const Container* container;
    Resolution* outer;
    // Keyed by registration; each entry keeps its registration alive so that a replaced one's
    // address cannot be reused by another while this resolution runs.
    std::unordered_map<const ServiceRegistration*,
                       std::pair<std::shared_ptr<const ServiceRegistration>, std::shared_ptr<void>>>
        graph;
    // Registrations whose factories are running on this thread, outermost first.
    std::vector<const ServiceRegistration*> building;
};

thread_local Resolution* innermostResolution = nullptr;

// Joins the resolution of this container already running on this thread, or starts one.
class ResolutionScope {
public:
    explicit ResolutionScope(const Container* container)
    {
        // Looks past the innermost entry, because a factory of this container may use a second
        // container whose factory comes back here. Joining the outer resolution keeps the graph
        // shared and the cycle visible.
        for (Resolution* r = innermostResolution; r != nullptr; r = r->outer) {
            if (r->container == container) {
                resolution_ = r;
                return;
            }
        }
        own_.emplace(Resolution{container, innermostResolution, {}, {}});
        resolution_ = &*own_;
        innermostResolution = resolution_;
    }
    ~ResolutionScope()
    {
        // Only the scope that started the resolution unlinks it; one that joined leaves it to the
        // outer call.
        if (own_) {
            innermostResolution = own_->outer;
        }
    }
    ResolutionScope(const ResolutionScope&) = delete;
    ResolutionScope& operator=(const ResolutionScope&) = delete;

    Resolution& operator*() const { return *resolution_; }
    Resolution* operator->() const { return resolution_; }

private:
    std::optional<Resolution> own_;
    Resolution* resolution_ = nullptr;
};

// Also called while the container's slot mutex is held: it never returns, so nothing waits on it.
[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "Support::Container: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

[[noreturn]] void dieOfCycle(const std::vector<const ServiceRegistration*>& services, const char* where)
{
    std::string text;
    for (const auto* service : services) {
        text += service->description;
        text += " -> ";
    }
    // Repeats the first service to close the loop, as in "A -> B -> A". The list must not be
    // empty.
    text += services.front()->description;
    die(std::string("cycle in registrations") + where + ": " + text);
}

} // namespace

std::string Container::describe(const std::string& typeName, std::string_view name)
{
    if (name.empty()) {
        return typeName;
    }
    return typeName + " (name \"" + std::string(name) + "\")";
}

void Container::add(std::shared_ptr<ServiceRegistration> registration)
{
    std::unique_lock lock(registryMutex_);
    // Copied out first, because the registration is moved from in the next statement. Replacing an
    // entry does not disturb a resolve in progress, which holds its own shared_ptr to the old one.
    auto key = registration->key;
    registrations_.insert_or_assign(std::move(key), std::move(registration));
}

std::shared_ptr<void> Container::resolveErased(const std::type_info& type, std::string (*readableName)(),
                                               std::string_view name, bool required)
{
    std::shared_ptr<ServiceRegistration> registration;
    {
        // Held for the lookup only, so that a factory may itself resolve or add services.
        std::shared_lock lock(registryMutex_);
        auto found = registrations_.find(detail::ServiceKey{type, std::string(name)});
        if (found != registrations_.end()) {
            registration = found->second;
        }
    }
    if (!registration) {
        if (required) {
            die("no registration for " + describe(readableName(), name));
        }
        return nullptr;
    }

    ResolutionScope resolution(this);
    auto& building = resolution->building;
    // Services before the match are not part of the cycle: with X, A, B building and A asked for
    // again, the message shows only A and B.
    if (auto at = std::find(building.begin(), building.end(), registration.get()); at != building.end()) {
        dieOfCycle(std::vector<const ServiceRegistration*>(at, building.end()), "");
    }

    const ObjectScope scope = registration->scope.load();
    switch (scope) {
    case ObjectScope::transient:
        return make(registration, required);
    case ObjectScope::graph: {
        if (auto found = resolution->graph.find(registration.get()); found != resolution->graph.end()) {
            return found->second.second;
        }
        auto made = make(registration, required);
        // An empty result is not remembered, so a later request in the same resolution runs the
        // factory again.
        if (made) {
            resolution->graph.try_emplace(registration.get(), registration, made);
        }
        return made;
    }
    case ObjectScope::container:
    case ObjectScope::weak:
        break;
    }
    return shared(registration, scope, required);
}

std::shared_ptr<void> Container::shared(const std::shared_ptr<ServiceRegistration>& registration, ObjectScope scope,
                                        bool required)
{
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(slotMutex_);
    // Everything is checked again after each wake-up, since the condition variable serves all
    // registrations. If the other thread's factory threw or returned nothing, there is neither
    // instance nor creator, and a waiter takes over the build.
    for (;;) {
        if (scope == ObjectScope::container && registration->instance) {
            return registration->instance;
        }
        if (scope == ObjectScope::weak) {
            if (auto alive = registration->weakInstance.lock()) {
                return alive;
            }
        }
        if (!registration->creator) {
            break;
        }
        // Another thread is building it. Waiting is only safe when that thread does not (through
        // others) wait for something this thread is building.
        std::vector<const ServiceRegistration*> chain{registration.get()};
        // Follows owner to awaited service to owner. Say thread 1 builds A and waits for B while
        // thread 2 builds B and asks for A: the walk goes from A to thread 1, to B, to thread 2,
        // which is the caller, so waiting would never end.
        for (auto owner = *registration->creator;;) {
            if (owner == me) {
                dieOfCycle(chain, " across threads");
            }
            auto waiting = waitingFor_.find(owner);
            // The size test bounds the walk, so it ends even if the chain loops without meeting
            // this thread.
            if (waiting == waitingFor_.end() || !waiting->second->creator || chain.size() > waitingFor_.size()) {
                break;
            }
            chain.push_back(waiting->second);
            owner = *waiting->second->creator;
        }
        // Recorded under the same lock as the walk above, so whichever thread would close a cycle
        // sees the waits of the others.
        waitingFor_[me] = registration.get();
        slotChanged_.wait(lock);
        waitingFor_.erase(me);
    }
    // Claimed before unlocking, so others wait instead of running the factory too. The lock must
    // go because the factory may enter shared() for its own dependencies.
    registration->creator = me;
    lock.unlock();

    std::shared_ptr<void> made;
    try {
        made = make(registration, required);
    } catch (...) {
        lock.lock();
        // Without this reset and the wake-up, waiters would block forever on a build that has
        // failed.
        registration->creator.reset();
        slotChanged_.notify_all();
        throw;
    }
    lock.lock();
    registration->creator.reset();
    if (made) {
        if (scope == ObjectScope::container) {
            registration->instance = made;
        } else {
            // The registration does not keep a weak instance alive; the returned pointer does,
            // until its last holder lets go.
            registration->weakInstance = made;
        }
    }
    slotChanged_.notify_all();
    return made;
}

std::shared_ptr<void> Container::make(const std::shared_ptr<ServiceRegistration>& registration, bool required)
{
    ResolutionScope resolution(this);
    resolution->building.push_back(registration.get());
    // Pops the entry even when the factory throws, so a later resolve is not taken for a cycle.
    // Being declared after resolution, it is destroyed first, while the stack still exists.
    struct Pop {
        std::vector<const ServiceRegistration*>& building;
        ~Pop() { building.pop_back(); }
    } pop{resolution->building};

    auto made = registration->factory(*this);
    if (!made && required) {
        die("the factory of " + registration->description + " returned nothing");
    }
    return made;
}

} // namespace Support
