// The item store on real SQLite files under a temporary root: item names, cleaning, other
// processes and threads, tampered rows, foreign groups, untrusted callers, dead references
// and master keys that are not what they must be.

#include "SecurityTestSupport.hpp"

#include "OVSecurity/KeychainManager.hpp"

#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/Keychain/LinuxKeychain.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace OVSecurity;
using namespace SecurityTestSupport;
namespace K = Platform::Keychain;
namespace fs = std::filesystem;

// Kept in the user's own store, so the fixture makes no container for it.
const std::string privateGroup = "com.orvanta.private";
// A second group with a container of its own, used to show what a process sees when it is entitled
// to one shared group and not to the other.
const std::string otherSharedGroup = "Q4XW8ZT2RB.com.orvanta.other";

// Runs the real item store against files in a temporary root. A test plays a different process by
// calling install() again: the files stay, while the entitlements, the caller's path and the open
// state are new.
class ItemStoreTest : public ::testing::Test {
protected:
    ItemStoreTest()
    {
        // Containers are created before the keychain, one for each shared group. The root member
        // is already set at this point because members are initialized before the constructor's
        // body.
        fs::create_directories(Platform::FileSystemLayout::groupContainer(sharedGroup));
        fs::create_directories(Platform::FileSystemLayout::groupContainer(otherSharedGroup));
        // The order of the groups matters: an item that names no group goes to the first one,
        // sharedGroup.
        Platform::Bundle::setMain(mainBundle(folder.path(), {sharedGroup, privateGroup, otherSharedGroup}));
        install(K::LinuxKeychain::Options{});
        OVSecurity::setSecurityLoggerForTesting(
            OVLog::OVLogger::make(mainBundle(folder.path()), proxy, OVLog::LogLevel::verbose, OVLog::LogLevel::verbose));
    }
    ~ItemStoreTest() override
    {
        // The logger, the keychain and the bundle are process-wide and would otherwise outlive the
        // temporary folder they refer to.
        OVSecurity::setSecurityLoggerForTesting(nullptr);
        K::Keychain::setShared(nullptr);
        Platform::Bundle::setMain(nullptr);
    }

    // Options hold the access groups first and the caller's path second; nullopt leaves a setting
    // to its default. The new instance replaces both the member and the shared keychain, so
    // wrappers made earlier also go through it from then on.
    std::shared_ptr<K::LinuxKeychain> install(K::LinuxKeychain::Options options)
    {
        keychain = std::make_shared<K::LinuxKeychain>(std::move(options));
        K::Keychain::setShared(keychain);
        return keychain;
    }

    // Every item's attributes, as a search that names no group sees them.
    std::vector<K::Dictionary> everything()
    {
        K::Result result;
        const auto status = keychain->itemCopyMatching(
            {{"class", std::string("genp")}, {"m_Limit", std::string("m_LimitAll")}, {"r_Attributes", true}}, &result);
        // An empty store answers itemNotFound rather than an empty list; here that is a normal
        // result.
        if (status == K::Status::itemNotFound) {
            return {};
        }
        EXPECT_EQ(status, 0);
        return std::get<std::vector<K::Dictionary>>(result);
    }

    // Turns the wrapper's exception back into its status, and gives 0 when nothing was thrown, so
    // that a refusal can be compared as a number.
    static K::OSStatus status(const std::function<void()>& operation)
    {
        try {
            operation();
            return 0;
        } catch (const KeychainWrapperError& error) {
            return error.status();
        }
    }

    // The declaration order is relied on: the folder comes before the environment variable that
    // points to it, and on destruction the variable is restored before the folder goes.
    TempFolder folder;
    ScopedEnvironment root{"OV_ROOT", folder.path().string()};
    std::shared_ptr<K::LinuxKeychain> keychain;
    std::shared_ptr<RecordingLogProxy> proxy = std::make_shared<RecordingLogProxy>();
    KeychainManager manager;
};

