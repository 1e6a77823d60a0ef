/*
 * Parses, checks, stores and reads back the numbered options of a scanner instance, plus a few
 * process-wide ones. A set call converts the text to bytes, maps old option numbers to current
 * ones, looks up the row in one schema table, validates against it and then stores the value,
 * handing it to the engine, the cloud part or the false-positive client where one is concerned.
 * Reads go the other way, from the stored fields or the engine's data to newly allocated text that
 * is copied into the caller's buffer. Instance options need the library initialised and no scan
 * running when they are set. Timeouts depend on one another, so each change to them is checked as
 * a proposed set before anything is stored.
 */
#include "options.h"

#include "cloud.h"
#include "cloud_instance.h"
#include "fpc.h"
#include "instance.h"
#include "lifecycle.h"
#include "status.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Upper bound in seconds, one day, for the timeout rows and for each number of SCAN_TIMEOUTS. It
   also keeps the later conversion to microseconds far inside 64 bits. */
#define TIMEOUT_MAX 86400
/* Longest path accepted, in bytes without the terminator: 1024 bytes pass, 1025 give ENAMETOOLONG. */
#define PATH_CHECK_MAX 1024
#define EXTENSIONS_MAX 128
#define MICROSECONDS 1000000

/* Where alerts point when the application sets no ALERT_URL; the malware name is appended. */
static const char kDefaultAlertUrl[] = "https://threats.orvanta.com/lookup?name=";

/* ---- schema ---- */

typedef enum { SCOPE_INSTANCE, SCOPE_GLOBAL, SCOPE_INERT } option_scope;
/* The check that runs after the text has been converted by type. CHECK_RANGE uses min and max,
   CHECK_WORDS uses words and CHECK_PATH uses path_flags; a row leaves the fields of the other
   checks at zero or NULL. */
typedef enum { CHECK_NONE, CHECK_RANGE, CHECK_WORDS, CHECK_PATH, CHECK_EXTENSIONS } option_check;

/* Schema of one option. The scope decides which entry point accepts it: SCOPE_INSTANCE for
   KELDRO_set and KELDRO_get, SCOPE_GLOBAL for KELDRO_global_set. SCOPE_INERT rows are known ids
   that all three refuse as not supported. */
typedef struct option_row {
    int id;
    const char *name; /* NULL: never named */
    unsigned char type;
    unsigned char scope;
    unsigned char check;
    /* When set, both writing and reading the option fail with KELDRO_E_CLQ_NOT_INITIALIZED until
       the cloud lookup runs and the instance has its cloud part. */
    bool cloud; /* needs the instance's cloud lookup */
    /* Both bounds are inclusive and are compared after any size suffix has been multiplied out. */
    int64_t min;
    int64_t max;
    const char *const *words; /* NULL-terminated; a word's index is its stored value */
    unsigned int path_flags;
} option_row;

/* Word order is part of the stored format: "SMART" has index 2 and that number goes straight into
   scan_mode, where it is compared with the KELDRO_SCAN_MODE constants. Reordering the words would
   silently change the meaning of a setting. */
static const char *const kScanModes[] = {"ALL", "EXTLIST", "SMART", NULL};
static const char *const kCloudModes[] = {"disabled", "check-only", "full", NULL};
/* Shares indexes 0 to 2 with kCloudModes and adds "auto" as 3. The timeout relations treat every
   index from 1 up as cloud lookup switched on, so "disabled" has to stay first. */
static const char *const kCloudStartModes[] = {"disabled", "check-only", "full", "auto", NULL};
static const char *const kExtensionPolicies[] = {"auto", "custom", "all", NULL};
static const char *const kPeExecutePolicies[] = {"auto", "custom", "pe-execute-only", NULL};

/* Short forms for the common kinds of row. BOOL_ROW, RANGE_ROW, CLOUD_BOOL_ROW and EXT_ROW fix the
   scope to SCOPE_INSTANCE, which is why global options with a range or a path are written out in
   full below. */
#define BOOL_ROW(id_, name_) {id_, name_, KELDRO_TYPE_BOOL, SCOPE_INSTANCE, CHECK_NONE, false, 0, 0, NULL, 0}
#define CLOUD_BOOL_ROW(id_, name_, type_) {id_, name_, type_, SCOPE_INSTANCE, CHECK_NONE, true, 0, 0, NULL, 0}
#define RANGE_ROW(id_, name_, type_, min_, max_, cloud_)                                                    \
    {id_, name_, type_, SCOPE_INSTANCE, CHECK_RANGE, cloud_, min_, max_, NULL, 0}
#define WORDS_ROW(id_, name_, words_, cloud_, scope_) {id_, name_, KELDRO_TYPE_TEXT, scope_, CHECK_WORDS, cloud_, 0, 0, words_, 0}
#define TEXT_ROW(id_, name_, scope_) {id_, name_, KELDRO_TYPE_TEXT, scope_, CHECK_NONE, false, 0, 0, NULL, 0}
#define EXT_ROW(id_, name_) {id_, name_, KELDRO_TYPE_TEXT, SCOPE_INSTANCE, CHECK_EXTENSIONS, true, 0, 0, NULL, 0}

/* Each id appears once, and lookups go by id, so row order carries no meaning. A row only makes an
   option known and checkable: a new instance option also needs a place in apply and option_text or
   in one of the field helpers, and in cloud_applied if the cloud part takes it. Without these,
   setting it ends in KELDRO_E_OPTION_NOT_SUPPORTED. */
