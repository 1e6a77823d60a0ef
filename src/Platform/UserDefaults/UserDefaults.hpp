#pragma once
// User-defaults suites: named stores of property-list values shared by every process of the
// user (or of an application group) through one file per suite.
//
// The file (Platform::FileSystemLayout::userDefaultsFile(name)) is type-tagged JSON,
// {"version":1,"values":{key: tagged value}} (see PropertyListValue). Every write locks
// "<file>.lock" with flock, re-reads the file if another process replaced it, writes
// "<file>.tmp-<pid>-<n>", fsyncs it, renames it over the file and fsyncs the folder, so a
// reader sees either the old or the new file whole, and a writer killed half-way leaves the
// old one in place. Every read stats the file and re-reads it when it changed, so a read sees
// any write another process has committed.
//
// A file that is not a valid suite document, or cannot be read, reads as empty; it is renamed
// to "<file>.corrupt-<UTC time>" and reported once through the problem reporter. A process
// that may not read or write the suite at all (it is neither root nor of the suite's group)
// gets std::system_error from reads and writes, and the file stays as it is.
//
// Application-group suites are shared by root services and the group's setgid programs: their
// folders are made setgid 2770 and their files 0660 (other suites 0700 and 0600), and no link
// is followed on the way to a shared suite's folder. A shared suite keeps its owner: a writer
// that cannot make files of the suite file's owner (a setgid program run by a user, when root
// made the suite) writes the owner's spare "<file>.spare" in place and exchanges it with the file
// (renameat2 RENAME_EXCHANGE); the lock file is never replaced. Only when there is no spare of
// that owner yet does such a writer put a file of its own in place. Inside any suite folder every file (the
// suite, its lock, its temporaries) is opened relative to the folder and never through a link,
// and new files are created exclusively.
//
// Change callbacks: a write of this process calls the observers of the changed key on the
// writing thread, after the file is committed and outside every internal lock; a write of
// another process reaches them on the process's one watcher thread (inotify on the folders of
// observed suites), once per key whose value differs from what observers were last told.
// Writing a value equal to the stored one writes and notifies nothing.
//
// Thread-safe. A suite object lives as long as the process.

#include "Platform/UserDefaults/PropertyListValue.hpp"

#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

class FileDescriptor;
namespace UserDefaultsDetail {
class UserDefaultsWatcher;
}

class UserDefaults : public std::enable_shared_from_this<UserDefaults> {
public:
    using UpdateFunction = std::function<std::optional<PropertyListValue>(std::optional<PropertyListValue> current)>;
    using ObserverCallback = std::function<void(const std::string& key)>;
    // Values by key; nullopt is an absent key.
    using KeyValues = std::map<std::string, std::optional<PropertyListValue>>;
    using UpdateKeysFunction = std::function<KeyValues(const KeyValues& current)>;

    // Identifies one observer registration; unique across all suites of the process.
    class ObserverToken {
    public:
        friend auto operator<=>(const ObserverToken&, const ObserverToken&) = default;

    private:
        friend class UserDefaults;
        explicit ObserverToken(std::uint64_t id) : id_(id) {}
        std::uint64_t id_;
    };

    // The one object of the suite file that `name` resolves to (one per name, as long as
    // OV_ROOT stays the same). std::invalid_argument for an empty or path-like name.
    static std::shared_ptr<UserDefaults> suite(const std::string& name);
    // The suite named by the main bundle's identifier, or "standard" when it has none.
    // Propagates Bundle::main()'s std::runtime_error for an unreadable Info.json.
    static std::shared_ptr<UserDefaults> standard();

    // Receives one line per problem found reading a suite (corrupt or unreadable file, a
    // failing observer, a watcher that cannot start). Null restores the default, one line
    // to stderr. The reporter may be called from any thread and must not block for long.
    static void setProblemReporter(std::function<void(const std::string& message)> reporter);

    // Test seam: called on the writing thread with the temporary file's path after it is
    // written and fsynced, before the rename that commits it (the suite lock is held). Lets a
    // test stop or kill a writer exactly there. Null removes it; never set in production.
    static void setBeforeCommitHookForTesting(std::function<void(const std::filesystem::path& temporary)> hook);

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    ~UserDefaults();

    const std::string& name() const noexcept { return name_; }
    std::filesystem::path filePath() const { return path_; }

