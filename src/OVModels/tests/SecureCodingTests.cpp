/*
 * Writes values into a keyed archive under enum keys, reads them back and pins what a mismatch
 * gives. Each archive test encodes into a KeyedArchiver, hands its bytes to reopen and reads from
 * the unarchiver, so the checks see the encoded form. Object reads answer nothing when the key is
 * absent or the type differs, while integer and boolean reads throw an error that carries the key.
 * The last tests cover errors built from OSStatus codes and the closing of a file handle.
 */
#include "OVModels/Extensions/Coder+Keys.hpp"
#include "OVModels/Extensions/Error+OSStatus.hpp"
#include "OVModels/Extensions/FileHandle+Release.hpp"

#include "Platform/Foundation/KeyedArchiver.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

using Platform::KeyedArchiver;
using Platform::KeyedDecodingError;
using Platform::KeyedUnarchiver;

namespace ScanPayload {

// The property names of a payload, as its coding keys.
enum class CodingKeys { filePath, threatCount, isInfected, threatNames, scanID };

// Sits in the namespace of the enum, so argument-dependent lookup can find it from code that knows
// just the key type. The returned text is the name in the archive; changing one makes values
// stored under the old name unreachable.
std::string_view stringValue(CodingKeys key)
{
    switch (key) {
    case CodingKeys::filePath: return "filePath";
    case CodingKeys::threatCount: return "threatCount";
    case CodingKeys::isInfected: return "isInfected";
    case CodingKeys::threatNames: return "threatNames";
    case CodingKeys::scanID: return "scanID";
    }
    // Reached just for a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a new key.
    return "";
}

} // namespace ScanPayload

using Key = ScanPayload::CodingKeys;

namespace {

// Builds the reader from the encoded bytes alone, so a value read back has gone through the
// encoding and cannot come from the archiver's own state.
KeyedUnarchiver reopen(const KeyedArchiver& archiver)
{
    return KeyedUnarchiver(archiver.encodedData());
}

} // namespace

TEST(SecureCoding, PayloadRoundTripsUnderThePropertyNames)
{
    const auto id = Support::UUID::random();
    KeyedArchiver archiver;
    OVModels::encode(archiver, std::string("/home/u/eicar.com"), Key::filePath);
    OVModels::encode(archiver, 3, Key::threatCount); // an int becomes a number
    OVModels::encode(archiver, true, Key::isInfected);
    OVModels::encode(archiver, std::vector<std::string>{"EICAR", "Test"}, Key::threatNames);
    OVModels::encode(archiver, id, Key::scanID);

    const auto coder = reopen(archiver);
    EXPECT_TRUE(coder.containsValue("filePath")); // the key text exactly, no prefix or suffix
    // Reads with a literal key, past the enum helpers. If encode and decode both altered the key
    // in the same way, the helper reads below would still agree and just these two lines would
    // notice.
    EXPECT_EQ(coder.decode<std::string>("filePath"), "/home/u/eicar.com");
    EXPECT_EQ(OVModels::decodeObject<std::string>(coder, Key::filePath), "/home/u/eicar.com");
    // The same read through the overload that takes the key as text.
    EXPECT_EQ(OVModels::decodeObject<std::string>(coder, std::string("filePath")), "/home/u/eicar.com");
    EXPECT_EQ(OVModels::decodeInteger(coder, Key::threatCount), 3);
    EXPECT_TRUE(OVModels::decodeBool(coder, Key::isInfected));
    EXPECT_EQ(OVModels::decodeObject<std::vector<std::string>>(coder, Key::threatNames),
              (std::vector<std::string>{"EICAR", "Test"}));
    EXPECT_EQ(OVModels::decodeObject<Support::UUID>(coder, Key::scanID), id);
}

TEST(SecureCoding, NoValueStoresNoObject)
{
    KeyedArchiver archiver;
    // An empty optional and a bare nullopt are both accepted by encode, and neither leaves an
    // entry under its key.
    OVModels::encode(archiver, std::optional<std::string>(), Key::filePath);
    OVModels::encode(archiver, std::nullopt, Key::threatNames);
    const auto coder = reopen(archiver);
    EXPECT_FALSE(coder.containsValue("filePath"));
    EXPECT_EQ(OVModels::decodeObject<std::string>(coder, Key::filePath), std::nullopt);
    EXPECT_EQ(OVModels::decodeObject<std::vector<std::string>>(coder, Key::threatNames), std::nullopt);
}

TEST(SecureCoding, DecodingAnotherClassGivesNothing)
{
    KeyedArchiver archiver;
    OVModels::encode(archiver, std::vector<std::string>{"EICAR"}, Key::threatNames);
    OVModels::encode(archiver, std::string("not a list"), Key::filePath);
    const auto coder = reopen(archiver);
    // Both sides are lists here and just the element type differs, which is enough for the read to
    // give nothing.
    EXPECT_EQ(OVModels::decodeObject<std::vector<std::int64_t>>(coder, Key::threatNames), std::nullopt);
    EXPECT_EQ(OVModels::decodeObject<std::vector<std::string>>(coder, Key::filePath), std::nullopt);
    // The text is not parsed into a UUID; the stored class has to match.
    EXPECT_EQ(OVModels::decodeObject<Support::UUID>(coder, Key::filePath), std::nullopt);
}