static const option_row kRows[] = {
    BOOL_ROW(3, "ARCHIVE_SCAN"),
    RANGE_ROW(4, "ARCHIVE_MAX_SIZE", KELDRO_TYPE_SIZE, 0, INT64_MAX, false),
    RANGE_ROW(5, "ARCHIVE_MAX_REC", KELDRO_TYPE_INTEGER, 0, 1000, false),
    RANGE_ROW(6, "ARCHIVE_MAX_RATIO", KELDRO_TYPE_INTEGER, 0, INT32_MAX, false),
    RANGE_ROW(7, "ARCHIVE_MAX_COUNT", KELDRO_TYPE_INTEGER, 0, INT64_MAX, false),
    BOOL_ROW(8, "MAILBOX_SCAN"),
    RANGE_ROW(9, "HEUR_MACRO", KELDRO_TYPE_INTEGER, 0, INT32_MAX, false),
    RANGE_ROW(10, "HEUR_LEVEL", KELDRO_TYPE_INTEGER, 0, 3, false),
    {11, "SCAN_TEMP", KELDRO_TYPE_TEXT, SCOPE_INSTANCE, CHECK_PATH, false, 0, 0, NULL,
     KELDRO_PATH_ABSOLUTE | KELDRO_PATH_READABLE | KELDRO_PATH_WRITABLE | KELDRO_PATH_EXECUTABLE |
         KELDRO_PATH_DIRECTORY},
    RANGE_ROW(12, "SCAN_TIMEOUT", KELDRO_TYPE_INTEGER, 0, TIMEOUT_MAX, false),
    BOOL_ROW(13, "REPAIR"),
    BOOL_ROW(14, "KELDRO_NOTIFY_REPAIR"),
    BOOL_ROW(15, "KELDRO_NOTIFY_OFFICE"),
    BOOL_ROW(16, "KELDRO_NOTIFY_OFFICE_MACRO"),
    BOOL_ROW(17, "KELDRO_NOTIFY_ALERTURL"),
    BOOL_ROW(18, "DETECT_ADSPY"),
    BOOL_ROW(19, "DETECT_APPL"),
    BOOL_ROW(20, "DETECT_BDC"),
    BOOL_ROW(21, "DETECT_DIAL"),
    BOOL_ROW(22, "DETECT_GAME"),
    BOOL_ROW(23, "DETECT_HIDDENEXT"),
    BOOL_ROW(24, "DETECT_JOKE"),
    BOOL_ROW(25, "DETECT_PCK"),
    BOOL_ROW(26, "DETECT_PHISH"),
    BOOL_ROW(27, "DETECT_SPR"),
    BOOL_ROW(28, "IFRAMES_URL"),
    BOOL_ROW(29, "REPORT_ENCRYPTED_MIME"),
    WORDS_ROW(30, "SCAN_MODE", kScanModes, false, SCOPE_INSTANCE),
    BOOL_ROW(31, "MIME_SCAN"),
    BOOL_ROW(32, "PGP_SCAN"),
    RANGE_ROW(33, "KELDRO_SCAN_PROGRESS", KELDRO_TYPE_INTEGER, 0, TIMEOUT_MAX, false),
    BOOL_ROW(34, "DETECT_ADWARE"),
    BOOL_ROW(35, "DETECT_PFS"),
    RANGE_ROW(38, "CLQ_CONNECTION_TIMEOUT", KELDRO_TYPE_INTEGER, 0, TIMEOUT_MAX, true),
    RANGE_ROW(39, "CLQ_SCAN_TIMEOUT", KELDRO_TYPE_INTEGER, 0, TIMEOUT_MAX, true),
    RANGE_ROW(40, "CLQ_CHECK_RISK_RATING_LEVEL", KELDRO_TYPE_INTEGER, 0, 7, true),
    RANGE_ROW(41, "CLQ_UPLOAD_RISK_RATING_LEVEL", KELDRO_TYPE_INTEGER, 0, 7, true),
    BOOL_ROW(42, "KELDRO_NOTIFY_OFFICE_MACRO_AUTOSTART"),
    BOOL_ROW(43, "DETECT_PUA"),
    CLOUD_BOOL_ROW(44, NULL, KELDRO_TYPE_STRICT_BOOL),
    BOOL_ROW(45, "FPC"),
    RANGE_ROW(46, "FPC_TIMEOUT", KELDRO_TYPE_INTEGER, 0, TIMEOUT_MAX, false),
    WORDS_ROW(47, "CLQ_PE_MODE", kCloudModes, true, SCOPE_INSTANCE),
    WORDS_ROW(48, "CLQ_FILE_EXTENSIONS_POLICY", kExtensionPolicies, true, SCOPE_INSTANCE),
    EXT_ROW(49, "CLQ_FILE_EXTENSIONS_DISABLED"),
    EXT_ROW(50, "CLQ_FILE_EXTENSIONS_CHECK_ONLY"),
    EXT_ROW(51, "CLQ_FILE_EXTENSIONS_FULL"),
    WORDS_ROW(52, "CLQ_ELF_MODE", kCloudModes, true, SCOPE_INSTANCE),
    WORDS_ROW(53, "CLQ_MACH_O_MODE", kCloudModes, true, SCOPE_INSTANCE),
    BOOL_ROW(119, "KELDRO_SCAN_DETAILS"),
    {120, NULL, KELDRO_TYPE_BOOL, SCOPE_INERT, CHECK_NONE, false, 0, 0, NULL, 0},
    {121, NULL, KELDRO_TYPE_BOOL, SCOPE_INERT, CHECK_NONE, false, 0, 0, NULL, 0},
    TEXT_ROW(123, "MATCH_ORDER", SCOPE_INSTANCE),
    TEXT_ROW(124, "MATCH_DEFAULT", SCOPE_INSTANCE),
    TEXT_ROW(130, "MATCH_WHITE", SCOPE_INSTANCE),
    TEXT_ROW(131, "MATCH_BLACK", SCOPE_INSTANCE),
    TEXT_ROW(132, "MATCH", SCOPE_INSTANCE),
    BOOL_ROW(401, "KELDRO_SCAN_DETAILS_ALWAYS"),
    TEXT_ROW(402, "ALERT_URL", SCOPE_INSTANCE),
    BOOL_ROW(403, "KELDRO_NOTIFY_ACTIVE_CONTENT"),
    BOOL_ROW(404, "CC_UNPACKED_GEN"),
    BOOL_ROW(405, "CC_DAMAGED_GEN"),
    RANGE_ROW(406, "MEMORY_UNPACKING_MAX_SIZE", KELDRO_TYPE_SIZE, 0, INT64_MAX, false),
    RANGE_ROW(407, "DEBUG_FLAGS", KELDRO_TYPE_SIZE, 0, UINT32_MAX, false),
    WORDS_ROW(408, "CLQ_MODE", kCloudStartModes, false, SCOPE_INSTANCE),
    RANGE_ROW(409, "CLQ_CHECK_RISK_RATING_VALUE", KELDRO_TYPE_INTEGER, -1, 100, true),
    RANGE_ROW(410, "CLQ_UPLOAD_RISK_RATING_VALUE", KELDRO_TYPE_INTEGER, -1, 100, true),
    BOOL_ROW(411, NULL),
    CLOUD_BOOL_ROW(412, NULL, KELDRO_TYPE_BOOL),
    {415, NULL, KELDRO_TYPE_STRICT_BOOL, SCOPE_GLOBAL, CHECK_NONE, false, 0, 0, NULL, 0},
    WORDS_ROW(417, NULL, kPeExecutePolicies, false, SCOPE_GLOBAL),
    {418, NULL, KELDRO_TYPE_BOOL, SCOPE_GLOBAL, CHECK_NONE, false, 0, 0, NULL, 0},
    RANGE_ROW(419, NULL, KELDRO_TYPE_INTEGER, -3, 3, false),
    BOOL_ROW(420, NULL),
    {KELDRO_OPT_MEMORY_SCAN, NULL, KELDRO_TYPE_STRICT_BOOL, SCOPE_INSTANCE, CHECK_NONE, false, 0, 0, NULL, 0},
    BOOL_ROW(1001, "DETECT_ALLTYPES"),
    {1002, "SCAN_TIMEOUTS", KELDRO_TYPE_TEXT, SCOPE_INSTANCE, CHECK_NONE, true, 0, 0, NULL, 0},
    TEXT_ROW(3000, "OA_EXTENSIONS_LIST", SCOPE_GLOBAL),
    TEXT_ROW(3001, "OA_EXCEPTED_FILES", SCOPE_GLOBAL),
    TEXT_ROW(3002, "OA_EXCEPTED_PROCESSES", SCOPE_GLOBAL),
    TEXT_ROW(3003, "OA_SCAN_AT_FILE_CHANGES", SCOPE_GLOBAL),
    TEXT_ROW(3004, "OA_SCAN_NETWORK_DRIVES", SCOPE_GLOBAL),
    TEXT_ROW(3005, "OA_CACHE_SCAN_NETWORK_DRIVES", SCOPE_GLOBAL),
    TEXT_ROW(3006, "OA_SCAN_TIMEOUT", SCOPE_GLOBAL),
    TEXT_ROW(3007, "OA_MALWARE_RESPONSE_TTL", SCOPE_GLOBAL),
    {4000, "FPC_BLACKOUT_TIMEOUT", KELDRO_TYPE_INTEGER, SCOPE_GLOBAL, CHECK_RANGE, false, 1, TIMEOUT_MAX, NULL, 0},
    {4001, "FPC_BLACKOUT_RETRIES", KELDRO_TYPE_INTEGER, SCOPE_GLOBAL, CHECK_RANGE, false, 0, 32767, NULL, 0},
    TEXT_ROW(4002, "PROXY", SCOPE_GLOBAL),
    TEXT_ROW(4003, "FPC_SERVER", SCOPE_GLOBAL),
    {4004, "FPC_SERVER_CACERT", KELDRO_TYPE_TEXT, SCOPE_GLOBAL, CHECK_PATH, false, 0, 0, NULL,
     KELDRO_PATH_READABLE | KELDRO_PATH_FILE},
};
enum { ROW_COUNT = sizeof kRows / sizeof kRows[0] };

/* Names of the read-only values that log lines may name (the others are internal ids). */
static const struct {
    int id;
    const char *name;
} kReadOnlyNames[] = {
    {2000, "KELDRO"},
    {2001, "ZVE_VERSION"},
    {2002, "VDF"},
    {2005, "VDF_SIGCOUNT"},
    {2006, "SELECTABLE_DETECT"},
    {2007, "DESCR_DETECT_ADSPY"},
    {2008, "KELDRO_OPTION_DESCR_APPL"},
    {2009, "DESCR_DETECT_BDC"},
    {2010, "DESCR_DETECT_DIAL"},
    {2011, "DESCR_GAME"},
    {2012, "DESCR_DETECT_HIDDENEXT"},
    {2013, "DESCR_DETECT_JOKE"},
    {2014, "DESCR_DETECT_PCK"},
    {2015, "DESCR_DETECT_PHISH"},
    {2016, "DESCR_DETECT_SPR"},
    {2017, "VDF_DATE"},
    {2018, "MALWARE_NAMES_FILE"},
    {2019, "DESCR_DETECT_ADWARE"},
    {2020, "DESCR_DETECT_PFS"},
    {2021, "DESCR_DETECT_PUA"},
};

/* Linear search by current id, so numbers from an old API must pass through keldro_option_renumber
   first. NULL means the id has no row, which for a read leads on to the read-only values. */
static const option_row *row_of(int id)
{
    for (size_t i = 0; i < ROW_COUNT; ++i) {
        if (kRows[i].id == id) {
            return &kRows[i];
        }
    }
    return NULL;
}

/* True for ids with a schema row, inert ones included. Read-only values such as 2000 have no row
   and give false. */
bool keldro_option_known(int id)
{
    return row_of(id) != NULL;
}

/* Ids in these ranges are left out of the call and result log lines, even where the table has a
   name for them, such as ALERT_URL (402). Callers test the number as the application passed it,
   before renumbering. */
static bool internal_id(int id)
{
    return (id >= 101 && id <= 132) || (id >= 400 && id <= KELDRO_OPT_MEMORY_SCAN);
}

/* Maps the numbers of API 5.0 and 5.1 to the current ones. Old 41 to 61 become 2000 to 2020, so 42
   gives 2001 (ZVE_VERSION) and 45 gives 2004, although 45 means FPC to newer callers. Numbers
   without a mapping come back unchanged. */
int keldro_option_renumber(int id, uint32_t api_major, uint32_t api_minor)
{
    if (!internal_id(id) && api_major == 5 && api_minor <= 1) {
        if (id == 36) {
            return 1000;
        }
        if (id == 37) {
            return 1001;
        }
        if (id == 40) {
            return 1002;
        }
        if (id >= 41 && id <= 61) {
            return 2000 + (id - 41);
        }
    }
    /* This alias holds for every API version: 122 is another number for KELDRO_SCAN_PROGRESS. */
    return id == 122 ? 33 : id;
}

/* Gives the name for log lines as a static string that must not be freed. A row without a name
   falls through to the read-only list and then to "unsupported", so the result is never NULL and
   can go straight into a format. */
const char *keldro_option_name(int id)
{
    const option_row *row = row_of(id);
    if (row != NULL && row->name != NULL) {
        return row->name;
    }
    for (size_t i = 0; i < sizeof kReadOnlyNames / sizeof kReadOnlyNames[0]; ++i) {
        if (kReadOnlyNames[i].id == id) {
            return kReadOnlyNames[i].name;
        }
    }
    return "unsupported";
}

/* ---- value parsers ---- */

/* Optional sign and decimal digits, the whole text. */
static int parse_decimal(const char *text, int64_t *out)
{
    /* strtoll would skip leading blanks and accept an empty text as 0, so a digit is demanded
       first, directly after the optional sign. This refuses "", "-", " 5" and "+ 5". */
    const char *digits = text + ((text[0] == '-' || text[0] == '+') ? 1 : 0);
    if (*digits < '0' || *digits > '9') {
        return EINVAL;
    }
    errno = 0;
    char *end = NULL;
    long long value = strtoll(text, &end, 10);
    /* Trailing characters are tested before overflow, so an overlong number with junk behind it
       counts as malformed, not as out of range. */
    if (*end != '\0') {
        return EINVAL;
    }
    if (errno == ERANGE) {
        return KST_RANGE;
    }
    *out = value;
    return 0;
}

/* Works like parse_decimal but in base 8 and without a sign: "755" gives 493, while "-7" and "8"
   are refused with EINVAL. Overflow has its own status, so the message can speak of an octal
   number. */
static int parse_octal(const char *text, int64_t *out)
{
    if (text[0] < '0' || text[0] > '7') {
        return EINVAL;
    }
    errno = 0;
    char *end = NULL;
    long long value = strtoll(text, &end, 8);
    if (*end != '\0') {
        return EINVAL;
    }
    if (errno == ERANGE) {
        return KST_OCTAL_RANGE;
    }
    *out = value;
    return 0;
}

