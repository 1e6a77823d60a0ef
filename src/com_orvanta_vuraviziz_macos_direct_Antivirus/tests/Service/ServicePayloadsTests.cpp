// The values that cross between the application and the extension: strict argument reading, the
// scan result's and configuration's wire forms, paths of any bytes, quarantine records, and how
// failures become {domain, code}.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Guards/RansomwareServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/ServiceErrorConversion.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusPayloads.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

#include "OVAVRealmModels/AntivirusRealmConfigurationError.hpp"
#include "Platform/Text/Utf8.hpp"
#include "Support/Promise/PromiseError.hpp"

#include <gtest/gtest.h>

namespace {

using namespace Antivirus;
using OVAVModels::ScanType;
using Platform::XPC::Payload;
using Platform::XPC::PayloadError;

// Reading is strict in both directions: members the method does not know are refused, as are
// missing ones and those of another JSON type.
TEST(ServicePayloads, ArgumentsAreRefusedByNameAndType)
{
    struct Row {
        const char* what;
        Payload arguments;
    };
    // No value is converted to fit: 1.5 is not cut to 1, true is not taken as 1, and "1" is not
    // parsed. The large integer is 2^64 - 1, above the signed 64-bit maximum of
    // 9223372036854775807.
    const Row rows[] = {
        {"not an object", Payload::array({1, 2})},
        {"unknown member", Payload{{"paths", Payload::array()}, {"scanType", 1}, {"extra", true}}},
        {"missing member", Payload{{"paths", Payload::array()}}},
        {"null member", Payload{{"paths", Payload::array()}, {"scanType", nullptr}}},
        {"real as integer", Payload{{"paths", Payload::array()}, {"scanType", 1.5}}},
        {"boolean as integer", Payload{{"paths", Payload::array()}, {"scanType", true}}},
        {"text as integer", Payload{{"paths", Payload::array()}, {"scanType", "1"}}},
        {"integer too large", Payload{{"paths", Payload::array()}, {"scanType", 18446744073709551615ull}}},
        {"list of non-texts", Payload{{"paths", Payload::array({"/a", 2})}, {"scanType", 1}}},
        {"text as list", Payload{{"paths", "/a"}, {"scanType", 1}}},
    };
    for (const auto& row : rows) {
        // The reader's construction and both reads sit in one block, so a row passes whichever of
        // the three steps refuses it.
        EXPECT_THROW(
            {
                const ArgumentReader reader(row.arguments, {"paths", "scanType"});
                (void)reader.strings("paths");
                (void)reader.int64("scanType");
            },
            PayloadError)
            << row.what;
    }
    // The same names with well-formed values are read without a throw, which shows that the rows
    // above fail because of their values.
    const Payload arguments{{"paths", Payload::array({"/a", "/b"})}, {"scanType", 3}};
    const ArgumentReader good(arguments, {"paths", "scanType"});
    EXPECT_EQ(good.strings("paths"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(good.int64("scanType"), 3);

    // 2147483648 is one more than the largest 32-bit signed integer. It fits in 64 bits, so the
    // reader accepts the member and only int32 refuses it.
    const Payload tooLarge{{"pid", 2147483648ll}};
    const ArgumentReader pid(tooLarge, {"pid"});
    EXPECT_THROW((void)pid.int32("pid"), PayloadError);
}

// The external scan's text is not carried over the wire, while every other field must come back
// equal.
TEST(ServicePayloads, ScanResultSurvivesTheWireButForTheExternalScanText)
{
    AntivirusScanResult result(OVAVModels::AntivirusScanResultType::infected, ScanType::externalScan("/media/usb"),
                               "/home/u/eicar.com", OVAVModels::AntivirusFileType::regular, 2, "Eicar-Test",
                               "test file", OVAVModels::AntivirusMalwareType::virus, true);
    const auto back = decodeScanResult(encodeScanResult(result));
    EXPECT_EQ(back.scanType, ScanType::externalScan(""));
    // Clearing the text in the original lets a single comparison cover all the remaining fields.
    result.scanType = ScanType::externalScan("");
    EXPECT_EQ(back, result);
}

TEST(ServicePayloads, ScanResultReadsLenientlyWhereAllowed)
{
    // type and filePath are the two members a result cannot do without. The rest read as absent,
    // or as 0 for the recursion level.
    const Payload minimal{{"type", 1}, {"filePath", "/f"}};
    const auto read = decodeScanResult(minimal);
    EXPECT_FALSE(read.scanType);
    EXPECT_FALSE(read.fileType);
    EXPECT_FALSE(read.isMalwareRemovable);
    EXPECT_EQ(read.fileRecursionLevel, 0);

    struct Row {
        const char* key;
        Payload value;
        bool present;
    };
    // A value outside the known range makes an optional field absent and does not refuse the
    // result: fileType 3 is dropped and 4 is kept, scanType 9 is dropped and 7 is kept. The
    // malware type's text is matched with its case, so "Virus" is dropped.
    const Row rows[] = {
        {"fileType", 0, false}, {"fileType", 3, false},      {"fileType", 4, true},
        {"scanType", 0, false}, {"scanType", 9, false},      {"scanType", 7, true},
        {"malwareType", "Virus", false}, {"malwareType", "virus", true},
    };
    for (const auto& row : rows) {
        // Starts from a fresh copy each time, so a row tests its own member and nothing left over
        // from the row before.
        auto payload = minimal;
        payload[row.key] = row.value;
        const auto result = decodeScanResult(payload);
        // Any key other than fileType and scanType falls through to malwareType, so a row with a
        // new key needs its own branch here.
        const bool present = std::string(row.key) == "fileType"   ? result.fileType.has_value()
                             : std::string(row.key) == "scanType" ? result.scanType.has_value()
                                                                  : result.malwareType.has_value();
        EXPECT_EQ(present, row.present) << row.key << " " << row.value.dump();
    }

    // The leniency ends at the required members: an unknown type and a missing filePath both
    // refuse the whole result.
    EXPECT_THROW(decodeScanResult(Payload{{"type", 5}, {"filePath", "/f"}}), PayloadError);
    EXPECT_THROW(decodeScanResult(Payload{{"type", 1}}), PayloadError);
}

// JSON text must be valid UTF-8 but a file path may hold other bytes, so those are escaped on the
// way out and restored on the way in.
TEST(ServicePayloads, PathsOfAnyBytesCrossAsUtf8TextAndComeBackUnchanged)
{
    // keptAsItIs says whether the text must equal the bytes. Valid UTF-8 passes through unchanged,
    // except for the characters the escape itself uses: these are escaped too, or reading them
    // back would give different bytes.
    const struct {
        const char* what;
        std::string bytes;
        bool keptAsItIs;
    } rows[] = {
        {"ASCII", "/home/a/file.txt", true},
        {"UTF-8", "/home/\xc3\xa9l\xc3\xa8ve/\xe6\x96\x87\xf0\x9f\x98\x80", true},
        {"empty", "", true},
        {"Latin-1 byte", "/tmp/caf\xe9", false},
        {"lone continuation byte", "/tmp/\x80", false},
        {"truncated sequence at the end", "/tmp/\xe6\x96", false},
        {"overlong form", "/tmp/\xc0\xaf", false},
        {"encoded surrogate", "/tmp/\xed\xa0\x80", false},
        {"above U+10FFFF", "/tmp/\xf4\x90\x80\x80", false},
        {"the escape's own characters", "/tmp/\xf4\x8f\xbe\x80\xf4\x8f\xbf\xbf", false},
        {"every byte", [] {
             std::string all;
             // Starts at 1 because a path cannot contain a zero byte. The string holds the 255
             // remaining values.
             for (int b = 1; b < 256; ++b) {
                 all.push_back(static_cast<char>(b));
             }
             return all;
         }(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Three things must hold for each row: the text is valid UTF-8, it differs from the bytes
        // only where the row says so, and bytesFromText undoes it exactly.
        const auto text = textFromBytes(row.bytes);
        EXPECT_TRUE(Platform::Utf8::isValid(text));
        EXPECT_EQ(text == row.bytes, row.keptAsItIs);
        EXPECT_EQ(bytesFromText(text), row.bytes);

        // Through a call's arguments and a scan result, as JSON text on the wire.
        const auto wire = Payload::parse(Payload{{"path", text}, {"paths", Payload::array({text, text})}}.dump());
        // path and paths undo the escape while reading, so they are compared with the original
        // bytes and not with the text that was sent.
        const ArgumentReader reader(wire, {"path", "paths"});
        EXPECT_EQ(reader.path("path"), row.bytes);
        EXPECT_EQ(reader.paths("paths"), (std::vector<std::string>{row.bytes, row.bytes}));
        // Encoding a scan result escapes the path by itself, so the raw bytes are assigned here.
        // Passing text that is already escaped would escape it twice.
        AntivirusScanResult result;
        result.filePath = row.bytes;
        EXPECT_EQ(decodeScanResult(Payload::parse(encodeScanResult(result).dump())).filePath, row.bytes);
    }
}

TEST(ServicePayloads, QuarantineRecordsCarryAnyPathAndOneUnreadableRecordHidesNoOther)
{
    // The file name ends in a byte that is not valid UTF-8, so each record also tests the escape
    // on a field other than the path.
    const auto record = [](std::string id, std::string path) {
        return OVAVModels::QuarantineFileData(std::move(id), path, "/var/lib/Orvanta/Quarantine/storage",
                                              Platform::Date::now(), OVAVModels::AntivirusScanResultType::infected,
                                              "name\xff", "com", 68, OVAVModels::ScanType::customScan(), std::nullopt,
                                              std::nullopt, std::string("Eicar"), std::nullopt, std::nullopt, false);
    };
    const std::vector<OVAVModels::QuarantineFileData> list = {
        record("11111111-1111-1111-1111-111111111111", "/home/a/caf\xe9.com"),
        record("22222222-2222-2222-2222-222222222222", "/home/a/plain.com"),
    };
    const auto text = encodeQuarantineList(list);
    EXPECT_TRUE(Platform::Utf8::isValid(text));
    const auto back = decodeQuarantineList(text);
    // Stops the test if the count is wrong, as the lines below index into the list.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].path(), "/home/a/caf\xe9.com");
    EXPECT_EQ(back[0].fileName(), "name\xff");
    EXPECT_EQ(back[1].path(), "/home/a/plain.com");
    // The single record form must treat the path in the same way as the list does.
    EXPECT_EQ(decodeQuarantineRecord(encodeQuarantineRecord(list[0])).path(), list[0].path());

    // A record the reader cannot take: the list as a whole is refused, the readable records are kept.
    auto document = Payload::parse(text);
    // The bad record goes between the two good ones, so keeping the second good one shows that
    // reading goes on after a failure.
    document.insert(document.begin() + 1, Payload{{"id", 5}});
    const auto damaged = document.dump();
    EXPECT_THROW(decodeQuarantineList(damaged), Support::Coding::DecodingError);
    std::size_t skipped = 0;
    // Gives back the readable records in their old order and reports through the pointer how many
    // were left out: three in, one skipped, two returned.
    const auto readable = decodeReadableQuarantineRecords(damaged, &skipped);
    EXPECT_EQ(skipped, 1u);
    ASSERT_EQ(readable.size(), 2u);
    EXPECT_EQ(readable[0].path(), list[0].path());
    EXPECT_EQ(readable[1].path(), list[1].path());
}

// Unlike a scan result's optional fields, a missing or mistyped member here refuses the whole
// configuration.
TEST(ServicePayloads, SetupConfigurationNeedsEveryPath)
{
    const AntivirusSetupConfiguration configuration{"7", "/u", "/r", "/c", "/Applications/Orvanta.app/"};
    EXPECT_EQ(decodeSetupConfiguration(encodeSetupConfiguration(configuration)), configuration);
    auto missing = encodeSetupConfiguration(configuration);
    missing.erase("mainAppPath");
    EXPECT_THROW(decodeSetupConfiguration(missing), PayloadError);
    auto wrong = encodeSetupConfiguration(configuration);
    // The identifier is the text "7" in the configuration, and the number 7 is not accepted in its
    // place.
    wrong["productId"] = 7;
    EXPECT_THROW(decodeSetupConfiguration(wrong), PayloadError);
}

TEST(ServicePayloads, AnErrorCarriesItsOwnTextOnlyWhenItHasOne)
{
    const Platform::Error plain("Orvanta.QuarantineServiceError", 5);
    // Without a text of its own the error is encoded as exactly two members. The description
    // member is left out, not sent as null or as an empty text.
    EXPECT_EQ(encodeError(plain), (Payload{{"domain", "Orvanta.QuarantineServiceError"}, {"code", 5}}));
    // The text may name a file of any bytes; it comes back as it went.
    const std::string text = "Eicar found in /x/\xff.com was not quarantined";
    const Platform::Error told("Orvanta.QuarantineServiceError", 5,
                               {{std::string(Platform::NSLocalizedDescriptionKey), text}});
    const auto back = decodeError(encodeError(told));
    EXPECT_EQ(back.domain(), told.domain());
    EXPECT_EQ(back.code(), 5);
    EXPECT_EQ(back.localizedDescription(), text);
    // Errors are read as strictly as arguments: a description that is not a text is refused, and
    // so is a member with an unknown name.
    EXPECT_THROW(decodeError(Payload{{"domain", "d"}, {"code", 1}, {"description", 3}}), PayloadError);
    EXPECT_THROW(decodeError(Payload{{"domain", "d"}, {"code", 1}, {"reason", "x"}}), PayloadError);
}

// nsError takes any exception and yields a plain domain and code, so the receiver needs none of
// the C++ error types.
TEST(ServiceErrors, EveryErrorBecomesADomainAndCode)
{
    struct Row {
        std::exception_ptr error;
        std::string domain;
        std::int64_t code;
    };
    // An unknown error keeps the number it carries, such as 42, and becomes -9999 when it has
    // none. An engine error uses the engine's own value, here 2. An exception of no known type has
    // its what() text as the domain, with -9999 as the code.
    const Row rows[] = {
        {std::make_exception_ptr(AntivirusServiceError::unknownError(std::nullopt)), "Orvanta.AntivirusServiceError",
         -9999},
        {std::make_exception_ptr(AntivirusServiceError::unknownError(42)), "Orvanta.AntivirusServiceError", 42},
        {std::make_exception_ptr(AntivirusServiceError::avEngineError(static_cast<AVEngineError>(2))),
         "Orvanta.AntivirusServiceError", 2},
        {std::make_exception_ptr(AntivirusServiceError::noSuchScannerRegistered()), "Orvanta.AntivirusServiceError", -6},
        {std::make_exception_ptr(QuarantineServiceException(QuarantineServiceError::failedToWriteToDatabase)),
         "Orvanta.QuarantineServiceError", 5},
        {std::make_exception_ptr(QuarantineServiceException(QuarantineServiceError::fileWithSameNameExist)),
         "Orvanta.QuarantineServiceError", 1},
        {std::make_exception_ptr(OVAVRealmModels::AntivirusRealmConfigurationException(
             OVAVRealmModels::AntivirusRealmConfigurationError::missingRealmFilePath(), "no path")),
         "Orvanta.AntivirusRealmConfigurationError", 1},
        {std::make_exception_ptr(RansomwareServiceError::responseTimeEndedBeforeAnswering()),
         "Orvanta.RansomwareServiceError", 1},
        {std::make_exception_ptr(std::runtime_error("disk on fire")), "disk on fire", -9999},
    };
    for (const auto& row : rows) {
        const auto error = nsError(row.error);
        EXPECT_EQ(error.domain(), row.domain);
        EXPECT_EQ(error.code(), row.code) << row.domain;
        // The conversion leaves details behind: the "no path" text given to the configuration
        // exception, for one, does not travel along.
        EXPECT_TRUE(error.userInfo().empty());
    }
}

// defaultNSError also covers failures of the connection itself and promises that ran out of time.
TEST(ServiceErrors, TheDefaultConversionNamesConnectionAndTimeLimitFailures)
{
    const auto noEndpoint = defaultNSError(std::make_exception_ptr(XPCConnectionError::noAppXPCEndpoint()));
    EXPECT_EQ(noEndpoint.domain(), XPCConnectionError::errorDomain);
    EXPECT_EQ(noEndpoint.code(), 2);
    const auto late = defaultNSError(std::make_exception_ptr(Support::PromiseError::timeout()));
    // Only the domain is checked here, so the test does not fix the code of a timeout.
    EXPECT_EQ(late.domain(), "Support.PromiseError");
    const Platform::Error underlying("Platform.XPC", 4099);
    // An unknown connection error that wraps another error is reported as the inner one, so
    // Platform.XPC and 4099 come through in place of the wrapper's own domain and code.
    const auto carried = defaultNSError(std::make_exception_ptr(XPCConnectionError::unknownError(underlying)));
    EXPECT_EQ(carried.domain(), "Platform.XPC");
    EXPECT_EQ(carried.code(), 4099);
}

} // namespace
