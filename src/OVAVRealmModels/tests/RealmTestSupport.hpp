/*
 * Gives tests a folder of their own with a default database file in it, and ways to read and
 * change that file without going through Realm. Tests open it with historyConfig, prepare or alter
 * it with sql and writeBytes, and inspect it with rows, columns and fileBytes. The overloads
 * without a path work on the same default file that historyConfig names, so both views meet on one
 * database.
 */
#pragma once
// Real database files in a fresh temporary folder, and raw SQL access to look behind the objects.

#include "OVAVRealmModels/AntivirusRealmConfiguration.hpp"
#include "OVModels/Database/Realm.hpp"

#include "tests/support/TempRoot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace RealmTestSupport {

inline std::string fileBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened yields an empty string, the same as an empty file.
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes)
{
    // Truncating means that writing "" leaves a file of zero bytes. The stream closes on return,
    // so the next reader sees everything written.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

class RealmFileTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name = "orvanta.antivirus.realm") const { return root.path() / name; }

    OVModels::RealmConfiguration historyConfig(std::uint64_t version = 24) const
    {
        return OVAVRealmModels::AntivirusRealmConfiguration::getConfig(file(), false, version);
    }

    // Runs SQL on the file directly (creating it when missing).
    void sql(const std::string& statements, const std::filesystem::path& path) const
    {
        SQLite::Database database(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // One transaction without syncing: fixtures need no durability and CI's disks are slow.
        database.exec("PRAGMA synchronous = OFF");
        SQLite::Transaction transaction(database);
        database.exec(statements);
        transaction.commit();
    }
    void sql(const std::string& statements) const { sql(statements, file()); }

    // The rows of a query, each column as text ("NULL" for none).
    std::vector<std::vector<std::string>> rows(const std::string& query, const std::filesystem::path& path) const
    {
        // Read-only without the create flag, so a query on a missing file throws instead of making
        // one.
        SQLite::Database database(path.string(), SQLite::OPEN_READONLY);
        SQLite::Statement statement(database, query);
        std::vector<std::vector<std::string>> result;
        while (statement.executeStep()) {
            std::vector<std::string> row;
            for (int column = 0; column < statement.getColumnCount(); ++column) {
                const auto value = statement.getColumn(column);
                // Keeps null apart from an empty string, while numbers arrive as their digits, 24
                // as "24". A stored text "NULL" looks the same as null.
                row.push_back(value.isNull() ? "NULL" : value.getString());
            }
            result.push_back(row);
        }
        return result;
    }
    std::vector<std::vector<std::string>> rows(const std::string& query) const { return rows(query, file()); }

    std::vector<std::string> columns(const std::string& table, const std::filesystem::path& path) const
    {
        std::vector<std::string> names;
        // The name is pasted into a quoted SQL literal, so it must not hold a single quote. An
        // unknown table gives no rows and thus an empty list.
        for (const auto& row : rows("SELECT name FROM pragma_table_info('" + table + "')", path)) {
            names.push_back(row.front());
        }
        return names;
    }
    std::vector<std::string> columns(const std::string& table) const { return columns(table, file()); }

    TestSupport::TempRoot root;
};

} // namespace RealmTestSupport
