/*
 * Turns the bytes of a string table into a map of UTF-8 keys and values and keeps parsed tables
 * for later callers. Loading opens the file, compares its identity with the one kept for that
 * path, and reads and parses the contents only without a match. Parsing first brings the bytes to
 * UTF-8, then walks them once from front to back; one error rejects the whole table. The kept
 * tables sit behind one reader-writer lock that is not held while a file is read or parsed.
 */
#include "Localizations/StringsFile.hpp"

#include "Platform/Text/Utf8.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>
#include <unordered_map>

namespace Localizations {

namespace {

constexpr std::uintmax_t maximumFileSize = 16u * 1024u * 1024u;

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Decodes UTF-16 bytes that no longer carry their byte-order mark. An odd byte count or an
// unpaired surrogate gives none, so no partial text reaches the parser; empty input gives empty
// text.
std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(bytes.size());
    // Needs index + 1 inside the bytes, which the even length and the steps of two guarantee. The
    // bytes 41 00 give 0x41 in little-endian and 0x4100 in big-endian order. The casts prevent
    // sign extension of bytes above 0x7F.
    auto unitAt = [&](std::size_t index) {
        const auto a = static_cast<unsigned char>(bytes[index]);
        const auto b = static_cast<unsigned char>(bytes[index + 1]);
        return static_cast<char32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const auto unit = unitAt(i);
        if (isHighSurrogate(unit)) {
            if (i + 2 >= bytes.size() || !isLowSurrogate(unitAt(i + 2))) {
                return std::nullopt;
            }
            const auto low = unitAt(i + 2);
            // Each half carries ten bits. For D83D DE00, 0x3D << 10 is 0xF400, DE00 - DC00 is
            // 0x200, and 0x10000 + 0xF400 + 0x200 is U+1F600.
            Platform::Utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
        } else if (isLowSurrogate(unit)) {
            return std::nullopt;
        } else {
            Platform::Utf8::append(out, unit);
        }
    }
    return out;
}

// One pass over UTF-8 text with a single cursor, position_, that never moves back. The text is
// only viewed, so it has to outlive the parser; the table returned owns its strings.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Each round reads one entry up to its semicolon. The end of the text is accepted only between
    // entries: a file of nothing but spaces and comments gives an empty table, while a last entry
    // without its semicolon gives none.
    std::optional<StringsTable> parse()
    {
        StringsTable table;
        while (true) {
            if (!skipSpace()) {
                return std::nullopt;
            }
            if (atEnd()) {
                return table;
            }
            auto key = string();
            // The atEnd() test also guards the peek() below, which reads without a bounds check.
            if (!key || !skipSpace() || atEnd()) {
                return std::nullopt;
            }
            std::string value;
            if (peek() == '=') {
                ++position_;
                if (!skipSpace()) {
                    return std::nullopt;
                }
                auto parsed = string();
                if (!parsed || !skipSpace()) {
                    return std::nullopt;
                }
                value = std::move(*parsed);
            } else {
                value = *key;
            }
            if (atEnd() || peek() != ';') {
                return std::nullopt;
            }
            ++position_;
            table.insert_or_assign(std::move(*key), std::move(value));
        }
    }

private:
    bool atEnd() const { return position_ >= text_.size(); }
    char peek() const { return text_[position_]; }