// Each row writes one item through the manager and then reads the raw attributes, so a changed
// service or account name, which would orphan values already stored, shows up here.
TEST_F(ItemStoreTest, EachItemAddressesItsServiceAccountAndGroup)
{
    const std::string id = mainIdentifier;
    struct Case {
        KeychainItem item;
        std::string service;
        std::string account;
        std::string group;
    };
    const std::vector<Case> cases = {
        {KeychainItem::tokens(), id + ".tokens", "Tokens", sharedGroup},
        {KeychainItem::tokens("X"), "X", "Tokens", sharedGroup},
        {KeychainItem::tokensKey(), id + ".tokensKey", "TokensKey", sharedGroup},
        {KeychainItem::vpnCrediantials("acc"), id + ".vpnservice.credentials", "acc", sharedGroup},
        // No group named: the first access group takes it.
        {KeychainItem::manualConnectionInfo("m"), id + ".manualConnection", "m", sharedGroup},
        {KeychainItem::userCredentials("u"), id + ".credentials", "u", sharedGroup},
        {KeychainItem::customLocation("home"), id + ".custom.home", "config", sharedGroup},
        {KeychainItem::of(KeychainItem::Kind::wgClientKey), id + ".vpnservice.wgkey", "wgClientKey", sharedGroup},
        {KeychainItem::of(KeychainItem::Kind::dedicatedIpWgClientKey), id + ".vpnservice.dedicatedIp.wgKey",
         "dedicatedIpWgClientKey", sharedGroup},
        {KeychainItem::of(KeychainItem::Kind::virIDPhoneToken), id + ".virID.phoneToken", "virIDPhoneToken", sharedGroup},
    };
    EXPECT_EQ(AccessGroups::applicationGroup(), sharedGroup);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        // Only manualConnectionInfo names no group. It is still expected in sharedGroup, because
        // the store picks the first access group for it.
        EXPECT_EQ(c.item.accessGroup().has_value(), c.item.kind != KeychainItem::Kind::manualConnectionInfo);
        manager.setString("value of " + c.service, c.item);
        EXPECT_EQ(manager.getString(c.item), "value of " + c.service);
        EXPECT_TRUE(manager.contains(c.item));
        // The search names no group and must return exactly one item. That works only because each
        // round removes its item at the end.
        const auto all = everything();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(K::textValue(all[0], K::kSecAttrService), c.service);
        EXPECT_EQ(K::textValue(all[0], K::kSecAttrAccount), c.account);
        EXPECT_EQ(K::textValue(all[0], K::kSecAttrAccessGroup), c.group);
        manager.removeValue(c.item);
        EXPECT_FALSE(manager.contains(c.item));
    }
}

TEST_F(ItemStoreTest, CleaningBlanksEveryItemOrRemovesAll)
{
    const auto store = manager.createKeychain(Service::of(Service::Kind::vpnCrediantials).name(), AccessGroups::applicationGroup());
    // Cleaning an empty store must not create blank items.
    manager.clean(store);
    EXPECT_TRUE(store.allKeys().empty());

    for (const auto* key : {"a", "b", "c"}) {
        store.set(std::string("secret-") + key, key);
    }
    // Cleaning keeps every key and replaces each value with a single space, so "secret-a" under
    // "a" becomes " ". Only remove() takes the keys away.
    manager.clean(store);
    EXPECT_EQ(store.allKeys(), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto* key : {"a", "b", "c"}) {
        EXPECT_EQ(store[key], " ");
    }
    manager.remove(store);
    EXPECT_TRUE(store.allKeys().empty());
}