    // Reads. Each typed read is empty when the key is absent or holds another type.
    std::optional<PropertyListValue> object(const std::string& key);
    std::optional<std::string> string(const std::string& key);
    std::optional<bool> boolean(const std::string& key);
    std::optional<std::int64_t> integer(const std::string& key);
    std::optional<double> real(const std::string& key);
    std::optional<PropertyListDate> date(const std::string& key);
    std::optional<PropertyListData> data(const std::string& key);
    std::optional<PropertyListArray> array(const std::string& key);
    std::optional<PropertyListDictionary> dictionary(const std::string& key);
    PropertyListDictionary dictionaryRepresentation();

    // Writes, each atomic across threads and processes. They throw std::system_error when the
    // file cannot be written (EFBIG, reported, when the suite would outgrow the size readers
    // accept; ETIMEDOUT when another process holds the suite lock longer than a writer waits)
    // and std::invalid_argument for text that is not UTF-8 or a value nested too deeply;
    // either way nothing changes. Reads never take the lock (but to move an unreadable file
    // aside) and never create the suite's folder or files.
    void set(const std::string& key, PropertyListValue value);
    void remove(const std::string& key);
    // Calls `fn` with the current value under the suite lock and stores what it returns
    // (nullopt removes the key). If `fn` throws, nothing changes and the exception propagates.
    // `fn` may read this suite but must not write it (std::logic_error).
    void update(const std::string& key, const UpdateFunction& fn);
    // The same for several keys in one commit: `fn` gets each key's current value and returns
    // the values to store (nullopt removes; a key it leaves out, or one not asked for, is kept).
    // Another process sees all of the new values or none.
    void update(const std::vector<std::string>& keys, const UpdateKeysFunction& fn);

    // `key` nullopt observes every key. The first observe() starts the watcher and creates the
    // suite's folder for it. std::invalid_argument for an empty callback. Observers
    // may be added and removed from any thread, also from inside a callback; one removed
    // before a change never sees it. Removal does not wait for a callback already running.
    ObserverToken observe(std::optional<std::string> key, ObserverCallback callback);
    // Unknown or already removed tokens are ignored.
    void removeObserver(const ObserverToken& token);

private:
    struct Passkey {};
    struct Observer;
    struct Unreadable;

public:
    UserDefaults(Passkey, std::string name, std::filesystem::path path);

private:
    friend class UserDefaultsDetail::UserDefaultsWatcher;

    std::filesystem::path lockPath() const;
    // The suite's folder, opened without following links below it (for a shared suite, nowhere
    // on its path); empty when it is missing and not to be created. std::system_error when it
    // cannot be used, with a clear text for a process that lacks the permission.
    FileDescriptor folder(bool create) const;
    // Brings the cache up to the file on disk. Caller holds stateMutex_. A file that cannot be
    // used comes back in `unreadable` for the caller to move aside once the lock is released.
    void refreshLocked(std::optional<Unreadable>& unreadable);
    std::shared_ptr<const PropertyListDictionary> snapshot();
    // Moves an unreadable file aside; returns the line to report (empty: nothing to report).
    std::string handleUnreadable(const Unreadable& unreadable, bool suiteLockHeld);
    // Whether the file holds `value` (nullopt: no value) under `key` now. A set or remove of what
    // is stored already then takes no lock: it is as if made at this read, so re-storing a
    // switch at start never waits on a lock another process holds.
    bool holdsAlready(const std::string& key, const std::optional<PropertyListValue>& value);
    void commit(const std::string& key, const UpdateFunction& fn);
    void commitKeys(const std::vector<std::string>& keys, const UpdateKeysFunction& fn);
    void removeStaleTemporaries(int folder) const;
    void notify(const std::vector<std::string>& keys);
    // From the watcher thread: the suite file in the folder was replaced or written.
    void fileChangedOnDisk();

    const std::string name_;
    const std::filesystem::path path_;
    const std::string fileName_;
    // An application-group suite, shared by root services and the group's setgid programs.
    const bool shared_;

    // Serialises this process's writers; the flock serialises processes. Taken before stateMutex_.
    std::mutex writeMutex_;
    std::atomic<std::thread::id> writer_{};

    struct State;
    std::mutex stateMutex_;
    std::unique_ptr<State> state_;

    std::mutex observersMutex_;
    std::map<std::uint64_t, std::shared_ptr<Observer>> observers_;
};

} // namespace Platform
