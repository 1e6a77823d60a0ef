/*
 * Registers factories for small marker types in a dependency container and checks which instances
 * come back. The types form a diamond, where Root reaches Leaf through both Left and Right, and a
 * cycle, where the factories of CycleA and CycleB ask for each other. Counters in the factories
 * show how often something was built, and pointer comparisons show whether it was shared.
 * Containers are local to a test, so no registration carries over to the next. The death tests at
 * the end expect the process to stop with a message naming the missing registration or the cycle.
 */
#include "Support/Container/Container.hpp"

#include "tests/support/TestWait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ContainerTestTypes {

struct Leaf {};
struct Left {
    std::shared_ptr<Leaf> leaf;
};
struct Right {
    std::shared_ptr<Leaf> leaf;
};
struct Root {
    std::shared_ptr<Left> left;
    std::shared_ptr<Right> right;
};

// The factories return a derived pointer for this abstract type, and sound() then tells which
// factory built the instance.
struct Animal {
    virtual ~Animal() = default;
    virtual std::string sound() const = 0;
};
struct Cat final : Animal {
    std::string sound() const override { return "meow"; }
};
struct Dog final : Animal {
    std::string sound() const override { return "woof"; }
};

// Stays out of every container here, so asking for it takes the missing-registration path.
struct Unregistered {};

// Neither type holds the other. The dependency exists only in the factories, which resolve each
// other's type.
struct CycleA {};
struct CycleB {};

} // namespace ContainerTestTypes

using namespace ContainerTestTypes;
using Support::Container;
using Support::ObjectScope;
using Support::ServiceResolver;

namespace {

// Root -> (Left, Right) -> Leaf, with Leaf in the scope under test and a creation count.
struct Diamond {
    Container container;
    // Counts runs of the Leaf factory, not live leaves, so it never goes down.
    std::atomic<int> leaves{0};

    // Only Leaf gets the scope under test. The other three keep the default graph scope, so a
    // second resolve of Root builds a new Left and Right and asks for Leaf again. Two factories
    // capture this, so a Diamond must stay in place and alive while its container is used.
    explicit Diamond(ObjectScope leafScope)
    {
        container.registerService<Leaf>([this](ServiceResolver&) {
                     ++leaves;
                     return std::make_shared<Leaf>();
                 })
            .inObjectScope(leafScope);
        container.registerService<Left>([](ServiceResolver& r) { return std::make_shared<Left>(Left{r.resolve<Leaf>()}); });
        // Resolving through the container itself, not the factory's argument, joins the same graph.
        container.registerService<Right>(
            [this](ServiceResolver&) { return std::make_shared<Right>(Right{container.resolve<Leaf>()}); });
        // Braced initialisation evaluates left to right, so Leaf is first requested through the
        // resolver argument and then through the container.
        container.registerService<Root>([](ServiceResolver& r) {
            return std::make_shared<Root>(Root{r.resolve<Left>(), r.resolve<Right>()});
        });
    }
};

} // namespace

TEST(ContainerTests, ScopesDecideWhichResolutionsShareAnInstance)
{
    struct Case {
        ObjectScope scope;
        bool sharedWithinOneResolve;
        bool sharedAcrossResolves;
        // Each Root asks for Leaf twice, so two resolves make four requests. Transient answers
        // each with a new object (4), graph builds one per Root (2), and container builds one
        // altogether (1).
        int creationsForTwoResolves;
    };
    // The weak row also expects a single creation, because `first` still holds the leaf while
    // `second` is being resolved.
    for (const Case& c : {Case{ObjectScope::transient, false, false, 4}, Case{ObjectScope::graph, true, false, 2},
                          Case{ObjectScope::container, true, true, 1}, Case{ObjectScope::weak, true, true, 1}}) {
        SCOPED_TRACE(static_cast<int>(c.scope));
        // A fresh Diamond for each row starts the count at zero and leaves no cached leaf from the
        // scope before.
        Diamond diamond(c.scope);
        auto first = diamond.container.resolve<Root>();
        auto second = diamond.container.resolve<Root>();
        EXPECT_EQ(first->left->leaf == first->right->leaf, c.sharedWithinOneResolve);
        EXPECT_EQ(first->left->leaf == second->left->leaf, c.sharedAcrossResolves);
        EXPECT_EQ(diamond.leaves.load(), c.creationsForTwoResolves);
    }
}