    // False for an unterminated block comment.
    bool skipSpace()
    {
        while (!atEnd()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
                ++position_;
            } else if (c == '/' && position_ + 1 < text_.size() && text_[position_ + 1] == '*') {
                // The search starts behind both opening characters, so their star cannot also
                // serve as the star of the closing pair. Comments do not nest: the first closing
                // pair ends the comment.
                const auto end = text_.find("*/", position_ + 2);
                if (end == std::string_view::npos) {
                    return false;
                }
                position_ = end + 2;
            } else if (c == '/' && position_ + 1 < text_.size() && text_[position_ + 1] == '/') {
                const auto end = text_.find('\n', position_ + 2);
                position_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                break;
            }
        }
        return true;
    }

    // The slash is among them, so a comment directly after a bare word is not seen as one: the
    // word takes the slash. A space has to stand between them.
    static bool isBareCharacter(char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'
            || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    std::optional<std::string> string()
    {
        if (atEnd()) {
            return std::nullopt;
        }
        if (peek() == '"') {
            ++position_;
            return quoted();
        }
        const auto start = position_;
        while (!atEnd() && isBareCharacter(peek())) {
            ++position_;
        }
        if (position_ == start) {
            return std::nullopt;
        }
        return std::string(text_.substr(start, position_ - start));
    }

    // Up to four hex digits after \U; none when there is not at least one.
    std::optional<char32_t> hexUnit()
    {
        char32_t unit = 0;
        int digits = 0;
        while (digits < 4 && !atEnd()) {
            const char c = peek();
            int value;
            if (c >= '0' && c <= '9') {
                value = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                value = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                value = c - 'A' + 10;
            } else {
                break;
            }
            // The digits 0, 0, e, 9 end in 14 * 16 + 9 = 233, U+00E9. Four digits at most keep the
            // value within 0xFFFF; a fifth stays in the text as an ordinary character.
            unit = unit * 16 + static_cast<char32_t>(value);
            ++position_;
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        return unit;
    }

    // Starts behind the opening quote and leaves the cursor behind the closing one. Line breaks
    // and multi-byte characters are copied as they are; a text without a closing quote gives none.
    std::optional<std::string> quoted()
    {
        std::string out;
        while (true) {
            if (atEnd()) {
                return std::nullopt;
            }
            const char c = text_[position_++];
            if (c == '"') {
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) {
                return std::nullopt;
            }
            const char escaped = text_[position_++];
            switch (escaped) {
            case 'a': out.push_back('\a'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'v': out.push_back('\v'); break;
            case 'U':
            case 'u': {
                auto unit = hexUnit();
                if (!unit || isLowSurrogate(*unit)) {
                    return std::nullopt;
                }
                char32_t code = *unit;
                if (isHighSurrogate(code)) {
                    // Both characters that open the next escape must be there before its digits
                    // are read; a high surrogate alone names no character.
                    if (position_ + 1 >= text_.size() || text_[position_] != '\\'
                        || (text_[position_ + 1] != 'U' && text_[position_ + 1] != 'u')) {
                        return std::nullopt;
                    }
                    position_ += 2;
                    const auto low = hexUnit();
                    if (!low || !isLowSurrogate(*low)) {
                        return std::nullopt;
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                }
                Platform::Utf8::append(out, code);
                break;
            }
            default:
                if (escaped >= '0' && escaped <= '7') {
                    unsigned value = static_cast<unsigned>(escaped - '0');
                    // At most two more digits: \101 gives 1, 8, 65, the letter A. An 8 or 9 ends
                    // the number, so \18 is the byte 1 followed by the character 8.
                    for (int k = 0; k < 2 && !atEnd() && peek() >= '0' && peek() <= '7'; ++k) {
                        value = value * 8 + static_cast<unsigned>(text_[position_++] - '0');
                    }
                    // Octal escapes name ASCII only; higher values depend on a legacy encoding.
                    if (value > 0x7F) {
                        return std::nullopt;
                    }
                    out.push_back(static_cast<char>(value));
                } else {
                    // \" \' \\ and any other character stand for themselves.
                    out.push_back(escaped);
                }
            }
        }
    }

    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace

// Tries the two UTF-16 marks first and takes everything else as UTF-8, so UTF-16 without a mark is
// not recognised. Decoding and syntax errors both come back as none.
std::optional<StringsTable> parseStringsTable(std::string_view bytes)
{
    std::optional<std::string> decoded;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        decoded = utf16ToUtf8(bytes.substr(2), false);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE
               && static_cast<unsigned char>(bytes[1]) == 0xFF) {
        decoded = utf16ToUtf8(bytes.substr(2), true);
    } else {
        if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
            bytes.remove_prefix(3);
        }
        if (Platform::Utf8::isValid(bytes)) {
            decoded = std::string(bytes);
        }
    }
    if (!decoded) {
        return std::nullopt;
    }
    return Parser(*decoded).parse();
}

namespace {

// What names one version of a file: a table parsed from it stays valid while all four match.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A malformed file is kept as well, so it is not parsed again until its identity changes.
struct CachedTable {
    FileIdentity identity;
    std::shared_ptr<const StringsTable> table; // null: the file was malformed
};

// Keyed by the path as the caller spelled it: two spellings of one file take two entries.
struct TableCache {
    std::shared_mutex mutex;
    std::unordered_map<std::string, CachedTable> byPath;
};

// Lives until the process ends, so a lookup during exit never meets a destroyed cache.
TableCache& tableCache()
{
    static auto* cache = new TableCache();
    return *cache;
}

// A folder of tables holds a few dozen files; a process that reads many bundles (tests) starts over.
constexpr std::size_t maximumCachedTables = 512;
// With a limit of 2, a file modified at second 10 is not kept when read at second 11, but is at
// second 12.
constexpr std::int64_t recentSeconds = 2;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to size bytes in as many calls as it takes. A file that has become shorter gives fewer
// bytes, not an error; the caller compares the length.
std::optional<std::string> readAll(int fd, std::size_t size)
{
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const auto got = ::read(fd, bytes.data() + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

} // namespace

std::shared_ptr<const StringsTable> loadSharedStringsTable(const std::filesystem::path& file)
{
    // Identity and contents come from one descriptor, so a file swapped in between is never
    // cached under the other's identity.
    const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    // Opening without blocking keeps a pipe that has no writer from holding the caller up; the
    // regular-file test then refuses it. None of these failures is cached.
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::uintmax_t>(status.st_size) > maximumFileSize) {
        return nullptr;
    }
    const FileIdentity identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec,
                                status.st_mtim.tv_nsec};
    const auto path = file.string();
    auto& cache = tableCache();
    {
        // Shared, so lookups do not block one another, and released before the file is read. Two
        // threads may therefore parse the same version at once; the later insertion replaces an
        // equal table.
        std::shared_lock lock(cache.mutex);
        const auto found = cache.byPath.find(path);
        if (found != cache.byPath.end() && found->second.identity == identity) {
            return found->second.table;
        }
    }
    const auto bytes = readAll(fd.get(), static_cast<std::size_t>(status.st_size));
    if (!bytes) {
        return nullptr;
    }
    std::shared_ptr<const StringsTable> table;
    if (auto parsed = parseStringsTable(*bytes)) {
        table = std::make_shared<const StringsTable>(std::move(*parsed));
    }
    // A file that changed while it was read may be half old, half new: never kept. Nor is one
    // written in the last moments: a rewrite within the same clock tick keeps its size and
    // modification time, so its identity would not tell the versions apart.
    struct stat after {};
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The order counts: the fstat() in this condition fills after before its fields are compared.
    // The table is still handed to this caller, only not remembered.
    if (now.tv_sec - status.st_mtim.tv_sec < recentSeconds || bytes->size() != static_cast<std::size_t>(status.st_size)
        || ::fstat(fd.get(), &after) != 0
        || after.st_mtim.tv_sec != status.st_mtim.tv_sec || after.st_mtim.tv_nsec != status.st_mtim.tv_nsec
        || after.st_size != status.st_size) {
        return table;
    }
    std::unique_lock lock(cache.mutex);
    // Emptied as a whole, not entry by entry; callers keep the tables they hold through their
    // shared pointers.
    if (cache.byPath.size() >= maximumCachedTables) {
        cache.byPath.clear();
    }
    cache.byPath.insert_or_assign(path, CachedTable{identity, table});
    return table;
}

std::optional<StringsTable> loadStringsTable(const std::filesystem::path& file)
{
    const auto table = loadSharedStringsTable(file);
    if (!table) {
        return std::nullopt;
    }
    return *table;
}

} // namespace Localizations
