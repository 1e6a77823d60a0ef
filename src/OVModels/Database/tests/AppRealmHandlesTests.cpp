// The application database's opening forms: with no queue, with a queue and on an actor, plain
// and encrypted; every handle serves any thread.

#include "OVModels/Account/UserObjects.hpp"
#include "OVModels/AppDatabase/AppRealm.hpp"
#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Crypto/KeyProvider.hpp"
#include "OVModels/tests/BundleInfoTestSupport.hpp"

#include "tests/support/TempRoot.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <thread>

namespace {

using namespace OVModels;
namespace fs = std::filesystem;

// The thread is noted after the co_await, so it is the one the coroutine resumed on, not merely
// the one it began on. `open` is taken by value to live in the coroutine frame; the two pointers
// lead to locals of onActor, which joins its runner before it reads them.
asio::awaitable<void> openOnActor(
    std::function<asio::awaitable<std::shared_ptr<Realm>>()> open, std::shared_ptr<Realm>* realm, std::thread::id* thread)
{
    *realm = co_await open();
    *thread = std::this_thread::get_id();
}

// Runs an actor form on a strand of its own thread, as an actor would.
std::shared_ptr<Realm> onActor(const std::function<asio::awaitable<std::shared_ptr<Realm>>(asio::any_io_executor)>& form)
{
    asio::io_context context;
    auto actor = asio::make_strand(context);
    std::shared_ptr<Realm> realm;
    std::thread::id thread;
    std::function<asio::awaitable<std::shared_ptr<Realm>>()> open = [&] { return form(actor); };
    // The work must be queued before the runner starts, since run() returns as soon as the context
    // has nothing left to do; for the same reason the join ends once the coroutine is finished.
    // `detached` drops an exception, so a failed opening leaves `realm` null and the caller's
    // ASSERT_TRUE reports it.
    asio::co_spawn(context, openOnActor(open, &realm, &thread), asio::detached);
    std::thread runner([&] { context.run(); });
    runner.join();
    EXPECT_NE(thread, std::this_thread::get_id());
    return realm;
}

TEST(AppRealmHandlesTest, EveryOpeningFormGivesAHandleAnyThreadMayUse)
{
    TestSupport::TempRoot root;
    BundleInfoTestSupport::MainBundleScope scope;
    scope.install("App", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}});
    // The folder is fixed at its first use in this process; made here and removed afterwards.
    const auto folder = Constants::appRealmDirectory();
    // `made` climbs to the topmost folder that is still missing: with /a present and /a/b/c wanted
    // it becomes /a/b, so removing it takes the intermediate folders away too. This has to happen
    // before create_directories, after which every parent exists.
    auto made = folder;
    while (!fs::exists(made.parent_path())) {
        made = made.parent_path();
    }
    fs::create_directories(folder);
    // A destructor does the cleanup because a failed ASSERT returns from the test early; the
    // error_code overload keeps file system errors from being thrown out of it.
    struct Remove {
        fs::path path;
        ~Remove() { std::error_code ignored; fs::remove_all(path, ignored); }
    } remove{made};

    std::array<std::uint8_t, KeyProvider::secretSize> secret{};
    secret.fill(3);
    FakeKeyProvider provider(secret);
    const auto identifier = *Support::UUID::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    Platform::DispatchQueue queue("handles");
    struct Case {
        const char* what;
        std::function<std::shared_ptr<Realm>()> open;
        fs::path file;
        bool encrypted;
    };
    const std::vector<Case> cases{
        {"no queue", [] { return AppRealm::get(); }, Constants::appRealmUrl(), false},
        {"a queue", [&] { return AppRealm::getAppRealm(queue); }, Constants::appRealmUrl(), false},
        {"an actor", [] { return onActor([](auto actor) { return AppRealm::getAppRealm(actor); }); },
            Constants::appRealmUrl(), false},
        {"secure, a queue", [&] { return AppRealm::getSecureAppRealm(identifier, provider, queue); },
            AppRealmConfiguration::encryptedFileURL(identifier), true},
        {"secure, an actor",
            [&] { return onActor([&](auto actor) { return AppRealm::getSecureAppRealm(identifier, provider, actor); }); },
            AppRealmConfiguration::encryptedFileURL(identifier), true},
    };
    int written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto realm = c.open();
        ASSERT_TRUE(realm);
        EXPECT_EQ(realm->configuration().fileURL, c.file);
        EXPECT_EQ(realm->schemaVersion(), 24u);
        EXPECT_EQ(realm->configuration().encryptionKey.has_value(), c.encrypted);
        // Written on one thread, read on another: nothing is confined to where it was opened.
        const auto id = Support::UUID::random();
        // `written` is read on the writer thread and raised only after the join, so the two never
        // meet. For the actor forms the thread that ran the opening coroutine has already ended by
        // now.
        std::thread writer([&] {
            realm->write([&] {
                User user;
                user.setId(id);
                user.setUsername("user-" + std::to_string(written));
                realm->add(user);
            });
        });
        writer.join();
        ++written;
        const auto user = realm->object<User>(id);
        ASSERT_TRUE(user);
        EXPECT_EQ(user->username(), "user-" + std::to_string(written - 1));
    }
    // The plain forms share one file, the secure ones the identifier's.
    EXPECT_EQ(AppRealm::get()->objects<User>().size(), 3u);
    // Each case adds one user under a random id: user-0 to user-2 go to the plain file, user-3 and
    // user-4 to the encrypted one.
    EXPECT_EQ(AppRealm::getSecureAppRealm(identifier, provider)->objects<User>().size(), 2u);
}

} // namespace