/* Digits with at most one K, M or G; the limits keep the product within 2^63. */
static int parse_size(const char *text, int64_t *out)
{
    size_t length = strlen(text);
    if (length == 0) {
        return KST_SIZE_SUFFIX;
    }
    /* The shift doubles as the mark that a suffix was found. The limits are INT64_MAX shifted
       right by 10, 20 and 30 bits, so "2M" gives 2 * 1048576 = 2097152, while "8589934592G" is one
       above its limit and fails. */
    int shift = 0;
    int64_t limit = INT64_MAX;
    switch (text[length - 1]) {
    case 'k':
    case 'K':
        shift = 10;
        limit = 9007199254740991;
        break;
    case 'm':
    case 'M':
        shift = 20;
        limit = 8796093022207;
        break;
    case 'g':
    case 'G':
        shift = 30;
        limit = 8589934591;
        break;
    default:
        break;
    }
    /* The suffix is not part of the number. A lone "K" leaves no digits and is refused, and 19
       digits is the length of INT64_MAX, so longer texts are refused even if they only have
       leading zeros. */
    size_t digits = shift != 0 ? length - 1 : length;
    if (digits == 0 || digits > 19) {
        return KST_SIZE_SUFFIX;
    }
    int64_t value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return KST_SIZE_SUFFIX;
        }
        int digit = text[i] - '0';
        /* Tests before multiplying, because signed overflow is undefined. With value
           922337203685477580 a final digit 7 still fits and gives exactly INT64_MAX; with 8 the
           bound drops to 922337203685477579 and the text is refused. */
        if (value > (INT64_MAX - digit) / 10) {
            return KST_RANGE;
        }
        value = value * 10 + digit;
    }
    if (value > limit) {
        return KST_RANGE;
    }
    *out = value * ((int64_t)1 << shift);
    return 0;
}

/* Checks the requested properties in a fixed order and returns the first that fails, so a missing
   path is reported as not existing and never as unreadable. The result is an errno value for an
   overlong path and a KST_ status otherwise; 0 means that every requested check passed. */
int keldro_check_path(const char *path, unsigned int flags)
{
    if (strlen(path) > PATH_CHECK_MAX) {
        return ENAMETOOLONG;
    }
    if ((flags & KELDRO_PATH_ABSOLUTE) != 0 && path[0] != '/') {
        return KST_NOT_ABSOLUTE;
    }
    struct stat status;
    /* stat follows symbolic links, so a link to a directory passes as a directory. Existence is
       demanded even when flags is 0. */
    if (stat(path, &status) != 0) {
        return KST_NOT_EXISTING;
    }
    if ((flags & KELDRO_PATH_DIRECTORY) != 0 && !S_ISDIR(status.st_mode)) {
        return KST_NOT_DIRECTORY;
    }
    if ((flags & KELDRO_PATH_FILE) != 0 && !S_ISREG(status.st_mode)) {
        return KST_NOT_FILE;
    }
    /* access tests with the real user id of the process, not the effective one, which matters to a
       program running with changed rights. */
    if ((flags & KELDRO_PATH_READABLE) != 0 && access(path, R_OK) != 0) {
        return KST_NO_READ;
    }
    if ((flags & KELDRO_PATH_WRITABLE) != 0 && access(path, W_OK) != 0) {
        return KST_NO_WRITE;
    }
    if ((flags & KELDRO_PATH_EXECUTABLE) != 0 && access(path, X_OK) != 0) {
        return KST_NO_EXECUTE;
    }
    return 0;
}

/* Accepts the empty list or up to 128 entries separated by ";". An entry is a dot and at least one
   more character, at most 255 in all, with no second dot: ".exe;.gz" passes, while ".tar.gz",
   "exe" and ".exe;" are refused. The last fails because the closing separator starts an empty
   entry. */
int keldro_check_extension_list(const char *list)
{
    if (list[0] == '\0') {
        return 0;
    }
    size_t count = 0;
    for (const char *cursor = list;;) {
        const char *end = strchr(cursor, ';');
        size_t length = end != NULL ? (size_t)(end - cursor) : strlen(cursor);
        /* The length test has to come before the dot tests: it ensures that the entry has
           characters to look at and that length - 1 does not wrap around for an empty entry. */
        if (++count > EXTENSIONS_MAX || length < 2 || length > 255 || cursor[0] != '.' ||
            memchr(cursor + 1, '.', length - 1) != NULL) {
            return KST_LIST_FORMAT;
        }
        if (end == NULL) {
            return 0;
        }
        cursor = end + 1;
    }
}

/* Exact, case-sensitive match. The index is what gets stored, and -1 means that the word is
   unknown. */
static int word_index(const char *const *words, const char *text)
{
    for (int i = 0; words[i] != NULL; ++i) {
        if (strcmp(words[i], text) == 0) {
            return i;
        }
    }
    return -1;
}

/* Converts and checks text for one option without storing anything in an instance. For numbers,
   booleans and words the result is in out->number; for texts it is out->text, which points at the
   caller's text and lives no longer than it. out may already be partly written when an error comes
   back, so it counts only after 0. */
int keldro_option_parse(int id, const char *text, keldro_option_value *out)
{
    const option_row *row = row_of(id);
    if (row == NULL) {
        return KELDRO_E_OPTION_NOT_SUPPORTED;
    }
    out->number = 0;
    out->text = text;
    int status = 0;
    switch (row->type) {
    /* The strict type takes exactly "0" or "1". The plain boolean type below takes any decimal
       number and reduces it to 0 or 1, so "-5" and "007" both mean on. */
    case KELDRO_TYPE_STRICT_BOOL:
        if (strcmp(text, "0") != 0 && strcmp(text, "1") != 0) {
            return KST_BOOLEAN;
        }
        out->number = text[0] - '0';
        return 0;
    case KELDRO_TYPE_BOOL:
        /* Every failure becomes KST_BOOLEAN, overflow included, since a range message would
           mislead for an on/off option. */
        if (parse_decimal(text, &out->number) != 0) {
            return KST_BOOLEAN;
        }
        out->number = out->number != 0 ? 1 : 0;
        return 0;
    case KELDRO_TYPE_INTEGER:
        status = parse_decimal(text, &out->number);
        break;
    case KELDRO_TYPE_OCTAL:
        status = parse_octal(text, &out->number);
        break;
    case KELDRO_TYPE_SIZE:
        status = parse_size(text, &out->number);
        break;
    default:
        break;
    }
    if (status != 0) {
        return status;
    }
    switch (row->check) {
    case CHECK_RANGE:
        return out->number < row->min || out->number > row->max ? KST_RANGE : 0;
    case CHECK_WORDS: {
        int index = word_index(row->words, text);
        out->number = index;
        return index < 0 ? KST_WORDS : 0;
    }
    case CHECK_PATH:
        return keldro_check_path(text, row->path_flags);
    case CHECK_EXTENSIONS:
        return keldro_check_extension_list(text);
    default:
        return 0;
    }
}

/* ---- timeout relations ---- */

/* Appends a sentence when smaller <= larger does not hold (0 is infinite). */
static bool holds(int64_t smaller, const char *smaller_name, int64_t larger, const char *larger_name, char *message,
                  size_t capacity)
{
    /* Zero means no limit, so a larger side of 0 fits everything, while a smaller side of 0 fits
       only under another 0. With (20, 30) and (30, 30) the relation holds; (0, 30) and (40, 30)
       add a sentence. */
    if (larger == 0 || (smaller != 0 && smaller <= larger)) {
        return true;
    }
    /* Appending at the current end lets several violations share one message. snprintf terminates
       the text within capacity, so used stays below capacity and the remaining size cannot wrap; a
       sentence that does not fit is cut. */
    size_t used = strlen(message);
    if (smaller == 0) {
        snprintf(message + used, capacity - used, "%s(0s = infinite value) must be smaller than %s(%llds). ",
                 smaller_name, larger_name, (long long)larger);
    } else {
        snprintf(message + used, capacity - used, "%s(%llds) must be smaller than %s(%llds). ", smaller_name,
                 (long long)smaller, larger_name, (long long)larger);
    }
    return false;
}

/* Checks that connection <= cloud scan <= whole scan and that the false-positive timeout <= whole
   scan. The cloud relations count from cloud_mode 1 up and the last one only with fpc_on, so
   values that conflict can be stored while a feature is off and are refused when it is switched
   on. */
unsigned int keldro_timeout_relations(const keldro_timeouts *timeouts, int cloud_mode, bool fpc_on, bool old_api,
                                      char *message, size_t capacity)
{
    /* The message is cleared and terminated even when nothing is wrong, which needs at least one
       byte. */
    if (capacity == 0) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    message[0] = '\0';
    if (cloud_mode >= 1) {
        bool ok = holds(timeouts->clq_scan, "CLQScanTimeout", timeouts->scan, "ScanTimeout", message, capacity);
        /* The results are combined with &= and not with &&, so all three comparisons run and the
           message names every violated relation at once. */
        ok &= holds(timeouts->clq_connection, "CLQConnectionTimeout", timeouts->scan, "ScanTimeout", message, capacity);
        ok &= holds(timeouts->clq_connection, "CLQConnectionTimeout", timeouts->clq_scan, "CLQScanTimeout", message,
                    capacity);
        if (!ok) {
            return old_api ? KELDRO_E_OPTION_VALUE_INVALID : KELDRO_E_CLQ_TIMEOUT_RESTRICTION;
        }
    }
    /* Reached only when the cloud relations hold, so a cloud violation decides the returned code
       if both kinds are broken. */
    if (fpc_on && !holds(timeouts->fpc, "FPCTimeout", timeouts->scan, "ScanTimeout", message, capacity)) {
        return KELDRO_E_FPC_TIMEOUT_RESTRICTION;
    }
    return KELDRO_S_OK;
}

/* ---- parts that do not exist yet ---- */

/* The cloud lookup runs (NULL: process-wide) and the instance has its cloud part. */
static bool cloud_running(const KELDRO_INSTANCE *instance)
{
    /* With NULL only the process-wide state counts, as global options need it. Both conditions are
       tested for an instance because the lookup may be running while this instance has no cloud
       part. */
    return keldro_cloud_running() && (instance == NULL || instance->cloud != NULL);
}