// A persistent reference identifies one stored item, not its names, and becomes useless once that
// item is deleted.
TEST_F(ItemStoreTest, PersistentReferencesFindTheirItemAndDieWithIt)
{
    const auto item = KeychainItem::vpnCrediantials("alice");
    manager.setString("pw", item);
    const auto reference = manager.persistentRef(item);
    ASSERT_TRUE(reference.has_value());
    // The reference has a fixed length of 20 bytes, of which the first four are the tag "OVKC".
    EXPECT_EQ(reference->size(), 20u);
    EXPECT_EQ(std::string(reference->begin(), reference->begin() + 4), "OVKC");
    const auto found = manager.getKeychainItem(*reference);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->key, "alice");
    EXPECT_EQ(found->value, "pw");

    manager.removeValue(item);
    K::Result result;
    // A well-formed reference to a deleted item is simply not found.
    EXPECT_EQ(keychain->itemCopyMatching({{"v_PersistentRef", *reference}, {"r_Attributes", true}}, &result), -25300);
    EXPECT_FALSE(manager.getKeychainItem(*reference).has_value());
    // This one has the right tag but only 10 bytes instead of 20. It is rejected as a bad
    // parameter, -50, which keeps malformed input apart from a dead reference.
    EXPECT_EQ(keychain->itemCopyMatching({{"v_PersistentRef", K::bytes("OVKC-short")}}, &result), -50);
    // A new item with the same names gets a new reference.
    manager.setString("pw", item);
    EXPECT_NE(manager.persistentRef(item), reference);
}

// A group outside the process's entitlements is refused with -34018 when it is named directly.
// Through a reference the answer depends on whether the process opens the store that holds the
// item.
TEST_F(ItemStoreTest, ForeignGroupsAreRefusedAlsoThroughReferences)
{
    const KeychainWrapper foreign("svc", "Q4XW8ZT2RB.someone.else");
    EXPECT_EQ(status([&] { foreign.set(std::string("x"), "k"); }), -34018);
    EXPECT_EQ(status([&] { foreign.getData("k"); }), -34018);

    const KeychainWrapper other("svc", otherSharedGroup);
    other.set(std::string("x"), "k");
    const auto reference = K::bytesValue(*other.attributes("k"), K::kSecValuePersistentRef);
    ASSERT_TRUE(reference.has_value());
    // Entitled to both shared groups, so the reference must resolve. This is the control for the
    // next step, where only the entitlement changes.
    install({std::vector<std::string>{sharedGroup, otherSharedGroup}, std::nullopt});
    EXPECT_TRUE(manager.getKeychainItem(*reference).has_value());
    // A process not entitled to that group never opens its container's store.
    install({std::vector<std::string>{sharedGroup}, std::nullopt});
    K::Result result;
    EXPECT_EQ(keychain->itemCopyMatching({{"v_PersistentRef", *reference}, {"r_Attributes", true}}, &result), -25300);
    // An item of a group it lacks in a store it does open is refused as such.
    install({std::vector<std::string>{sharedGroup, privateGroup}, std::nullopt});
    const KeychainWrapper mine("svc", privateGroup);
    mine.set(std::string("y"), "k");
    const auto privateReference = K::bytesValue(*mine.attributes("k"), K::kSecValuePersistentRef);
    // Private groups share the user's store, so being entitled to "com.orvanta.private2" is enough
    // to open it. The row is found there, but its group is privateGroup, hence -34018 instead of
    // not found.
    install({std::vector<std::string>{sharedGroup, "com.orvanta.private2"}, std::nullopt});
    EXPECT_EQ(keychain->itemCopyMatching({{"v_PersistentRef", *privateReference}, {"r_Attributes", true}}, &result), -34018);
}

