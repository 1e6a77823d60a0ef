// Encrypted database files through the configuration's key, and the application database's
// migration steps (the profile deletion included) on real files at old versions.

#include "OVModels/AppDatabase/AppRealmConfiguration.hpp"
#include "OVModels/Crypto/KeyProvider.hpp"
#include "OVModels/Database/Realm.hpp"
#include "OVModels/tests/BundleInfoTestSupport.hpp"

#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace OVModels;

// Real database files are written through Realm::open and then judged from outside, by their raw
// bytes or over a separate SQLite connection. The fixture ties a key to an identifier through the
// provider, and store puts a single Note under it, so a case can seal a file with one key and try
// to open it with another or with none. The migration test uses no key: it builds a file at an old
// version in plain SQL, opens it once as a realm and reads back what the steps left. Tests that
// loop over cases clear the file themselves, since the fixture lasts for the whole test.
class Note : public ObjectBase {
    OVAVREALM_OBJECT_CLASS(Note)
    Note() : ObjectBase(schema()) { }
    OVAVREALM_PROPERTY(std::string, id, Id, 0)
    OVAVREALM_PROPERTY(std::string, text, Text, 1)
};

const ObjectSchema& Note::schema()
{
    // The order matches the index that ends each property macro, id at 0 and text at 1, so a
    // property that moves here must move there too.
    static const ObjectSchema value{"Note", {{"id", PropertyType::text}, {"text", PropertyType::text}}};
    return value;
}

std::string bytesOf(const std::filesystem::path& path)
{
    // Binary mode keeps byte offsets true to the file. A file that does not open yields an empty
    // string.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a caller opens the file again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string hex(const Platform::SecretBytes& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        // High four bits first: 0x3a adds "3" and then "a".
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

class RealmEncryptionTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return root.path() / "sealed.realm"; }

    RealmConfiguration configuration(const Support::UUID& identifier)
    {
        auto configuration = AppRealmConfiguration::configuration(file(), {Note::schema()});
        // The key depends on the identifier, so a later call with the same identifier can reopen
        // the file. Without this step the configuration would describe a plain database.
        configuration.encryptionKey.emplace(provider.databaseKey(identifier));
        return configuration;
    }

    void store(const RealmConfiguration& configuration, const std::string& text)
    {
        auto realm = Realm::open(configuration);
        realm->write([&] {
            Note note;
            note.setId("n");
            note.setText(text);
            realm->add(note);
        });
    }

    TestSupport::TempRoot root;
    FakeKeyProvider provider{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
        26, 27, 28, 29, 30, 31, 32}};
    // fromString returns an optional that is dereferenced unchecked, so the literal has to stay a
    // well-formed UUID.
    Support::UUID identifier = *Support::UUID::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF");
};

TEST_F(RealmEncryptionTest, TheEncryptedConfigurationUsesTheProvidersKeyForTheIdentifiersFile)
{
    BundleInfoTestSupport::MainBundleScope scope;
    scope.install("App", {{"CFBundleIdentifier", "com.orvanta.vuraviziz.macos.direct"}});
    const auto configuration = AppRealmConfiguration::getEncryptedConfig(identifier, provider);
    ASSERT_TRUE(configuration && configuration->encryptionKey);
    EXPECT_EQ(configuration->fileURL, AppRealmConfiguration::encryptedFileURL(identifier));
    EXPECT_EQ(configuration->encryptionKey->bytes(), provider.databaseKey(identifier));
    EXPECT_EQ(configuration->schemaVersion, 24u);
    const auto other = Support::UUID::random();
    EXPECT_NE(provider.databaseKey(other), provider.databaseKey(identifier));
    EXPECT_FALSE(AppRealmConfiguration::getConfig().encryptionKey);
    // This is the printer GoogleTest uses for values in failure messages, so a key object that
    // lands in one shows this text and not its bytes.
    EXPECT_EQ(::testing::PrintToString(*configuration->encryptionKey), "<redacted>");
}

TEST_F(RealmEncryptionTest, SealedFileReopensWithItsKeyAndShowsNoPlainText)
{
    store(configuration(identifier), "sentinel plain text 0815");
    {
        auto realm = Realm::open(configuration(identifier));
        EXPECT_EQ(realm->object<Note>("n")->text(), "sentinel plain text 0815");
    }
    // The whole directory is searched, because SQLite can keep journal or write-ahead files beside
    // the database and these may hold page contents as well.
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
        EXPECT_EQ(bytesOf(entry.path()).find("sentinel plain text"), std::string::npos) << entry.path();
    }
}

