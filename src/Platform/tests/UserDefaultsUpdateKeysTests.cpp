/*
 * Checks the form of UserDefaults::update that takes a list of keys and hands their current values
 * to one function. The test sets up three keys, watches the commit through a hook and the
 * notifications through a Recorder, and then looks at the stored values. Later steps build on the
 * state the earlier ones left, so their order matters.
 */
#include "Platform/tests/UserDefaultsTestSupport.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Platform::PropertyListValue;
using Platform::UserDefaults;

class UserDefaultsUpdateKeysTest : public UserDefaultsTesting::TemporaryRoot {};

// Several keys change in one commit: one new file, both values in it, each changed key told.
TEST_F(UserDefaultsUpdateKeysTest, SeveralKeysChangeInOneCommit)
{
    const auto suite = UserDefaults::suite("update-keys");
    suite->set("number", PropertyListValue(std::int64_t{1}));
    suite->set("flag", PropertyListValue(false));
    suite->set("other", PropertyListValue("kept"));
    UserDefaultsTesting::Recorder recorder;
    recorder.observe(suite, std::nullopt);

    std::vector<std::string> committed;
    std::vector<std::string> seenByReaders;
    // The hook runs with the finished temporary file before it is renamed into place. It fires
    // once per commit, so the number of entries shows that both keys went into one file.
    UserDefaults::setBeforeCommitHookForTesting([&](const std::filesystem::path& temporary) {
        committed.push_back(readFile(temporary));
        // Until the rename the file holds the old pair whole.
        seenByReaders.push_back(readFile(suite->filePath()));
    });
    // Absent keys are passed in with an empty value, so at() finds them. Keys returned without
    // having been asked for are dropped, as "notAsked" shows.
    suite->update({"number", "flag", "absent"}, [](const UserDefaults::KeyValues& current) {
        EXPECT_EQ(current.at("number"), PropertyListValue(std::int64_t{1}));
        EXPECT_FALSE(current.at("absent"));
        return UserDefaults::KeyValues{{"number", PropertyListValue(std::int64_t{2})},
                                       {"flag", PropertyListValue(true)},
                                       {"notAsked", PropertyListValue("ignored")}};
    });
    // The hook refers to local variables of this test, so it must be cleared before they go away.
    UserDefaults::setBeforeCommitHookForTesting(nullptr);

    ASSERT_EQ(committed.size(), 1u);
    EXPECT_NE(seenByReaders[0].find("\"number\""), std::string::npos);
    EXPECT_EQ(suite->integer("number"), 2);
    EXPECT_EQ(suite->boolean("flag"), true);
    EXPECT_EQ(suite->string("other"), "kept");
    EXPECT_FALSE(suite->object("absent"));
    EXPECT_FALSE(suite->object("notAsked"));
    auto keys = recorder.keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"flag", "number"}));

    // Removal, a key left out, and a function that throws.
    suite->update({"number", "flag"}, [](const UserDefaults::KeyValues&) {
        return UserDefaults::KeyValues{{"number", std::nullopt}};
    });
    EXPECT_FALSE(suite->object("number"));
    EXPECT_EQ(suite->boolean("flag"), true);
    const std::string before = readFile(suite->filePath());
    EXPECT_THROW(suite->update({"flag"}, [](const UserDefaults::KeyValues&) -> UserDefaults::KeyValues {
        throw std::runtime_error("no");
    }),
                 std::runtime_error);
    EXPECT_EQ(readFile(suite->filePath()), before);
    // Both argument types are spelled out to select the overload for several keys, here with an
    // empty function.
    EXPECT_THROW(suite->update(std::vector<std::string>{"flag"}, UserDefaults::UpdateKeysFunction()), std::invalid_argument);
}

} // namespace