/* Options whose value the instance's cloud part also takes. */
static bool cloud_applied(int id)
{
    /* Options 11 and 408 are in this list although their rows are not marked as cloud options:
       they can be set without the cloud part and are passed on only when it is there. */
    return id == 11 || (id >= 38 && id <= 41) || id == 44 || (id >= 47 && id <= 53) || (id >= 408 && id <= 410) ||
           id == KELDRO_OPT_SCAN_TIMEOUTS;
}

/* Stores the option, then hands it to the cloud part; a refusal there restores the timeouts and
 * the mode. */
static unsigned int apply(KELDRO_INSTANCE *instance, int id, const keldro_option_value *value);
static unsigned int set_scan_timeouts(KELDRO_INSTANCE *instance, const char *text);
static unsigned int apply_and_cloud(KELDRO_INSTANCE *instance, int id, const keldro_option_value *value,
                                    const char *text)
{
    /* The old values are saved before the store step, since that step overwrites them and the
       cloud part is asked only afterwards. The order also means that the cloud part sees only
       values that passed the relation checks. */
    keldro_options *options = &instance->options;
    int64_t old_connection = options->clq_connection_timeout;
    int64_t old_scan = options->clq_scan_timeout;
    int old_mode = options->clq_mode;
    unsigned int code = id == KELDRO_OPT_SCAN_TIMEOUTS ? set_scan_timeouts(instance, text) : apply(instance, id, value);
    if (code != KELDRO_S_OK || !cloud_applied(id) || !cloud_running(instance)) {
        return code;
    }
    /* For SCAN_TIMEOUTS value is NULL, so the two cloud timeouts are taken from the options just
       stored and sent one after the other under their single option numbers. The second is not
       sent if the first is refused. */
    if (id == KELDRO_OPT_SCAN_TIMEOUTS) {
        code = keldro_cloud_instance_set(instance, 38, NULL, options->clq_connection_timeout);
        if (code == KELDRO_S_OK) {
            code = keldro_cloud_instance_set(instance, 39, NULL, options->clq_scan_timeout);
        }
    } else {
        code = keldro_cloud_instance_set(instance, id, text, value->number);
    }
    if (code != KELDRO_S_OK) {
        options->clq_connection_timeout = old_connection;
        options->clq_scan_timeout = old_scan;
        options->clq_mode = old_mode;
    }
    return code;
}

/* The instance's false-positive control part (present when the process client ran at its creation). */
static bool fpc_present(const KELDRO_INSTANCE *instance)
{
    return keldro_fpc_instance_present(instance);
}

/* ---- instance defaults ---- */

unsigned int keldro_options_init(KELDRO_INSTANCE *instance)
{
    /* The assignment zeroes every field that is not listed, so most switches start off and
       scan_timeout starts at 0, no limit. Text pointers are overwritten without being freed, so
       this belongs on an instance that owns no option texts. The default timeouts 20, 30 and 0
       satisfy the relations. */
    keldro_options *options = &instance->options;
    *options = (keldro_options){
        .archive_max_size = 1073741824,
        .archive_max_rec = 200,
        .archive_max_ratio = 150,
        .heur_macro = 1,
        .scan_mode = KELDRO_SCAN_MODE_SMART,
        .mime_scan = true,
        .clq_connection_timeout = 20,
        .clq_scan_timeout = 30,
        .clq_check_risk_rating_level = 4,
        .clq_upload_risk_rating_level = 4,
        .fpc_timeout = 20,
        .clq_file_extensions_policy = 2,
        .memory_unpacking_max_size = 2097152,
        .clq_check_risk_rating_value = -1,
        .clq_upload_risk_rating_value = -1,
    };
    /* The five texts are heap copies, empty ones included, so that replace_text and
       keldro_options_release can free them without knowing whether they were ever changed. */
    options->scan_temp = strdup(keldro_library_temp_dir());
    options->alert_url = strdup(kDefaultAlertUrl);
    options->clq_file_extensions_disabled = strdup("");
    options->clq_file_extensions_check_only = strdup("");
    options->clq_file_extensions_full = strdup("");
    if (options->scan_temp == NULL || options->alert_url == NULL || options->clq_file_extensions_disabled == NULL ||
        options->clq_file_extensions_check_only == NULL || options->clq_file_extensions_full == NULL) {
        /* Some copies may exist and others be NULL; free ignores NULL, so one release call handles
           every mixture. */
        keldro_options_release(instance);
        return KELDRO_E_NO_MEMORY;
    }
    return KELDRO_S_OK;
}

/* Frees the texts and clears the pointers, so a second call finds only NULL. Number and switch
   fields are left as they are. */
void keldro_options_release(KELDRO_INSTANCE *instance)
{
    keldro_options *options = &instance->options;
    free(options->scan_temp);
    free(options->alert_url);
    free(options->clq_file_extensions_disabled);
    free(options->clq_file_extensions_check_only);
    free(options->clq_file_extensions_full);
    options->scan_temp = NULL;
    options->alert_url = NULL;
    options->clq_file_extensions_disabled = NULL;
    options->clq_file_extensions_check_only = NULL;
    options->clq_file_extensions_full = NULL;
}

keldro_options *keldro_options_of(KELDRO_INSTANCE *instance)
{
    return &instance->options;
}

/* ---- engine settings ---- */

static unsigned int send_setting(KELDRO_INSTANCE *instance, uint32_t id, const void *value)
{
    /* All three are needed to reach the engine, so an engine-backed option fails with
       KELDRO_E_INTERNAL on an instance that has no engine instance yet. */
    keldro_engine *engine = instance->engine;
    if (engine == NULL || engine->proc == NULL || instance->engine_instance == NULL) {
        return KELDRO_E_INTERNAL;
    }
    /* The engine gets the value by address, so the pointed-to type must have the width that the
       setting expects. The typed helpers below exist to keep the two in step. */
    ZV_INSTANCE_SETTING setting = {id, value};
    return keldro_engine_result(engine->proc(ZV_CMD_SET_INSTANCE, &setting, instance->engine_instance, engine->handle));
}

/* Engine-backed values: the new value is kept only when the engine takes it; otherwise the old one
 * is restored in the instance and sent again. */
static unsigned int engine_i32(KELDRO_INSTANCE *instance, uint32_t id, int32_t *field, int32_t value)
{
    /* The setting is sent from the field itself, so the field has to hold the new value before the
       call. The result of sending the old value again is ignored and the caller gets the code of
       the first refusal. */
    int32_t old = *field;
    *field = value;
    unsigned int code = send_setting(instance, id, field);
    if (code != KELDRO_S_OK) {
        *field = old;
        send_setting(instance, id, field);
    }
    return code;
}

static unsigned int engine_bool(KELDRO_INSTANCE *instance, uint32_t id, bool *field, bool value)
{
    /* The engine is given a 32-bit integer, which a bool field is not, so the value goes through a
       local. The field therefore changes only after the engine has agreed, and a refusal needs
       nothing undone in the options. */
    int32_t number = value ? 1 : 0;
    unsigned int code = send_setting(instance, id, &number);
    if (code == KELDRO_S_OK) {
        *field = value;
    } else {
        number = *field ? 1 : 0;
        send_setting(instance, id, &number);
    }
    return code;
}

/* The 64-bit form of engine_i32, with the same order of storing, sending and restoring. */
static unsigned int engine_i64(KELDRO_INSTANCE *instance, uint32_t id, int64_t *field, int64_t value)
{
    int64_t old = *field;
    *field = value;
    unsigned int code = send_setting(instance, id, field);
    if (code != KELDRO_S_OK) {
        *field = old;
        send_setting(instance, id, field);
    }
    return code;
}

static unsigned int engine_u32(KELDRO_INSTANCE *instance, uint32_t id, uint32_t *field, uint32_t value)
{
    uint32_t old = *field;
    *field = value;
    unsigned int code = send_setting(instance, id, field);
    if (code != KELDRO_S_OK) {
        *field = old;
        send_setting(instance, id, field);
    }
    return code;
}

/* SCAN_MODE's settings: smart mode switches the engine's smart choice on; the other modes restore
 * the heuristics as the options hold them and switch it off. */
static unsigned int send_scan_mode(KELDRO_INSTANCE *instance, int mode)
{
    const keldro_options *options = &instance->options;
    const int32_t one = 1;
    const int32_t zero = 0;
    /* Smart mode needs a single setting. The modes ALL and EXTLIST send the same five settings, so
       the engine is told no difference between them. */
    if (mode == KELDRO_SCAN_MODE_SMART) {
        return send_setting(instance, ZV_SET_SMART_MODE, &one);
    }
    const struct {
        uint32_t id;
        const void *value;
    } settings[] = {
        {ZV_SET_HEURISTIC_LEVEL, &options->heur_level}, {ZV_SET_HEURISTICS, &one},
        {ZV_SET_MACRO_HEURISTICS, &options->heur_macro}, {ZV_SET_ARCHIVE_SCAN, &one},
        {ZV_SET_SMART_MODE, &zero},
    };
    /* Stops at the first refusal with the earlier settings already sent; undoing this is left to
       the caller, which sends the previous mode again. */
    for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
        unsigned int code = send_setting(instance, settings[i].id, settings[i].value);
        if (code != KELDRO_S_OK) {
            return code;
        }
    }
    return KELDRO_S_OK;
}

/* ---- KELDRO_set ---- */

static bool old_api(void)
{
    /* Uses the same bound as the renumbering, API 5.0 and 5.1. Here it selects the general
       invalid-value code for broken cloud timeout relations instead of the specific one. */
    uint32_t major = 0;
    uint32_t minor = 0;
    keldro_api_version(&major, &minor);
    return major == 5 && minor <= 1;
}

static keldro_timeouts current_timeouts(const keldro_options *options)
{
    /* The initialiser is positional, so this order must match the fields of keldro_timeouts. All
       of them are numbers of seconds, and a swap would compile without complaint. Callers change
       one or more members of the copy and have the result checked before they store it. */
    return (keldro_timeouts){options->scan_timeout, options->clq_scan_timeout, options->clq_connection_timeout,
                             options->fpc_timeout};
}

