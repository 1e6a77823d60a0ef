// The folders and environment a cloud lookup test starts from: the stand-in engine with the test's
// signatures, the signed stand-in cloud-file library whose answer table and call record lie in the
// test's folder, a CA file, and no proxy. The test target defines ZVCORE_MODULE_PATH and
// CLQFILE_SIGNED_DIR.
#pragma once

#include "keldro.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace CloudHostTest {

namespace fs = std::filesystem;

// Every line the library logged since captureLogFromNow().
inline std::mutex gLogLock;
inline std::vector<std::string> gLog;

inline void captureLog(int, const char* message, void*)
{
    std::lock_guard lock(gLogLock);
    gLog.emplace_back(message);
}

// Drops the lines logged so far and captures every level from now on.
inline unsigned int captureLogFromNow()
{
    {
        std::lock_guard lock(gLogLock);
        gLog.clear();
    }
    return KELDRO_set_log_callback_unix(captureLog, KELDRO_LOG_DEBUG, nullptr);
}

// Starts the engine from root/engine.
inline unsigned int initializeEngine(const fs::path& root)
{
    const std::string engine = (root / "engine").string();
    KELDRO_GLOBAL_INIT_UNIX global{5, 5, 7, engine.c_str(), nullptr};
    return KELDRO_initialize_unix(&global);
}

inline void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// engine/ (the stand-in engine, `signatures` as its signature file), lib/ (the cloud-file library),
// work/ (with a CA file) and temp/ under root.
inline void makeFolders(const fs::path& root, const std::string& signatures)
{
    for (const char* dir : {"engine", "lib", "work", "temp"}) {
        fs::create_directory(root / dir);
        fs::permissions(root / dir, fs::perms(0755));
    }
    fs::create_symlink(ZVCORE_MODULE_PATH, root / "engine" / "zvcore.dylib");
    writeFile(root / "engine" / "zvpack.dylib", "");
    writeFile(root / "engine" / "main.vdf", signatures);
    fs::create_symlink(fs::path(CLQFILE_SIGNED_DIR) / "libclqfile.dylib", root / "lib" / "libclqfile.dylib");
    writeFile(root / "work" / "cacert.crt", "-----BEGIN CERTIFICATE-----\n");
}

// A fixed random id, the stand-in library's table and record at root/table and root/record, and the
// service spoken to directly, whatever the environment names as proxy.
inline void setEnvironment(const fs::path& root)
{
    setenv("ENV_CLQ_RANDOM_ID", "0123456789abcdef0123456789abcdef01234567", 1);
    setenv("CLQFILE_TABLE", (root / "table").c_str(), 1);
    setenv("CLQFILE_RECORD", (root / "record").c_str(), 1);
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
}

// The calls the stand-in library recorded, one a line.
inline std::vector<std::string> recordLines(const fs::path& root)
{
    std::ifstream in(root / "record");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace CloudHostTest
