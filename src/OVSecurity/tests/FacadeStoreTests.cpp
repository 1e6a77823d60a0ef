// The facade over real files: token writers on eight threads leave one valid item.

#include "SecurityTestSupport.hpp"

#include "OVSecurity/AppKeychainManager.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/Keychain/LinuxKeychain.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace OVSecurity;
using namespace SecurityTestSupport;
namespace K = Platform::Keychain;

TEST(FacadeStoreTest, EightThreadsSavingTokensLeaveOneValidItem)
{
    TempFolder folder;
    // The root has to be in place before the group container's path is asked for, so that
    // everything is written under the temporary folder.
    ScopedEnvironment root("OV_ROOT", folder.path().string());
    std::filesystem::create_directories(Platform::FileSystemLayout::groupContainer(sharedGroup));
    Platform::Bundle::setMain(mainBundle(folder.path()));
    K::Keychain::setShared(std::make_shared<K::LinuxKeychain>());
    {
        // Two facades, as two parts of the application would hold them.
        auto manager = std::make_shared<KeychainManager>();
        // Both facades share one manager and, through setShared, one keychain; the threads
        // alternate between them by the parity of i.
        AppKeychainManager first(manager);
        AppKeychainManager second(manager);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // The index is captured by value because the loop goes on changing it. The facades may
            // be captured by reference because all threads are joined before the block ends.
            threads.emplace_back([&, i] {
                (i % 2 == 0 ? first : second).saveTokens(OVModels::OVAPITokens{"token-" + std::to_string(i), "renew-" + std::to_string(i)});
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        const auto tokens = first.getTokens();
        // Both prefixes are six characters long, so substr(6) leaves the writer's number:
        // "token-3" and "renew-3" both give "3". Different numbers would mean a pair mixed from
        // two writers.
        EXPECT_EQ(tokens.token.substr(6), tokens.renewToken.substr(6)) << "one writer's pair, whole";
        const auto keys = KeychainWrapper(Service::of(Service::Kind::tokensKey).name(), sharedGroup).allKeys();
        EXPECT_EQ(keys, std::vector<std::string>{"TokensKey"});
    }
    // The block above has already destroyed the facades and the manager when the process-wide
    // keychain and bundle are reset.
    K::Keychain::setShared(nullptr);
    Platform::Bundle::setMain(nullptr);
}

} // namespace