TEST_F(RealmEncryptionTest, FilesThatDoNotOpenWithTheKeyAreRefusedUntouched)
{
    const auto other = Support::UUID::random();
    struct Case {
        const char* name;
        std::function<void()> prepare; // leaves file() in some state
        std::function<RealmConfiguration()> opening;
        RealmError::Code expected;
    };
    const Case cases[] = {
        {"another identifier's key", [&] { store(configuration(identifier), "x"); },
            [&] { return configuration(other); }, RealmError::Code::wrongEncryptionKey},
        {"a flipped byte",
            [&] {
                store(configuration(identifier), "x");
                auto bytes = bytesOf(file());
                // XOR with 1 changes the byte whatever its value, for instance 0x40 to 0x41. The
                // file must be longer than 200 bytes. The expected code is the one for a wrong
                // key: the two causes are not told apart.
                bytes[200] = static_cast<char>(bytes[200] ^ 0x01);
                writeBytes(file(), bytes);
            },
            [&] { return configuration(identifier); }, RealmError::Code::wrongEncryptionKey},
        {"a plain database", [&] { store(AppRealmConfiguration::configuration(file(), {Note::schema()}), "x"); },
            [&] { return configuration(identifier); }, RealmError::Code::wrongEncryptionKey},
        {"a sealed file opened without a key", [&] { store(configuration(identifier), "x"); },
            [&] { return AppRealmConfiguration::configuration(file(), {Note::schema()}); },
            RealmError::Code::notADatabase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty directory. Otherwise the plain case would try to open the
        // sealed file of the case before it without a key and fail while still preparing.
        for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
            std::filesystem::remove(entry.path());
        }
        c.prepare();
        const auto before = bytesOf(file());
        // Built outside the try block, so an error from making the configuration is not mistaken
        // for the refusal under test.
        const auto opening = c.opening();
        try {
            Realm::open(opening);
            // Without this line an open that succeeds would pass unnoticed. ADD_FAILURE, unlike
            // FAIL, lets the remaining cases run.
            ADD_FAILURE() << "opened";
        } catch (const RealmError& error) {
            EXPECT_EQ(error.code(), c.expected);
            // Both the key that was tried and the one that sealed the file must stay out of the
            // message.
            for (const auto& key : {provider.databaseKey(identifier), provider.databaseKey(other)}) {
                EXPECT_EQ(std::string(error.what()).find(hex(key)), std::string::npos);
            }
        }
        EXPECT_EQ(bytesOf(file()), before);
    }
}

// The application database's steps over the classes they touch, at each stored version.
TEST_F(RealmEncryptionTest, MigrationStepsRunUpToTheirBoundsAndDeleteOldProfiles)
{
    const std::vector<ObjectSchema> classes{
        {"VireonIDProfile", {{"id", PropertyType::text}, {"name", PropertyType::text}}},
        {"VireonIDConversationDBO", {{"id", PropertyType::text}, {"lastMessageId", PropertyType::text}}},
        {"VireonIDNumber", {{"id", PropertyType::text}, {"providerName", PropertyType::text}}},
        {"LocationCluster", {{"id", PropertyType::text}, {"isAvailable", PropertyType::boolean}}},
    };
    struct Case {
        std::uint64_t version;
        std::int64_t profiles;
        const char* lastMessageId;
        std::int64_t isAvailable;
        const char* providerName;
    };
    // The seeded values are one profile, "m-9", 0 and "other". The pairs 11 and 12, 17 and 18, 20
    // and 21 sit on either side of a bound: below 12 the profile goes, below 18 the message id is
    // emptied and the flag becomes 1, below 21 the provider name is replaced. From each bound
    // upward the seeded value stays.
    const Case cases[] = {
        {5, 0, "", 1, "MzikxvdYkzlmh9"},
        {11, 0, "", 1, "MzikxvdYkzlmh9"},
        {12, 1, "", 1, "MzikxvdYkzlmh9"},
        {17, 1, "", 1, "MzikxvdYkzlmh9"},
        {18, 1, "m-9", 0, "MzikxvdYkzlmh9"},
        {20, 1, "m-9", 0, "MzikxvdYkzlmh9"},
        {21, 1, "m-9", 0, "other"},
        {23, 1, "m-9", 0, "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // The tables are created without IF NOT EXISTS, so the file of the previous round has to
        // go first.
        std::filesystem::remove(file());
        {
            // The inner block closes this connection before the realm opens the file.
            SQLite::Database database(file().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            database.exec("CREATE TABLE VireonIDProfile (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL DEFAULT '');"
                          "CREATE TABLE VireonIDConversationDBO (id TEXT NOT NULL PRIMARY KEY, lastMessageId TEXT);"
                          "CREATE TABLE VireonIDNumber (id TEXT NOT NULL PRIMARY KEY, providerName TEXT);"
                          "CREATE TABLE LocationCluster (id TEXT NOT NULL PRIMARY KEY, isAvailable INTEGER);"
                          "INSERT INTO VireonIDProfile VALUES ('p', 'n');"
                          "INSERT INTO VireonIDConversationDBO VALUES ('c', 'm-9');"
                          "INSERT INTO VireonIDNumber VALUES ('v', 'other');"
                          "INSERT INTO LocationCluster VALUES ('l', 0);"
                          "PRAGMA user_version = "
                + std::to_string(c.version));
        }
        // Opening alone runs the steps. The returned handle is dropped at the end of the
        // statement, before the checks connect.
        Realm::open(AppRealmConfiguration::configuration(file(), classes));
        SQLite::Database database(file().string(), SQLite::OPEN_READONLY);
        EXPECT_EQ(database.execAndGet("SELECT count(*) FROM VireonIDProfile").getInt64(), c.profiles);
        EXPECT_EQ(database.execAndGet("SELECT lastMessageId FROM VireonIDConversationDBO").getString(), c.lastMessageId);
        EXPECT_EQ(database.execAndGet("SELECT isAvailable FROM LocationCluster").getInt64(), c.isAvailable);
        EXPECT_EQ(database.execAndGet("SELECT providerName FROM VireonIDNumber").getString(), c.providerName);
        // Every starting version ends at 24, the schema version the encrypted configuration
        // carries too.
        EXPECT_EQ(database.execAndGet("PRAGMA user_version").getInt64(), 24);
    }
}

} // namespace