/* The relations with the proposed timeouts; a violation is logged in the option's own words. */
static unsigned int check_relations(const KELDRO_INSTANCE *instance, const keldro_timeouts *proposed, int cloud_mode,
                                    bool fpc_on, const char *name, bool quoted, const char *text)
{
    (void)instance;
    char message[512];
    unsigned int code = keldro_timeout_relations(proposed, cloud_mode, fpc_on, old_api(), message, sizeof message);
    /* Nothing is stored here. The log line is written for the option being set even when the
       timeout at fault is another one; the sentences from the relation check name the pair. */
    if (code != KELDRO_S_OK) {
        const char *quote = quoted ? "'" : "";
        keldro_log(KELDRO_LOG_ERROR, "Cannot set %s to %s%s%s. %s", name, quote, text, quote, message);
    }
    return code;
}

static void set_scan_timer(KELDRO_INSTANCE *instance, int64_t seconds)
{
    /* The stored value stays in seconds for reads and relations, while the timer counts
       microseconds. One day is 86400000000 of them, too large for 32 bits, so the multiplication
       has to stay in int64_t. */
    instance->options.scan_timeout = seconds;
    ktimer_set_timeout(instance->scan_timer, seconds * MICROSECONDS);
}

/* Booleans that are only stored (or whose engine setting is handled by the caller). */
static bool *bool_field(keldro_options *options, int id)
{
    /* Maps an id to its field for both setting and reading. Some of the ids, such as 28, 45 or
       404, never reach the plain store in apply because its switch handles them first; they are
       listed so that option_text can read them. */
    switch (id) {
    case 3: return &options->archive_scan;
    case 8: return &options->mailbox_scan;
    case 13: return &options->repair;
    case 14: return &options->notify_repair;
    case 15: return &options->notify_office;
    case 16: return &options->notify_office_macro;
    case 17: return &options->notify_alerturl;
    case 28: return &options->iframes_url;
    case 29: return &options->report_encrypted_mime;
    case 31: return &options->mime_scan;
    case 32: return &options->pgp_scan;
    case 42: return &options->notify_office_macro_autostart;
    case 44: return &options->clq_ttl_reports;
    case 45: return &options->fpc;
    case 119: return &options->scan_details;
    case 401: return &options->scan_details_always;
    case 403: return &options->notify_active_content;
    case 404: return &options->cc_unpacked_gen;
    case 405: return &options->cc_damaged_gen;
    case 411: return &options->verdict_411;
    case 412: return &options->verdict_marks;
    case 420: return &options->verdict_420;
    case KELDRO_OPT_MEMORY_SCAN: return &options->memory_scan;
    default: return NULL;
    }
}

static int *word_field(keldro_options *options, int id)
{
    /* The fields hold indexes into the word list of the option's row, not texts. */
    switch (id) {
    case 47: return &options->clq_pe_mode;
    case 48: return &options->clq_file_extensions_policy;
    case 52: return &options->clq_elf_mode;
    case 53: return &options->clq_mach_o_mode;
    default: return NULL;
    }
}

static char **text_field(keldro_options *options, int id)
{
    /* Returns the address of the owning pointer so that replace_text can swap the string. A text
       option that is missing here cannot be stored by apply. */
    switch (id) {
    case 11: return &options->scan_temp;
    case 49: return &options->clq_file_extensions_disabled;
    case 50: return &options->clq_file_extensions_check_only;
    case 51: return &options->clq_file_extensions_full;
    case 402: return &options->alert_url;
    default: return NULL;
    }
}

static unsigned int replace_text(char **field, const char *text)
{
    /* Copies first and frees afterwards, so that the old text stays in place when memory runs out
       and the field never points at freed memory. */
    char *copy = strdup(text);
    if (copy == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    free(*field);
    *field = copy;
    return KELDRO_S_OK;
}

static bool is_detect_option(int id)
{
    /* These switches live in the instance's category selection and not in its options, so
       set_option and option_text branch off for them before they look at any field. */
    return (id >= 18 && id <= 27) || id == 34 || id == 35 || id == 43 || id == KELDRO_OPT_DETECT_ALLTYPES;
}

static bool is_match_option(int id)
{
    return id == 123 || id == 124 || (id >= 130 && id <= 132);
}

/* The category word a detection option switches ("*": every category). */
static const char *detect_word(int id)
{
    /* Indexed by id - 18, so the order has to follow options 18 to 27: DETECT_BDC is 20 and takes
       entry 2, "BDC". */
    static const char *const kWords[] = {"ADSPY", "APPL", "BDC", "DIAL", "GAME", "HIDDENEXT", "JOKE", "PCK", "PHISH",
                                         "SPR"};
    switch (id) {
    case 34: return "ADWARE";
    case 35: return "PFS";
    case 43: return "PUA";
    case KELDRO_OPT_DETECT_ALLTYPES: return "*";
    default: return id >= 18 && id <= 27 ? kWords[id - 18] : NULL;
    }
}

/* The category word of a description value (DESCR_...), or NULL. */
static const char *description_word(int id)
{
    /* Ten description ids run parallel to the detection options, so 2008 becomes 19 and gives
       "APPL". The ids 2017 and 2018 between the two groups are other values and give NULL. */
    if (id >= 2007 && id <= 2016) {
        return detect_word(18 + (id - 2007));
    }
    switch (id) {
    case 2019: return "ADWARE";
    case 2020: return "PFS";
    case 2021: return "PUA";
    default: return NULL;
    }
}

static unsigned int set_detect(KELDRO_INSTANCE *instance, int id, bool on)
{
    return keldro_detection_select(&instance->detection, detect_word(id), on);
}

static unsigned int set_match(KELDRO_INSTANCE *instance, int id, const char *text)
{
    /* The rule functions parse the text themselves, so their result codes reach the caller as they
       are. The default branch serves option 132, the only other id that is_match_option lets
       through. */
    keldro_match_rules *rules = &instance->rules;
    switch (id) {
    case 123: return keldro_rules_set_order(rules, text);
    case 124: return keldro_rules_set_default(rules, text);
    case 130: return keldro_rules_set_white(rules, text);
    case 131: return keldro_rules_set_black(rules, text);
    default: return keldro_rules_match_option(rules, text);
    }
}

/* "a b c": exactly three decimal numbers separated by single spaces. */
static bool parse_three(const char *text, int64_t numbers[3])
{
    const char *cursor = text;
    for (int i = 0; i < 3; ++i) {
        if (*cursor < '0' || *cursor > '9') {
            return false;
        }
        int64_t value = 0;
        /* The bound is tested after each digit, so value is at most 86400 * 10 + 9 = 864009 before
           it is refused and cannot overflow however long the text is. */
        while (*cursor >= '0' && *cursor <= '9') {
            value = value * 10 + (*cursor++ - '0');
            if (value > TIMEOUT_MAX) {
                return false;
            }
        }
        numbers[i] = value;
        /* The comparison also steps over the space, and only after the first two numbers. In "60
           40 20" the second space then stands where a digit is required and the text is refused; a
           trailing space fails the final test for the end. */
        if (i < 2 && *cursor++ != ' ') {
            return false;
        }
    }
    return *cursor == '\0';
}

static unsigned int set_scan_timeouts(KELDRO_INSTANCE *instance, const char *text)
{
    keldro_options *options = &instance->options;
    int64_t numbers[3];
    if (!parse_three(text, numbers)) {
        return KELDRO_E_OPTION_VALUE_INVALID;
    }
    /* The three values are checked as one set, which allows changes that single options would have
       to make in the right order. With cloud lookup on and 25 20 10 in force, "60 40 20" is
       accepted here, while CLQ_SCAN_TIMEOUT 40 on its own would fail against the old 25. */
    keldro_timeouts proposed = current_timeouts(options);
    proposed.scan = numbers[0];
    proposed.clq_scan = numbers[1];
    proposed.clq_connection = numbers[2];
    unsigned int code = check_relations(instance, &proposed, options->clq_mode, options->fpc, "SCAN_TIMEOUTS", true, text);
    if (code != KELDRO_S_OK) {
        return code;
    }
    /* The cloud part takes its timeouts here once it exists. */
    options->clq_connection_timeout = numbers[2];
    options->clq_scan_timeout = numbers[1];
    /* The timer is touched only when the whole-scan timeout really changes. */
    if (numbers[0] != options->scan_timeout) {
        set_scan_timer(instance, numbers[0]);
    }
    return KELDRO_S_OK;
}

/* The engine-29 flag follows options 411, 412 and 420 when they are switched on. */
static unsigned int set_verdict(KELDRO_INSTANCE *instance, bool *field, bool on)
{
    keldro_options *options = &instance->options;
    /* Switching off changes just this option's field. The engine flag is shared by three options
       and is left as it is, with engine29 still recording what was last accepted. */
    if (!on) {
        *field = false;
        return KELDRO_S_OK;
    }
    bool old_flag = options->engine29;
    const int32_t one = 1;
    unsigned int code = send_setting(instance, ZV_SET_VERDICT_REQUESTS, &one);
    if (code != KELDRO_S_OK) {
        /* Restores the state before this call, which may already have been on because of one of
           the other two options. */
        int32_t old = old_flag ? 1 : 0;
        send_setting(instance, ZV_SET_VERDICT_REQUESTS, &old);
        return code;
    }
    *field = true;
    options->engine29 = true;
    return KELDRO_S_OK;
}

static unsigned int set_memory_unpacking(KELDRO_INSTANCE *instance, int64_t bytes)
{
    keldro_options *options = &instance->options;
    /* The engine takes 32 bits; larger sizes mean "as much as it can take", not a wrapped value. */
    uint32_t value = bytes > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)bytes;
    uint32_t old = options->memory_unpacking_max_size;
    /* The size goes to two engine settings that have to agree. If either is refused, the old size
       is sent to both, and the field changes only after both were accepted. A text of "5G" is
       stored and read back as 4294967295. */
    unsigned int code = send_setting(instance, ZV_SET_MEMORY_UNPACK_MAX_SIZE, &value);
    if (code == KELDRO_S_OK) {
        code = send_setting(instance, ZV_SET_MEMORY_UNPACK_MAX_SIZE_ALT, &value);
    }
    if (code != KELDRO_S_OK) {
        send_setting(instance, ZV_SET_MEMORY_UNPACK_MAX_SIZE, &old);
        send_setting(instance, ZV_SET_MEMORY_UNPACK_MAX_SIZE_ALT, &old);
        return code;
    }
    options->memory_unpacking_max_size = value;
    return KELDRO_S_OK;
}

