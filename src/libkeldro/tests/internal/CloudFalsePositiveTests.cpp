// False-positive control over the cloud's detections: a file the cloud lookup finds and a hash of a
// hash list are checked with the source "clq" before they are reported, against the stand-in
// cloud-file library and the local stand-in service.
#include "src/libkeldro/tests/internal/FpcCloudFixture.hpp"

#include <algorithm>

namespace {

using namespace FpcTest;

TEST_F(FpcCloudScan, CloudDetectionsAreCheckedAsTheCloudsOwn)
{
    const std::string sample = file("sample.txt", "cloud sample\n");
    struct Case {
        const char* name;
        std::string target;
        const char* mode;
        bool reported;
        std::string requestName;
        double size;
    };
    const Case cases[] = {
        {"file found by the cloud, a false positive", sample, "enabled-true", false, "Cloud.File.#M1.#R1", 13},
        {"file found by the cloud, confirmed", sample, "enabled-false", true, "Cloud.File.#M1.#R1", 13},
        {"hash of a list, a false positive", "clqhash://" + kSampleHash, "enabled-true", false,
         "CLQ_MALWARE_UNKNOWN.#M1.#R1", 0},
        {"hash of a list, confirmed", "clqhash://" + kSampleHash, "enabled-false", true, "CLQ_MALWARE_UNKNOWN.#M1.#R1",
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        setMode(test.mode);
        clearRequests();
        recorder.reports.clear();
        ASSERT_EQ(KELDRO_scan_unix(instance, test.target.c_str()), 0u);
        const auto statuses = recorder.codes(KELDRO_CALLBACK_FILE_STATUS);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), KELDRO_STATUS_INFECTED), test.reported ? 1 : 0);
        auto recorded = requests();
        ASSERT_EQ(recorded.size(), 1u);
        const cJSON* detection =
            cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(recorded[0], "body"), "detection");
        EXPECT_EQ(text(detection, "source"), "clq");
        EXPECT_EQ(text(detection, "name"), test.requestName);
        EXPECT_EQ(text(detection, "checksum"), kSampleHash);
        EXPECT_EQ(number(detection, "filesize"), test.size);
        for (cJSON* item : recorded) {
            cJSON_Delete(item);
        }
    }
}

} // namespace
