#pragma once
// Dependency injection by type and optional name.
//
//     Support::Container container;
//     container.registerService<Api>([](Support::ServiceResolver& r) {
//         return std::make_shared<HttpApi>(r.resolve<Session>());
//     }).container();
//     auto api = container.resolve<Api>();
//
// Object scopes (set on the entry that registerService returns; graph by default):
// - transient: a new instance on every resolve.
// - graph: one instance per top-level resolve call, shared by every resolution nested in it
//   (on the same thread, through this container, from inside factories).
// - container: one instance for the container's lifetime, created once even when several
//   threads ask at the same time; the others wait for it.
// - weak: shared while somebody holds it, created anew after the last holder lets go.
//
// Every operation may be called from any thread. Factories run without any lock held, so they
// may resolve further services; they may run on several threads at once (transient and graph
// services, and different container-scoped services).
//
// A missing registration is a programming error: resolve() writes a message naming the type
// (and name) to standard error and aborts. resolveOptional() returns null instead, for callers
// that can carry on without the service. A cycle (a factory that needs, directly or through
// others, the service it is building) also aborts with a message naming the services in it,
// rather than recursing or deadlocking; across threads this covers container and weak services
// whose creators wait for each other.
//
// An empty name is the same as no name.

#include "Support/Container/TypeName.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace Support {

enum class ObjectScope { transient, graph, container, weak };

class ServiceResolver;

namespace detail {

struct ServiceKey {
    std::type_index type;
    std::string name;

    friend bool operator==(const ServiceKey&, const ServiceKey&) = default;
};

struct ServiceKeyHash {
    std::size_t operator()(const ServiceKey& key) const noexcept
    {
        return key.type.hash_code() * 31u ^ std::hash<std::string>()(key.name);
    }
};

// One registration. The container's slot mutex guards instance, weakInstance and creator.
struct ServiceRegistration {
    ServiceRegistration(ServiceKey key, std::string description,
                        std::function<std::shared_ptr<void>(ServiceResolver&)> factory)
        : key(std::move(key)), description(std::move(description)), factory(std::move(factory))
    {
    }

    const ServiceKey key;
    // The type's readable name, with the registration's name when it has one.
    const std::string description;
    const std::function<std::shared_ptr<void>(ServiceResolver&)> factory;
    std::atomic<ObjectScope> scope{ObjectScope::graph};

    std::shared_ptr<void> instance;
    std::weak_ptr<void> weakInstance;
    std::optional<std::thread::id> creator;
};

} // namespace detail

// What a factory receives to resolve the services it depends on.
class ServiceResolver {
public:
    // Aborts the program when nothing is registered under the type and name (see above).
    template <typename Service>
    std::shared_ptr<Service> resolve(std::string_view name = {})
    {
        return std::static_pointer_cast<Service>(resolveErased(typeid(Service), typeName<Service>, name, true));
    }

    // Null when nothing is registered under the type and name, or the factory returned null.
    template <typename Service>
    std::shared_ptr<Service> resolveOptional(std::string_view name = {})
    {
        return std::static_pointer_cast<Service>(resolveErased(typeid(Service), typeName<Service>, name, false));
    }

protected:
    ServiceResolver() = default;
    ~ServiceResolver() = default;
    ServiceResolver(const ServiceResolver&) = default;
    ServiceResolver& operator=(const ServiceResolver&) = default;

    virtual std::shared_ptr<void> resolveErased(const std::type_info& type, std::string (*readableName)(),
                                                std::string_view name, bool required) = 0;
};

// The handle registerService returns; setting the scope is safe at any time, and applies to
// resolutions that start afterwards.
template <typename Service>
class ServiceEntry {
public:
    ServiceEntry& inObjectScope(ObjectScope scope)
    {
        registration_->scope.store(scope);
        return *this;
    }
    ObjectScope objectScope() const { return registration_->scope.load(); }

    ServiceEntry& container() { return inObjectScope(ObjectScope::container); }
    ServiceEntry& transient() { return inObjectScope(ObjectScope::transient); }
    ServiceEntry& graph() { return inObjectScope(ObjectScope::graph); }
    ServiceEntry& weak() { return inObjectScope(ObjectScope::weak); }

private:
    friend class Container;
    explicit ServiceEntry(std::shared_ptr<detail::ServiceRegistration> registration)
        : registration_(std::move(registration))
    {
    }

    std::shared_ptr<detail::ServiceRegistration> registration_;
};

class Container final : public ServiceResolver {
public:
    Container() = default;
    ~Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Registers (or replaces) the factory for Service under the name. The factory returns
    // anything convertible to std::shared_ptr<Service>, e.g. std::make_shared<Implementation>().
    // A replaced registration's instances are not handed out again.
    template <typename Service, typename Factory>
        requires std::is_invocable_v<Factory&, ServiceResolver&> &&
                 std::is_convertible_v<std::invoke_result_t<Factory&, ServiceResolver&>, std::shared_ptr<Service>>
    ServiceEntry<Service> registerService(Factory factory, std::string name = {})
    {
        static_assert(!std::is_const_v<Service> && !std::is_reference_v<Service>, "register the plain type");
        auto erased = [f = std::move(factory)](ServiceResolver& resolver) -> std::shared_ptr<void> {
            std::shared_ptr<Service> made = f(resolver);
            return made;
        };
        auto registration = std::make_shared<detail::ServiceRegistration>(
            detail::ServiceKey{typeid(Service), name}, describe(typeName<Service>(), name), std::move(erased));
        add(registration);
        return ServiceEntry<Service>(std::move(registration));
    }

private:
    std::shared_ptr<void> resolveErased(const std::type_info& type, std::string (*readableName)(),
                                        std::string_view name, bool required) override;

    static std::string describe(const std::string& typeName, std::string_view name);
    void add(std::shared_ptr<detail::ServiceRegistration> registration);
    std::shared_ptr<void> shared(const std::shared_ptr<detail::ServiceRegistration>& registration, ObjectScope scope,
                                 bool required);
    std::shared_ptr<void> make(const std::shared_ptr<detail::ServiceRegistration>& registration, bool required);

    mutable std::shared_mutex registryMutex_;
    std::unordered_map<detail::ServiceKey, std::shared_ptr<detail::ServiceRegistration>, detail::ServiceKeyHash>
        registrations_;

    // Creation of container- and weak-scoped instances: who builds what, and who waits for
    // what (to tell a cycle across threads from an ordinary wait).
    std::mutex slotMutex_;
    std::condition_variable slotChanged_;
    std::unordered_map<std::thread::id, const detail::ServiceRegistration*> waitingFor_;
};

} // namespace Support
