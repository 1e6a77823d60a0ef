// The engine's result codes with their texts, and the service errors the scanning layer throws: how a
// shim code becomes one, its text, and its domain and code towards the application.
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusServiceError.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

using Antivirus::AntivirusServiceError;
using Antivirus::AVEngineError;
using Case = AntivirusServiceError::Case;

// Each row makes a round trip: the raw number becomes an engine code, which must give back the
// same number from both rawValue and errorCode, then its name and its exact text.
TEST(EngineResultCodes, KnownCodesCarryTheirExactTexts)
{
    struct Row {
        std::int64_t code;
        std::string_view name;
        std::string_view text;
    };
    // Irregular texts kept as the application shows them: trailing blanks, double blank, misspellings.
    const Row rows[] = {
        {0, "KELDRO_S_OK", "Success"},
        {1, "KELDRO_E_INVALID_PARAMETER", "Error 1: One of supplied parameters is invalid"},
        {2, "KELDRO_E_ALREADY_INITIALIZED", "Error 2: AV engine was already initialized"},
        {31, "KELDRO_E_ABORTED", "Error 31: Scan was aborted"},
        {33, "KELDRO_E_FILE_OPEN",
         "Error 33: Could not open file from updater. File is missing or there are no access rights to open it."},
        {42, "KELDRO_E_CONNECTION_FAILED", "Error 42: Connection with the AV engine service failed "},
        {49, "KELDRO_E_FILE_CLOSE",
         "Error 49: Failed to close file in the temporary scanning directory because there are no access rights, "
         "or the file already exists. "},
        {52, "KELDRO_E_PREFIX_GET", "Errror 52: Failed to retrieve a detect type option"},
        {68, "KELDRO_E_BUSY", "Error 68: AV engine is busy. A configuration request was given during scanning a file"},
        {101, "KELDRO_E_CLQ_QUOTA", "Error 101: CLQ quota limit reached"},
        {2002, "KELDRO_E_OA_NO_INSTANCES_CREATED", "Error 2002:  OnAccess instances have not been created yet"},
        {3000, "KELDRO_E_FPC_TIMEOUT_RESTRICTION", "Erorr 3000: FPC timeout restrictions not met"},
        {4002, "KELDRO_E_SCAN_ERROR",
         "Error 4002: Scan has returned an error for at least one file, but no infected or suspicious ones"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        const auto error = Antivirus::avEngineErrorFromRawValue(row.code);
        // An assertion, not an expectation, since the lines below dereference the optional. A code
        // that is not known ends the test here and the remaining rows are not checked.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(Antivirus::rawValue(*error), row.code);
        EXPECT_EQ(Antivirus::errorCode(*error), row.code);
        EXPECT_EQ(Antivirus::caseName(*error), row.name);
        EXPECT_EQ(Antivirus::errorDescription(*error), row.text);
    }
}

TEST(EngineResultCodes, ExactlyTheListedCodesAreKnownEachWithItsOwnText)
{
    // The set holds views, not copies, so the texts must outlive the loop that collects them.
    std::set<std::string_view> texts;
    int known = 0;
    // The sweep starts below zero and runs past the highest code in the table above, so stray
    // codes on either side would be counted too. One added above 5000 would go unnoticed here.
    for (std::int64_t code = -10; code <= 5000; ++code) {
        // The condition asks whether a code was found, not what its value is, so code 0 (Success)
        // counts as known.
        if (const auto error = Antivirus::avEngineErrorFromRawValue(code)) {
            ++known;
            EXPECT_EQ(Antivirus::rawValue(*error), code);
            texts.insert(Antivirus::errorDescription(*error));
        }
    }
    EXPECT_EQ(known, 101);
    // As many texts as codes means that no two codes share one: a single duplicate would leave 100
    // texts for 101 codes. A new engine code raises both numbers.
    EXPECT_EQ(texts.size(), 101u);
    // The count alone would still pass if one code were swapped for another, so these numbers are
    // pinned as unknown. -1 is among them because it belongs to the service errors, not to the
    // engine.
    for (std::int64_t gap : {-1, 17, 54, 66, 92, 102, 999, 1001, 2006, 2010, 3001, 4003, 5000}) {
        EXPECT_FALSE(Antivirus::avEngineErrorFromRawValue(gap).has_value()) << gap;
    }
    // 4294967296 is 2^32, so the low 32 bits of this sum are 33, a known code. A lookup that
    // narrowed its argument would find the file-open error.
    EXPECT_FALSE(Antivirus::avEngineErrorFromRawValue(4294967296 + 33).has_value()) << "no truncation to 32 bits";
}

// Engine codes are wrapped in avEngineError, a few negative codes have cases of their own, and the
// rest become unknownError carrying the number.
TEST(ServiceErrors, ShimCodesBecomeCasesWithTextsAndApplicationCodes)
{
    struct Row {
        std::int64_t code;
        Case expected;
        std::string_view text;
        // Equal to the code in every row: the application gets the number unchanged even when it
        // is unknown.
        std::int64_t applicationCode;
    };
    // -2 and -8 lie beside the named negative codes and still fall through to unknownError, as do
    // 92 and 5000, which are not engine codes.
    const Row rows[] = {
        {33, Case::avEngineError,
         "Error 33: Could not open file from updater. File is missing or there are no access rights to open it.", 33},
        {0, Case::avEngineError, "Success", 0},
        {4000, Case::avEngineError, "Error 4000: Scan has detected at least one infected file.", 4000},
        {-1, Case::noAntivirusFolderInAppCatalog, "Antivirus folder path is not existant", -1},
        {-2, Case::unknownError, "Unknown error occurred with code - Optional(-2)", -2},
        {-3, Case::productKeyIsMissing, "Product key is missing", -3},
        {-4, Case::noInstances, "No scan instances registered", -4},
        {-5, Case::scanStoppedManually, "Scan stopped manually", -5},
        {-6, Case::noSuchScannerRegistered, "Scanner is not registered", -6},
        {-7, Case::noAntivirusFolderInExtensionCatalog, "Antivirus extension folder path is not setup properly", -7},
        {-8, Case::unknownError, "Unknown error occurred with code - Optional(-8)", -8},
        {5000, Case::unknownError, "Unknown error occurred with code - Optional(5000)", 5000},
        {92, Case::unknownError, "Unknown error occurred with code - Optional(92)", 92},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        // Code 0 also yields an error object, with the text "Success", so the conversion itself
        // does not tell success from failure.
        const auto error = AntivirusServiceError::fromCode(row.code);
        EXPECT_EQ(error.errorCase(), row.expected);
        EXPECT_EQ(error.errorDescription(), row.text);
        // The view is copied into a string because what() is compared as a null-terminated string,
        // which a view does not promise to be.
        EXPECT_STREQ(error.what(), std::string(row.text).c_str());
        EXPECT_EQ(error.errorCode(), row.applicationCode);
        EXPECT_EQ(AntivirusServiceError::errorDomain, "Orvanta.AntivirusServiceError");
    }
}

TEST(ServiceErrors, UnknownErrorWithoutCodeReadsNilAndCrossesAsMinus9999)
{
    const auto error = AntivirusServiceError::unknownError(std::nullopt);
    EXPECT_EQ(error.errorDescription(), "Unknown error occurred with code - nil");
    // With no number to pass on, -9999 stands in. A number that is present, as in the next line,
    // crosses as it is.
    EXPECT_EQ(error.errorCode(), -9999);
    EXPECT_EQ(AntivirusServiceError::unknownError(42).errorCode(), 42);
}

TEST(ServiceErrors, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(AntivirusServiceError::fromCode(2), AntivirusServiceError::avEngineError(AVEngineError::KELDRO_E_ALREADY_INITIALIZED));
    EXPECT_NE(AntivirusServiceError::fromCode(2), AntivirusServiceError::fromCode(3));
    EXPECT_EQ(AntivirusServiceError::fromCode(5007), AntivirusServiceError::unknownError(5007));
    // A missing code is not the same as code 0.
    EXPECT_NE(AntivirusServiceError::unknownError(std::nullopt), AntivirusServiceError::unknownError(0));
    // -4 is also the application code of noInstances, but the cases differ, so the errors are
    // unequal.
    EXPECT_NE(AntivirusServiceError::unknownError(-4), AntivirusServiceError::noInstances());
    EXPECT_TRUE(AntivirusServiceError::scanStoppedManually().hasNoPayload());
    // The answer depends on the case, not on whether a number is present: unknownError counts as
    // having a payload even when that payload is empty.
    EXPECT_FALSE(AntivirusServiceError::unknownError(std::nullopt).hasNoPayload());
    EXPECT_FALSE(AntivirusServiceError::fromCode(31).hasNoPayload());
}

} // namespace
