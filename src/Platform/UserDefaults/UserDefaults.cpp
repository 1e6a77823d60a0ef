/*
 * Keeps named suites of settings, one JSON file apiece, behind one UserDefaults object per file
 * path. A read goes through snapshot(), which compares the file's identity with the remembered
 * one, reloads when they differ and hands out an immutable dictionary. A write goes through
 * commitKeys(), which takes writeMutex_, then the suite's lock file, reads again, runs the update
 * function and renames a complete new file into place. stateMutex_ guards the cached state and is
 * taken after those two, never before them. Observers hear of commits from the writing thread and
 * of other processes' changes through fileChangedOnDisk().
 */
#include "Platform/UserDefaults/UserDefaults.hpp"

#include "Platform/Bundle/Bundle.hpp"
#include "Platform/FileSystem/FileSystemLayout.hpp"
#include "Platform/UserDefaults/SuiteFile.hpp"
#include "Platform/UserDefaults/UserDefaultsWatcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace Platform {

namespace UserDefaultsDetail {

namespace {

// Leaked on purpose: the watcher thread and late writers may use them while statics are destroyed.
struct Globals {
    // Guards the other members. It is not recursive, so code copies a callback out under it and
    // calls the copy after unlocking.
    std::mutex mutex;
    // Keyed by file path, not by suite name. Entries are not erased, so a suite object, once made,
    // lasts as long as the process.
    std::map<std::filesystem::path, std::shared_ptr<UserDefaults>> suites;
    std::function<void(const std::string&)> reporter;
    std::function<void(const std::filesystem::path&)> beforeCommit;
};

Globals& globals()
{
    static auto* instance = new Globals;
    return *instance;
}

} // namespace

// The reporter is copied under the mutex and called without it, so it may itself open a suite or
// install another reporter. Without a reporter, or when it throws, the message goes to stderr.
void reportUserDefaultsProblem(const std::string& message)
{
    std::function<void(const std::string&)> reporter;
    {
        std::lock_guard lock(globals().mutex);
        reporter = globals().reporter;
    }
    if (reporter) {
        try {
            reporter(message);
            return;
        } catch (...) {
            // fall through to stderr: the problem must not vanish with the reporter
        }
    }
    std::fprintf(stderr, "%s\n", message.c_str());
}

} // namespace UserDefaultsDetail

// Named one by one: a using-directive here would reach into every source compiled after this one.
using UserDefaultsDetail::decodeSuiteDocument;
using UserDefaultsDetail::encodeSuiteDocument;
using UserDefaultsDetail::FileIdentity;
using UserDefaultsDetail::globals;
using UserDefaultsDetail::isPermissionError;
using UserDefaultsDetail::lockExclusively;
using UserDefaultsDetail::openFolder;
using UserDefaultsDetail::SuiteAccess;
using UserDefaultsDetail::maxSuiteFileSize;
using UserDefaultsDetail::moveAside;
using UserDefaultsDetail::reportUserDefaultsProblem;
using UserDefaultsDetail::rewriteSpare;
using UserDefaultsDetail::keepSpare;
using UserDefaultsDetail::spareName;
using UserDefaultsDetail::syncFolder;
using UserDefaultsDetail::UniqueFd;
using UserDefaultsDetail::UserDefaultsWatcher;
using UserDefaultsDetail::writeNewFile;

namespace {

// One shared empty dictionary, so that two empty states hold the same pointer; commitKeys compares
// `notified` and `values` by pointer to learn whether anything is pending. Like the globals it is
// never freed.
const std::shared_ptr<const PropertyListDictionary>& emptyValues()
{
    static const auto* empty = new std::shared_ptr<const PropertyListDictionary>(
        std::make_shared<const PropertyListDictionary>());
    return *empty;
}

// Returns a copy, so the result stays valid after the snapshot it came from is gone.
std::optional<PropertyListValue> lookup(const PropertyListDictionary& values, const std::string& key)
{
    const auto found = values.find(key);
    if (found == values.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Walks both dictionaries side by side, relying on their key order, and collects keys that were
// removed, added or given another value. For {a:1, b:2} against {b:3, c:4}: a < b, so a was
// removed; b is in both with different values; c is left over, so it was added. The result is a,
// b, c.
std::vector<std::string> changedKeys(const PropertyListDictionary& before, const PropertyListDictionary& after)
{
    std::vector<std::string> keys;
    auto a = before.begin();
    auto b = after.begin();
    while (a != before.end() || b != after.end()) {
        if (b == after.end() || (a != before.end() && a->first < b->first)) {
            keys.push_back((a++)->first);
        } else if (a == before.end() || b->first < a->first) {
            keys.push_back((b++)->first);
        } else {
            if (!(a->second == b->second)) {
                keys.push_back(a->first);
            }
            ++a;
            ++b;
        }
    }
    return keys;
}

// The name has to stay a single path component: a slash or ".." would lead to another folder, and
// an embedded NUL would cut the name short in the system calls, which take C strings.
void validateName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos) {
        throw std::invalid_argument("UserDefaults: \"" + name
                                    + "\" is not a suite name (it must be a non-empty plain file name)");
    }
}

} // namespace