static unsigned int set_clq_mode(KELDRO_INSTANCE *instance, int mode, const char *text)
{
    keldro_options *options = &instance->options;
    if (!cloud_running(instance)) {
        /* Without the cloud part "check-only" and "full" are errors, but "auto" is accepted and
           stored as 0, so it reads back as "disabled". Setting "disabled" works at any time. */
        if (mode == 1 || mode == 2) {
            return KELDRO_E_CLQ_NOT_INITIALIZED;
        }
        options->clq_mode = 0;
        return KELDRO_S_OK;
    }
    /* The relations are checked with the new mode, not with the stored one: while the mode is
       still 0 they would not be looked at. Timeouts that were accepted while the lookup was off
       can therefore make this call fail. */
    if (mode >= 1) {
        keldro_timeouts proposed = current_timeouts(options);
        unsigned int code = check_relations(instance, &proposed, mode, options->fpc, "CLQ_MODE", false, text);
        if (code != KELDRO_S_OK) {
            return code;
        }
    }
    options->clq_mode = mode;
    return KELDRO_S_OK;
}

/* Stores one parsed value. Options with an engine setting, a relation or a special rule have their
   own case; the others fall through to the three field helpers. On failure the option's own field
   keeps its old value. */
static unsigned int apply(KELDRO_INSTANCE *instance, int id, const keldro_option_value *value)
{
    keldro_options *options = &instance->options;
    int64_t number = value->number;
    keldro_timeouts proposed = current_timeouts(options);
    unsigned int code = KELDRO_S_OK;
    switch (id) {
    case KELDRO_OPT_ARCHIVE_SCAN: {
        const int32_t one = 1;
        if ((code = send_setting(instance, ZV_SET_ARCHIVE_SCAN, &one)) == KELDRO_S_OK) {
            options->archive_scan = number != 0;
        }
        return code;
    }
    case KELDRO_OPT_ARCHIVE_MAX_SIZE:
        return engine_i64(instance, ZV_SET_ARCHIVE_MAX_SIZE, &options->archive_max_size, number == 0 ? INT64_MAX : number);
    case KELDRO_OPT_ARCHIVE_MAX_REC:
        return engine_i32(instance, ZV_SET_ARCHIVE_MAX_RECURSION, &options->archive_max_rec,
                          number == 0 ? 1000 : (int32_t)number);
    case KELDRO_OPT_ARCHIVE_MAX_RATIO:
        return engine_i32(instance, ZV_SET_ARCHIVE_MAX_RATIO, &options->archive_max_ratio,
                          number == 0 ? INT32_MAX : (int32_t)number);
    case KELDRO_OPT_ARCHIVE_MAX_COUNT:
        options->archive_max_count = number;
        return KELDRO_S_OK;
    case KELDRO_OPT_HEUR_MACRO:
        return engine_i32(instance, ZV_SET_MACRO_HEURISTICS, &options->heur_macro, (int32_t)number);
    case KELDRO_OPT_HEUR_LEVEL:
        return engine_i32(instance, ZV_SET_HEURISTIC_LEVEL, &options->heur_level, (int32_t)number);
    case KELDRO_OPT_SCAN_TIMEOUT:
        proposed.scan = number;
        if ((code = check_relations(instance, &proposed, options->clq_mode, options->fpc, "SCAN_TIMEOUT", true,
                                    value->text)) == KELDRO_S_OK) {
            set_scan_timer(instance, number);
        }
        return code;
    case 28:
        return engine_bool(instance, ZV_SET_IFRAMES_URL, &options->iframes_url, number != 0);
    case 29:
        return engine_bool(instance, ZV_SET_REPORT_ENCRYPTED_MIME, &options->report_encrypted_mime, number != 0);
    case KELDRO_OPT_SCAN_MODE: {
        /* The mode field is changed only after every setting was taken, so the old mode is still
           known when it has to be sent again. */
        int old = options->scan_mode;
        if ((code = send_scan_mode(instance, (int)number)) == KELDRO_S_OK) {
            options->scan_mode = (int)number;
        } else {
            send_scan_mode(instance, old);
        }
        return code;
    }
    case KELDRO_OPT_SCAN_PROGRESS:
        options->scan_progress = number;
        return KELDRO_S_OK;
    case KELDRO_OPT_CLQ_CONNECTION_TIMEOUT:
    case KELDRO_OPT_CLQ_SCAN_TIMEOUT: {
        /* Both timeouts share one path: the flag selects the member in the proposed set, the name
           for the log and, after the check, the field to store. */
        bool connection = id == KELDRO_OPT_CLQ_CONNECTION_TIMEOUT;
        *(connection ? &proposed.clq_connection : &proposed.clq_scan) = number;
        code = check_relations(instance, &proposed, options->clq_mode, options->fpc,
                               connection ? "CLQ_CONNECTION_TIMEOUT" : "CLQ_SCAN_TIMEOUT", false, value->text);
        if (code == KELDRO_S_OK) {
            *(connection ? &options->clq_connection_timeout : &options->clq_scan_timeout) = number;
        }
        return code;
    }
    case 40:
        options->clq_check_risk_rating_level = (int32_t)number;
        return KELDRO_S_OK;
    case 41:
        options->clq_upload_risk_rating_level = (int32_t)number;
        return KELDRO_S_OK;
    case KELDRO_OPT_FPC:
        /* Checked only on the change from off to on. While the option is on, every timeout change
           already includes this relation, so setting it again needs no check. The call passes true
           because options->fpc is still false here. */
        if (number != 0 && !options->fpc &&
            (code = check_relations(instance, &proposed, options->clq_mode, true, "FPC", false, value->text)) != 0) {
            return code;
        }
        return engine_bool(instance, ZV_SET_DETECTION_KEYS, &options->fpc, number != 0);
    case KELDRO_OPT_FPC_TIMEOUT:
        proposed.fpc = number;
        /* The relation comes first, then the client, then the field, so the stored timeout is one
           that both have accepted. */
        if ((code = check_relations(instance, &proposed, options->clq_mode, options->fpc, "FPC_TIMEOUT", false,
                                    value->text)) == KELDRO_S_OK) {
            code = keldro_fpc_client_set_timeout(instance->fpc, number);
        }
        if (code == KELDRO_S_OK) {
            options->fpc_timeout = number;
        }
        return code;
    case 404:
        return engine_bool(instance, ZV_SET_CC_UNPACKED_GEN, &options->cc_unpacked_gen, number != 0);
    case 405:
        return engine_bool(instance, ZV_SET_CC_DAMAGED_GEN, &options->cc_damaged_gen, number != 0);
    case 406:
        return set_memory_unpacking(instance, number);
    case 407:
        return engine_u32(instance, ZV_SET_DEBUG_FLAGS, &options->debug_flags, (uint32_t)number);
    case KELDRO_OPT_CLQ_MODE:
        return set_clq_mode(instance, (int)number, value->text);
    case 409:
        options->clq_check_risk_rating_value = (int32_t)number;
        return KELDRO_S_OK;
    case 410:
        options->clq_upload_risk_rating_value = (int32_t)number;
        return KELDRO_S_OK;
    case 411:
    case 412:
    case 420:
        return set_verdict(instance, bool_field(options, id), number != 0);
    case 419:
        return engine_i32(instance, ZV_SET_SENSITIVITY, &options->sensitivity, (int32_t)number);
    default:
        break;
    }
    /* At most one helper knows a given id, so the order of these three tests does not matter. An
       id that none of them knows is refused instead of being dropped silently. */
    bool *flag = bool_field(options, id);
    if (flag != NULL) {
        *flag = number != 0;
        return KELDRO_S_OK;
    }
    int *word = word_field(options, id);
    if (word != NULL) {
        *word = (int)number;
        return KELDRO_S_OK;
    }
    char **text = text_field(options, id);
    if (text != NULL) {
        /* The cloud part's temporary directory follows SCAN_TEMP once it exists. */
        return replace_text(text, value->text);
    }
    return KELDRO_E_OPTION_NOT_SUPPORTED;
}

static unsigned int set_option(KELDRO_INSTANCE *instance, int id, const char *text)
{
    const option_row *row = row_of(id);
    /* Global and inert options are refused here with the same code as unknown ids. */
    if (row == NULL || row->scope != SCOPE_INSTANCE) {
        return KELDRO_E_OPTION_NOT_SUPPORTED;
    }
    if (row->cloud && !cloud_running(instance)) {
        return KELDRO_E_CLQ_NOT_INITIALIZED;
    }
    /* When the instance has no such part, both options report success, but the text is neither
       parsed nor stored. This stands before the parsing, so no value gives an error in that case. */
    if ((id == KELDRO_OPT_FPC || id == KELDRO_OPT_FPC_TIMEOUT) && !fpc_present(instance)) {
        return KELDRO_S_OK;
    }
    /* The schema has no check for a text of three numbers, so set_scan_timeouts parses it. The
       NULL stands for the missing parsed value, and apply_and_cloud does not read it for this
       option. */
    if (id == KELDRO_OPT_SCAN_TIMEOUTS) {
        return apply_and_cloud(instance, id, NULL, text);
    }
    if (is_match_option(id)) {
        return set_match(instance, id, text);
    }
    keldro_option_value value;
    int status = keldro_option_parse(id, text, &value);
    /* The exact reason goes to the debug log; the application gets one code for every kind of
       malformed value. */
    if (status != 0) {
        char reason[256];
        keldro_log(KELDRO_LOG_DEBUG, "Value '%s' refused: %s", text, keldro_status_text(status, reason, sizeof reason));
        return KELDRO_E_OPTION_VALUE_INVALID;
    }
    if (is_detect_option(id)) {
        return set_detect(instance, id, value.number != 0);
    }
    return apply_and_cloud(instance, id, &value, text);
}

/* Logs a failed set call unless the id is internal, and hands the code back unchanged. The name is
   looked up by current id, so callers pass the renumbered one. */
static unsigned int set_failed(const char *export_name, int id, bool internal, const char *text, unsigned int code)
{
    if (!internal) {
        keldro_log(KELDRO_LOG_ERROR, "%s for option '%s', value '%s', failed with error code '%d': %s", export_name,
                   keldro_option_name(id), text, (int)code, keldro_error_text(code));
    }
    return code;
}

