// The extension's crash-report options: the build's project, one error event in ten, no tracing.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/SysExAntivirusAssembly.hpp"

#include "OVModels/Constants/BuildSettings.hpp"
#include "OVModels/DirectBuild.hpp"

#include <gtest/gtest.h>

namespace {

// Runs crashReportOptions once with the direct-build flag on and once with it off. The DSN must
// take its key and project from the flag, while the sampling rates and switches stay the same.
TEST(CrashReportOptions, TheDirectBuildReportsToProject51AndTheOtherToProject50)
{
    // The flag is process-wide, so the value found here is put back at the end. The checks are
    // EXPECT, which carries on after a failure and still reaches that store.
    const bool saved = OVModels::kDIRECT.load();
    struct Case {
        bool direct;
        std::string_view key;
        const char* project;
    };
    for (const auto& c : {Case{true, OVModels::BuildSettings::crashReportKeyDirect, "/51"},
                          Case{false, OVModels::BuildSettings::crashReportKeyStore, "/50"}}) {
        SCOPED_TRACE(c.direct);
        // Set before the options are built, because the flag's value at that call picks the key.
        OVModels::kDIRECT.store(c.direct);
        const auto options = Antivirus::crashReportOptions();
        EXPECT_EQ(options.dsn, "https://" + std::string(c.key) + "@" + std::string(OVModels::BuildSettings::crashReportHost) +
                                   c.project);
        EXPECT_FALSE(options.enableAutoPerformanceTracing);
        EXPECT_FALSE(options.enableCoreDataTracing);
        EXPECT_FALSE(options.enableNetworkTracking);
        EXPECT_DOUBLE_EQ(options.sampleRate, 0.1);
        EXPECT_DOUBLE_EQ(options.tracesSampleRate, 0.0);
        EXPECT_DOUBLE_EQ(options.profilesSampleRate, 0.0);
        EXPECT_TRUE(options.enableMetricKit);
    }
    OVModels::kDIRECT.store(saved);
}

} // namespace
