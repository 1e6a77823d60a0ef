/* Stand-in cloud-file library: answers lookups from a table file, delivers late answers and runs
 * uploads on its own pool threads, and records every call so tests can see what it was told.
 * The table and record formats are described in clqfile_interface.h. */
#define _GNU_SOURCE
#pragma GCC visibility push(default)
#include "clqfile_interface.h"
#pragma GCC visibility pop

#include <openssl/evp.h>

#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Fixed capacities. Table lines beyond these limits are dropped, and MAX_THREADS also sizes
   gThreads, so the thread limit check must stay tied to it. CHUNK is the read size in bytes for
   hashing and uploads. */
enum { NAME_MAX_LEN = 128, MAX_FAILS = 64, MAX_FILTERS = 16, MAX_RULES = 32, MAX_QUOTAS = 32,
       MAX_SERVER_MESSAGES = 8, MAX_THREADS = 16, CHUNK = 65536 };

/* One scripted answer. A copy is taken per lookup, so a later reload of the table cannot change an
   answer that is already on its way. */
typedef struct Row {
    uint8_t hash[32];
    /* delay is in milliseconds and 0 means the answer is given in the calling thread. A nonzero
       check is returned from the lookup before any callback runs, error is reported through the
       error callback ahead of the answer, and upload becomes the final upload status. */
    int status, category, ttl, delay, check, error, upload;
    char name[NAME_MAX_LEN];
} Row;

/* The parsed table file. Apart from rows, which grows on the heap, everything lies inline, so
   freeTable needs one free and a memset to get back to an empty table. */
typedef struct Table {
    Row *rows;
    size_t rowCount;
    /* Answers hashes that have no row of their own. Its hash field is filled in by answerFor on
       the copy, not here. */
    Row fallback;
    /* Function names to return codes, searched in file order, so the first line for a function
       wins. */
    struct { char function[64]; int code; } fails[MAX_FAILS];
    size_t failCount;
    char filters[MAX_FILTERS][NAME_MAX_LEN];
    size_t filterCount;
    /* Suffix rules used by clq_file_ctx_call_filters; the first matching suffix decides both the
       returned code and the index. */
    struct { char suffix[NAME_MAX_LEN]; int code, index; } rules[MAX_RULES];
    size_t ruleCount;
    /* Hashes that trigger the quota callback. This list is independent of rows, so a hash can have
       a quota mark without a row. */
    uint8_t quotas[MAX_QUOTAS][32];
    size_t quotaCount;
    struct { int level; char text[256]; } messages[MAX_SERVER_MESSAGES];
    size_t messageCount;
    uint32_t version[4];
    /* When nonzero, passed to the out-of-memory handler at the end of a successful
       clq_file_initialize. */
    int oomCode;
    /* Makes upload copy the object through the host's write table, provided the context has one. */
    int tempCopy;
} Table;

/* An answer that overrides the table for its hash. addCacheEntry keeps at most one entry per hash;
   ttl is stored and handed on to the host, not counted down here. */
typedef struct CacheEntry {
    uint8_t hash[32];
    int category, ttl;
    char name[NAME_MAX_LEN];
} CacheEntry;

/* Per-host lookup settings. The strings in temporaryDir and ext are owned copies released by
   clq_free_context, while userData and the two function tables with their data remain the host's. */
struct clq_context {
    /* initialized gates the lookups and also blocks clq_free_context; willing gates uploads;
       cacheDisabled makes answerFor skip the cache. */
    int initialized, willing, cacheDisabled;
    void *userData;
    char *temporaryDir;
    /* Each name points into filterNames of the same context, so these structures, and the copies
       given to the host, are valid only until the context is freed. */
    CLQ_FILTER filters[MAX_FILTERS];
    char filterNames[MAX_FILTERS][NAME_MAX_LEN];
    size_t filterCount;
    int peMode, elfMode, macMode, extPolicy;
    /* One extension list per kind, stored at kind - 1; NULL reads back as an empty list. */
    char *ext[3];
    const CLQ_READ_FOPS *readFops;
    void *readData;
    const CLQ_WRITE_FOPS *writeFops;
    void *writeData;
};

/* One lookup whose answer comes from a pool thread. */
typedef struct Job {
    /* Link in the queue from gHead to gTail. Jobs live on the stack of checkOne, so nothing here
       is allocated or freed. */
    struct Job *next;
    clq_context *ctx;
    const CLQ_HASH_RECORD *record;
    const CLQ_FILE_CALLBACKS *fileCallbacks;
    const CLQ_HASH_CALLBACKS *hashCallbacks;
    Row row;
    /* Absolute CLOCK_REALTIME time of delivery, the clock that a condition variable with default
       attributes uses for its timed wait. */
    struct timespec due;
    /* running is set just before delivery and cancelled only while running is 0, so a job is
       either delivered or aborted, not both. done is the worker's last touch of the job; the
       caller must not return before it is set. */
    int running, done, cancelled;
} Job;

/* Everything below is guarded by gLock. */
static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
/* Signalled when a job is queued and broadcast at shutdown; idle workers wait on it. */
static pthread_cond_t gWork = PTHREAD_COND_INITIALIZER;
/* Shared by callers waiting for done and by workers sitting out a delay. It has to be broadcast,
   as a single signal could wake a waiter of the other sort. */
static pthread_cond_t gDone = PTHREAD_COND_INITIALIZER;
static Table gTable;
/* Lets ensureTable load the file on first use. It is set even when no file could be opened, so a
   missing table is not tried again on each call. */
static int gTableLoaded;
static clq_log_cb gLog;
static void *gLogData;
static int gLogLevel;
static clq_server_message_cb gServer;
static void *gServerData;
static clq_out_of_memory_cb gOom;
static int gInitialized, gSslThreads;
/* Limits for the next start; clq_file_initialize starts gPoolMax threads. They cannot be changed
   while gInitialized is set. */
static int gPoolMin = 1, gPoolMax = 5;
static pthread_t gThreads[MAX_THREADS];
/* gThreadCount is the number of entries in gThreads still to be joined. Whoever stops the pool
   takes the count and zeroes it under the lock, so no thread is joined twice. */
static int gThreadCount, gStopping;
/* First-in, first-out queue of delayed jobs. Both are NULL when it is empty, and the worker that
   takes the last job must reset gTail as well. */
static Job *gHead, *gTail;
static CacheEntry *gCache;
static size_t gCacheCount;
static char *gExtensionFilter;

/* Separate from gLock: it keeps whole lines together in the record file, and slow file writes do
   not hold up lookups. */
static pthread_mutex_t gRecordLock = PTHREAD_MUTEX_INITIALIZER;

/* ---- helpers ---- */

static const char *text(const char *value) { return value ? value : "(null)"; }

/* out needs 2 * count + 1 bytes, so 65 for a SHA-256. The high half of each byte comes first: 0xaf
   becomes "af". */