unsigned int KELDRO_set(KELDRO_INSTANCE *instance, int option, const STCHAR *value)
{
    static const char kName[] = "KELDRO_set";
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL || value == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    bool internal = internal_id(option);
    uint32_t major = 0;
    uint32_t minor = 0;
    keldro_api_version(&major, &minor);
    /* From here on id is the current number and serves for every rule and name. internal was taken
       from the number the application passed. */
    int id = keldro_option_renumber(option, major, minor);
    char *text = NULL;
    unsigned int code = keldro_wcs_to_mbs(value, &text);
    if (code != KELDRO_S_OK) {
        return keldro_call_end(kName, code);
    }
    if (!internal) {
        keldro_log(KELDRO_LOG_DEBUG, "%s for option '%s' with value '%s' was called", kName, keldro_option_name(id), text);
    }
    /* An empty text is refused for all options except the three extension lists, where it means a
       list without entries. */
    if (text[0] == '\0' && (id < 49 || id > 51)) {
        code = KELDRO_E_OPTION_VALUE_INVALID;
    } else if (atomic_load(&instance->scan.engine_scanning)) {
        code = KELDRO_E_BUSY;
    } else {
        code = set_option(instance, id, text);
    }
    if (code != KELDRO_S_OK) {
        set_failed(kName, id, internal, text, code);
    } else if (!internal) {
        keldro_log(KELDRO_LOG_DEBUG, "%s for option '%s' with value '%s' was successful", kName, keldro_option_name(id),
                   text);
    }
    /* The parsed value only points into this text. It can be released here because replace_text
       has made its own copy of what is kept. */
    free(text);
    return code;
}

/* Widens the text and uses the wide form, which turns it back into bytes, so both entry points
   share the same checks and log lines. */
unsigned int KELDRO_set_unix(KELDRO_INSTANCE *instance, int option, const char *value)
{
    STCHAR *wide = NULL;
    unsigned int code = keldro_mbs_to_wcs(value, &wide);
    if (code != KELDRO_S_OK) {
        return keldro_call_end("KELDRO_set_unix", code);
    }
    code = KELDRO_set(instance, option, wide);
    free(wide);
    return code;
}

/* ---- KELDRO_get ---- */