TEST(ContainerTests, GraphIsTheDefaultAndTheShorthandsSetTheScope)
{
    Container container;
    // The entry refers to the stored registration, so each shorthand below replaces the scope that
    // the previous one set.
    auto entry = container.registerService<Leaf>([](ServiceResolver&) { return std::make_shared<Leaf>(); });
    EXPECT_EQ(entry.objectScope(), ObjectScope::graph);
    EXPECT_EQ(entry.container().objectScope(), ObjectScope::container);
    EXPECT_EQ(entry.transient().objectScope(), ObjectScope::transient);
    EXPECT_EQ(entry.weak().objectScope(), ObjectScope::weak);
    EXPECT_EQ(entry.graph().objectScope(), ObjectScope::graph);

    // Chained straight after the registration.
    container.registerService<Left>([](ServiceResolver&) { return std::make_shared<Left>(); }).container();
    // Two separate resolves are two graphs, so under the default scope these pointers would
    // differ. Equality shows that the chained call took effect.
    EXPECT_EQ(container.resolve<Left>(), container.resolve<Left>());
}

TEST(ContainerTests, WeakInstanceIsRecreatedAfterTheLastHolderLetsGo)
{
    Container container;
    int made = 0;
    container.registerService<Leaf>([&](ServiceResolver&) {
                 ++made;
                 return std::make_shared<Leaf>();
             })
        .weak();

    auto held = container.resolve<Leaf>();
    std::weak_ptr<Leaf> watch = held;
    // The temporary pointer is gone at the end of this statement, which leaves `held` as the only
    // owner in the test before it is reset.
    EXPECT_EQ(container.resolve<Leaf>(), held);
    held.reset();
    EXPECT_TRUE(watch.expired()) << "the container must not keep a weak instance alive";
    // The new instance has to be held here, otherwise the resolve two lines down would find it
    // expired and build a third.
    auto again = container.resolve<Leaf>();
    EXPECT_EQ(made, 2);
    EXPECT_EQ(container.resolve<Leaf>(), again);
}

TEST(ContainerTests, NamesSeparateRegistrationsOfOneTypeAndReRegistrationReplaces)
{
    Container container;
    container.registerService<Animal>([](ServiceResolver&) { return std::make_shared<Cat>(); }, "cat").container();
    container.registerService<Animal>([](ServiceResolver&) { return std::make_shared<Dog>(); }, "dog");
    EXPECT_EQ(container.resolve<Animal>("cat")->sound(), "meow");
    EXPECT_EQ(container.resolve<Animal>("dog")->sound(), "woof");
    EXPECT_EQ(container.resolveOptional<Animal>(), nullptr) << "the unnamed registration is a different one";

    // Holding the old instance keeps its address in use, so the inequality below cannot be
    // confused by a new object placed in the same memory.
    auto oldCat = container.resolve<Animal>("cat");
    // Same type and same name, so this replaces the first "cat". The instance already cached for
    // it has to go too, or the next resolve would still say "meow".
    container.registerService<Animal>([](ServiceResolver&) { return std::make_shared<Dog>(); }, "cat").container();
    auto newCat = container.resolve<Animal>("cat");
    EXPECT_NE(newCat, oldCat);
    EXPECT_EQ(newCat->sound(), "woof");
}

TEST(ContainerTests, ResolveOptionalReturnsNullForMissingOrEmptyServices)
{
    Container container;
    EXPECT_EQ(container.resolveOptional<Unregistered>(), nullptr);
    EXPECT_EQ(container.resolveOptional<Unregistered>("named"), nullptr);

    int calls = 0;
    // The return type is spelled out because a lambda returning a bare nullptr would otherwise
    // yield std::nullptr_t instead of an empty shared_ptr.
    container.registerService<Leaf>([&](ServiceResolver&) -> std::shared_ptr<Leaf> {
                 ++calls;
                 return nullptr;
             })
        .container();
    EXPECT_EQ(container.resolveOptional<Leaf>(), nullptr);
    EXPECT_EQ(container.resolveOptional<Leaf>(), nullptr);
    EXPECT_EQ(calls, 2) << "nothing is not cached as the container's instance";
}