// The caller's path decides who may read a secret. The test writes as one program, tries as
// another and comes back as the first, all on the same files.
TEST_F(ItemStoreTest, AccessListsKeepSecretsFromUntrustedCallers)
{
    install({std::nullopt, std::string("/opt/orvanta/app")});
    K::TrustedApplicationRef self;
    // Without a path the trusted application is the caller, which the options above set to
    // "/opt/orvanta/app".
    ASSERT_EQ(keychain->trustedApplicationCreateFromPath(std::nullopt, &self), 0);
    EXPECT_EQ(self->path, "/opt/orvanta/app");
    K::AccessRef access;
    ASSERT_EQ(keychain->accessCreate("svc", {self}, &access), 0);
    // The access list travels as an extra attribute of the store, so the item is created with it.
    const auto store = KeychainWrapper("svc", sharedGroup).withAttributes({{"acls", access}});
    store.set(std::string("secret"), "k");
    EXPECT_EQ(store["k"], "secret");

    install({std::nullopt, std::string("/opt/intruder")});
    // Reading and overwriting are both refused with -25308. Refusing only the read would let
    // another program replace the secret.
    EXPECT_EQ(status([&] { store.getData("k"); }), -25308);
    EXPECT_EQ(status([&] { store.set(std::string("mine now"), "k"); }), -25308);
    // The item's existence is not hidden from a caller that is not on the list.
    EXPECT_TRUE(store.contains("k", true));
    // Attributes, and the access list itself, still read.
    const auto attributes = store.attributes("k");
    ASSERT_TRUE(attributes.has_value());
    const auto stored = std::get<K::AccessRef>(attributes->at("acls"));
    EXPECT_EQ(stored->acls->front()->applications->front()->path, "/opt/orvanta/app");
    EXPECT_EQ(stored->acls->front()->authorizations, std::vector<std::string>{"ACLAuthorizationDecrypt"});

    install({std::nullopt, std::string("/opt/orvanta/app")});
    // Still the first value, so the refused write above changed nothing.
    EXPECT_EQ(store["k"], "secret");
}

