// As root: a group's store in its container is shared by the members of the container's group
// and closed to everyone else, by file modes alone. The users and the group are numbers of
// our own (no accounts are added); each one runs in a child process.

#include "SecurityTestSupport.hpp"

#include "OVSecurity/KeychainWrapper.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/Keychain/LinuxKeychain.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace OVSecurity;
using namespace SecurityTestSupport;
namespace K = Platform::Keychain;
namespace fs = std::filesystem;

constexpr uid_t memberUid = 47811;
constexpr uid_t strangerUid = 47812;
constexpr gid_t sharedGid = 47813;
constexpr uid_t secondMemberUid = 47814;

// Runs `body` in a child as `uid` with `groups` as its only groups; its exit status.
int runAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
            ::_exit(90);
        }
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// 0 when the child read `expected`, else a code for what it met.
int readItem(const std::string& expected)
{
    K::LinuxKeychain keychain(K::LinuxKeychain::Options{std::vector<std::string>{sharedGroup}, std::string("/opt/app")});
    K::Result result;
    const auto status = keychain.itemCopyMatching({{"class", std::string("genp")},
                                                   {"svce", std::string("svc")},
                                                   {"acct", std::string("k")},
                                                   {"agrp", sharedGroup},
                                                   {"r_Data", true}},
                                                  &result);
    if (status != 0) {
        return status == K::Status::notAvailable ? 10 : 11;
    }
    const auto* data = std::get_if<K::Bytes>(&result);
    return data != nullptr && std::string(data->begin(), data->end()) == expected ? 0 : 12;
}

TEST(PrivilegedSharedStoreTest, MembersOfTheContainersGroupShareItOthersAreShutOut)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    TempFolder folder;
    ScopedEnvironment root("OV_ROOT", folder.path().string());
    // Children of other users walk through the temporary root to the container.
    fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto container = Platform::FileSystemLayout::groupContainer(sharedGroup);
    fs::create_directories(container);
    ASSERT_EQ(::chown(container.c_str(), 0, sharedGid), 0);
    ASSERT_EQ(::chmod(container.c_str(), 02770), 0);

    // The root service writes first: the store, its files and its key are made here.
    K::Keychain::setShared(std::make_shared<K::LinuxKeychain>(
        K::LinuxKeychain::Options{std::vector<std::string>{sharedGroup}, std::string("/opt/service")}));
    KeychainWrapper("svc", sharedGroup).set(std::string("from root"), "k");
    K::Keychain::setShared(nullptr);
    const auto store = K::LinuxKeychain::groupStoreFolder(sharedGroup);
    for (const auto* name : {"items.db", "master.key"}) {
        struct stat info {};
        ASSERT_EQ(::stat((store / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_gid, sharedGid) << name;
        EXPECT_EQ(info.st_uid, 0u) << name;
    }

    // A member (the setgid programs run with the group) reads and writes it.
    EXPECT_EQ(runAs(memberUid, memberUid, {sharedGid}, [] { return readItem("from root"); }), 0);
    EXPECT_EQ(runAs(memberUid, memberUid, {sharedGid},
                    [] {
                        K::LinuxKeychain keychain(
                            K::LinuxKeychain::Options{std::vector<std::string>{sharedGroup}, std::string("/opt/app")});
                        return keychain.itemUpdate({{"svce", std::string("svc")}, {"acct", std::string("k")}, {"agrp", sharedGroup}},
                                                   {{"v_Data", K::bytes("from a member")}}) == 0
                                   ? 0
                                   : 1;
                    }),
              0);
    EXPECT_EQ(runAs(memberUid, memberUid, {sharedGid}, [] { return readItem("from a member"); }), 0);
    // Anyone else cannot even open it.
    EXPECT_EQ(runAs(strangerUid, strangerUid, {}, [] { return readItem("from a member"); }), 10);
    // The key stays root's: a member's process cannot replace it.
    struct stat info {};
    ASSERT_EQ(::stat((store / "master.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// Writes `text` under the item, adding it when it is not there yet; 0 on success.
int writeItem(const std::string& text)
{
    K::LinuxKeychain keychain(K::LinuxKeychain::Options{std::vector<std::string>{sharedGroup}, std::string("/opt/app")});
    const K::Dictionary query{{"class", std::string("genp")}, {"svce", std::string("svc")}, {"acct", std::string("k")}, {"agrp", sharedGroup}};
    if (keychain.itemUpdate(query, {{"v_Data", K::bytes(text)}}) == 0) {
        return 0;
    }
    auto attributes = query;
    attributes["v_Data"] = K::bytes(text);
    return keychain.itemAdd(attributes, nullptr) == 0 ? 0 : 1;
}

// Whoever of the group opens the store first makes it; every other member and root then read and
// write it, and each one's later writes are seen by all.
TEST(PrivilegedSharedStoreTest, EveryMemberAndRootShareTheStoreWhoeverCameFirst)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    struct Who {
        std::string name;
        uid_t uid;
    };
    const Who root{"root", 0}, first{"member", memberUid}, second{"second member", secondMemberUid};
    const std::vector<std::vector<Who>> orders = {{first, second, root}, {second, root, first}, {root, first, second}};
    for (const auto& order : orders) {
        SCOPED_TRACE("first: " + order.front().name);
        TempFolder folder;
        ScopedEnvironment rootFolder("OV_ROOT", folder.path().string());
        fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const auto container = Platform::FileSystemLayout::groupContainer(sharedGroup);
        fs::create_directories(container);
        ASSERT_EQ(::chown(container.c_str(), 0, sharedGid), 0);
        ASSERT_EQ(::chmod(container.c_str(), 02770), 0);
        for (std::size_t writer = 0; writer < order.size(); ++writer) {
            const auto text = "from " + order[writer].name;
            const uid_t uid = order[writer].uid;
            const gid_t gid = uid == 0 ? 0 : uid;
            EXPECT_EQ(runAs(uid, gid, {sharedGid}, [&] { return writeItem(text); }), 0) << order[writer].name << " writes";
            for (const auto& reader : order) {
                EXPECT_EQ(runAs(reader.uid, reader.uid == 0 ? 0 : reader.uid, {sharedGid}, [&] { return readItem(text); }), 0)
                    << reader.name << " reads what " << order[writer].name << " wrote";
            }
        }
        EXPECT_EQ(runAs(strangerUid, strangerUid, {}, [] { return readItem("from root"); }), 10);
        // The key is the first writer's, readable by the group and by nobody else.
        struct stat info {};
        const auto store = K::LinuxKeychain::groupStoreFolder(sharedGroup);
        ASSERT_EQ(::stat((store / "master.key").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, order.front().uid);
        EXPECT_EQ(info.st_gid, sharedGid);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
    }
}

} // namespace
