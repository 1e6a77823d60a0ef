// Result texts and the status mapping of the library's routines.
extern "C" {
#include "frame.h"
#include "status.h"
}

#include <apr_errno.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

TEST(KeldroResultText, TextsOfTheTable)
{
    struct Case {
        unsigned int code;
        const char* text;
    };
    const Case cases[] = {
        {0, "Invalid error code"},
        {1, "Invalid parameter"},
        {3, "KELDRO not initialized"},
        {17, "Invalid error code"},
        {25, "Encrypted content found"},
        {41, "Conversion failed"},
        {69, "Encrypted content found"},
        {92, "Invalid error code"},
        {99, "CLQ timeout restrictions not met: CLQConnectionTimeout < CLQScanTimeout < ScanTimeout"},
        {101, "CLQ quota limit reached"},
        {1000, "Unsupported compression method"},
        {2006, "Invalid error code"},
        {2009, "OnAccess drivers are not installed or not running"},
        {3000, "FPC timeout restrictions not met: FPCTimeout < ScanTimeout"},
        {4000, "Invalid error code"},
        {4002, "Invalid error code"},
        {0xffffffffu, "Invalid error code"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(keldro_error_text(c.code), c.text) << c.code;
    }
}

TEST(KeldroStatus, MapsToResultCodes)
{
    struct Case {
        int status;
        unsigned int result;
    };
    const Case cases[] = {
        {0, KELDRO_S_OK},
        {ENOMEM, KELDRO_E_NO_MEMORY},
        {EINVAL, KELDRO_E_INVALID_PARAMETER},
        {ENETUNREACH, KELDRO_E_CONNECTION_FAILED},
        {ENAMETOOLONG, KELDRO_E_FILE_OPEN},
        {KST_NOT_EXISTING, KELDRO_E_FILE_OPEN},
        {KST_NOT_DIRECTORY, KELDRO_E_FILE_OPEN},
        {KST_NO_EXECUTE, KELDRO_E_FILE_OPEN},
        {KST_NOT_FILE, KELDRO_E_FILE_OPEN},
        {KST_NOT_SOCKET, KELDRO_E_FILE_OPEN},
        {APR_ESYMNOTFOUND, KELDRO_E_NOT_SUPPORTED},
        {KST_CONVERSION, KELDRO_E_CONVERSION_FAILED},
        {KST_NOT_ABSOLUTE, KELDRO_E_NOT_ABSOLUTE_PATH},
        {KST_NO_READ, KELDRO_E_FILE_READ},
        {KST_NO_WRITE, KELDRO_E_FILE_WRITE},
        {ENOENT, KELDRO_E_INTERNAL},
        {KST_RANGE, KELDRO_E_INTERNAL},
        {APR_EINIT, KELDRO_E_INTERNAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keldro_status_result(c.status), c.result) << c.status;
    }
}

TEST(KeldroStatus, TextsOfTheLibraryRangeAndOfTheSystem)
{
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {
        {120001, "Service has error."},
        {120021, "Service has error."},
        {KST_NO_SERVICE, "There is no KELDRO service installed. Please use -N or --install option."},
        {120050, "Locale catalog is invalid."},
        {120080, "Conversion failed."},
        {120101, "Command line parsing failed."},
        {120120, "Thread pool queue is full."},
        {KST_NOT_ABSOLUTE, "Path is not absolute."},
        {KST_WORDS, "Value is not accepted."},
        {KST_LIST_FORMAT, "Value does not respect the list format."},
        {120022, "Error code is unknown."},
        {169999, "Error code is unknown."},
        {ENOENT, "No such file or directory"},
    };
    for (const auto& c : cases) {
        char buffer[256];
        EXPECT_STREQ(keldro_status_text(c.status, buffer, sizeof buffer), c.text) << c.status;
    }
    char tiny[8];
    EXPECT_STREQ(keldro_status_text(120080, tiny, sizeof tiny), "Convers") << "cut to the buffer";
}

TEST(KeldroStatus, LongValidationForms)
{
    char text[256];
    std::snprintf(text, sizeof text, keldro_validation_long_format(KST_SIZE_SUFFIX), 1L, 99L);
    EXPECT_STREQ(text, "The value must be an integer decimal number between '1' and '99' and can end with the K, M or G suffix.");
    std::snprintf(text, sizeof text, keldro_validation_long_format(KST_NOT_FILE), "/x");
    EXPECT_STREQ(text, "Path '/x' is not a file.");
    std::snprintf(text, sizeof text, keldro_validation_long_format(KST_OCTAL_RANGE), 0L, 0777L);
    EXPECT_STREQ(text, "Accepted values are octal numbers between '0' and '777'.");
    EXPECT_EQ(keldro_validation_long_format(KST_BOOLEAN), nullptr);
    EXPECT_EQ(keldro_validation_long_format(ENOENT), nullptr);
}

TEST(KeldroStatus, HexHelperResultsInStatusForm)
{
    struct Case {
        unsigned int result;
        int status;
    };
    const Case cases[] = {
        {0, 0}, {3, APR_EINIT}, {96, APR_EINIT}, {7, ENOMEM}, {41, KST_CONVERSION}, {68, APR_EBUSY}, {1, EINVAL}, {4, EINVAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keldro_hex_result_status(c.result), c.status) << c.result;
    }
}

} // namespace
