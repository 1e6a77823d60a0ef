// A local HTTPS stand-in of the false-positive control service for tests: certificates made once
// per process with openssl, server processes (tests/fpc_server/fpc_server.py on 127.0.0.1) that
// their owner kills, the answer switch and the log of the requests the server received.
#pragma once

#include "keldro.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Runs a Python HTTPS server as a child process and trades files with it through one temporary
// folder. certFolder() has to yield a non-empty path first; a ServerProcess is then started on
// that folder, and port() waits for the line in which the child names its port, which serverUrl()
// turns into an address. Tests choose the answers with setMode() and read back what was asked with
// requests() or requestCount(). The folder outlives single tests, so clearRequests() is what keeps
// one test's requests out of the next one's count.
extern char** environ;

namespace FpcTest {

namespace fs = std::filesystem;

// From an absolute folder the build names: __FILE__ may be relative to the compiler's folder.
#if defined(KELDRO_FPC_SERVER_SCRIPT)
inline const fs::path kServerScript = KELDRO_FPC_SERVER_SCRIPT;
#elif defined(KELDRO_TEST_KEYS_DIR)
// Two steps up from the keys folder: /t/a/keys gives /t/fpc_server/fpc_server.py. A trailing slash
// in the macro would use up one of the steps.
inline const fs::path kServerScript =
    fs::path(KELDRO_TEST_KEYS_DIR).parent_path().parent_path() / "fpc_server" / "fpc_server.py";
#else
inline const fs::path kServerScript = fs::path(__FILE__).parent_path().parent_path() / "fpc_server" / "fpc_server.py";
#endif

// One server process: started with a certificate, killed by its owner. The port is read on first
// use, so several servers start side by side.
class ServerProcess {
public:
    // A failed pipe or spawn does not throw: pid_ stays or becomes -1 and port() then answers 0,
    // so callers check the port.
    ServerProcess(const fs::path& folder, const std::string& cert)
    {
        int out[2];
        int in[2];
        // Close-on-exec keeps these ends out of other children, such as a second server; the
        // copies that dup2 makes as descriptors 0 and 1 stay open in this child.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string errors = (folder / (cert + ".err")).string();
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        // argv needs writable pointers that stay valid until posix_spawn returns, hence the named
        // strings.
        std::string script = kServerScript.string();
        std::string dir = folder.string();
        std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"), script.data(), const_cast<char*>("serve"), dir.data(),
                                   const_cast<char*>("--cert"), const_cast<char*>(cert.c_str()), nullptr};
        if (posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends are closed here, or a child that died before printing would leave
        // port() waiting for an end of file that never comes.
        close(out[1]);
        close(in[0]);
        stdin_ = in[1];
        output_ = fdopen(out[0], "r");
    }
    ~ServerProcess()
    {
        // The test matters: kill(-1, ...) would signal every process this user may signal. waitpid
        // then reaps the child so that no zombie remains.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) {
            close(stdin_);
        }
        if (output_ != nullptr) {
            fclose(output_);
        }
    }
    // A copy would kill the same process and close the same descriptors a second time.
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // 0 when the server did not start.
    int port()
    {
        // Blocks until the child prints a line or closes its output. "PORT 40123" gives 40123,
        // which is kept for later calls; a line of another form leaves 0, and the next call reads
        // the next line.
        char line[64] = {};
        if (port_ == 0 && pid_ > 0 && output_ != nullptr && fgets(line, sizeof line, output_) != nullptr) {
            std::sscanf(line, "PORT %d", &port_);
        }
        return port_;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* output_ = nullptr;
    int port_ = 0;
};

// Certificates, the answer switch and the request log, made once per process and removed at its end.
struct CertFolder {
    // Stays empty when the folder or the certificates could not be made.
    fs::path path;
    CertFolder()
    {
        char pattern[] = "/tmp/keldro-fpc-XXXXXX";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        const std::string command = "/usr/bin/python3 '" + kServerScript.string() + "' make-certs '" + pattern + "'";
        if (std::system(command.c_str()) == 0) {
            path = pattern;
        } else {
            std::error_code ignored;
            fs::remove_all(pattern, ignored);
        }
    }
    ~CertFolder()
    {
        std::error_code ignored;
        if (!path.empty()) {
            fs::remove_all(path, ignored);
        }
    }
};

inline const fs::path& certFolder()
{
    // Built on the first call and destroyed at normal process exit; as the function is inline, all
    // source files share the one folder.
    static CertFolder folder;
    return folder.path;
}

inline void setMode(const std::string& mode)
{
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file on return, replacing the earlier mode.
    std::ofstream(certFolder() / "mode") << mode;
}

inline void clearRequests()
{
    std::error_code ignored;
    fs::remove(certFolder() / "requests.jsonl", ignored);
}

// The recorded requests, one parsed JSON line each (caller frees with cJSON_Delete).
inline std::vector<cJSON*> requests()
{
    std::vector<cJSON*> out;
    std::ifstream file(certFolder() / "requests.jsonl");
    for (std::string line; std::getline(file, line);) {
        // A line that is not valid JSON adds a null entry, so the size still equals the number of
        // lines; a missing log gives an empty list.
        out.push_back(cJSON_Parse(line.c_str()));
    }
    return out;
}

inline size_t requestCount()
{
    auto all = requests();
    for (cJSON* item : all) {
        cJSON_Delete(item);
    }
    return all.size();
}

inline std::string serverUrl(int port)
{
    return "https://127.0.0.1:" + std::to_string(port);
}


inline const KELDRO_VERSION kEngine = {1, 2, 3, 4};
inline const KELDRO_VERSION kVdf = {8, 1, 0, 2};
inline const char kChecksum[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"; // SHA-256 of "abc"

// A missing or non-string member gives the marker text, so a comparison fails readably instead of
// reading through null.
inline std::string text(const cJSON* object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? item->valuestring : "<not text>";
}

// A missing member gives -1, which tells it from a real 0 but not from a real -1.
inline double number(const cJSON* object, const char* name)
{
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsNumber(item) ? item->valuedouble : -1;
}

// Names come in document order, duplicates included, and null gives none. Pass an object: array
// elements carry no name to build a string from.
inline std::vector<std::string> memberNames(const cJSON* object)
{
    std::vector<std::string> names;
    for (const cJSON* item = object != nullptr ? object->child : nullptr; item != nullptr; item = item->next) {
        names.emplace_back(item->string);
    }
    return names;
}


// Registered as the user pointer of the log callback, so it must live until the callback is
// removed; the mutex allows messages from several threads.
struct LogRecorder {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;

    static void record(int level, const char* message, void* user)
    {
        auto* self = static_cast<LogRecorder*>(user);
        std::lock_guard lock(self->mutex);
        self->lines.emplace_back(level, message);
    }
    // The level must match exactly; a message of another level does not count, whatever its text.
    bool has(int level, const std::string& fragment)
    {
        std::lock_guard lock(mutex);
        for (const auto& [lineLevel, text] : lines) {
            if (lineLevel == level && text.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    bool anyContains(const std::string& fragment)
    {
        std::lock_guard lock(mutex);
        for (const auto& line : lines) {
            if (line.second.find(fragment) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        lines.clear();
    }
};

} // namespace FpcTest
