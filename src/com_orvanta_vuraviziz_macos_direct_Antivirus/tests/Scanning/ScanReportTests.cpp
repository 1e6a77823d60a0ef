// The engine's reports turned into scan results and routed to their scanner by user data.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineServiceError.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/ScanReportHandler.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

namespace {

using namespace Antivirus;
using OVAVModels::AntivirusFileType;
using OVAVModels::AntivirusMalwareType;
using OVAVModels::AntivirusScanResultType;
using OVAVModels::ScanType;

// The report structs hold non-const STCHAR pointers, so the literal's constness is cast away.
// Nothing is copied: the text must outlive the report and must not be written through.
STCHAR* chars(const char* text) { return reinterpret_cast<STCHAR*>(const_cast<char*>(text)); }

// Builds the report a test needs and leaves the other fields zeroed. The struct only borrows the
// texts, so pass string literals. The default file type 4 is the one the handler maps to a regular
// file.
KELDRO_FILE_STATUS_DATA fileStatus(int status, const char* name, std::uint32_t fileType = 4, const char* malware = nullptr,
                                   const char* category = nullptr, int removable = 0)
{
    KELDRO_FILE_STATUS_DATA report{};
    report.status = status;
    report.object.name = name ? chars(name) : nullptr;
    report.object.file_type = fileType;
    report.object.level = 2;
    report.malware_name = malware ? chars(malware) : nullptr;
    report.malware_category = category ? chars(category) : nullptr;
    // Info goes along with a malware name, so a report without a finding carries neither.
    report.malware_info = malware ? chars("info") : nullptr;
    report.removable = removable;
    return report;
}

// Hears only the failures the report handling tells.
class FailureDelegate final : public AntivirusServiceDelegate {
public:
    void willScanFile(const std::string&) override {}
    void didScanFile(const AntivirusScanResult&, std::int64_t) override {}
    void willScanProvidedPath(const std::string&) override {}
    void didScanProvidedPath(const std::string&) override {}
    // The error arrives as an exception_ptr, so it is rethrown here to get its type back. Any type
    // other than Platform::Error is recorded under a placeholder text with code 0, which makes a
    // test's check on domain or code fail instead of letting the exception escape.
    void providedPathScanFailed(const std::string& path, std::exception_ptr error) override
    {
        try {
            std::rethrow_exception(error);
        } catch (const Platform::Error& e) {
            std::lock_guard lock(mutex);
            failures.emplace_back(path, e);
        } catch (...) {
            std::lock_guard lock(mutex);
            failures.emplace_back(path, Platform::Error("not a platform error", 0));
        }
    }
    void scanDidFinish(const std::vector<std::string>&) override {}

    std::mutex mutex;
    std::vector<std::pair<std::string, Platform::Error>> failures;
};

// Stands in for a scanner: it answers the handler's questions from plain fields and records what
// it is asked to do. Set the instances, flags, delegate and collector before handing the host to
// the handler, because they are read without the lock; only the recorded lists are guarded by it.
class FakeScannerHost final : public ScanReportHost {
public:
    std::shared_ptr<AntivirusServiceDelegate> serviceDelegate() const override { return delegate; }
    // Gives a copy of the state, or nothing for an identifier that was not entered in the map.
    std::optional<InstanceState> instanceState(const std::string& identifier) const override
    {
        const auto found = instances.find(identifier);
        return found == instances.end() ? std::nullopt : std::optional<InstanceState>(found->second);
    }
    // Records the result even for an unknown identifier, so a test can see what the handler passes
    // on before a scanner would filter it.
    void collectResult(const std::string& identifier, const AntivirusScanResult& result) override
    {
        std::lock_guard lock(mutex);
        collected.emplace_back(identifier, result);
    }
    void moveToQuarantine(const OVAVModels::QuarantineFileData& file) override
    {
        std::lock_guard lock(mutex);
        // Recorded before the throw, so the list holds attempts and not successes. The failing
        // tests rely on this to compare the refused file with the one quarantined in place.
        moved.push_back(file);
        if (failMove) {
            throw std::runtime_error("disk full");
        }
    }
    void quarantineInPlace(const OVAVModels::QuarantineFileData& file) override
    {
        std::lock_guard lock(mutex);
        // Recorded before the throw here too. The exception's detail text is looked for again in
        // the message the delegate is told.
        inPlace.push_back(file);
        if (failInPlace) {
            throw QuarantineServiceException(QuarantineServiceError::failedToWriteToDatabase, "database or disk is full");
        }
    }
    // Hands out the same collector whatever the identifier; it is null unless a test sets one.
    std::shared_ptr<ScanResultCollector> collectorOf(const std::string&) const override { return collector; }