struct UserDefaults::Observer {
    std::optional<std::string> key;
    ObserverCallback callback;
    // Atomic because notify() reads it after letting go of observersMutex_, while removeObserver()
    // may be setting it on another thread.
    std::atomic<bool> removed{false};
};

// A suite file that cannot be used: it reads as empty and goes aside. No identity when
// the file could not even be looked at (then there is nothing to move).
struct UserDefaults::Unreadable {
    std::optional<FileIdentity> identity;
    std::string reason;
};

// Everything here is read and written under stateMutex_. The dictionaries are never changed once
// they are stored here; a new version replaces the pointer, so snapshots already handed out stay
// as they were.
struct UserDefaults::State {
    // The file the values came from (none: no file). `held` keeps it open so its inode
    // cannot be reused by a later version while we compare against it.
    std::optional<FileIdentity> identity;
    UniqueFd held;
    std::shared_ptr<const PropertyListDictionary> values = emptyValues();
    // What observers have been told about; the watcher reports the difference to `values`.
    std::shared_ptr<const PropertyListDictionary> notified = emptyValues();
    // Set while the file we hold is one we could not use; a writer moves it aside before
    // replacing it, so it is kept even when a reader that found it has not moved it yet.
    std::optional<Unreadable> unusable;
    // The unreadable file last reported by handleUnreadable, which stays silent when it meets the
    // same identity again.
    std::optional<FileIdentity> lastReported;
    // The errno of the last failed look at the file, 0 after a successful look or when the file is
    // simply missing. It keeps a lasting failure from being reported on each read.
    int lastStatError = 0;
};

// The file is not touched here; the first read loads it. The later initialisers use name_ and
// path_ because the parameters have already been moved from.
UserDefaults::UserDefaults(Passkey, std::string name, std::filesystem::path path)
    : name_(std::move(name)), path_(std::move(path)), fileName_(path_.filename().string()),
      shared_(FileSystemLayout::isApplicationGroup(name_)), state_(std::make_unique<State>())
{
}

// Defined here, where State and Observer are complete types, as destroying the unique_ptr to State
// requires.
UserDefaults::~UserDefaults() = default;

// One object per path is what makes writeMutex_ and the writer_ check cover the whole process:
// callers asking for the same file share them.
std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name)
{
    validateName(name);
    auto path = FileSystemLayout::userDefaultsFile(name);
    auto& g = globals();
    std::lock_guard lock(g.mutex);
    // operator[] inserts a null entry for a new path. Should the construction below throw, the
    // null stays and the next call tries again.
    auto& entry = g.suites[path];
    if (!entry) {
        entry = std::make_shared<UserDefaults>(Passkey{}, name, path);
    }
    return entry;
}

// A program without a main bundle, or whose bundle has no identifier or an empty one, uses the
// suite named "standard".
std::shared_ptr<UserDefaults> UserDefaults::standard()
{
    const auto bundle = Bundle::main();
    const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
    return suite(identifier && !identifier->empty() ? *identifier : std::string("standard"));
}

void UserDefaults::setProblemReporter(std::function<void(const std::string& message)> reporter)
{
    std::lock_guard lock(globals().mutex);
    globals().reporter = std::move(reporter);
}

// commitKeys calls the hook when the new contents are written and synced but not yet renamed into
// place, with the path of the file that is about to become the suite.
void UserDefaults::setBeforeCommitHookForTesting(std::function<void(const std::filesystem::path& temporary)> hook)
{
    std::lock_guard lock(globals().mutex);
    globals().beforeCommit = std::move(hook);
}

// The lock is a file of its own because commits replace the suite file: a lock on that would stay
// with the old inode, and a later writer would lock the new one without waiting.
std::filesystem::path UserDefaults::lockPath() const
{
    return path_.string() + ".lock";
}