TEST(SecureCoding, ArrayWithAForeignElementGivesNothing)
{
    // Built by hand: one element of the list is a number, the others texts.
    KeyedArchiver archiver;
    // Each element is put into its stored form separately, because a std::vector has one element
    // type and could not hold a text next to the number 7.
    Platform::PropertyListArray elements = {
        Platform::toStoredForm(Platform::archivedObject(std::string("EICAR"))),
        Platform::toStoredForm(Platform::archivedObject(std::int64_t{7})),
    };
    archiver.encodeObject(Platform::ArchivedObject{std::string(Platform::ArchiveClass::array), elements},
                          "threatNames");
    const auto coder = reopen(archiver);
    // One wrong element refuses the whole list: the result is nothing, not a list holding just
    // "EICAR".
    EXPECT_EQ(OVModels::decodeObject<std::vector<std::string>>(coder, Key::threatNames), std::nullopt);
}

TEST(SecureCoding, MissingOrMistypedIntegerAndBooleanAreErrorsNamingTheKey)
{
    KeyedArchiver archiver;
    OVModels::encode(archiver, std::string("3"), Key::threatCount);
    const auto coder = reopen(archiver);
    // Runs one decode that must throw KeyedDecodingError and compares the key in it. ADD_FAILURE
    // records a failure without throwing, so the catch does not swallow it, and an exception of
    // another type leaves the lambda and fails the test.
    const auto expectError = [](auto&& decode, const std::string& key) {
        try {
            decode();
            ADD_FAILURE() << "no error for " << key;
        } catch (const KeyedDecodingError& e) {
            EXPECT_EQ(e.key(), key);
        }
    };
    // The stored text "3" is not converted to the number 3.
    expectError([&] { return OVModels::decodeInteger(coder, Key::threatCount); }, "threatCount"); // text
    expectError([&] { return OVModels::decodeBool(coder, Key::isInfected); }, "isInfected");      // missing
    expectError([&] { return OVModels::decodeInteger(coder, Key::filePath); }, "filePath");       // missing
}

TEST(OSStatusError, CarriesDomainCodeAndTheFrameworksMessage)
{
    const auto error = OVModels::osstatusError(-25300, {{"extra", 1}});
    EXPECT_EQ(error.domain(), "NSOSStatusErrorDomain");
    EXPECT_EQ(error.code(), -25300); // negative stays negative
    EXPECT_EQ(error.localizedDescription(), "The specified item could not be found in the keychain.");
    // any_cast throws if the entry holds another type, so this also shows that the int stayed an
    // int.
    EXPECT_EQ(std::any_cast<int>(error.userInfo().at("extra")), 1);
}

TEST(OSStatusError, FrameworkTextReplacesOrRemovesAGivenDescription)
{
    const std::string key(Platform::NSLocalizedDescriptionKey);
    // This code has a framework text, which wins over the caller's "mine".
    const auto replaced = OVModels::osstatusError(-25293, {{key, std::string("mine")}});
    EXPECT_EQ(replaced.localizedDescription(), "The user name or passphrase you entered is not correct.");

    // This code has no framework text. The caller's description is dropped, not kept, so the
    // message falls back to one made from domain and code, while the unrelated entry "other"
    // stays.
    const auto removed = OVModels::osstatusError(-99999, {{key, std::string("mine")}, {"other", 2}});
    EXPECT_FALSE(removed.userInfo().contains(key));
    EXPECT_TRUE(removed.userInfo().contains("other"));
    EXPECT_EQ(removed.code(), -99999);
    EXPECT_EQ(removed.localizedDescription(),
              "The operation couldn\u2019t be completed. (NSOSStatusErrorDomain error -99999.)");
}

TEST(ReleaseFile, ClosesTheHandleAndReportsAFailure)
{
    int fds[2];
    // Two connected sockets make the close observable: once one end is closed, the other reads end
    // of stream.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Platform::FileHandle handle(fds[0]);
    OVModels::releaseFile(handle);
    char byte;
    // A result of 0 means end of stream. If the handle were still open, MSG_DONTWAIT would make
    // recv return -1 at once instead of blocking the test.
    EXPECT_EQ(::recv(fds[1], &byte, 1, MSG_DONTWAIT), 0); // the other end sees the close
    ::close(fds[1]);

    // Descriptor 1048576 is not opened by this test, so closing it fails and the failure has to
    // surface as std::system_error.
    Platform::FileHandle bogus(1 << 20);
    EXPECT_THROW(OVModels::releaseFile(bogus), std::system_error);
}