TEST(ContainerTests, FailingFactoryPassesItsErrorOnAndALaterResolveRetries)
{
    Container container;
    bool fail = true;
    int made = 0;
    // Throws until the flag is cleared, and counts only the runs that get past the throw.
    container.registerService<Leaf>([&](ServiceResolver&) {
                 if (fail) {
                     throw std::runtime_error("not yet");
                 }
                 ++made;
                 return std::make_shared<Leaf>();
             })
        .container();
    container.registerService<Left>([](ServiceResolver& r) { return std::make_shared<Left>(Left{r.resolve<Leaf>()}); });

    // The error starts in Leaf's factory and passes through Left's, and it must still arrive with
    // its own type.
    EXPECT_THROW(container.resolve<Left>(), std::runtime_error);
    fail = false;
    // The same container is used again, so nothing left from the abandoned attempt may get in the
    // way of this one.
    auto left = container.resolve<Left>();
    EXPECT_EQ(left->leaf, container.resolve<Leaf>());
    // One successful creation serves both the Leaf inside Left and the direct resolve above.
    EXPECT_EQ(made, 1);
}

// Api needs Session and Cache, and both need Config, so threads can meet at any of the four
// services while one is still being built.
TEST(ContainerTests, NestedContainerServicesFromEightThreadsAreEachCreatedOnce)
{
    struct Config {};
    struct Session {
        std::shared_ptr<Config> config;
    };
    struct Cache {
        std::shared_ptr<Config> config;
    };
    struct Api {
        std::shared_ptr<Session> session;
        std::shared_ptr<Cache> cache;
    };
    constexpr int threads = 8;

    // How the threads collide depends on scheduling, so the whole setup is repeated with a new
    // container each time.
    for (int round = 0; round < 10; ++round) {
        Container container;
        // The factories count on entry, so a duplicate creation shows up even if its result were
        // thrown away.
        std::atomic<int> configs{0}, sessions{0}, caches{0}, apis{0}, started{0};
        container.registerService<Config>([&](ServiceResolver&) {
                     ++configs;
                     // Hold the first creation until every thread is inside resolve, so they collide.
                     TestSupport::eventually([&] { return started.load() == threads; });
                     return std::make_shared<Config>();
                 })
            .container();
        container.registerService<Session>([&](ServiceResolver& r) {
                     ++sessions;
                     return std::make_shared<Session>(Session{r.resolve<Config>()});
                 })
            .container();
        container.registerService<Cache>([&](ServiceResolver& r) {
                     ++caches;
                     return std::make_shared<Cache>(Cache{r.resolve<Config>()});
                 })
            .container();
        container.registerService<Api>([&](ServiceResolver& r) {
                     ++apis;
                     return std::make_shared<Api>(Api{r.resolve<Session>(), r.resolve<Cache>()});
                 })
            .container();

        // Sized in advance so that each thread writes only its own slot, with no lock and no
        // reallocation.
        std::vector<std::shared_ptr<Api>> results(threads);
        std::vector<std::shared_ptr<Cache>> caches2(threads);
        std::latch go(threads);
        std::vector<std::thread> workers;
        for (int i = 0; i < threads; ++i) {
            workers.emplace_back([&, i] {
                go.arrive_and_wait();
                // Has to come before the resolve calls. Config's factory runs inside one of them
                // and waits for this count to reach 8, which a thread blocked on that creation
                // could no longer raise.
                ++started;
                // Half start from the leaves' side, half from the top.
                if (i % 2 == 0) {
                    caches2[i] = container.resolve<Cache>();
                    results[i] = container.resolve<Api>();
                } else {
                    results[i] = container.resolve<Api>();
                    caches2[i] = container.resolve<Cache>();
                }
            });
        }
        // The result vectors are plain data, so they may be read only after all the writers have
        // been joined.
        for (auto& worker : workers) {
            worker.join();
        }
        EXPECT_EQ(configs.load(), 1);
        EXPECT_EQ(sessions.load(), 1);
        EXPECT_EQ(caches.load(), 1);
        EXPECT_EQ(apis.load(), 1);
        for (int i = 0; i < threads; ++i) {
            EXPECT_EQ(results[i], results[0]);
            EXPECT_EQ(caches2[i], results[0]->cache);
            // Compares Config as seen through Session with Config as seen through Cache, which
            // ties both branches to one instance.
            EXPECT_EQ(results[i]->session->config, results[0]->cache->config);
        }
    }
}