    std::map<std::string, InstanceState> instances;
    bool failMove = false;
    bool failInPlace = false;
    std::shared_ptr<ScanResultCollector> collector;
    std::shared_ptr<AntivirusServiceDelegate> delegate;
    std::mutex mutex;
    std::vector<std::pair<std::string, AntivirusScanResult>> collected;
    std::vector<OVAVModels::QuarantineFileData> moved;
    std::vector<OVAVModels::QuarantineFileData> inPlace;
};

TEST(ScanReportTest, FileStatusReportsBecomeResults)
{
    struct Case {
        KELDRO_FILE_STATUS_DATA report;
        std::optional<AntivirusScanResultType> type; // none: no result
        std::optional<AntivirusFileType> fileType;
        std::optional<AntivirusMalwareType> malwareType;
        bool removable;
    };
    // Near misses sit among the rows: category "virus" gives a malware type while "Virus" gives
    // none, and removable 1 counts as removable while 2 does not. File types 1, 2 and 4 are
    // mapped, 3 and 0 give no type. Status 5 is not a result at all, and neither is an infected
    // report without an object name.
    const Case cases[] = {
        {fileStatus(0, "/a"), AntivirusScanResultType::clean, AntivirusFileType::regular, std::nullopt, false},
        {fileStatus(1, "/a", 1, "Eicar", "virus", 1), AntivirusScanResultType::infected, AntivirusFileType::archive,
         AntivirusMalwareType::virus, true},
        {fileStatus(2, "/a", 2, "HEUR/X", "Virus", 2), AntivirusScanResultType::suspicious,
         AntivirusFileType::inArchive, std::nullopt, false},
        {fileStatus(3, "/a", 3), AntivirusScanResultType::error, std::nullopt, std::nullopt, false},
        {fileStatus(4, "/a", 0), AntivirusScanResultType::finished, std::nullopt, std::nullopt, false},
        {fileStatus(5, "/a"), std::nullopt, std::nullopt, std::nullopt, false},
        {fileStatus(1, nullptr), std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto result = ScanReportHandler::resultFromFileStatus(c.report);
        // A fatal check, so a row that wrongly yields no result stops here and is not skipped by
        // the test that follows.
        ASSERT_EQ(result.has_value(), c.type.has_value()) << "status " << c.report.status;
        if (!result) {
            continue;
        }
        EXPECT_EQ(result->type, *c.type);
        EXPECT_EQ(result->filePath, "/a");
        EXPECT_EQ(result->fileType, c.fileType);
        // The level 2 is set by fileStatus for each row.
        EXPECT_EQ(result->fileRecursionLevel, 2);
        EXPECT_EQ(result->malwareType, c.malwareType);
        EXPECT_EQ(result->isMalwareRemovable, c.removable);
        EXPECT_EQ(result->malwareName.has_value(), c.report.malware_name != nullptr);
        // A status report does not say which scan it belongs to; the scan type is added later,
        // from the state of the instance named by the user data.
        EXPECT_FALSE(result->scanType.has_value());
    }
}

TEST(ScanReportTest, OnlyTheFileOpenErrorReportBecomesAFinishedResult)
{
    KELDRO_ERROR_REPORT_DATA report{};
    report.object.name = chars("/gone.txt");
    report.object.file_type = 4;
    // These codes must give no result even though the object is filled in, so it is the code and
    // not a lacking name that decides.
    for (const int code : {KELDRO_E_ABORTED, KELDRO_E_TIMEOUT, KELDRO_E_FILE_READ}) {
        report.code = code;
        EXPECT_FALSE(ScanReportHandler::resultFromErrorReport(report).has_value()) << code;
    }
    report.code = KELDRO_E_FILE_OPEN;
    const auto result = ScanReportHandler::resultFromErrorReport(report);
    ASSERT_TRUE(result.has_value());
    // File type 4 becomes regular here just as it does for a status report.
    EXPECT_EQ(*result, AntivirusScanResult(AntivirusScanResultType::finished, std::nullopt, "/gone.txt",
                                           AntivirusFileType::regular, 0, std::nullopt, std::nullopt, std::nullopt, true));
}

// Drives the C callback itself, so splitting the user data, finding the scanner, collecting and
// quarantining are all tested together. The lookup is global state, which is why the test installs
// its own and removes it before its locals go away.
TEST(ScanReportTest, CallbackRoutesByUserDataAndAlwaysAnswersZero)
{
    TestSupport::TempRoot root;
    const auto archive = (root.path() / "bundle.tar").string();
    // Ten bytes, so the size read from disk can be told from the 0 of a path that does not exist.
    std::ofstream(archive) << "0123456789";
    auto host = std::make_shared<FakeScannerHost>();
    // The state names the archive as the file being scanned, while the report names an object
    // inside it. That difference lets the test see which of the two paths is quarantined.
    host->instances["realtime_ID1"] = {ScanType::realTime(), archive};
    std::vector<std::string> asked;
    ScanReportHandler::setScannerLookup([&](const std::string& type) -> std::shared_ptr<ScanReportHost> {
        // Noting each type asked for shows which calls got as far as the lookup, including those
        // for which no scanner is found.
        asked.push_back(type);
        return type == "realtime" ? host : nullptr;
    });

    auto infectedInArchive = fileStatus(1, "bundle.tar --> inner.exe", 2, "TR/Agent", "trojan");
    struct Case {
        int id;
        void* report;
        const char* userData;
    };
    // Only the first three rows reach the lookup. The third finds no host, so two rows are
    // collected and quarantined.
    const Case cases[] = {
        {0, &infectedInArchive, "realtime_ID1"},       // routed, quarantines the archive
        {0, &infectedInArchive, "__realtime__ID9"},    // empty parts dropped; unknown instance
        {0, &infectedInArchive, "manualOrScheduled_X"}, // no such scanner
        {0, &infectedInArchive, nullptr},               // no user data
        {0, nullptr, "realtime_ID1"},                   // no report
        {7, &infectedInArchive, "realtime_ID1"},        // other callback id
    };
    for (const auto& c : cases) {
        KELDRO_CALLBACK_DATA data{};
        data.callback_id = c.id;
        data.callback_data = c.report;
        data.user_data = const_cast<char*>(c.userData);
        EXPECT_EQ(av_scan_callback(&data), 0);
    }
    EXPECT_EQ(av_scan_callback(nullptr), 0);
    // Moves may still be under way when the callback returns, so the recorded lists are complete
    // only after this wait.
    ScanReportHandler::waitForQuarantineMoves();
    // The lookup captures asked and host by reference and would dangle if it were still installed
    // after the test returns.
    ScanReportHandler::setScannerLookup(nullptr);

    // "__realtime__ID9" asks for "realtime" because the empty parts between the underscores are
    // dropped. The calls with null user data, a null report or callback id 7 ask for nothing.
    EXPECT_EQ(asked, (std::vector<std::string>{"realtime", "realtime", "manualOrScheduled"}));
    ASSERT_EQ(host->collected.size(), 2u);
    // Results are collected in the order of the calls, so index 0 is the known instance and index
    // 1 the unknown one, whose scan type stays empty.
    EXPECT_EQ(host->collected[0].second.scanType, ScanType::realTime());
    EXPECT_FALSE(host->collected[1].second.scanType.has_value());
    // Moves may come in either order, so each entry is identified by its path below and not by its
    // index.
    ASSERT_EQ(host->moved.size(), 2u);
    std::sort(host->moved.begin(), host->moved.end(),
              [](const auto& a, const auto& b) { return a.path().size() > b.path().size(); });
    // The known instance's file (the archive) with its scan type and real size...
    const auto& byInstance = host->moved[0].path() == archive ? host->moved[0] : host->moved[1];
    EXPECT_EQ(byInstance.path(), archive);
    EXPECT_EQ(byInstance.fileName(), "bundle.tar");
    EXPECT_EQ(byInstance.fileExtension(), "tar");
    EXPECT_EQ(byInstance.size(), 10);
    EXPECT_EQ(byInstance.systemFileType(), std::optional<std::string>("NSFileTypeRegular"));
    EXPECT_TRUE(byInstance.foundInRealTime());
    EXPECT_EQ(byInstance.malwareType(), AntivirusMalwareType::trojan);
    // ...and for an unknown instance the object's own path, no scan type, not real time.
    const auto& orphan = host->moved[0].path() == archive ? host->moved[1] : host->moved[0];
    EXPECT_EQ(orphan.path(), "bundle.tar --> inner.exe");
    EXPECT_FALSE(orphan.scanType().has_value());
    EXPECT_FALSE(orphan.foundInRealTime());
    // No file exists under the "archive --> member" name, so there is no size to read.
    EXPECT_EQ(orphan.size(), 0);
    // Quarantining in place is only the fallback for a failed move, and both moves succeeded.
    EXPECT_TRUE(host->inPlace.empty());
}

// The host has neither delegate nor collector here, so the handling must also work when both are
// null.
TEST(ScanReportTest, FailedMoveQuarantinesInPlaceAndSuspiciousIsNotQuarantined)
{
    auto host = std::make_shared<FakeScannerHost>();
    host->failMove = true;
    const auto infected = ScanReportHandler::resultFromFileStatus(fileStatus(1, "/x/evil.bin", 4, "E", "virus"));
    const auto suspicious = ScanReportHandler::resultFromFileStatus(fileStatus(2, "/x/odd.bin", 4, "H", "heuristic"));
    // The suspicious result goes first under the same identifier; the single recorded move below
    // can then only be the infected file's.
    ScanReportHandler::handleScanResult(host, *suspicious, "manualOrScheduled_A", 5);
    ScanReportHandler::handleScanResult(host, *infected, "manualOrScheduled_A", 0);
    ScanReportHandler::waitForQuarantineMoves();
    ASSERT_EQ(host->moved.size(), 1u);
    ASSERT_EQ(host->inPlace.size(), 1u);
    // The fallback reuses the file data of the failed move. A new id would make one finding look
    // like two quarantined files.
    EXPECT_EQ(host->inPlace[0].id(), host->moved[0].id());
    EXPECT_EQ(host->inPlace[0].path(), "/x/evil.bin");
}

// With both ways of quarantining failing, the finding must still surface twice: at the delegate as
// an error and in the request's collector as an error result.
TEST(ScanReportTest, AFindingThatCanBeNeitherMovedNorRecordedIsToldAndCountsAsTheScansFailure)
{
    auto host = std::make_shared<FakeScannerHost>();
    auto delegate = std::make_shared<FailureDelegate>();
    host->delegate = delegate;
    host->collector = std::make_shared<ScanResultCollector>();
    host->failMove = true;
    host->failInPlace = true;
    const auto infected = ScanReportHandler::resultFromFileStatus(fileStatus(1, "/x/evil.bin", 4, "EICAR-Test", "virus"));
    ScanReportHandler::handleScanResult(host, *infected, "manualOrScheduled_A", 0);
    ScanReportHandler::waitForQuarantineMoves();

    ASSERT_EQ(delegate->failures.size(), 1u);
    const auto& [path, error] = delegate->failures[0];
    EXPECT_EQ(path, "/x/evil.bin");
    // This domain also shows that the delegate was given a Platform::Error; its fallback entry
    // would carry code 0.
    EXPECT_EQ(error.domain(), "Orvanta.QuarantineServiceError");
    EXPECT_EQ(error.code(), 5); // failedToWriteToDatabase
    const auto text = error.localizedDescription();
    // The message has to name the malware, the file, the outcome and the underlying cause, so that
    // a user can act on it without a log.
    for (const char* part : {"EICAR-Test", "/x/evil.bin", "not quarantined", "database or disk is full"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    // The request's account says so, and its quarantines are over.
    EXPECT_EQ(host->collector->notQuarantinedCount(), 1u);
    // Waiting until now does not block: success means the group was already empty. A failed
    // quarantine must leave the group as well, or a request waiting on it would not end.
    EXPECT_EQ(host->collector->quarantines().wait(Platform::DispatchTime::now()), Platform::DispatchTimeoutResult::success);
    const auto results = host->collector->results();
    ASSERT_FALSE(results.empty());
    // The fake's collectResult does not feed this collector, so the error result can only come
    // from the handling of the failed quarantine.
    EXPECT_EQ(results.back().type, OVAVModels::AntivirusScanResultType::error);
    EXPECT_EQ(results.back().filePath, "/x/evil.bin");
}

} // namespace