static void toHex(const uint8_t *bytes, size_t count, char *out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

/* Needs exactly 64 characters and reads them two at a time. On failure out may be partly written,
   so callers must not use it unless 0 comes back. */
static int fromHex(const char *hex, uint8_t *out)
{
    if (strlen(hex) != 64) {
        return -1;
    }
    for (size_t i = 0; i < 32; ++i) {
        unsigned value = 0;
        if (sscanf(hex + 2 * i, "%2x", &value) != 1) {
            return -1;
        }
        out[i] = (uint8_t)value;
    }
    return 0;
}

/* Appends one line to the file named by the environment, or does nothing when the variable is
   unset or empty. The variable is read on each call, and the file is opened and closed per line,
   so a line is written out before the call goes on. */
static void record(const char *format, ...)
{
    const char *path = getenv(CLQ_RECORD_ENV);
    if (!path || !*path) {
        return;
    }
    pthread_mutex_lock(&gRecordLock);
    FILE *file = fopen(path, "a");
    if (file) {
        va_list arguments;
        va_start(arguments, format);
        vfprintf(file, format, arguments);
        va_end(arguments);
        fputc('\n', file);
        fclose(file);
    }
    pthread_mutex_unlock(&gRecordLock);
}

/* Must not be called with gLock held, because it takes that lock itself to copy the callback
   settings. The callback then runs unlocked, so it may call back into the library without
   deadlocking. */
static void logLine(int level, const char *format, ...)
{
    pthread_mutex_lock(&gLock);
    clq_log_cb callback = gLog;
    void *data = gLogData;
    int minimum = gLogLevel;
    pthread_mutex_unlock(&gLock);
    if (!callback || level < minimum) {
        return;
    }
    /* Longer messages are cut to 511 characters plus the terminator. */
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    callback(level, message, data);
}

/* Accepts a whole decimal number that fits in 32 bits: "12" passes, while "12x" and an empty
   string fail. On failure *out is left alone, which the oom line relies on to keep the earlier
   value. */
static int parseInt(const char *value, int *out)
{
    char *end = NULL;
    errno = 0;
    long number = strtol(value, &end, 10);
    /* The explicit bounds matter where long has 64 bits, since strtol would then accept values
       that the cast to int could not hold. */
    if (errno || end == value || *end || number < -2147483647L - 1 || number > 2147483647L) {
        return -1;
    }
    *out = (int)number;
    return 0;
}

static void defaultRow(Row *row)
{
    memset(row, 0, sizeof *row);
    row->category = CLQ_CATEGORY_CLEAN;
}

/* key=value fields of a row line; unknown keys and bad numbers are ignored. */
static void parseRowFields(Row *row, char **saveptr)
{
    /* Passing NULL continues the tokenising the caller began, so saveptr must come from the
       strtok_r call that took the first word of the line. */
    for (char *field; (field = strtok_r(NULL, " \t\r\n", saveptr)) != NULL;) {
        char *equals = strchr(field, '=');
        if (!equals) {
            continue;
        }
        *equals = '\0';
        const char *key = field, *value = equals + 1;
        if (strcmp(key, "name") == 0) {
            snprintf(row->name, sizeof row->name, "%s", value);
            continue;
        }
        /* name was dealt with above because it is the one text field; the remaining keys need a
           number. A negative delay is stored as 0, which means immediate delivery. */
        int number = 0;
        if (parseInt(value, &number) != 0) {
            continue;
        }
        if (strcmp(key, "status") == 0) row->status = number;
        else if (strcmp(key, "category") == 0) row->category = number;
        else if (strcmp(key, "ttl") == 0) row->ttl = number;
        else if (strcmp(key, "delay") == 0) row->delay = number < 0 ? 0 : number;
        else if (strcmp(key, "check") == 0) row->check = number;
        else if (strcmp(key, "error") == 0) row->error = number;
        else if (strcmp(key, "upload") == 0) row->upload = number;
    }
}

/* The memset also clears the counters and the row pointer, so the table can be freed again or
   refilled straight away. */
static void freeTable(Table *table)
{
    free(table->rows);
    memset(table, 0, sizeof *table);
}

/* Called with gLock held. A missing or unreadable table leaves the defaults. */
static void loadTable(void)
{
    /* Start from the defaults each time, so nothing from an earlier file survives a reload. */
    freeTable(&gTable);
    defaultRow(&gTable.fallback);
    gTable.version[0] = 1;
    gTable.version[1] = 2;
    gTable.version[2] = 3;
    gTable.version[3] = 4;
    /* Set before the file is opened, so the defaults count as a loaded table when there is no
       file. */
    gTableLoaded = 1;
    const char *path = getenv(CLQ_TABLE_ENV);
    FILE *file = path && *path ? fopen(path, "r") : NULL;
    if (!file) {
        return;
    }
    char line[1024];
    while (fgets(line, sizeof line, file)) {
        char *saveptr = NULL;
        /* The first word picks the kind of line. Anything that is not a known keyword is tried as
           a hash in the last branch, and skipped if it is not one. */
        char *first = strtok_r(line, " \t\r\n", &saveptr);
        if (!first || first[0] == '#') {
            continue;
        }
        if (strcmp(first, "default") == 0) {
            /* Changes the existing fallback rather than replacing it, so several default lines add
               up, with the later value winning for a repeated key. */
            parseRowFields(&gTable.fallback, &saveptr);
        } else if (strcmp(first, "fail") == 0) {
            char *function = strtok_r(NULL, " \t\r\n", &saveptr);
            char *code = strtok_r(NULL, " \t\r\n", &saveptr);
            int number = 0;
            if (function && code && parseInt(code, &number) == 0 && gTable.failCount < MAX_FAILS) {
                snprintf(gTable.fails[gTable.failCount].function, sizeof gTable.fails[0].function, "%s", function);
                gTable.fails[gTable.failCount++].code = number;
            }
        } else if (strcmp(first, "filter") == 0) {
            /* Only line ends delimit here, so a filter name may contain spaces. */
            char *rest = strtok_r(NULL, "\r\n", &saveptr);
            if (rest && gTable.filterCount < MAX_FILTERS) {
                snprintf(gTable.filters[gTable.filterCount++], NAME_MAX_LEN, "%s", rest);
            }
        } else if (strcmp(first, "filter-rule") == 0) {
            char *suffix = strtok_r(NULL, " \t\r\n", &saveptr);
            char *code = strtok_r(NULL, " \t\r\n", &saveptr);
            char *index = strtok_r(NULL, " \t\r\n", &saveptr);
            int codeValue = 0, indexValue = 0;
            if (suffix && code && index && parseInt(code, &codeValue) == 0 && parseInt(index, &indexValue) == 0 &&
                gTable.ruleCount < MAX_RULES) {
                snprintf(gTable.rules[gTable.ruleCount].suffix, NAME_MAX_LEN, "%s", suffix);
                gTable.rules[gTable.ruleCount].code = codeValue;
                gTable.rules[gTable.ruleCount++].index = indexValue;
            }
        } else if (strcmp(first, "quota") == 0) {
            char *hex = strtok_r(NULL, " \t\r\n", &saveptr);
            /* Decodes straight into the next free slot, which counts as used only if decoding
               succeeds; a bad hash leaves leftovers that the next quota line overwrites. */
            if (hex && gTable.quotaCount < MAX_QUOTAS && fromHex(hex, gTable.quotas[gTable.quotaCount]) == 0) {
                ++gTable.quotaCount;
            }
        } else if (strcmp(first, "server-message") == 0) {
            char *level = strtok_r(NULL, " \t\r\n", &saveptr);
            char *rest = strtok_r(NULL, "\r\n", &saveptr);
            int levelValue = 0;
            if (level && rest && parseInt(level, &levelValue) == 0 && gTable.messageCount < MAX_SERVER_MESSAGES) {
                gTable.messages[gTable.messageCount].level = levelValue;
                snprintf(gTable.messages[gTable.messageCount++].text, 256, "%s", rest);
            }
        } else if (strcmp(first, "oom") == 0) {
            char *code = strtok_r(NULL, " \t\r\n", &saveptr);
            if (code) {
                parseInt(code, &gTable.oomCode);
            }
        } else if (strcmp(first, "temp-copy") == 0) {
            gTable.tempCopy = 1;
        } else if (strcmp(first, "version") == 0) {
            /* Parts that are missing or not numbers keep their default: "version 5 x 7" gives 5,
               2, 7, 4. */
            for (int i = 0; i < 4; ++i) {
                char *part = strtok_r(NULL, " \t\r\n", &saveptr);
                int value = 0;
                if (part && parseInt(part, &value) == 0) {
                    gTable.version[i] = (uint32_t)value;
                }
            }
        } else {
            /* Built on the stack first, so a row enters the table only when its hash is good and
               the array could grow. Fields the line does not name have the plain defaults, not
               those of the default line. */
            Row row;
            defaultRow(&row);
            if (fromHex(first, row.hash) != 0) {
                continue;
            }
            parseRowFields(&row, &saveptr);
            /* Kept in a separate pointer because a failed realloc leaves the old array valid; that
               row is then dropped and the earlier ones stay. */
            Row *grown = realloc(gTable.rows, (gTable.rowCount + 1) * sizeof *grown);
            if (grown) {
                gTable.rows = grown;
                gTable.rows[gTable.rowCount++] = row;
            }
        }
    }
    fclose(file);
}

/* Needs gLock held, like loadTable. */
static void ensureTable(void)
{
    if (!gTableLoaded) {
        loadTable();
    }
}

/* The injected answer of a function, 0 when none. */
static int injected(const char *function)
{
    pthread_mutex_lock(&gLock);
    /* Nearly every public call passes through here by way of INJECT, so the table is loaded by the
       time the rest of such a function reads gTable. */
    ensureTable();
    int code = 0;
    for (size_t i = 0; i < gTable.failCount; ++i) {
        if (strcmp(gTable.fails[i].function, function) == 0) {
            code = gTable.fails[i].code;
            break;
        }
    }
    pthread_mutex_unlock(&gLock);
    return code;
}

/* __func__ takes the name of the function the macro is used in, so a fail line names the public
   function itself. It must stand after record, so that a failed call is still recorded, and
   outside gLock, which injected takes. It fits only functions that return int. */
#define INJECT()                                \
    do {                                        \
        int injectedCode = injected(__func__);  \
        if (injectedCode != 0) {                \
            return injectedCode;                \
        }                                       \
    } while (0)

/* True for an existing directory that this process may list, write to and enter; NULL and the
   empty string are refused before stat is reached. */
static int isUsableDirectory(const char *path)
{
    struct stat info;
    return path && *path && stat(path, &info) == 0 && S_ISDIR(info.st_mode) &&
           access(path, R_OK | W_OK | X_OK) == 0;
}

static char *duplicate(const char *value) { return value ? strdup(value) : NULL; }

/* ---- global ---- */

int clq_enable_logging(int level, clq_log_cb callback, void *data)
{
    pthread_mutex_lock(&gLock);
    /* Reloads the table even if one is loaded, so a host that starts again with another table file
       gets the new answers. It comes before INJECT so that a fail line in the new file already
       applies to this call. */
    loadTable();
    pthread_mutex_unlock(&gLock);
    record("clq_enable_logging %d %s", level, callback ? "callback" : "(null)");
    INJECT();
    pthread_mutex_lock(&gLock);
    gLog = callback;
    gLogData = data;
    gLogLevel = level;
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

int clq_disable_logging(void)
{
    record("clq_disable_logging");
    INJECT();
    pthread_mutex_lock(&gLock);
    gLog = NULL;
    gLogData = NULL;
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

int clq_file_set_temporary_dir(const char *path)
{
    record("clq_file_set_temporary_dir %s", text(path));
    INJECT();
    /* The path is checked and recorded but not stored. */
    return isUsableDirectory(path) ? CLQ_OK : CLQ_E_GENERAL;
}

int clq_set_max_cache_size(int64_t bytes)
{
    record("clq_set_max_cache_size %lld", (long long)bytes);
    INJECT();
    return bytes < 0 ? CLQ_E_INVALID_ARGUMENT : CLQ_OK;
}

int clq_file_set_upload_threadpool_limits(int minimum, int maximum)
{
    record("clq_file_set_upload_threadpool_limits %d %d", minimum, maximum);
    INJECT();
    /* Impossible limits are refused before the busy check. The upper bound protects gThreads,
       which has MAX_THREADS slots. */
    if (minimum < 1 || maximum < minimum || maximum > MAX_THREADS) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    pthread_mutex_lock(&gLock);
    /* The pool is sized when it starts, so new limits are refused while it runs. */
    int busy = gInitialized;
    if (!busy) {
        gPoolMin = minimum;
        gPoolMax = maximum;
    }
    pthread_mutex_unlock(&gLock);
    return busy ? CLQ_E_BUSY : CLQ_OK;
}

int clq_set_out_of_memory_handler(clq_out_of_memory_cb handler)
{
    record("clq_set_out_of_memory_handler %s", handler ? "handler" : "(null)");
    INJECT();
    pthread_mutex_lock(&gLock);
    /* The handler is called from clq_file_initialize, so it has to be set before that call to be
       told anything. */
    gOom = handler;
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

static void deliver(Job *job);

/* Pool thread: takes one job at a time, waits until it is due, then delivers it. gLock is held
   throughout except inside the condition waits and during delivery. */
static void *worker(void *unused)
{
    (void)unused;
    pthread_mutex_lock(&gLock);
    for (;;) {
        /* gHead is tested before waiting, so jobs queued while all workers were busy are picked up
           without a new signal. */
        while (!gHead && !gStopping) {
            pthread_cond_wait(&gWork, &gLock);
        }
        /* An empty queue here means shutdown. Jobs still queued at shutdown are taken off first
           and marked done without delivery, so that their callers wake up. */
        if (!gHead) {
            break;
        }
        Job *job = gHead;
        gHead = job->next;
        if (!gHead) {
            gTail = NULL;
        }
        /* Other jobs broadcast on gDone too, so a wake-up proves nothing; the loop goes back to
           waiting until the due time passes, the job is cancelled or the pool stops. */
        while (!job->cancelled && !gStopping &&
               pthread_cond_timedwait(&gDone, &gLock, &job->due) != ETIMEDOUT) {
        }
        if (!job->cancelled && !gStopping) {
            /* Set while gLock is still held, so a caller that gets the lock later sees that it can
               no longer cancel. */
            job->running = 1;
            /* Delivery runs host callbacks and upload takes gLock, so the lock must be released
               around it. */
            pthread_mutex_unlock(&gLock);
            deliver(job);
            pthread_mutex_lock(&gLock);
        }
        /* Once the lock is released after this, the caller may return and the job on its stack is
           gone; the worker must not touch it again. */
        job->done = 1;
        pthread_cond_broadcast(&gDone);
    }
    pthread_mutex_unlock(&gLock);
    return NULL;
}

/* Starts the pool at its upper limit. gLock is held while threads are created, so new workers
   block at their first lock until the state is complete. */
int clq_file_initialize(void)
{
    record("clq_file_initialize");
    INJECT();
    pthread_mutex_lock(&gLock);
    if (gInitialized) {
        pthread_mutex_unlock(&gLock);
        return CLQ_E_ALREADY_INITIALIZED;
    }
    /* Has to be cleared before the first thread starts; otherwise a restart after a stop would
       find the flag still set and the workers would end at once. */
    gStopping = 0;
    gThreadCount = 0;
    int code = CLQ_OK;
    for (int i = 0; i < gPoolMax; ++i) {
        if (pthread_create(&gThreads[i], NULL, worker, NULL) != 0) {
            code = CLQ_E_NO_MEMORY;
            break;
        }
        /* Counts only threads that really started, so the clean-up after a partial failure does
           not join an unset handle. */
        ++gThreadCount;
    }
    gInitialized = code == CLQ_OK;
    /* Values are copied under the lock, so the handler and the log callback can run after it is
       released. */
    int oomCode = gTable.oomCode;
    clq_out_of_memory_cb oom = gOom;
    int threads = gThreadCount;
    pthread_mutex_unlock(&gLock);
    if (code != CLQ_OK) {
        clq_file_uninitialize();
        return code;
    }
    if (oomCode && oom) {
        oom(oomCode);
    }
    logLine(CLQ_LOG_INFO, "initialized with %d upload threads", threads);
    return CLQ_OK;
}

/* Stops the pool, then drops the cache and the extension filter. Answers still waiting for their
   time are aborted, while one already being delivered is allowed to finish, because the join waits
   for it. Calling it when not initialized still clears the cache but returns
   CLQ_E_NOT_INITIALIZED. */
int clq_file_uninitialize(void)
{
    record("clq_file_uninitialize");
    INJECT();
    pthread_mutex_lock(&gLock);
    int wasInitialized = gInitialized;
    gStopping = 1;
    /* Both are needed: gWork wakes idle workers, gDone wakes those waiting out a delay. */
    pthread_cond_broadcast(&gWork);
    pthread_cond_broadcast(&gDone);
    int count = gThreadCount;
    gThreadCount = 0;
    gInitialized = 0;
    pthread_mutex_unlock(&gLock);
    /* Joined without gLock, since the workers need it to leave their loop. For the same reason
       this must not be called from a callback running on a pool thread, which would be joining
       itself. */
    for (int i = 0; i < count; ++i) {
        pthread_join(gThreads[i], NULL);
    }
    pthread_mutex_lock(&gLock);
    free(gCache);
    gCache = NULL;
    gCacheCount = 0;
    free(gExtensionFilter);
    gExtensionFilter = NULL;
    pthread_mutex_unlock(&gLock);
    return wasInitialized ? CLQ_OK : CLQ_E_NOT_INITIALIZED;
}

/* A host that unloads the library without stopping it must not leave threads running in unmapped
 * code. */
__attribute__((destructor)) static void unloadLibrary(void)
{
    /* Repeats the stop steps instead of calling clq_file_uninitialize, so unloading writes no
       record line and an injected failure cannot leave the threads running. */
    pthread_mutex_lock(&gLock);
    gStopping = 1;
    pthread_cond_broadcast(&gWork);
    pthread_cond_broadcast(&gDone);
    int count = gThreadCount;
    gThreadCount = 0;
    gInitialized = 0;
    pthread_mutex_unlock(&gLock);
    for (int i = 0; i < count; ++i) {
        pthread_join(gThreads[i], NULL);
    }
    free(gCache);
    gCache = NULL;
    gCacheCount = 0;
    free(gExtensionFilter);
    gExtensionFilter = NULL;
    /* The table outlives clq_file_uninitialize and is released only here; clearing gTableLoaded
       matches the emptied table. */
    freeTable(&gTable);
    gTableLoaded = 0;
}

int clq_ssl_threads_initialize(void)
{
    record("clq_ssl_threads_initialize");
    INJECT();
    pthread_mutex_lock(&gLock);
    /* Only a flag, kept so that an unmatched uninitialize call can be answered with
       CLQ_E_NOT_INITIALIZED. */
    gSslThreads = 1;
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

int clq_ssl_threads_uninitialize(void)
{
    record("clq_ssl_threads_uninitialize");
    INJECT();
    pthread_mutex_lock(&gLock);
    int was = gSslThreads;
    gSslThreads = 0;
    pthread_mutex_unlock(&gLock);
    return was ? CLQ_OK : CLQ_E_NOT_INITIALIZED;
}

/* Makes a setter that records its value and refuses NULL but keeps nothing. The function name is
   also turned into text for the record line, and INJECT sees the same name through __func__. */
#define TEXT_SETTER(function)                      \
    int function(const char *value)                \
    {                                              \
        record(#function " %s", text(value));      \
        INJECT();                                  \
        return value ? CLQ_OK : CLQ_E_INVALID_ARGUMENT; \
    }

TEXT_SETTER(clq_set_metadata_product_language)
TEXT_SETTER(clq_set_metadata_product_version)
TEXT_SETTER(clq_set_metadata_product_random_id)
TEXT_SETTER(clq_set_ssl_crl)
TEXT_SETTER(clq_set_service_address)

int clq_set_ssl_ca_cert(const char *path)
{
    record("clq_set_ssl_ca_cert %s", text(path));
    INJECT();
    if (!path) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    /* Checks only that the file can be read; its contents are not looked at. */
    return access(path, R_OK) == 0 ? CLQ_OK : CLQ_E_FILE_NOT_FOUND;
}

int clq_set_metadata_product_id(int product_id)
{
    record("clq_set_metadata_product_id %d", product_id);
    INJECT();
    return CLQ_OK;
}

int clq_set_cache_dump_secure(void)
{
    record("clq_set_cache_dump_secure");
    INJECT();
    return CLQ_OK;
}

/* The numeric counterpart of TEXT_SETTER: negative values are refused, 0 is accepted, and the
   value goes no further than the record. */
#define INT64_SETTER(function)                               \
    int function(int64_t value)                              \
    {                                                        \
        record(#function " %lld", (long long)value);         \
        INJECT();                                            \
        return value < 0 ? CLQ_E_INVALID_ARGUMENT : CLQ_OK;  \
    }

INT64_SETTER(clq_set_max_upload_speed)
INT64_SETTER(clq_set_connection_timeout)
INT64_SETTER(clq_set_data_timeout)
INT64_SETTER(clq_set_upload_connection_timeout)
INT64_SETTER(clq_set_upload_data_timeout)

int clq_save_cache(const char *path)
{
    record("clq_save_cache %s", text(path));
    INJECT();
    FILE *file = path ? fopen(path, "w") : NULL;
    if (!file) {
        return CLQ_E_CACHE_FILE;
    }
    pthread_mutex_lock(&gLock);
    for (size_t i = 0; i < gCacheCount; ++i) {
        /* The dash stands for an empty name, because the loader requires a fourth field on each
           line and turns the dash back into no name. */
        char hex[65];
        toHex(gCache[i].hash, 32, hex);
        fprintf(file, "%s %d %d %s\n", hex, gCache[i].category, gCache[i].ttl,
                gCache[i].name[0] ? gCache[i].name : "-");
    }
    pthread_mutex_unlock(&gLock);
    /* Buffered output may fail only when it is flushed, so the result of fclose decides whether
       the save worked. */
    return fclose(file) == 0 ? CLQ_OK : CLQ_E_CACHE_FILE;
}

/* Needs gLock held. A hash already present is updated in place, so lookups find a single entry; a
   NULL name is stored as an empty one. */
static void addCacheEntry(const uint8_t *hash, const char *name, int category, int ttl)
{
    for (size_t i = 0; i < gCacheCount; ++i) {
        if (memcmp(gCache[i].hash, hash, 32) == 0) {
            gCache[i].category = category;
            gCache[i].ttl = ttl;
            snprintf(gCache[i].name, NAME_MAX_LEN, "%s", name ? name : "");
            return;
        }
    }
    /* The old array stays in use if it cannot grow, and the new entry is then left out. */
    CacheEntry *grown = realloc(gCache, (gCacheCount + 1) * sizeof *grown);
    if (!grown) {
        return;
    }
    gCache = grown;
    CacheEntry *entry = &gCache[gCacheCount++];
    memcpy(entry->hash, hash, 32);
    entry->category = category;
    entry->ttl = ttl;
    snprintf(entry->name, NAME_MAX_LEN, "%s", name ? name : "");
}

/* Merges the file into the present cache rather than replacing it. The first malformed line ends
   the load with CLQ_E_CACHE_FILE, and entries read before it stay. */
int clq_load_cache(const char *path)
{
    record("clq_load_cache %s", text(path));
    INJECT();
    FILE *file = path ? fopen(path, "r") : NULL;
    if (!file) {
        return CLQ_E_CACHE_FILE;
    }
    char line[512];
    int code = CLQ_OK;
    pthread_mutex_lock(&gLock);
    while (fgets(line, sizeof line, file)) {
        char hex[65], name[NAME_MAX_LEN];
        int category = 0, ttl = 0;
        uint8_t hash[32];
        /* The widths 64 and 127 leave room for the terminator in hex and name, so they must change
           together with those arrays. */
        if (sscanf(line, "%64s %d %d %127s", hex, &category, &ttl, name) != 4 || fromHex(hex, hash) != 0) {
            code = CLQ_E_CACHE_FILE;
            break;
        }
        addCacheEntry(hash, strcmp(name, "-") == 0 ? NULL : name, category, ttl);
    }
    pthread_mutex_unlock(&gLock);
    fclose(file);
    return code;
}

int clq_set_proxy(const char *proxy, int kind)
{
    record("clq_set_proxy %s %d", text(proxy), kind);
    INJECT();
    return proxy && kind == CLQ_PROXY_KIND_URL ? CLQ_OK : CLQ_E_INVALID_ARGUMENT;
}

int clq_set_proxy_auth(const char *user, const char *password)
{
    /* The record shows only whether a password was given, so the text itself does not end up in
       the file. */
    record("clq_set_proxy_auth %s %s", text(user), password ? "***" : "(null)");
    INJECT();
    return CLQ_OK;
}

int clq_set_server_message_cb(clq_server_message_cb callback, void *data)
{
    record("clq_set_server_message_cb %s", callback ? "callback" : "(null)");
    INJECT();
    pthread_mutex_lock(&gLock);
    gServer = callback;
    gServerData = data;
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

int clq_file_set_batch_service(int enabled)
{
    record("clq_file_set_batch_service %d", enabled);
    INJECT();
    return CLQ_OK;
}

int clq_authenticate(const char *user, const char *key)
{
    /* As with the proxy password, the key is masked in the record. */
    record("clq_authenticate %s %s", text(user), key ? "***" : "(null)");
    INJECT();
    return CLQ_OK;
}

/* Neither records nor injects, so it can be used freely when reporting another call's code. The
   strings are constants that the caller must not free. */
const char *clq_strerror(int code)
{
    switch (code) {
    case CLQ_OK: return "Success";
    case CLQ_E_GENERAL: return "General error";
    case CLQ_E_INVALID_ARGUMENT: return "Invalid argument";
    case CLQ_E_NO_MEMORY: return "Out of memory";
    case CLQ_E_CONNECTION: return "Connection error";
    case CLQ_E_NOT_INITIALIZED: return "Not initialized";
    case CLQ_E_ALREADY_INITIALIZED: return "Already initialized";
    case CLQ_E_BUSY: return "Resource busy";
    case CLQ_E_BUFFER_TOO_SMALL: return "Buffer too small";
    case CLQ_E_NOT_SUPPORTED: return "Not supported";
    case CLQ_I_PENDING: return "Answer pending";
    case CLQ_E_AUTH_FAILED: return "Authentication failed";
    case CLQ_E_AUTH_INVALID_KEY: return "Invalid authentication key";
    case CLQ_E_ABORTED: return "Aborted";
    case CLQ_E_AUTH_RETRY_LATER: return "Authentication: retry later";
    case CLQ_E_AUTH_EXPIRED: return "Authentication expired";
    case CLQ_E_AUTH_DENIED: return "Authentication denied";
    case CLQ_E_AUTH_REQUIRED: return "Authentication required";
    case CLQ_E_SERVER: return "Server error";
    case CLQ_E_BAD_RESPONSE: return "Bad server response";
    case CLQ_E_PROTOCOL: return "Protocol error";
    case CLQ_E_CACHE_CORRUPT: return "Cache corrupt";
    case CLQ_E_INTERNAL: return "Internal error";
    case CLQ_I_NOTHING_TO_DO: return "Nothing to do";
    case CLQ_E_CACHE_FILE: return "Cache file error";
    case CLQ_E_FILE_NOT_FOUND: return "File not found";
    case CLQ_E_FILE_ACCESS: return "File not accessible";
    case CLQ_E_UPLOAD_REJECTED: return "Upload rejected";
    case CLQ_E_UPLOAD_TOO_LARGE: return "Upload too large";
    case CLQ_E_CONNECT: return "Cannot connect";
    case CLQ_E_INVALID_HASH: return "Invalid hash";
    case CLQ_E_RESOLVE: return "Cannot resolve host";
    case CLQ_E_SSL: return "SSL error";
    case CLQ_E_TIMEOUT: return "Timeout";
    case CLQ_E_AUTH_SERVER: return "Authentication server error";
    case CLQ_E_INVALID_URL: return "Invalid URL";
    case CLQ_FILTER_UPLOAD_ALLOWED: return "Filter: upload allowed";
    case CLQ_FILTER_NO_UPLOAD: return "Filter: no upload";
    case CLQ_FILTER_SKIP: return "Filter: skip";
    case CLQ_E_QUOTA: return "Quota reached";
    default: return "Unknown error";
    }
}

const char *clq_category_name(int category)
{
    switch (category) {
    case CLQ_CATEGORY_UNKNOWN: return "unknown";
    case CLQ_CATEGORY_CLEAN: return "clean";
    case CLQ_CATEGORY_MALWARE: return "malware";
    case CLQ_CATEGORY_PUA: return "pua";
    case CLQ_CATEGORY_ADWARE: return "adware";
    case CLQ_CATEGORY_SPYWARE: return "spyware";
    case CLQ_CATEGORY_USER_CLEAN: return "user-clean";
    default: return "other";
    }
}

int clq_get_library_version(uint32_t version[4])
{
    record("clq_get_library_version");
    INJECT();
    if (!version) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    pthread_mutex_lock(&gLock);
    /* INJECT has already loaded the table, so this gives either the file's version line or the
       defaults 1, 2, 3, 4. */
    memcpy(version, gTable.version, sizeof gTable.version);
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

int clq_add_cache(const CLQ_HASH_RECORD *hash, const char *malware_name, int flags, int category, int ttl)
{
    /* The text stays "(null)" when there is no hash, so even a call that is refused below gets a
       complete record line. */
    char hex[65] = "(null)";
    if (hash) {
        toHex(hash->sha256, 32, hex);
    }
    record("clq_add_cache %s %s %d %d %d", hex, text(malware_name), flags, category, ttl);
    INJECT();
    if (!hash) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    pthread_mutex_lock(&gLock);
    addCacheEntry(hash->sha256, malware_name, category, ttl);
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

int clq_set_lookup_filter(const char *extensions)
{
    record("clq_set_lookup_filter %s", text(extensions));
    INJECT();
    /* Copied before the old filter is released, so running out of memory leaves the old filter in
       force. NULL removes the filter, as clq_clear_lookup_filter does. */
    char *copy = duplicate(extensions);
    if (extensions && !copy) {
        return CLQ_E_NO_MEMORY;
    }
    pthread_mutex_lock(&gLock);
    free(gExtensionFilter);
    gExtensionFilter = copy;
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

int clq_clear_lookup_filter(void)
{
    record("clq_clear_lookup_filter");
    INJECT();
    pthread_mutex_lock(&gLock);
    free(gExtensionFilter);
    gExtensionFilter = NULL;
    pthread_mutex_unlock(&gLock);
    return CLQ_OK;
}

/* ---- context ---- */

clq_context *clq_create_context(void)
{
    record("clq_create_context");
    /* INJECT cannot be used because this function returns a pointer; any injected code becomes
       NULL. */
    if (injected(__func__) != 0) {
        return NULL;
    }
    pthread_mutex_lock(&gLock);
    int initialized = gInitialized;
    pthread_mutex_unlock(&gLock);
    /* No context is given out before clq_file_initialize has succeeded. calloc leaves uploads
       unwilling, the cache enabled and the pointers NULL. */
    clq_context *ctx = initialized ? calloc(1, sizeof *ctx) : NULL;
    if (!ctx) {
        return NULL;
    }
    ctx->peMode = ctx->elfMode = ctx->macMode = CLQ_TYPE_MODE_FULL;
    ctx->extPolicy = CLQ_EXT_POLICY_CUSTOM;
    pthread_mutex_lock(&gLock);
    ensureTable();
    /* The filters are a snapshot of the table at this moment; a later reload does not change
       contexts that already exist. */
    ctx->filterCount = gTable.filterCount;
    for (size_t i = 0; i < gTable.filterCount; ++i) {
        memcpy(ctx->filterNames[i], gTable.filters[i], NAME_MAX_LEN);
        ctx->filters[i].name = ctx->filterNames[i];
        ctx->filters[i].internal = ctx;
    }
    pthread_mutex_unlock(&gLock);
    return ctx;
}

int clq_free_context(clq_context *ctx)
{
    record("clq_free_context");
    INJECT();
    if (!ctx) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    /* The context must go through clq_file_uninitialize_context first. */
    if (ctx->initialized) {
        return CLQ_E_BUSY;
    }
    free(ctx->temporaryDir);
    for (int i = 0; i < 3; ++i) {
        free(ctx->ext[i]);
    }
    free(ctx);
    return CLQ_OK;
}

/* body is pasted in as statements and may return early, as the two initialize variants do. It must
   not contain a comma outside parentheses, or the preprocessor would take the rest as another
   argument. */
#define CONTEXT_CALL(function, body)         \
    int function(clq_context *ctx)           \
    {                                        \
        record(#function);                   \
        INJECT();                            \
        if (!ctx) {                          \
            return CLQ_E_INVALID_ARGUMENT;   \
        }                                    \
        body;                                \
        return CLQ_OK;                       \
    }

/* A second initialize, or an uninitialize without one, is an error; the cache and upload switches
   below may be set repeatedly. */
CONTEXT_CALL(clq_file_initialize_context, if (ctx->initialized) return CLQ_E_ALREADY_INITIALIZED; ctx->initialized = 1)
CONTEXT_CALL(clq_file_uninitialize_context, if (!ctx->initialized) return CLQ_E_NOT_INITIALIZED; ctx->initialized = 0)
CONTEXT_CALL(clq_file_cache_disable, ctx->cacheDisabled = 1)
CONTEXT_CALL(clq_file_willing_to_upload, ctx->willing = 1)
CONTEXT_CALL(clq_file_unwilling_to_upload, ctx->willing = 0)

#define CONTEXT_TIMEOUT(function)                                      \
    int function(clq_context *ctx, int64_t milliseconds)               \
    {                                                                  \
        record(#function " %lld", (long long)milliseconds);            \
        INJECT();                                                      \
        return ctx && milliseconds >= 0 ? CLQ_OK : CLQ_E_INVALID_ARGUMENT; \
    }

CONTEXT_TIMEOUT(clq_ctx_set_connection_timeout)
CONTEXT_TIMEOUT(clq_ctx_set_upload_connection_timeout)
CONTEXT_TIMEOUT(clq_ctx_set_data_timeout)
CONTEXT_TIMEOUT(clq_ctx_set_upload_data_timeout)

int clq_ctx_set_user_data(clq_context *ctx, void *user_data)
{
    record("clq_ctx_set_user_data %s", user_data ? "data" : "(null)");
    INJECT();
    if (!ctx) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    ctx->userData = user_data;
    return CLQ_OK;
}

int clq_ctx_get_user_data(clq_context *ctx, void **user_data)
{
    record("clq_ctx_get_user_data");
    INJECT();
    if (!ctx || !user_data) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    *user_data = ctx->userData;
    return CLQ_OK;
}

int clq_file_ctx_set_temporary_dir(clq_context *ctx, const char *path)
{
    record("clq_file_ctx_set_temporary_dir %s", text(path));
    INJECT();
    if (!ctx || !path) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    if (!isUsableDirectory(path)) {
        return CLQ_E_GENERAL;
    }
    char *copy = strdup(path);
    if (!copy) {
        return CLQ_E_NO_MEMORY;
    }
    /* The old path is freed only after the new one has been checked and copied, so any failure
       above leaves the setting as it was. */
    free(ctx->temporaryDir);
    ctx->temporaryDir = copy;
    return CLQ_OK;
}

int clq_file_ctx_get_filters(clq_context *ctx, CLQ_FILTER *filters, size_t *count)
{
    record("clq_file_ctx_get_filters %s", filters ? "buffer" : "(null)");
    INJECT();
    if (!ctx || !count) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    /* A NULL buffer just asks for the number of filters. If the buffer is too small, *count is
       left as the caller set it. */
    if (filters) {
        if (*count < ctx->filterCount) {
            return CLQ_E_BUFFER_TOO_SMALL;
        }
        memcpy(filters, ctx->filters, ctx->filterCount * sizeof *filters);
    }
    *count = ctx->filterCount;
    return CLQ_OK;
}

int clq_file_ctx_set_filters(clq_context *ctx, const CLQ_FILTER *filters, size_t count)
{
    record("clq_file_ctx_set_filters %s %zu", filters ? "filters" : "(null)", count);
    INJECT();
    if (!ctx) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    /* Only NULL with a count of 0 is accepted; a filter list from the host is not supported. */
    return filters || count ? CLQ_E_NOT_SUPPORTED : CLQ_OK;
}

int clq_file_ctx_call_filters(clq_context *ctx, const char *name, const CLQ_FILTER *filters, size_t count,
                              int *index)
{
    record("clq_file_ctx_call_filters %s %zu", text(name), count);
    INJECT();
    if (!ctx || !name || !index || (!filters && count)) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    /* With no matching rule the upload is allowed and the index is -1. The answer depends on the
       table's rules and the name; the filters passed in are only checked for presence. */
    int code = CLQ_FILTER_UPLOAD_ALLOWED;
    *index = -1;
    size_t length = strlen(name);
    pthread_mutex_lock(&gLock);
    for (size_t i = 0; i < gTable.ruleCount; ++i) {
        size_t suffix = strlen(gTable.rules[i].suffix);
        /* The length test keeps the pointer inside name. For "/a/b.exe" and ".exe" the comparison
           starts at 8 - 4 = 4 and matches; case matters. */
        if (suffix <= length && strcmp(name + length - suffix, gTable.rules[i].suffix) == 0) {
            code = gTable.rules[i].code;
            *index = gTable.rules[i].index;
            break;
        }
    }
    pthread_mutex_unlock(&gLock);
    return code;
}

/* Generates a setter and a getter for one int member. Both ends of the range are allowed, and a
   refused value leaves the member unchanged. */
#define MODE_ACCESSORS(kind, member, low, high)                            \
    int clq_file_ctx_set_##kind(clq_context *ctx, int value)               \
    {                                                                      \
        record("clq_file_ctx_set_" #kind " %d", value);                    \
        INJECT();                                                          \
        if (!ctx || (value < (low) || value > (high)) ) {                  \
            return CLQ_E_INVALID_ARGUMENT;                                 \
        }                                                                  \
        ctx->member = value;                                               \
        return CLQ_OK;                                                     \
    }                                                                      \
    int clq_file_ctx_get_##kind(clq_context *ctx, int *value)              \
    {                                                                      \
        record("clq_file_ctx_get_" #kind);                                 \
        INJECT();                                                          \
        if (!ctx || !value) {                                              \
            return CLQ_E_INVALID_ARGUMENT;                                 \
        }                                                                  \
        *value = ctx->member;                                              \
        return CLQ_OK;                                                     \
    }

MODE_ACCESSORS(pe_mode, peMode, CLQ_TYPE_MODE_DISABLED, CLQ_TYPE_MODE_FULL)
MODE_ACCESSORS(elf_mode, elfMode, CLQ_TYPE_MODE_DISABLED, CLQ_TYPE_MODE_FULL)
MODE_ACCESSORS(mac_mode, macMode, CLQ_TYPE_MODE_DISABLED, CLQ_TYPE_MODE_FULL)

int clq_file_ctx_set_ext_policy(clq_context *ctx, int policy)
{
    record("clq_file_ctx_set_ext_policy %d", policy);
    INJECT();
    /* The policies are compared one by one, so nothing depends on their numbers being consecutive. */
    if (!ctx || (policy != CLQ_EXT_POLICY_AUTO && policy != CLQ_EXT_POLICY_CUSTOM && policy != CLQ_EXT_POLICY_ALL)) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    ctx->extPolicy = policy;
    return CLQ_OK;
}

int clq_file_ctx_get_ext_policy(clq_context *ctx, int *policy)
{
    record("clq_file_ctx_get_ext_policy");
    INJECT();
    if (!ctx || !policy) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    *policy = ctx->extPolicy;
    return CLQ_OK;
}

int clq_file_ctx_set_ext(clq_context *ctx, const char *extensions, int kind)
{
    record("clq_file_ctx_set_ext %s %d", text(extensions), kind);
    INJECT();
    if (!ctx || !extensions || kind < CLQ_EXT_LIST_DISABLED || kind > CLQ_EXT_LIST_FULL) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    char *copy = strdup(extensions);
    if (!copy) {
        return CLQ_E_NO_MEMORY;
    }
    /* The index needs the kinds to be numbered 1 to 3, matching the three slots of ext; the range
       check above is what keeps it in bounds. */
    free(ctx->ext[kind - 1]);
    ctx->ext[kind - 1] = copy;
    return CLQ_OK;
}

int clq_file_ctx_get_ext(clq_context *ctx, int kind, char *buffer, size_t *size)
{
    record("clq_file_ctx_get_ext %d %s", kind, buffer ? "buffer" : "(null)");
    INJECT();
    if (!ctx || !size || kind < CLQ_EXT_LIST_DISABLED || kind > CLQ_EXT_LIST_FULL) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    const char *value = ctx->ext[kind - 1] ? ctx->ext[kind - 1] : "";
    /* Includes the terminator: "exe;dll" needs 8, and a list that was never set needs 1. Call with
       a NULL buffer to learn the size, then again with room for it. */
    size_t needed = strlen(value) + 1;
    if (buffer) {
        if (*size < needed) {
            return CLQ_E_BUFFER_TOO_SMALL;
        }
        memcpy(buffer, value, needed);
    }
    *size = needed;
    return CLQ_OK;
}

int clq_file_ctx_set_read_fops(clq_context *ctx, const CLQ_READ_FOPS *fops, void *user_data)
{
    record("clq_file_ctx_set_read_fops %s", fops ? "table" : "(null)");
    INJECT();
    /* All five functions are required here, so upload and hashObject call them without testing
       each one. */
    if (!ctx || !fops || !fops->open || !fops->close || !fops->read || !fops->seek || !fops->size) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    /* Only the pointer is kept, so the table must stay valid for as long as the context may use
       it. */
    ctx->readFops = fops;
    ctx->readData = user_data;
    return CLQ_OK;
}

int clq_file_ctx_set_write_fops(clq_context *ctx, const CLQ_WRITE_FOPS *fops, void *user_data)
{
    record("clq_file_ctx_set_write_fops %s", fops ? "table" : "(null)");
    INJECT();
    /* Checked in full for the same reason as the read table: upload calls these without further
       tests. */
    if (!ctx || !fops || !fops->open || !fops->close || !fops->write || !fops->temp_path || !fops->free_temp_path) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    ctx->writeFops = fops;
    ctx->writeData = user_data;
    return CLQ_OK;
}

/* ---- lookups ---- */

static int extensionFiltered(const char *name)
{
    if (!gExtensionFilter || !name) {
        return 0;
    }
    const char *dot = strrchr(name, '.');
    const char *slash = strrchr(name, '/');
    /* A dot before the last slash belongs to a directory, so "/a.d/file" has no extension. */
    if (!dot || (slash && slash > dot)) {
        return 0;
    }
    size_t length = strlen(dot + 1);
    for (const char *entry = gExtensionFilter; *entry;) {
        const char *end = strchr(entry, ';');
        size_t entryLength = end ? (size_t)(end - entry) : strlen(entry);
        if (entryLength == length && strncasecmp(entry, dot + 1, length) == 0) {
            return 1;
        }
        /* Steps over the entry and its semicolon, if there is one. With "exe;dll" and "/x/A.DLL",
           the first entry fails and the pointer moves 3 + 1 characters to "dll", which matches. */
        entry += entryLength + (end ? 1 : 0);
    }
    return 0;
}

/* The answer for a hash: the host's cache, then the table, then the default row. */
static Row answerFor(const clq_context *ctx, const CLQ_HASH_RECORD *record, int *quota)
{
    Row row;
    pthread_mutex_lock(&gLock);
    ensureTable();
    /* Later steps override earlier ones: default row, table row, cache entry, then the extension
       filter. The result is returned by value because the table may change once the lock is
       released. */
    row = gTable.fallback;
    memcpy(row.hash, record->sha256, 32);
    for (size_t i = 0; i < gTable.rowCount; ++i) {
        if (memcmp(gTable.rows[i].hash, record->sha256, 32) == 0) {
            row = gTable.rows[i];
            break;
        }
    }
    if (!ctx->cacheDisabled) {
        for (size_t i = 0; i < gCacheCount; ++i) {
            if (memcmp(gCache[i].hash, record->sha256, 32) == 0) {
                /* Starting from a plain row means that a cached hash also loses the delay, check,
                   error and upload values of its table row. */
                defaultRow(&row);
                memcpy(row.hash, record->sha256, 32);
                row.category = gCache[i].category;
                row.ttl = gCache[i].ttl;
                memcpy(row.name, gCache[i].name, NAME_MAX_LEN);
                break;
            }
        }
    }
    /* Applied last, so a filtered extension beats even a cached answer. */
    if (extensionFiltered(record->name)) {
        defaultRow(&row);
        row.status = CLQ_STATUS_FILTERED;
        row.category = CLQ_CATEGORY_UNKNOWN;
    }
    *quota = 0;
    /* Looked up apart from the row, so a cached or filtered hash can still report its quota. */
    for (size_t i = 0; i < gTable.quotaCount; ++i) {
        *quota |= memcmp(gTable.quotas[i], record->sha256, 32) == 0;
    }
    pthread_mutex_unlock(&gLock);
    return row;
}

/* info borrows from its arguments: name may point into hex, which needs 65 bytes, and internal
   points at row. Both must outlive every use of info. In this function, as in the other lookup
   helpers, the parameter record hides the function of that name. */
static void fillInfo(CLQ_FILE_INFO *info, const CLQ_HASH_RECORD *record, const Row *row, char *hex)
{
    toHex(record->sha256, 32, hex);
    info->name = record->name ? record->name : hex;
    memcpy(info->sha256, record->sha256, 32);
    info->size = record->size;
    info->internal = row;
}

/* Reads the object through the host's read table, with a copy through its temporary files when
 * the table asks for one. Answers the upload-finished status. */
static int upload(clq_context *ctx, const CLQ_FILE_INFO *info, const CLQ_FILE_CALLBACKS *callbacks, const Row *row)
{
    const CLQ_READ_FOPS *fops = ctx->readFops;
    if (!fops) {
        return CLQ_E_NOT_SUPPORTED;
    }
    void *file = fops->open(info->name, ctx->readData);
    if (!file) {
        return CLQ_E_FILE_ACCESS;
    }
    int64_t total = fops->size(file, ctx->readData);
    int code = CLQ_OK;
    /* Reading has to begin at the start, whatever position the host's open left. */
    if (total < 0 || fops->seek(file, 0, SEEK_SET, ctx->readData) != 0) {
        code = CLQ_E_FILE_ACCESS;
    }
    /* Copied under the lock, which must not be held during the host calls that follow. */
    pthread_mutex_lock(&gLock);
    int tempCopy = gTable.tempCopy;
    pthread_mutex_unlock(&gLock);
    const CLQ_WRITE_FOPS *writer = tempCopy ? ctx->writeFops : NULL;
    char *tempPath = NULL;
    void *copy = NULL;
    if (code == CLQ_OK && writer) {
        /* The steps run in order, so tempPath can be set while copy is still NULL. The clean-up
           below therefore tests them separately. */
        if (writer->temp_path(ctx->writeData, &tempPath) != 0 || !tempPath ||
            !(copy = writer->open(tempPath, 2, ctx->writeData))) {
            code = CLQ_E_FILE_ACCESS;
        } else {
            record("temp-copy %s", tempPath);
        }
    }
    /* From here on failures only set code. The loop is then skipped and control falls through to
       the shared clean-up, so the opened file is still closed. */
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    if (!digest || EVP_DigestInit_ex(digest, EVP_sha256(), NULL) != 1) {
        code = CLQ_E_NO_MEMORY;
    }
    unsigned char *buffer = malloc(CHUNK);
    if (!buffer) {
        code = CLQ_E_NO_MEMORY;
    }
    int64_t sent = 0;
    /* The host hears of 0 bytes first and can stop the upload there; any nonzero return aborts. */
    if (code == CLQ_OK && callbacks->upload_progress && callbacks->upload_progress(ctx->userData, info, 0, total)) {
        code = CLQ_E_ABORTED;
    }
    while (code == CLQ_OK) {
        int64_t got = fops->read(file, buffer, CHUNK, ctx->readData);
        if (got < 0) {
            code = CLQ_E_FILE_ACCESS;
            break;
        }
        if (got == 0) {
            break;
        }
        EVP_DigestUpdate(digest, buffer, (size_t)got);
        /* A short write counts as a failure, since the copy would no longer match what was read. */
        if (copy && writer->write(copy, buffer, (size_t)got, ctx->writeData) != got) {
            code = CLQ_E_FILE_ACCESS;
            break;
        }
        sent += got;
        if (callbacks->upload_progress && callbacks->upload_progress(ctx->userData, info, sent, total)) {
            code = CLQ_E_ABORTED;
        }
    }
    fops->close(file, ctx->readData);
    if (copy) {
        writer->close(copy, ctx->writeData);
    }
    if (tempPath) {
        /* The file is removed before the path is handed back, because the string may not be used
           after free_temp_path. */
        unlink(tempPath);
        writer->free_temp_path(ctx->writeData, tempPath);
    }
    if (code == CLQ_OK) {
        unsigned char hash[32];
        unsigned int length = 0;
        char hashHex[65], objectHex[65];
        EVP_DigestFinal_ex(digest, hash, &length);
        toHex(hash, 32, hashHex);
        toHex(info->sha256, 32, objectHex);
        /* Holds the hash that was announced, the byte count and the hash of the bytes really read,
           so a test can tell whether the right content was sent. */
        record("upload %s %lld %s", objectHex, (long long)sent, hashHex);
        /* A transfer that went through still ends with the status the table prescribes, which lets
           a test script upload errors. */
        code = row->upload;
    }
    EVP_MD_CTX_free(digest);
    free(buffer);
    return code;
}

/* Delivers one answer (and runs its upload) in the calling thread. */
static void deliver(Job *job)
{
    clq_context *ctx = job->ctx;
    const Row *row = &job->row;
    const CLQ_HASH_RECORD *record = job->record;
    CLQ_FILE_INFO info;
    char hex[65];
    fillInfo(&info, record, row, hex);
    if (job->fileCallbacks) {
        const CLQ_FILE_CALLBACKS *callbacks = job->fileCallbacks;
        /* An error does not replace the answer; the answer callback follows in either case. */
        if (row->error && callbacks->error) {
            callbacks->error(ctx->userData, &info, row->error);
        }
        int answer = callbacks->answer(ctx->userData, &info, row->status, row->category, record->data, row->ttl);
        if (row->status == CLQ_STATUS_PROCESSING) {
            /* A processing status is followed at once by a final one. */
            answer = callbacks->answer(ctx->userData, &info, CLQ_STATUS_FINAL, row->category, record->data, row->ttl);
        }
        /* An upload needs three things: the status asks for it, the host's answer callback
           returned 0, and the context is willing. */
        if (row->status != CLQ_STATUS_UPLOAD_NEEDED || answer != 0 || !ctx->willing) {
            return;
        }
        if (callbacks->prepare_upload && callbacks->prepare_upload(ctx->userData, &info) != 0) {
            return;
        }
        int status = CLQ_E_ABORTED;
        /* If upload_start refuses, nothing is sent, but upload_finished is still called, with
           CLQ_E_ABORTED. A refusal by prepare_upload above ends without that call. */
        if (!callbacks->upload_start || callbacks->upload_start(ctx->userData, &info) == 0) {
            status = upload(ctx, &info, callbacks, row);
        }
        if (callbacks->upload_finished) {
            callbacks->upload_finished(ctx->userData, record->sha256, status);
        }
    } else {
        const CLQ_HASH_CALLBACKS *callbacks = job->hashCallbacks;
        callbacks->answer(ctx->userData, record->sha256, row->status, row->category, record->data, row->ttl);
        if (row->status == CLQ_STATUS_PROCESSING) {
            callbacks->answer(ctx->userData, record->sha256, CLQ_STATUS_FINAL, row->category, record->data, row->ttl);
        }
    }
}

/* milliseconds must not be negative. Adding 1500 to 10 s and 700000000 ns gives 11 s and
   1200000000 ns, which the carry turns into 12 s and 200000000 ns. */
static void addMilliseconds(struct timespec *time, long milliseconds)
{
    time->tv_sec += milliseconds / 1000;
    time->tv_nsec += (milliseconds % 1000) * 1000000L;
    if (time->tv_nsec >= 1000000000L) {
        time->tv_sec += 1;
        time->tv_nsec -= 1000000000L;
    }
}

/* Runs one lookup to its end and returns only when no other thread uses its arguments any more.
   Exactly one of the two callback tables is non-NULL, and that choice decides how deliver reports. */
static int checkOne(clq_context *ctx, const CLQ_HASH_RECORD *record, const CLQ_FILE_CALLBACKS *fileCallbacks,
                    const CLQ_HASH_CALLBACKS *hashCallbacks)
{
    int quota = 0;
    Row row = answerFor(ctx, record, &quota);
    /* A scripted failure of the check itself, returned before the host gets any callback. */
    if (row.check) {
        return row.check;
    }
    clq_quota_cb quotaCallback = fileCallbacks ? fileCallbacks->quota : hashCallbacks->quota;
    clq_continue_cb continueCheck = fileCallbacks ? fileCallbacks->continue_check : hashCallbacks->continue_check;
    /* Only a notice; the lookup goes on afterwards. */
    if (quota && quotaCallback) {
        CLQ_FILE_INFO info;
        char hex[65];
        fillInfo(&info, record, &row, hex);
        quotaCallback(ctx->userData, &info);
    }
    pthread_mutex_lock(&gLock);
    clq_server_message_cb server = gServer;
    void *serverData = gServerData;
    size_t messageCount = gTable.messageCount;
    int initialized = gInitialized;
    pthread_mutex_unlock(&gLock);
    if (!initialized) {
        return CLQ_E_NOT_INITIALIZED;
    }
    /* The messages are sent again on each lookup. Each one is copied out under the lock and passed
       on after releasing it, so the callback may call the library. */
    for (size_t i = 0; server && i < messageCount; ++i) {
        pthread_mutex_lock(&gLock);
        int level = gTable.messages[i].level;
        char message[256];
        memcpy(message, gTable.messages[i].text, sizeof message);
        pthread_mutex_unlock(&gLock);
        server(level, message, serverData);
    }
    char hex[65];
    toHex(record->sha256, 32, hex);
    logLine(CLQ_LOG_DEBUG, "looking up %s", hex);

    /* Lives on this stack frame while the worker uses it through the queue, which is why every
       path after queueing waits for done. */
    Job job = {.ctx = ctx, .record = record, .fileCallbacks = fileCallbacks, .hashCallbacks = hashCallbacks, .row = row};
    if (row.delay == 0) {
        deliver(&job);
        return CLQ_OK;
    }
    /* Asked once before the wait, so a host that wants to stop never waits at all. */
    if (continueCheck && continueCheck(ctx->userData)) {
        return CLQ_E_ABORTED;
    }
    /* The delay counts from here, so time spent waiting for a free worker is part of it. */
    clock_gettime(CLOCK_REALTIME, &job.due);
    addMilliseconds(&job.due, row.delay);
    int code = CLQ_OK;
    pthread_mutex_lock(&gLock);
    if (gTail) {
        gTail->next = &job;
    } else {
        gHead = &job;
    }
    gTail = &job;
    pthread_cond_signal(&gWork);
    /* Waits in steps of 2 ms so the host can be asked regularly whether to go on; a broadcast on
       gDone ends a step early. */
    while (!job.done) {
        struct timespec step;
        clock_gettime(CLOCK_REALTIME, &step);
        addMilliseconds(&step, 2);
        pthread_cond_timedwait(&gDone, &gLock, &step);
        /* Asked only while nothing of this context runs elsewhere, so the host's callbacks of one
         * context never overlap. */
        if (job.done || job.cancelled || job.running || !continueCheck) {
            continue;
        }
        /* The callback runs unlocked, so the worker may start or finish the job meanwhile. That is
           why running and done are tested again before cancelling. */
        pthread_mutex_unlock(&gLock);
        int stop = continueCheck(ctx->userData);
        pthread_mutex_lock(&gLock);
        if (stop && !job.running && !job.done) {
            /* Does not leave the loop: the job may still be in the queue or held by a worker, so
               the wait continues until done. */
            job.cancelled = 1;
            code = CLQ_E_ABORTED;
            pthread_cond_broadcast(&gDone);
        }
    }
    /* done without running and without a cancel means the worker dropped the job because the pool
       was stopping. */
    if (code == CLQ_OK && !job.running) {
        code = CLQ_E_ABORTED; /* the library stopped before the answer */
    }
    pthread_mutex_unlock(&gLock);
    return code;
}

int clq_file_check_hash(clq_context *ctx, const CLQ_HASH_RECORD *hash, const CLQ_FILE_CALLBACKS *callbacks)
{
    char hex[65] = "(null)";
    if (hash) {
        toHex(hash->sha256, 32, hex);
    }
    record("clq_file_check_hash %s %lld %s", hex, hash ? (long long)hash->size : 0LL,
           hash ? text(hash->name) : "(null)");
    INJECT();
    if (!ctx || !hash || !callbacks || !callbacks->answer) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    /* Null arguments are reported first, then a context on which clq_file_initialize_context has
       not been called. */
    if (!ctx->initialized) {
        return CLQ_E_NOT_INITIALIZED;
    }
    return checkOne(ctx, hash, callbacks, NULL);
}

/* The second build leaves this one out, so the host's missing-function path can be tested. */
#ifndef CLQFILE_WITHOUT_CHECK_HASHES
int clq_file_check_hashes(clq_context *ctx, const CLQ_HASH_RECORD *hashes, size_t count,
                          const CLQ_HASH_CALLBACKS *callbacks)
{
    record("clq_file_check_hashes %zu", count);
    INJECT();
    if (!ctx || !hashes || count == 0 || !callbacks || !callbacks->answer) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    if (!ctx->initialized) {
        return CLQ_E_NOT_INITIALIZED;
    }
    /* The hashes are looked up one after another, each finished before the next begins. The first
       failure ends the batch; answers for earlier hashes have been delivered by then. */
    for (size_t i = 0; i < count; ++i) {
        char hex[65];
        toHex(hashes[i].sha256, 32, hex);
        record("hash %s", hex);
        int code = checkOne(ctx, &hashes[i], NULL, callbacks);
        if (code != CLQ_OK) {
            return code;
        }
    }
    return CLQ_OK;
}
#endif

/* SHA-256 and size of an object read through the host's read table. */
static int hashObject(clq_context *ctx, const char *name, uint8_t *sha256, int64_t *size)
{
    const CLQ_READ_FOPS *fops = ctx->readFops;
    if (!fops) {
        return CLQ_E_NOT_SUPPORTED;
    }
    void *file = fops->open(name, ctx->readData);
    if (!file) {
        return CLQ_E_FILE_ACCESS;
    }
    /* As in upload, failures after the open only set code, so the close and the frees at the end
       run on each path. */
    int code = fops->seek(file, 0, SEEK_SET, ctx->readData) == 0 ? CLQ_OK : CLQ_E_FILE_ACCESS;
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    unsigned char *buffer = malloc(CHUNK);
    if (!digest || !buffer || EVP_DigestInit_ex(digest, EVP_sha256(), NULL) != 1) {
        code = CLQ_E_NO_MEMORY;
    }
    int64_t total = 0;
    while (code == CLQ_OK) {
        int64_t got = fops->read(file, buffer, CHUNK, ctx->readData);
        if (got < 0) {
            code = CLQ_E_FILE_ACCESS;
        } else if (got == 0) {
            break;
        } else {
            EVP_DigestUpdate(digest, buffer, (size_t)got);
            /* The size reported is the number of bytes read, not what the host's size function
               says. */
            total += got;
        }
    }
    fops->close(file, ctx->readData);
    /* sha256 and size are written only on success; on failure the caller's values stay as they
       were. */
    if (code == CLQ_OK) {
        unsigned int length = 0;
        EVP_DigestFinal_ex(digest, sha256, &length);
        *size = total;
    }
    EVP_MD_CTX_free(digest);
    free(buffer);
    return code;
}

int clq_file_ctx_hash(clq_context *ctx, const char *name, uint8_t sha256[32], int64_t *size)
{
    record("clq_file_ctx_hash %s", text(name));
    INJECT();
    if (!ctx || !name || !sha256 || !size) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    /* Needs neither an initialized context nor the pool, only a read table. */
    return hashObject(ctx, name, sha256, size);
}

int clq_file_check_file(clq_context *ctx, const char *name, const CLQ_FILE_CALLBACKS *callbacks)
{
    record("clq_file_check_file %s", text(name));
    INJECT();
    if (!ctx || !name || !callbacks || !callbacks->answer) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    if (!ctx->initialized) {
        return CLQ_E_NOT_INITIALIZED;
    }
    /* The members not named are zero, so the host gets NULL as the record's data. The record can
       live on the stack because checkOne returns only after delivery is over. */
    CLQ_HASH_RECORD hash = {.name = name};
    int code = hashObject(ctx, name, hash.sha256, &hash.size);
    /* The file is read once here for the hash and, if an upload follows, again from the start in
       upload. */
    return code == CLQ_OK ? checkOne(ctx, &hash, callbacks, NULL) : code;
}

/* Meant to be called from within a callback: the name points into the row of the lookup in
   progress and must be copied if it is needed later. */
int clq_file_info_get_malware_name(const CLQ_FILE_INFO *info, const char **name)
{
    if (!info || !name || !info->internal) {
        return CLQ_E_INVALID_ARGUMENT;
    }
    const Row *row = info->internal;
    *name = row->name[0] ? row->name : NULL;
    return CLQ_OK;
}