namespace {

// Keeps the errno value as the exception's code, so a caller can still tell a permission failure
// from others.
[[noreturn]] void throwPermission(int error, const std::string& name, const std::filesystem::path& path)
{
    throw std::system_error(error, std::generic_category(),
                            "UserDefaults: suite \"" + name + "\": " + path.string()
                                + " may not be used by this process (it needs root or the suite's group)");
}

} // namespace

// Permission failures are reworded to name the suite, others pass through unchanged. With `create`
// false a missing folder gives an empty descriptor with errno set, which refreshLocked treats as a
// missing file.
FileDescriptor UserDefaults::folder(bool create) const
{
    try {
        return openFolder(path_.parent_path(), SuiteAccess::forSuite(shared_), create);
    } catch (const std::system_error& error) {
        if (isPermissionError(error.code().value())) {
            throwPermission(error.code().value(), name_, path_);
        }
        throw;
    }
}

// Brings state_ in line with the file; the caller holds stateMutex_. `unreadable` is filled only
// when a problem is newly found. The caller passes it to handleUnreadable after unlocking, since
// that function takes writeMutex_ and stateMutex_ itself. Throws when the suite may not be used by
// this process, leaving the cached values alone.
void UserDefaults::refreshLocked(std::optional<Unreadable>& unreadable)
{
    auto& s = *state_;
    // Records the file as seen but empty. Remembering its identity means the next refresh of the
    // unchanged file returns early instead of reading it and raising the problem again.
    const auto unusable = [&](const FileIdentity& identity, UniqueFd fd, std::string reason) {
        s.identity = identity;
        s.held = std::move(fd);
        s.values = emptyValues();
        s.unusable = Unreadable{identity, std::move(reason)};
        unreadable = s.unusable;
    };
    // Nothing below the suite's folder is reached through a link.
    const UniqueFd dir = folder(false);
    // A writer may replace the file between our stat and open; then look again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        // A missing folder takes the same branch as a missing file, with errno still set by
        // openFolder.
        if (!dir || ::fstatat(dir.get(), fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (isPermissionError(error)) {
                throwPermission(error, name_, path_);
            }
            s.identity.reset();
            s.held.reset();
            s.values = emptyValues();
            s.unusable.reset();
            // Absence is normal and just means no values. Another error is raised once: a second
            // read failing with the same errno finds it in lastStatError and stays quiet, until a
            // look that succeeds or finds nothing resets it.
            if (error != ENOENT && error != ENOTDIR && s.lastStatError != error) {
                unreadable = Unreadable{std::nullopt, std::strerror(error)};
            }
            s.lastStatError = error == ENOENT || error == ENOTDIR ? 0 : error;
            return;
        }
        s.lastStatError = 0;
        // The usual path: the file is the one already loaded, so a read costs a stat and no
        // parsing. An unusable file also ends here, without filling `unreadable`; commitKeys
        // therefore looks at state_->unusable as well.
        if (s.identity && *s.identity == FileIdentity::of(st)) {
            return;
        }
        // O_NONBLOCK keeps the open from hanging on a FIFO left under this name, and O_NOFOLLOW
        // makes it fail on a link. What was opened is checked to be a regular file further down.
        UniqueFd fd(::openat(dir.get(), fileName_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
        if (!fd) {
            const int error = errno;
            // The file vanished between the stat and the open. The next round either finds its
            // replacement or settles on no file.
            if (error == ENOENT) {
                continue;
            }
            // Not ours to read is not broken: the file stays where it is.
            if (isPermissionError(error)) {
                throwPermission(error, name_, path_);
            }
            unusable(FileIdentity::of(st), UniqueFd(), std::strerror(error));
            return;
        }
        if (::fstat(fd.get(), &st) != 0) {
            unusable(FileIdentity::of(st), std::move(fd), std::strerror(errno));
            return;
        }
        // Taken from the open descriptor, not from the earlier stat of the name, so the identity
        // belongs to the very file whose bytes are read below.
        const auto identity = FileIdentity::of(st);
        if (!S_ISREG(st.st_mode)) {
            unusable(identity, std::move(fd), "not a regular file");
            return;
        }
        if (st.st_size > maxSuiteFileSize) {
            unusable(identity, std::move(fd), "larger than " + std::to_string(maxSuiteFileSize) + " bytes");
            return;
        }
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t total = 0;
        for (;;) {
            // The buffer must have room before each pread, or a return of 0 would not mean end of
            // file. For a 100-byte file the first read fills it, the buffer grows to 4196, the
            // next read returns 0, and the text is cut back to 100. A zero-length file starts here
            // at once and ends as empty text, which does not decode and so counts as unusable.
            if (total == text.size()) {
                text.resize(total + 4096); // grown since the fstat: an edit in place
            }
            const ssize_t n = ::pread(fd.get(), text.data() + total, text.size() - total, static_cast<off_t>(total));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                unusable(identity, std::move(fd), std::strerror(errno));
                return;
            }
            if (n == 0) {
                break;
            }
            total += static_cast<std::size_t>(n);
            // The size was checked before reading, but a file that grows meanwhile could still
            // pass the cap.
            if (total > static_cast<std::size_t>(maxSuiteFileSize)) {
                unusable(identity, std::move(fd), "larger than " + std::to_string(maxSuiteFileSize) + " bytes");
                return;
            }
        }
        text.resize(total);
        // A spare is rewritten in place: one rewritten while we read it (it was the suite when we
        // opened it) is read again.
        struct stat after {};
        // Any difference in size or times means the text may mix two versions, so it is thrown
        // away. The retry uses up one of the three attempts.
        if (::fstat(fd.get(), &after) == 0 && !(FileIdentity::of(after) == identity)) {
            continue;
        }
        try {
            // Decoding comes before anything is stored: if it throws, `fd` is still owned here and
            // the handler can pass it on.
            auto values = std::make_shared<const PropertyListDictionary>(decodeSuiteDocument(text));
            s.identity = identity;
            s.held = std::move(fd);
            s.values = std::move(values);
            s.unusable.reset();
        } catch (const PropertyListDecodingError& error) {
            unusable(identity, std::move(fd), std::string("not a valid suite file: ") + error.what());
        }
        return;
    }
    // Replaced three times in a row under our feet: keep what we have, the next read retries.
}

// Moves an unusable file out of the way and returns the message to report, or an empty string when
// there is nothing to tell. Call it without stateMutex_. `suiteLockHeld` says that this thread
// already holds writeMutex_ and the lock file; taking them again would block on itself, because a
// second open of the lock file conflicts with the first.
std::string UserDefaults::handleUnreadable(const Unreadable& unreadable, bool suiteLockHeld)
{
    const std::string subject = "UserDefaults: suite \"" + name_ + "\": " + path_.string();
    if (!unreadable.identity) {
        return subject + " cannot be looked at (" + unreadable.reason + "); reading it as empty";
    }
    std::string message;
    try {
        // Move it only under the suite lock and only if it is still the same file, so a good
        // file another process has just committed is never the one moved.
        std::unique_lock<std::mutex> writeLock;
        UniqueFd suiteLock;
        const UniqueFd dir = folder(false);
        if (!dir) {
            return {}; // the folder went away, and the file with it
        }
        if (!suiteLockHeld) {
            // The same order as in commitKeys: the mutex first, then the lock file. On leaving the
            // block they are released in the reverse order.
            writeLock = std::unique_lock(writeMutex_);
            suiteLock = lockExclusively(dir.get(), fileName_ + ".lock", SuiteAccess::forSuite(shared_), lockPath());
        }
        struct stat st {};
        // By now another process may have committed a good file or moved this one. Device and
        // inode decide whether the name still leads to the file that was found unreadable.
        if (::fstatat(dir.get(), fileName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0
            || !FileIdentity::of(st).sameFile(*unreadable.identity)) {
            return {}; // already replaced or moved, by whoever reports it
        }
        const auto aside = path_.parent_path() / moveAside(dir.get(), fileName_, path_);
        syncFolder(dir.get());
        message = subject + " is unreadable (" + unreadable.reason + "); kept aside as " + aside.string()
                  + ", reading it as empty";
    } catch (const std::exception& error) {
        message = subject + " is unreadable (" + unreadable.reason + ") and could not be kept aside ("
                  + error.what() + "); reading it as empty";
    }
    // Once per file, however many readers and writers tripped over it.
    std::lock_guard lock(stateMutex_);
    // Matters most when the file could not be moved: it stays in state_->unusable, and later
    // commits bring it here again with the same identity.
    if (state_->lastReported == unreadable.identity) {
        return {};
    }
    state_->lastReported = unreadable.identity;
    return message;
}

// The base of the read methods. The returned dictionary is immutable and shared, so callers use it
// without a lock and are not affected by later commits.
std::shared_ptr<const PropertyListDictionary> UserDefaults::snapshot()
{
    std::optional<Unreadable> unreadable;
    std::shared_ptr<const PropertyListDictionary> values;
    {
        std::lock_guard lock(stateMutex_);
        refreshLocked(unreadable);
        values = state_->values;
    }
    // stateMutex_ is released by now, and has to be: handleUnreadable may wait for writeMutex_,
    // whose holder may in turn be waiting for stateMutex_.
    if (unreadable) {
        // Inside an update function this thread already holds the suite lock.
        const auto message = handleUnreadable(*unreadable, writer_.load() == std::this_thread::get_id());
        if (!message.empty()) {
            reportUserDefaultsProblem(message);
        }
    }
    return values;
}

std::optional<PropertyListValue> UserDefaults::object(const std::string& key)
{
    return lookup(*snapshot(), key);
}

namespace {

// `accessor` is a member function giving a pointer to the held value, or null when the value is of
// another type. A key holding another type thus reads like a missing key; nothing is converted
// here.
template <typename T, typename Accessor>
std::optional<T> typed(const std::optional<PropertyListValue>& value, Accessor accessor)
{
    if (value) {
        if (const auto* held = ((*value).*accessor)()) {
            return *held;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> UserDefaults::string(const std::string& key)
{
    return typed<std::string>(object(key), &PropertyListValue::asString);
}

std::optional<bool> UserDefaults::boolean(const std::string& key)
{
    return typed<bool>(object(key), &PropertyListValue::asBool);
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key)
{
    return typed<std::int64_t>(object(key), &PropertyListValue::asInteger);
}

std::optional<double> UserDefaults::real(const std::string& key)
{
    return typed<double>(object(key), &PropertyListValue::asReal);
}

std::optional<PropertyListDate> UserDefaults::date(const std::string& key)
{
    return typed<PropertyListDate>(object(key), &PropertyListValue::asDate);
}

std::optional<PropertyListData> UserDefaults::data(const std::string& key)
{
    return typed<PropertyListData>(object(key), &PropertyListValue::asData);
}

std::optional<PropertyListArray> UserDefaults::array(const std::string& key)
{
    return typed<PropertyListArray>(object(key), &PropertyListValue::asArray);
}

std::optional<PropertyListDictionary> UserDefaults::dictionary(const std::string& key)
{
    return typed<PropertyListDictionary>(object(key), &PropertyListValue::asDictionary);
}

// Copies the whole dictionary, so the caller may change the result without touching the suite.
PropertyListDictionary UserDefaults::dictionaryRepresentation()
{
    return *snapshot();
}

// Lets set() and remove() skip the lock and the rewrite when nothing would change. Two empty
// optionals compare equal, so removing an absent key counts as already done.
bool UserDefaults::holdsAlready(const std::string& key, const std::optional<PropertyListValue>& value)
{
    if (writer_.load() == std::this_thread::get_id()) {
        return false; // the commit refuses a write from inside an update function
    }
    return lookup(*snapshot(), key) == value;
}

void UserDefaults::set(const std::string& key, PropertyListValue value)
{
    if (holdsAlready(key, value)) {
        return;
    }
    // The current value is ignored. Capturing `value` by reference is fine because the function
    // runs before commit returns.
    commit(key, [&](const std::optional<PropertyListValue>&) { return std::optional<PropertyListValue>(value); });
}

void UserDefaults::remove(const std::string& key)
{
    if (holdsAlready(key, std::nullopt)) {
        return;
    }
    commit(key, [](const std::optional<PropertyListValue>&) { return std::optional<PropertyListValue>(); });
}

// `fn` runs while the suite is locked against other writers, in this process and in others, so the
// value it is given cannot be changed by them before its result is stored. Returning an empty
// optional removes the key.
void UserDefaults::update(const std::string& key, const UpdateFunction& fn)
{
    if (!fn) {
        throw std::invalid_argument("UserDefaults.update: the function for \"" + key + "\" is empty");
    }
    commit(key, fn);
}

void UserDefaults::update(const std::vector<std::string>& keys, const UpdateKeysFunction& fn)
{
    if (!fn) {
        throw std::invalid_argument("UserDefaults.update: the function for several keys is empty");
    }
    commitKeys(keys, fn);
}

// A single key is a batch of one. at() finds the key because commitKeys enters all requested keys,
// absent ones with an empty optional.
void UserDefaults::commit(const std::string& key, const UpdateFunction& fn)
{
    commitKeys({key}, [&](const KeyValues& current) {
        KeyValues next;
        next.emplace(key, fn(current.at(key)));
        return next;
    });
}

void UserDefaults::removeStaleTemporaries(int dir) const
{
    // Temporaries are only written under the suite lock, which we hold: any left is a dead
    // writer's.
    const std::string prefix = fileName_ + ".tmp-";
    // Exactly "<file>.tmp-<pid>-<n>": another suite's file may start with the same text.
    const auto isTemporary = [&](const std::string& name) {
        if (!name.starts_with(prefix)) {
            return false;
        }
        const auto rest = std::string_view(name).substr(prefix.size());
        const auto dash = rest.find('-');
        const auto digits = [](std::string_view text) {
            return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
        };
        // With the suite file "a", the name "a.tmp-12-3" leaves "12-3" and matches. "a.tmp-12" has
        // no second number, and "a.tmp-12-3.lock" leaves "3.lock" after the dash, so neither is
        // removed.
        return dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
    };
    // fdopendir takes over its descriptor and closedir closes it, so the folder is opened afresh
    // and the caller's `dir` stays usable. If listing fails, leftovers simply wait for a later
    // commit.
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) {
            ::close(listing);
        }
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        if (isTemporary(entry->d_name)) {
            ::unlinkat(dir, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// The one path by which this class writes a suite. Order matters: lock, read again, run `fn`,
// write and sync the new file, rename, then update the cache. A failure before the rename leaves
// the suite file's contents as they were. Observers are told after the locks are released.
void UserDefaults::commitKeys(const std::vector<std::string>& keys, const UpdateKeysFunction& fn)
{
    // Checked before locking, because locking writeMutex_ twice on one thread is undefined.
    // Reading writer_ without the mutex is enough: it can equal this thread's id only if this
    // thread stored it.
    if (writer_.load() == std::this_thread::get_id()) {
        throw std::logic_error("UserDefaults: suite \"" + name_ + "\" written from inside its own update function");
    }
    // Shared by all suites of the process; together with the process id it gives each temporary
    // its own name.
    static std::atomic<std::uint64_t> temporaryCounter{0};
    // Reported once the locks are released (the reporter may read this suite), also when
    // `fn` or the write throws.
    struct ReportOnExit {
        std::string message;
        ~ReportOnExit()
        {
            if (!message.empty()) {
                reportUserDefaultsProblem(message);
            }
        }
    } problem;
    std::vector<std::string> notifyKeys;
    {
        std::lock_guard writeLock(writeMutex_);
        writer_.store(std::this_thread::get_id());
        // Declared after writeLock, so it clears writer_ before the mutex is released, also on a
        // throw. Clearing later could wipe the id of the next writer.
        struct ClearWriter {
            std::atomic<std::thread::id>& writer;
            ~ClearWriter() { writer.store(std::thread::id()); }
        } clearWriter{writer_};

        const UniqueFd dir = folder(true);
        const UniqueFd suiteLock =
            lockExclusively(dir.get(), fileName_ + ".lock", SuiteAccess::forSuite(shared_), lockPath());
        removeStaleTemporaries(dir.get());
        std::optional<Unreadable> unreadable;
        std::shared_ptr<const PropertyListDictionary> current;
        {
            std::lock_guard lock(stateMutex_);
            // The cache may be older than the file. Reading again under the lock makes the update
            // build on the latest commit, so another process's keys are not lost.
            refreshLocked(unreadable);
            if (!unreadable) {
                unreadable = state_->unusable;
            }
            current = state_->values;
        }
        // Moved aside before `fn` runs, so the rename at the end does not overwrite the bad file
        // when the move succeeds. `fn` then sees an empty suite.
        if (unreadable) {
            problem.message = handleUnreadable(*unreadable, true);
        }

        KeyValues before;
        for (const auto& key : keys) {
            // emplace ignores a repeated key, so asking for {"a", "a"} gives one entry.
            before.emplace(key, lookup(*current, key));
        }
        KeyValues after = fn(before);
        // Only the keys asked for; one the function left out keeps its value.
        std::erase_if(after, [&](const auto& entry) { return !before.contains(entry.first); });
        // Say a is 1, b is absent, and both are asked for. If `fn` returns a as empty and c as 5,
        // c is dropped as not asked for, a is recorded as changed and will be erased, and b, left
        // out, stays absent.
        std::vector<std::string> changedKeys;
        for (const auto& [key, value] : after) {
            if (value != before.at(key)) {
                changedKeys.push_back(key);
            }
        }
        // When nothing differs no file is written, the suite keeps its identity and no observer is
        // called.
        if (!changedKeys.empty()) {
            // A copy, because readers may be holding `current`.
            auto updated = std::make_shared<PropertyListDictionary>(*current);
            // Kept as a function because it is used twice: on the new contents, and on the
            // observers' baseline when that differs from the current values.
            const auto apply = [&after, &changedKeys](PropertyListDictionary& values) {
                for (const auto& key : changedKeys) {
                    if (const auto& value = after.at(key)) {
                        values.insert_or_assign(key, *value);
                    } else {
                        values.erase(key);
                    }
                }
            };
            apply(*updated);
            const std::string text = encodeSuiteDocument(*updated);
            // Readers refuse a file past the cap and move it aside whole, so writing one would
            // lose every key of the suite.
            if (text.size() > static_cast<std::size_t>(maxSuiteFileSize)) {
                problem.message = "UserDefaults: refused to write \"" + changedKeys.front() + "\" to suite \"" + name_
                                  + "\": the suite would exceed " + std::to_string(maxSuiteFileSize) + " bytes";
                throw std::system_error(EFBIG, std::generic_category(), problem.message);
            }
            // A shared suite stays its owner's (root's, in the installed system): a writer that
            // cannot make files of that owner goes through the owner's spare instead of a file of
            // its own.
            std::optional<uid_t> owner;
            struct stat current {};
            if (shared_ && ::fstatat(dir.get(), fileName_.c_str(), &current, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(current.st_mode) && current.st_uid != ::geteuid()) {
                owner = current.st_uid;
            }
            const std::string spare = spareName(fileName_);
            UniqueFd written;
            // An empty result means there was no usable spare; the commit then falls back to a new
            // file belonging to this process.
            if (owner) {
                written = rewriteSpare(dir.get(), spare, *owner, text, path_.parent_path() / spare);
            }
            const bool exchange = static_cast<bool>(written);
            std::string temporaryName;
            std::filesystem::path temporary = path_.parent_path() / spare;
            if (!exchange) {
                temporaryName = fileName_ + ".tmp-" + std::to_string(::getpid()) + "-"
                                + std::to_string(temporaryCounter.fetch_add(1));
                temporary = path_.parent_path() / temporaryName;
                written = writeNewFile(dir.get(), temporaryName, text, SuiteAccess::forSuite(shared_), temporary);
            }
            std::function<void(const std::filesystem::path&)> hook;
            {
                // The hook is copied and called outside the globals mutex. If it throws, a
                // temporary stays in the folder until a later commit sweeps it up.
                std::lock_guard lock(globals().mutex);
                hook = globals().beforeCommit;
            }
            if (hook) {
                hook(temporary);
            }
            {
                // The rename and the cache update happen under one hold of stateMutex_. Otherwise
                // a refresh in between would load our own commit as a foreign change, and the
                // watcher could announce it a second time.
                std::lock_guard lock(stateMutex_);
                if (exchange) {
                    // Swaps the two names in one step. The old suite file becomes the spare for
                    // the next such write, which is why refreshLocked checks that a file did not
                    // change while it was read.
                    if (::renameat2(dir.get(), spare.c_str(), dir.get(), fileName_.c_str(), RENAME_EXCHANGE) != 0) {
                        throw std::system_error(errno, std::generic_category(),
                                                "UserDefaults: cannot replace " + path_.string() + " by its spare");
                    }
                } else if (::renameat(dir.get(), temporaryName.c_str(), dir.get(), fileName_.c_str()) != 0) {
                    const int error = errno;
                    ::unlinkat(dir.get(), temporaryName.c_str(), 0);
                    throw std::system_error(error, std::generic_category(),
                                            "UserDefaults: cannot replace " + path_.string());
                }
                auto& s = *state_;
                struct stat st {};
                // Taken after the rename, since renaming can update the file's change time; an
                // earlier identity might not match the next look and would cause a needless
                // reload.
                if (::fstat(written.get(), &st) == 0) {
                    s.identity = FileIdentity::of(st);
                    s.held = std::move(written);
                } else {
                    s.identity.reset(); // next read looks again
                    s.held.reset();
                }
                std::shared_ptr<const PropertyListDictionary> committed = std::move(updated);
                // Our own change is told below; another process's change still pending for the
                // watcher must stay visible as a difference.
                if (s.notified == s.values) {
                    s.notified = committed;
                } else {
                    auto notified = std::make_shared<PropertyListDictionary>(*s.notified);
                    apply(*notified);
                    s.notified = std::move(notified);
                }
                s.values = std::move(committed);
            }
            // Syncing the file covered its contents; the rename itself is recorded in the folder,
            // which needs its own sync.
            syncFolder(dir.get());
            // After an exchange the old suite file already serves as the spare, so this is needed
            // only when a new file was renamed in.
            if (shared_ && !exchange) {
                keepSpare(dir.get(), spare, SuiteAccess::forSuite(shared_));
            }
            notifyKeys = std::move(changedKeys);
        }
    }
    // writeMutex_ and the suite lock are free again, so a callback may read or write this suite.
    // It runs on the writing thread, before the write call returns.
    notify(notifyKeys);
}

// Collects the calls under observersMutex_ and makes them without it, so callbacks may add or
// remove observers. The shared_ptr keeps an observer alive if it is removed meanwhile; the key
// pointers stay valid because `keys` outlives the loop. An observer without a key is called for
// every changed key. One that throws is reported and does not stop the rest.
void UserDefaults::notify(const std::vector<std::string>& keys)
{
    if (keys.empty()) {
        return;
    }
    std::vector<std::pair<const std::string*, std::shared_ptr<Observer>>> calls;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& key : keys) {
            for (const auto& [id, observer] : observers_) {
                if (!observer->key || *observer->key == key) {
                    calls.emplace_back(&key, observer);
                }
            }
        }
    }
    for (const auto& [key, observer] : calls) {
        if (observer->removed.load(std::memory_order_acquire)) {
            continue;
        }
        try {
            observer->callback(*key);
        } catch (const std::exception& error) {
            reportUserDefaultsProblem("UserDefaults: an observer of suite \"" + name_ + "\" threw for key \"" + *key
                                      + "\": " + error.what());
        } catch (...) {
            reportUserDefaultsProblem("UserDefaults: an observer of suite \"" + name_ + "\" threw for key \"" + *key
                                      + "\"");
        }
    }
}

// Registers the callback and returns the token that removeObserver needs. If the refresh below
// throws, the observer is not registered.
UserDefaults::ObserverToken UserDefaults::observe(std::optional<std::string> key, ObserverCallback callback)
{
    if (!callback) {
        throw std::invalid_argument("UserDefaults.observe: the callback is empty");
    }
    // Shared by all suites, so a token's number belongs to one observer in the whole process.
    static std::atomic<std::uint64_t> nextId{1};
    auto observer = std::make_shared<Observer>();
    observer->key = std::move(key);
    observer->callback = std::move(callback);
    const auto id = nextId.fetch_add(1, std::memory_order_relaxed);

    // Watch first, then take the baseline: a change after the baseline always brings an event.
    UserDefaultsWatcher::shared().watch(shared_from_this());
    bool first = false;
    {
        std::lock_guard lock(observersMutex_);
        first = observers_.empty();
    }
    // Only the first observer resets the baseline. For a later one, resetting it would swallow a
    // change the earlier observers have not been told about yet.
    if (first) {
        // Differences from before anyone observed are nobody's news.
        std::optional<Unreadable> unreadable;
        {
            std::lock_guard lock(stateMutex_);
            refreshLocked(unreadable);
            state_->notified = state_->values;
        }
        if (unreadable) {
            const auto message = handleUnreadable(*unreadable, writer_.load() == std::this_thread::get_id());
            if (!message.empty()) {
                reportUserDefaultsProblem(message);
            }
        }
    }
    {
        std::lock_guard lock(observersMutex_);
        observers_.emplace(id, std::move(observer));
    }
    return ObserverToken(id);
}

// An unknown or already removed token does nothing. A callback that has already started is not
// waited for, so it may still be running on another thread when this returns.
void UserDefaults::removeObserver(const ObserverToken& token)
{
    std::lock_guard lock(observersMutex_);
    const auto found = observers_.find(token.id_);
    if (found == observers_.end()) {
        return;
    }
    // Set under the lock: a notification that collected it before sees the flag.
    found->second->removed.store(true, std::memory_order_release);
    observers_.erase(found);
}

// Reloads the file and tells observers the net difference from what they last heard. After a
// commit of our own there is usually none, as commitKeys moved the baseline along. A value that
// went from 1 to 2 and back to 1 between two calls is not reported.
void UserDefaults::fileChangedOnDisk()
{
    std::optional<Unreadable> unreadable;
    std::vector<std::string> keys;
    {
        std::lock_guard lock(stateMutex_);
        try {
            refreshLocked(unreadable);
        } catch (const std::exception& error) {
            reportUserDefaultsProblem(error.what());
            return;
        }
        // Comparing and moving the baseline under one lock keeps two calls from reporting the same
        // difference. If the file became unusable its values are empty, so the keys observers knew
        // are reported as changed.
        keys = changedKeys(*state_->notified, *state_->values);
        state_->notified = state_->values;
    }
    if (unreadable) {
        const auto message = handleUnreadable(*unreadable, false);
        if (!message.empty()) {
            reportUserDefaultsProblem(message);
        }
    }
    notify(keys);
}

} // namespace Platform