// Changes the database behind the store's back. A sealed secret must open only in the row it was
// written for and only if its bytes are unchanged.
TEST_F(ItemStoreTest, TamperedRowsFailToOpen)
{
    const KeychainWrapper store("svc", sharedGroup);
    store.set(std::string("first secret"), "a");
    store.set(std::string("second secret"), "b");
    const auto file = K::LinuxKeychain::groupStoreFolder(sharedGroup) / "items.db";
    struct Case {
        const char* name;
        const char* sql;
        const char* key;
    };
    // The first statement relies on there being exactly two rows: for each, the inner SELECT can
    // only find the other one's secret. The second leaves the secret alone and renames the account
    // from a to c, so it is read under "c".
    const std::vector<Case> cases = {
        {"secrets swapped between rows",
         "UPDATE items SET secret = (SELECT secret FROM items AS o WHERE o.account != items.account)", "a"},
        {"row moved to another account", "UPDATE items SET account = 'c' WHERE account = 'a'", "c"},
        // The last byte always changes, even when it was already zero.
        {"a byte changed",
         "UPDATE items SET secret = CAST(substr(secret, 1, length(secret) - 1)"
         " || (CASE WHEN substr(secret, -1) = X'00' THEN X'01' ELSE X'00' END) AS BLOB)",
         "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from two intact rows, because the one before has left damaged or
        // renamed ones.
        store.removeAll();
        store.set(std::string("first secret"), "a");
        store.set(std::string("second secret"), "b");
        {
            // A separate connection, closed at the end of this block before the store reads the
            // file again.
            SQLite::Database database(file.string(), SQLite::OPEN_READWRITE);
            database.exec(c.sql);
        }
        // getData reports the failure as -26275, while the subscript operator hides it and gives
        // an empty optional.
        EXPECT_EQ(status([&] { store.getData(c.key); }), -26275);
        EXPECT_FALSE(store[c.key].has_value());
    }
}

// Three bad states of the key file are tried in turn: readable by the group, gone, and replaced by
// a symbolic link. All must end in -25291, and none may lead to a new key.
TEST_F(ItemStoreTest, MasterKeysThatAreNotWhatTheyMustBe)
{
    // The first write creates both the key and an item sealed with it; the later steps depend on
    // that item being there.
    KeychainWrapper("svc", privateGroup).set(std::string("x"), "k");
    const auto key = K::LinuxKeychain::userStoreFolder() / "master.key";
    ASSERT_TRUE(fs::exists(key));
    // The user's key is 0600 in a folder with mode 0700, so nobody but the owner can reach it.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(K::LinuxKeychain::userStoreFolder()).permissions() & fs::perms::all, fs::perms::owner_all);

    // Adding group read turns 0600 into 0640, which is enough for the key to be refused.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A new instance has to load the key from disk; the one before may already hold it in memory.
    install({});
    EXPECT_EQ(status([&] { KeychainWrapper("svc", privateGroup).getData("k"); }), -25291);

    // With sealed items present, a fresh key would make them unreadable for good, so the store
    // must fail instead of creating one.
    fs::remove(key);
    install({});
    EXPECT_EQ(status([&] { KeychainWrapper("svc", privateGroup).getData("k"); }), -25291);
    EXPECT_FALSE(fs::exists(key)) << "no new key over sealed items";

    // The link points to a file that does not exist. Following it while creating a key would make
    // that file, so its absence afterwards shows that the link was not written through.
    fs::create_symlink(folder.path() / "planted", key);
    install({});
    EXPECT_EQ(status([&] { KeychainWrapper("svc", privateGroup).getData("k"); }), -25291);
    EXPECT_FALSE(fs::exists(folder.path() / "planted"));
}

// A group store is used by several processes, so its modes are wider than those of the user's
// store, and the key's are narrower than the database's.
TEST_F(ItemStoreTest, GroupStoresLiveInTheContainerWithSharedModes)
{
    KeychainWrapper("svc", sharedGroup).set(std::string("x"), "k");
    const auto store = K::LinuxKeychain::groupStoreFolder(sharedGroup);
    struct stat info {};
    ASSERT_EQ(::stat(store.c_str(), &info), 0);
    // The mask 07777 keeps the special bits. 02770 is full access for owner and group plus the
    // set-group-ID bit, by which new files take the folder's group.
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    ASSERT_EQ(::stat((store / "items.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    ASSERT_EQ(::stat((store / "master.key").c_str(), &info), 0);
    // The group may read the key but not change it, unlike items.db, which it has to write. The
    // user's store keeps its own key at 0600.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // A private group's item lives in the user's store, never in a container.
    KeychainWrapper("svc", privateGroup).set(std::string("y"), "k");
    EXPECT_TRUE(fs::exists(K::LinuxKeychain::userStoreFolder() / "items.db"));
    std::uint32_t word = 0;
    EXPECT_EQ(keychain->keychainGetStatus(nullptr, &word), 0);
    EXPECT_EQ(word, 7u);
}

// The parent has already opened the store and read or written the row when the child updates it,
// so a stale copy in the parent would show as "before".
TEST_F(ItemStoreTest, AnotherProcessesWriteIsSeen)
{
    const KeychainWrapper store("svc", sharedGroup);
    store.set(std::string("before"), "k");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so neither the fixture's destructor, which would clean up
    // the folder the parent still uses, nor the rest of the test run happens twice. Its exit code
    // carries the result.
    if (child == 0) {
        // A process of its own: its own connection and key.
        K::LinuxKeychain other(K::LinuxKeychain::Options{std::vector<std::string>{sharedGroup}, std::nullopt});
        K::Dictionary query{{"class", std::string("genp")}, {"svce", std::string("svc")}, {"acct", std::string("k")},
                            {"agrp", sharedGroup}};
        const auto status = other.itemUpdate(query, {{"v_Data", K::bytes("after")}});
        ::_exit(status == 0 ? 0 : 1);
    }
    int result = 0;
    // Waiting here orders the two processes: the child's update is finished before the parent
    // reads.
    ASSERT_EQ(::waitpid(child, &result, 0), child);
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0);
    EXPECT_EQ(store["k"], "after");
}

// All eight threads set the same item, which does not exist at first. Threads that lose the race
// to add it must end up updating it, without a second row and without an error line.
TEST_F(ItemStoreTest, ConcurrentWritersLeaveOneValidItem)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([this, i] { manager.setString("value " + std::to_string(i), KeychainItem::tokensKey()); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto all = everything();
    ASSERT_EQ(all.size(), 1u);
    const auto value = manager.getString(KeychainItem::tokensKey());
    ASSERT_TRUE(value.has_value());
    // rfind with position 0 is a prefix test. Which of the eight values wins is left open; it only
    // has to be a whole one that can be opened.
    EXPECT_EQ(value->rfind("value ", 0), 0u);
    EXPECT_TRUE(proxy->messages(OVLog::LogFlag::error).empty());
}

} // namespace