TEST(ContainerTests, TypeNamesAreReadable)
{
    // The namespace is part of the name, and the death tests below match their messages against
    // this form.
    EXPECT_EQ(Support::typeName<ContainerTestTypes::Leaf>(), "ContainerTestTypes::Leaf");
    EXPECT_EQ(Support::typeName<int>(), "int");
}

using ContainerDeathTests = ::testing::Test;

TEST_F(ContainerDeathTests, MissingRegistrationEndsTheProgramNamingTypeAndName)
{
    // In this style the child process runs the test binary again from the start instead of only
    // continuing after a fork, which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Container container;
    EXPECT_DEATH(container.resolve<Unregistered>(), "no registration for ContainerTestTypes::Unregistered");
    // The expected text is a regular expression, so the literal parentheses have to be escaped.
    EXPECT_DEATH(container.resolve<Unregistered>("primary"),
                 "ContainerTestTypes::Unregistered \\(name \"primary\"\\)");

    // Also when a factory asks for a dependency nobody registered.
    container.registerService<Left>([](ServiceResolver& r) {
        r.resolve<Leaf>();
        return std::make_shared<Left>();
    });
    // The optional form forgives only the absence of Left itself. Left is registered, and its
    // factory uses plain resolve for Leaf, so the missing Leaf still ends the program.
    EXPECT_DEATH(container.resolveOptional<Left>(), "no registration for ContainerTestTypes::Leaf");
}

TEST_F(ContainerDeathTests, CycleEndsTheProgramNamingItInsteadOfHanging)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (ObjectScope scope : {ObjectScope::container, ObjectScope::graph, ObjectScope::transient, ObjectScope::weak}) {
        SCOPED_TRACE(static_cast<int>(scope));
        Container container;
        container.registerService<CycleA>([](ServiceResolver& r) {
                     r.resolve<CycleB>();
                     return std::make_shared<CycleA>();
                 })
            .inObjectScope(scope);
        container.registerService<CycleB>([](ServiceResolver& r) {
                     r.resolve<CycleA>();
                     return std::make_shared<CycleB>();
                 })
            .inObjectScope(scope);
        // The death happens in a child process, so the loop goes on to the next scope. The
        // reported path starts and ends with the type that was asked for first.
        EXPECT_DEATH(container.resolve<CycleA>(),
                     "cycle in registrations: ContainerTestTypes::CycleA -> ContainerTestTypes::CycleB -> "
                     "ContainerTestTypes::CycleA");
    }
}

TEST_F(ContainerDeathTests, CycleAcrossThreadsEndsTheProgramInsteadOfDeadlocking)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Called inside EXPECT_DEATH, so the container, the latch and the second thread are all
    // created in the process that is meant to die.
    auto run = [] {
        Container container;
        // Lets neither factory go on until both are running. Each thread is then building one
        // service when it asks for the one the other thread is building.
        std::latch bothBuilding(2);
        container.registerService<CycleA>([&](ServiceResolver& r) {
                     bothBuilding.arrive_and_wait();
                     r.resolve<CycleB>();
                     return std::make_shared<CycleA>();
                 })
            .container();
        container.registerService<CycleB>([&](ServiceResolver& r) {
                     bothBuilding.arrive_and_wait();
                     r.resolve<CycleA>();
                     return std::make_shared<CycleB>();
                 })
            .container();
        std::thread other([&] { container.resolve<CycleB>(); });
        container.resolve<CycleA>();
        other.join();
    };
    // The pattern stops after "Cycle" and so accepts either type as the first name, since
    // scheduling decides which thread closes the cycle.
    EXPECT_DEATH(run(), "cycle in registrations across threads: ContainerTestTypes::Cycle");
}