static unsigned int text_printf(char **out, const char *format, ...) __attribute__((format(printf, 2, 3)));
static unsigned int text_printf(char **out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    /* The first pass only measures. It uses up the argument list, which is why va_start is called
       again before the second pass writes the text. The caller owns the result and frees it. */
    int length = vsnprintf(NULL, 0, format, args);
    va_end(args);
    if (length < 0) {
        return KELDRO_E_INTERNAL;
    }
    *out = malloc((size_t)length + 1);
    if (*out == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    va_start(args, format);
    vsnprintf(*out, (size_t)length + 1, format, args);
    va_end(args);
    return KELDRO_S_OK;
}

static unsigned int read_only_text(KELDRO_INSTANCE *instance, int id, char **out)
{
    const keldro_engine *engine = instance->engine;
    /* The values up to the engine test do not need a loaded engine. They are handled first so that
       they can be read when it is missing. */
    if (id == 2006) {
        return keldro_detection_selectable_text(&instance->detection, out);
    }
    if (description_word(id) != NULL) {
        return keldro_detection_description_text(&instance->detection, description_word(id), out);
    }
    if (id == 2000) {
        return text_printf(out, "%d.%d.%d", 4, 15, 28);
    }
    if (id == 413 || id == 414 || id == 421) {
        /* Values of the cloud part; empty while it does not exist. */
        return text_printf(out, "%s", "");
    }
    /* Everything below comes from the engine's data, so without an engine these ids are answered
       in the same way as unknown ones. */
    if (engine == NULL) {
        return KELDRO_E_OPTION_NOT_SUPPORTED;
    }
    switch (id) {
    case 102: return text_printf(out, "%u", (unsigned int)engine->date);
    case 103: return text_printf(out, "%ld", (long)engine->date_seconds);
    case 104: return text_printf(out, "%s", engine->vdf_dir);
    case 106: return text_printf(out, "%ld", (long)engine->vdf_date_seconds);
    case 113:
    case 114: return text_printf(out, "%s", engine->engine_dir);
    case 125: return text_printf(out, "%s", engine->unpacker_path);
    case 126: return text_printf(out, "%s", engine->unpacker_version_text);
    case 127: return text_printf(out, "%ld", (long)engine->unpacker_date_seconds);
    case 128: return text_printf(out, "%u", (unsigned int)engine->unpacker_date);
    case 129: return text_printf(out, "%zu", engine->container_count);
    case 2001: return text_printf(out, "%s", engine->version_text);
    case 2002: return text_printf(out, "%s", engine->vdf_version_text);
    case 2005: return text_printf(out, "%ld", (long)engine->signature_count);
    case 2017: return text_printf(out, "%u", (unsigned int)engine->vdf_date);
    case 2018: {
        /* Written by KELDRO_extract_malware_names on another thread: read under its lock. */
        char path[PATH_MAX + 64];
        keldro_engine_names_file(engine, path, sizeof path);
        return text_printf(out, "%s", path);
    }
    default: return KELDRO_E_OPTION_NOT_SUPPORTED;
    }
}

/* Builds the text of one option for both get forms. Ids without a row are tried as read-only
   values, and process-wide options cannot be read through an instance. The text is newly allocated
   and belongs to the caller. */
static unsigned int option_text(KELDRO_INSTANCE *instance, int id, char **out)
{
    keldro_options *options = &instance->options;
    const option_row *row = row_of(id);
    if (row == NULL) {
        return read_only_text(instance, id, out);
    }
    if (row->scope != SCOPE_INSTANCE) {
        return KELDRO_E_OPTION_NOT_SUPPORTED;
    }
    /* Options 411 and 420 are named here because their rows are not marked as cloud options; that
       mark would block setting them too. */
    if ((row->cloud || id == 411 || id == 420) && !cloud_running(instance)) {
        return KELDRO_E_CLQ_NOT_INITIALIZED;
    }
    if (id >= 47 && id <= 53) {
        /* The cloud-file library's own settings. */
        return keldro_cloud_instance_get(instance, id, out);
    }
    if (is_detect_option(id)) {
        bool selected = false;
        unsigned int code = keldro_detection_is_selected(&instance->detection, detect_word(id), &selected);
        return code != KELDRO_S_OK ? code : text_printf(out, "%d", selected ? 1 : 0);
    }
    switch (id) {
    case 123: return text_printf(out, "%s", keldro_rules_order_text(&instance->rules));
    case 124: return text_printf(out, "%s", keldro_rules_default_text(&instance->rules));
    case 130: return keldro_rules_list_text(&instance->rules, KELDRO_LIST_WHITE, out);
    case 131: return keldro_rules_list_text(&instance->rules, KELDRO_LIST_BLACK, out);
    case 132: return KELDRO_E_OPTION_NOT_SUPPORTED; /* a query, nothing stored */
    case KELDRO_OPT_ARCHIVE_MAX_SIZE: return text_printf(out, "%lld", (long long)options->archive_max_size);
    case KELDRO_OPT_ARCHIVE_MAX_REC: return text_printf(out, "%d", (int)options->archive_max_rec);
    case KELDRO_OPT_ARCHIVE_MAX_RATIO: return text_printf(out, "%d", (int)options->archive_max_ratio);
    case KELDRO_OPT_ARCHIVE_MAX_COUNT: return text_printf(out, "%lld", (long long)options->archive_max_count);
    case KELDRO_OPT_HEUR_MACRO: return text_printf(out, "%d", (int)options->heur_macro);
    case KELDRO_OPT_HEUR_LEVEL: return text_printf(out, "%d", (int)options->heur_level);
    case KELDRO_OPT_SCAN_TIMEOUT: return text_printf(out, "%lld", (long long)options->scan_timeout);
    case KELDRO_OPT_SCAN_MODE:
        return text_printf(out, "%s", options->scan_mode == KELDRO_SCAN_MODE_SMART     ? "SMART"
                                      : options->scan_mode == KELDRO_SCAN_MODE_EXTLIST ? "EXTLIST"
                                                                                       : "ALL");
    case KELDRO_OPT_SCAN_PROGRESS: return text_printf(out, "%lld", (long long)options->scan_progress);
    case KELDRO_OPT_CLQ_CONNECTION_TIMEOUT: return text_printf(out, "%lld", (long long)options->clq_connection_timeout);
    case KELDRO_OPT_CLQ_SCAN_TIMEOUT: return text_printf(out, "%lld", (long long)options->clq_scan_timeout);
    case 40: return text_printf(out, "%d", (int)options->clq_check_risk_rating_level);
    case 41: return text_printf(out, "%d", (int)options->clq_upload_risk_rating_level);
    case KELDRO_OPT_FPC_TIMEOUT: return text_printf(out, "%lld", (long long)options->fpc_timeout);
    case 406: return text_printf(out, "%u", (unsigned int)options->memory_unpacking_max_size);
    case 407: return text_printf(out, "%u", (unsigned int)options->debug_flags);
    case KELDRO_OPT_CLQ_MODE:
        /* A stored mode outside the four words reads as "disabled", so the array is never indexed
           out of bounds. */
        return text_printf(out, "%s", kCloudStartModes[options->clq_mode >= 0 && options->clq_mode <= 3 ? options->clq_mode : 0]);
    case 409: return text_printf(out, "%d", (int)options->clq_check_risk_rating_value);
    case 410: return text_printf(out, "%d", (int)options->clq_upload_risk_rating_value);
    case 419: return text_printf(out, "%d", (int)options->sensitivity);
    case KELDRO_OPT_SCAN_TIMEOUTS:
        /* Written in the order in which parse_three reads it, so the text can be set again
           unchanged. The defaults give "0 30 20". */
        return text_printf(out, "%lld %lld %lld", (long long)options->scan_timeout,
                           (long long)options->clq_scan_timeout, (long long)options->clq_connection_timeout);
    default:
        break;
    }
    bool *flag = bool_field(options, id);
    if (flag != NULL) {
        return text_printf(out, "%d", *flag ? 1 : 0);
    }
    int *word = word_field(options, id);
    if (word != NULL) {
        return text_printf(out, "%s", row->words[*word >= 0 && *word <= 2 ? *word : 0]);
    }
    char **text = text_field(options, id);
    if (text != NULL) {
        return text_printf(out, "%s", *text != NULL ? *text : "");
    }
    return KELDRO_E_OPTION_NOT_SUPPORTED;
}

/* Shared by both forms: the option's text in the form's encoding, then the buffer contract. */
static unsigned int get_option(KELDRO_INSTANCE *instance, int option, void *buffer, size_t *length, bool wide)
{
    static const char kName[] = "KELDRO_with_encoding_get";
    bool internal = internal_id(option);
    int id = option;
    /* The API version is asked for only in an initialised library. Otherwise the number stays as
       passed and serves just for the log line before the call fails. */
    if (keldro_is_initialized()) {
        uint32_t major = 0;
        uint32_t minor = 0;
        keldro_api_version(&major, &minor);
        id = keldro_option_renumber(option, major, minor);
    }
    if (!internal) {
        keldro_log(KELDRO_LOG_DEBUG, "%s for option '%s' was called", kName, keldro_option_name(id));
    }
    unsigned int code = KELDRO_S_OK;
    char *text = NULL;
    STCHAR *wide_text = NULL;
    if (!keldro_is_initialized()) {
        code = KELDRO_E_NOT_INITIALIZED;
    } else if (instance == NULL || length == NULL) {
        code = KELDRO_E_INVALID_PARAMETER;
    } else if ((code = option_text(instance, id, &text)) == KELDRO_S_OK && wide) {
        code = keldro_mbs_to_wcs(text, &wide_text);
    }
    if (code == KELDRO_S_OK) {
        /* Counts characters with the terminator, not bytes: "4.15.28" needs 8 in both forms. The
           wide form turns this into bytes only for clearing and copying. */
        size_t needed = wide ? wcslen(wide_text) + 1 : strlen(text) + 1;
        /* A NULL buffer asks for the size and succeeds. A buffer that is too small is left
           untouched, but *length still receives the needed count, so the caller can allocate and
           call again. After any other error *length is not changed. */
        if (buffer != NULL && *length < needed) {
            code = KELDRO_E_BUFFER_TOO_SMALL;
        } else if (buffer != NULL) {
            size_t unit = wide ? sizeof(STCHAR) : 1;
            /* Clearing the whole needed range also writes the terminator, so one character less is
               copied. */
            memset(buffer, 0, needed * unit);
            memcpy(buffer, wide ? (const void *)wide_text : (const void *)text, (needed - 1) * unit);
        }
        *length = needed;
    }
    if (!internal) {
        if (code == KELDRO_S_OK) {
            keldro_log(KELDRO_LOG_DEBUG, "%s for option '%s' was successful: value '%s'", kName, keldro_option_name(id),
                       text);
        } else {
            keldro_log(KELDRO_LOG_ERROR, "%s for option '%s' failed with error code '%d': %s", kName,
                       keldro_option_name(id), (int)code, keldro_error_text(code));
        }
    }
    free(text);
    free(wide_text);
    return code;
}

/* length counts STCHAR units on the way in and out, not bytes. */
unsigned int KELDRO_get(KELDRO_INSTANCE *instance, int option, STCHAR *buffer, size_t *length)
{
    return get_option(instance, option, buffer, length, true);
}

unsigned int KELDRO_get_unix(KELDRO_INSTANCE *instance, int option, char *buffer, size_t *length)
{
    return get_option(instance, option, buffer, length, false);
}

/* ---- KELDRO_global_set ---- */

/* Process-wide; PROXY is also read by the cloud and false-positive control clients. */
static char *g_proxy;
static bool g_batch_service;
/* Guards g_proxy, whose string is freed and replaced by set_proxy while other threads may be
   asking for it. */
static pthread_mutex_t g_global_lock = PTHREAD_MUTEX_INITIALIZER;

/* Returns a copy that the caller frees, since the shared string may be freed as soon as the lock
   is released. NULL means a direct connection, or that there was no memory for the copy. */
char *keldro_options_proxy(void)
{
    pthread_mutex_lock(&g_global_lock);
    char *copy = g_proxy != NULL ? strdup(g_proxy) : NULL;
    pthread_mutex_unlock(&g_global_lock);
    return copy;
}

static unsigned int set_proxy(const char *text)
{
    static const char *const kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                             "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};
    const char *proxy = text;
    /* An explicit text wins, because the loop does not start when proxy is not empty. Otherwise
       the first variable with a non-empty value is taken, so an https_proxy set to nothing does
       not stop the search. */
    for (size_t i = 0; proxy[0] == '\0' && i < sizeof kVariables / sizeof kVariables[0]; ++i) {
        const char *found = getenv(kVariables[i]);
        proxy = found != NULL ? found : "";
    }
    char *copy = NULL;
    if (proxy[0] == '\0') {
        keldro_log(KELDRO_LOG_INFO, "No proxy found. Using direct connection");
    } else if ((copy = strdup(proxy)) == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    /* The false-positive control client refuses a proxy it cannot speak to; nothing changes then. */
    unsigned int code = keldro_fpc_set_proxy(copy);
    if (code != KELDRO_S_OK) {
        free(copy);
        return code;
    }
    /* The swap hands the copy over to g_proxy. Both steps stay under the lock so that no reader
       can duplicate a string that has just been freed. */
    pthread_mutex_lock(&g_global_lock);
    free(g_proxy);
    g_proxy = copy;
    pthread_mutex_unlock(&g_global_lock);
    /* Passes on the local text and not g_proxy, which another thread may replace once the lock is
       released. An empty text stands for no proxy here. */
    return keldro_cloud_running() ? keldro_cloud_set_proxy(proxy) : KELDRO_S_OK;
}

static unsigned int global_option(int id, const char *text)
{
    const option_row *row = row_of(id);
    /* An unknown id is an invalid parameter, while a known one that cannot be set process-wide,
       instance options included, is not supported. This test also turns away some ids that have
       global scope in the table. */
    if (row == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    if (row->scope != SCOPE_GLOBAL || id == 417 || id == 418 || (id >= 3000 && id <= 3007)) {
        return KELDRO_E_NOT_SUPPORTED;
    }
    keldro_option_value value;
    /* Each value is checked against its row before any client sees it, and every kind of failure
       gives the same code. The clients then receive the original text; of the parsed values only
       option 415 uses the number. */
    if (keldro_option_parse(id, text, &value) != 0) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    switch (id) {
    case 415:
        if (!cloud_running(NULL)) {
            return KELDRO_E_CLQ_NOT_INITIALIZED;
        }
        g_batch_service = value.number != 0;
        return keldro_cloud_set_batch_service(g_batch_service);
    case KELDRO_OPT_PROXY:
        return set_proxy(text);
    default:
        /* FPC_BLACKOUT_TIMEOUT, FPC_BLACKOUT_RETRIES, FPC_SERVER, FPC_SERVER_CACERT */
        return keldro_fpc_global_set(id, text);
    }
}

static unsigned int global_set(int id, const char *text)
{
    static const char kName[] = "KELDRO_global_set";
    bool internal = internal_id(id);
    /* Proxy and server URLs may carry a user and password, which never reach the log. */
    char redacted[1024];
    const char *shown = text;
    /* The redacted form has to exist before the first log line. It is used for the log alone,
       while global_option gets the full text. */
    if (id == KELDRO_OPT_PROXY || id == 4003) {
        keldro_fpc_redact_url(text, redacted, sizeof redacted);
        shown = redacted;
    }
    if (!internal) {
        keldro_log(KELDRO_LOG_DEBUG, "%s for option '%s' with value '%s' was called", kName, keldro_option_name(id), shown);
    }
    unsigned int code = global_option(id, text);
    if (code != KELDRO_S_OK) {
        set_failed(kName, id, internal, shown, code);
    } else if (!internal) {
        keldro_log(KELDRO_LOG_DEBUG, "%s for option '%s' with value '%s' was successful", kName, keldro_option_name(id),
                   shown);
    }
    return code;
}

/* Up to API 5.2 option 415 hands a pointer to a 32-bit integer instead of text. */
static bool integer_argument(int id)
{
    uint32_t major = 0;
    uint32_t minor = 0;
    keldro_api_version(&major, &minor);
    /* The limit here is API 5.2, one minor version later than in old_api, so the two tests cannot
       replace each other. */
    return id == 415 && major == 5 && minor <= 2;
}

static unsigned int global_set_integer(const void *value)
{
    int32_t number;
    /* The argument arrives typed as text, so the bytes are copied instead of being read through a
       cast pointer, which may be misaligned. The number is then printed as text and takes the
       normal path, where the strict boolean check refuses all but 0 and 1. */
    memcpy(&number, value, sizeof number);
    char text[16];
    snprintf(text, sizeof text, "%d", (int)number);
    return global_set(415, text);
}

/* Unlike KELDRO_set, this does no renumbering and lets an empty text through, which PROXY needs to
   fall back to the environment. */
unsigned int KELDRO_global_set(int option, const STCHAR *value)
{
    static const char kName[] = "KELDRO_global_set";
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (value == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* Has to come before the conversion: the pointer leads to a 32-bit integer here, and reading
       it as a string could run past its end. */
    if (integer_argument(option)) {
        return global_set_integer(value);
    }
    char *text = NULL;
    unsigned int code = keldro_wcs_to_mbs(value, &text);
    if (code != KELDRO_S_OK) {
        return keldro_call_end(kName, code);
    }
    code = global_set(option, text);
    free(text);
    return code;
}

unsigned int KELDRO_global_set_unix(int option, const char *value)
{
    /* Both early cases are passed to the wide form, which produces the error and its log line, so
       the codes are the same for both entry points. The empty literal just has to differ from
       NULL, as the initialisation test comes first. */
    if (value == NULL) {
        return KELDRO_global_set(option, NULL);
    }
    if (!keldro_is_initialized()) {
        return KELDRO_global_set(option, L"");
    }
    /* Tested here as well, because widening would already read the integer as a string before the
       wide form could recognise it. */
    if (integer_argument(option)) {
        return global_set_integer(value);
    }
    STCHAR *wide = NULL;
    unsigned int code = keldro_mbs_to_wcs(value, &wide);
    if (code != KELDRO_S_OK) {
        return keldro_call_end("KELDRO_global_set_unix", code);
    }
    code = KELDRO_global_set(option, wide);
    free(wide);
    return code;
}
