/* The scan command: file and memory objects searched for the loaded signatures, ustar archives
 * opened member by member (nested ones through a temporary file), every step announced to the
 * library through the event callback. */
#define _GNU_SOURCE /* SEEK_DATA */
#include "core.h"
#include "ustar.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
    CHUNK = 64 * 1024,  /* the most read between two periodic checks */
    SLOW_STEP_MS = 5,   /* a slow object's step between periodic checks */
    /* Engine results used here beyond the interface's named ones. */
    RESULT_ENCRYPTED = 28,
    RESULT_ENCRYPTED_ALT = 31,
    RESULT_BAD_HEADER = 30,
    RESULT_UNEXPECTED_EOF = 41,
    RESULT_MAX_SIZE = 49,
    RESULT_STOPPED_BY_CALLBACK = 50,
    RESULT_MAX_RATIO = 52,
    RESULT_MAX_RECURSION = 54
};

/* The kind decides how source_read gets bytes: pread on a descriptor, seek and read through a
   caller's table, or a plain copy from memory. search goes further for memory and matches in place
   without copying. */
typedef enum { SOURCE_FD, SOURCE_FOPS, SOURCE_MEMORY } SourceKind;

/* Where an object's bytes come from; members are windows of their archive's source. */
typedef struct Source {
    SourceKind kind;
    int fd;
    void *file;
    const ZV_FILE_OPS *ops;
    void *userData;
    const unsigned char *memory;
    /* Whole length of the source, not of a member. source_read clamps to it for memory only;
       descriptor and table reads find the end from a zero-byte read. */
    int64_t size;
} Source;

/* State of one zv_scan call, filled by prepare and passed down through every nesting level. The
   settings are copied in once, so they hold for the whole scan. */
typedef struct Scan {
    ZV_EVENT_CALLBACK callback;
    void *context;
    const ZvMatcher *matcher;
    int32_t heuristicLevel; /* 0 when heuristics are off */
    int archives;
    int64_t maxRecursion;
    int64_t maxSize;
    int64_t maxRatio;
    int detectionKeys;
    int verdictRequests;
    /* Once set it stays set until the scan ends: begin then refuses objects, result and
       cloud_events send nothing, and the chunk and member loops leave at their next periodic call. */
    int stopped;
    /* Shared by all nesting levels, so scanning a member or extracting an archive overwrites
       whatever an outer object had read into it. */
    unsigned char *buffer; /* CHUNK + carry bytes */
    size_t carry;          /* bytes kept from one chunk to the next: the longest signature - 1 */
} Scan;

/* What one object turned out to hold. */
typedef struct Outcome {
    /* NULL when nothing matched, and also after apply_magic, which turns the match into an error
       or a delay. */
    const ZvSignature *signature;
    int32_t error;
    uint32_t actions;
} Outcome;

/* Returns the number of bytes placed in buffer, which is less than size only when the source ends
   early, or -1 on failure. Callers compare the count with what they asked for to notice a
   truncated object. */
static int64_t source_read(const Source *source, int64_t offset, unsigned char *buffer, size_t size)
{
    size_t done = 0;
    switch (source->kind) {
    case SOURCE_MEMORY:
        if (offset >= source->size) {
            return 0;
        }
        /* Clamp to what is left: with a source of 100 bytes and offset 90, a request for 64 copies
           10. */
        done = (uint64_t)(source->size - offset) < size ? (size_t)(source->size - offset) : size;
        memcpy(buffer, source->memory + offset, done);
        return (int64_t)done;
    case SOURCE_FD:
        while (done < size) {
            /* pread takes its own offset, so the lseek calls in next_data cannot disturb these
               reads. */
            ssize_t got = pread(source->fd, buffer + done, size - done, (off_t)(offset + (int64_t)done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += (size_t)got;
        }
        return (int64_t)done;
    case SOURCE_FOPS:
        /* The table has one file position per open file, and next_data moves it about, so each
           read starts with an absolute seek. */
        if (source->ops->seek(source->file, offset, SEEK_SET, source->userData) != 0) {
            return -1;
        }
        while (done < size) {
            int64_t got = source->ops->read(source->file, buffer + done, size - done, source->userData);
            /* A count above the request is treated as a failure; accepting it would push done past
               size and make size - done wrap to a huge value. */
            if (got < 0 || (uint64_t)got > size - done) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += (size_t)got;
        }
        return (int64_t)done;
    }
    return -1;
}

/* The first byte at or after `at` that the source really holds, so a hole (which reads as zeros)
 * is skipped instead of searched: its length costs the file's maker nothing. `at` itself when the
 * source cannot tell; -1 when nothing but holes follows. */
static int64_t next_data(const Source *source, int64_t at)
{
    if (source->kind == SOURCE_FD) {
        off_t data = lseek(source->fd, (off_t)at, SEEK_DATA);
        /* ENXIO means no data at or after this position. Other errors, such as a file system
           without SEEK_DATA, fall back to reading on from at. */
        return data >= 0 ? (int64_t)data : errno == ENXIO ? -1 : at;
    }
    if (source->kind != SOURCE_FOPS) {
        return at;
    }
    /* A caller's seek may fail without setting errno; a stale ENXIO would then be taken for a hole
       up to the end of the file. */
    errno = 0;
    if (source->ops->seek(source->file, at, SEEK_DATA, source->userData) != 0) {
        return errno == ENXIO ? -1 : at;
    }
    /* Where that left the file: the farthest step back it allows (no position lies before 0). */
    int64_t low = 0, high = 1;
    /* The table's seek reports only success or failure, so the position is found by probing
       backwards. The distance doubles until a step fails, and each successful step is undone. At
       position 100 the steps 1 to 64 succeed and 128 fails, leaving low 64 and high 128. The bound
       on high keeps the doubling from overflowing. */
    while (high < INT64_MAX / 2 && source->ops->seek(source->file, -high, SEEK_CUR, source->userData) == 0) {
        source->ops->seek(source->file, high, SEEK_CUR, source->userData);
        low = high;
        high *= 2;
    }
    /* Bisect while low is a step that works and high one that fails. From 64 and 128 the probes
       96, 112, 104, 100, 102 and 101 end with low at 100, the position itself. A failed seek is
       taken to leave the position unchanged. */
    while (high - low > 1) {
        int64_t middle = low + (high - low) / 2;
        if (source->ops->seek(source->file, -middle, SEEK_CUR, source->userData) == 0) {
            source->ops->seek(source->file, middle, SEEK_CUR, source->userData);
            low = middle;
        } else {
            high = middle;
        }
    }
    /* A result before at is discarded, so the search cannot be sent backwards. */
    return low >= at ? low : at;
}

static int all_zero(const unsigned char *bytes, size_t size)
{
    /* Comparing the block with itself shifted by one byte shows that each byte equals the one
       before it; with the first byte zero, all are zero. */
    return size == 0 || (bytes[0] == 0 && memcmp(bytes, bytes + 1, size - 1) == 0);
}

/* ---- events ---- */

static int periodic(Scan *scan, uint32_t level)
{
    /* After a stop the callback is not asked again, but the function still returns 1, so every
       enclosing loop ends too. */
    if (!scan->stopped && scan->callback != NULL) {
        ZV_PERIODIC_EVENT record = {level};
        if (scan->callback(ZV_EVENT_PERIODIC_CHECK, &record, scan->context) == ZV_ANSWER_STOP) {
            scan->stopped = 1;
        }
    }
    return scan->stopped;
}

/* 1: go on with the object, 0: skip it. */
static int begin(Scan *scan, const ZV_OBJECT_NAME *name, uint32_t kind, uint32_t level, uint32_t containerKind,
                 uint32_t format, uint32_t attributes)
{
    if (scan->stopped) {
        return 0;
    }
    /* Without a callback nobody can object, so the object is scanned. */
    if (scan->callback == NULL) {
        return 1;
    }
    ZV_OBJECT_BEGIN_EVENT record = {name, kind, level, containerKind, format, attributes};
    return scan->callback(ZV_EVENT_OBJECT_BEGIN, &record, scan->context) == 1;
}

/* 32-bit FNV-1a over the name. It depends on the name alone, so a detection keeps its id from scan
   to scan, and two signatures with the same name share one. */
static uint32_t name_hash(const char *text)
{
    uint32_t hash = 2166136261u;
    for (; *text != '\0'; ++text) {
        hash = (hash ^ (unsigned char)*text) * 16777619u;
    }
    return hash;
}

/* Sends an object's closing event. An answer of stop here only sets the flag; the enclosing
   archive loop sees it at its next periodic call. */
static void result(Scan *scan, uint32_t level, const Outcome *outcome)
{
    if (scan->stopped || scan->callback == NULL) {
        return;
    }
    ZV_OBJECT_RESULT_EVENT record;
    /* Fields not filled below must read as zero, above all the whole detection part when nothing
       was found. */
    memset(&record, 0, sizeof record);
    record.level = level;
    const ZvSignature *found = outcome->signature;
    if (found != NULL) {
        record.detection.id = name_hash(found->name);
        record.detection.kind = found->heuristicLevel ? 2 : 1;
        record.detection.name = found->name;
        record.detection.removable = found->removable;
        record.detection.flags = found->flags;
        record.detection.suspicion = (int32_t)found->heuristicLevel;
        if (scan->detectionKeys) {
            /* Stable per signature, so a verdict about one detection can be looked up again. */
            uint32_t hash = record.detection.id;
            for (size_t i = 0; i < sizeof record.detectionKey; ++i) {
                /* Each round mixes in the byte's index and takes the top byte of the hash,
                   stretching the 32-bit id over the whole key. */
                hash = hash * 16777619u ^ (uint32_t)i;
                record.detectionKey[i] = (uint8_t)(hash >> 24);
            }
        }
    }
    record.error = outcome->error;
    record.actions = outcome->actions;
    record.flags = ZV_RESULT_FINISHED;
    if (scan->callback(ZV_EVENT_OBJECT_RESULT, &record, scan->context) == ZV_RESULT_ANSWER_STOP) {
        scan->stopped = 1;
    }
}

/* Verdict mark, cloud decision and, for a candidate file, the cloud file check. */
static void cloud_events(Scan *scan, const Outcome *outcome, const char *path, int64_t size)
{
    if (scan->stopped || scan->callback == NULL) {
        return;
    }
    if (scan->verdictRequests) {
        scan->callback(ZV_EVENT_VERDICT_MARK, NULL, scan->context);
    }
    int32_t sizeClass = 0;
    /* Counts the halvings needed to reach 1024 or less, at most 40: 1024 gives 0, 4096 gives 2 and
       5000 gives 3 (2500, 1250, 625). */
    for (int64_t rest = size; rest > 1024 && sizeClass < 40; rest >>= 1) {
        ++sizeClass;
    }
    ZV_CLOUD_ATTRIBUTE attributes[3] = {{ZV_CLOUD_VALUE, 0}, {ZV_CLOUD_SIZE_CLASS, sizeClass}, {ZV_CLOUD_MARK_DETECTED, 1}};
    ZV_CLOUD_DECISION_EVENT decision = {0, outcome->signature != NULL ? 3u : 2u, attributes};
    /* The file check needs both an answer of 1 and a path. Memory objects come with a NULL path
       and so end at the decision. */
    if (scan->callback(ZV_EVENT_CLOUD_DECISION, &decision, scan->context) == 1 && path != NULL) {
        ZV_CLOUD_CHECK_EVENT check;
        memset(&check, 0, sizeof check);
        check.path = path;
        check.size = size;
        scan->callback(ZV_EVENT_CLOUD_FILE_CHECK, &check, scan->context);
    }
}

/* ---- content ---- */

static int counts(const ZvSignature *signature, void *context)
{
    const Scan *scan = context;
    /* Plain signatures have level 0 and pass at every setting. With heuristics off the scan's
       level is 0, so every heuristic signature is refused, and the matcher goes on looking past
       it. */
    return signature->heuristicLevel == 0 || (int32_t)signature->heuristicLevel <= scan->heuristicLevel;
}

static void sleep_milliseconds(long milliseconds)
{
    struct timespec delay = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    /* nanosleep writes the time left back into delay, so a signal does not shorten the wait. */
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

/* A test magic's behaviour in place of a detection. */
static void apply_magic(Scan *scan, uint32_t level, Outcome *outcome)
{
    const ZvSignature *magic = outcome->signature;
    /* Cleared so that result reports the error or nothing at all, and not a detection. */
    outcome->signature = NULL;
    if (magic->engineError != 0) {
        outcome->error = magic->engineError;
        if (magic->engineError == RESULT_ENCRYPTED || magic->engineError == RESULT_ENCRYPTED_ALT) {
            outcome->actions |= ZV_ACTION_ENCRYPTED;
        }
        return;
    }
    /* The callback is asked before each step, so a stop takes effect within about one step. A
       value of 12 ms takes three steps, at 0, 5 and 10, and sleeps at least 15 ms. */
    for (uint32_t spent = 0; spent < magic->slowMilliseconds && !periodic(scan, level); spent += SLOW_STEP_MS) {
        sleep_milliseconds(SLOW_STEP_MS);
    }
}

/* Searches length bytes at offset for the first signature that counts, with a periodic check after
 * every chunk (at least one). The first preloaded bytes already sit at the start of the buffer. */
static void search(Scan *scan, const Source *source, int64_t offset, int64_t length, uint32_t level,
                   Outcome *outcome, size_t preloaded)
{
    int64_t done = 0;
    size_t kept = 0, previous = 0;
    /* The body runs once even for an empty object, which gives it its periodic check. */
    do {
        size_t want = length - done < CHUNK ? (size_t)(length - done) : CHUNK;
        const unsigned char *data;
        size_t size;
        if (source->kind == SOURCE_MEMORY) {
            /* Memory needs no carrying over: the window simply starts kept bytes earlier, inside
               bytes already searched. */
            data = source->memory + offset + done - (int64_t)kept;
            size = kept + want;
        } else {
            if (kept != 0) {
                /* Bring the tail of the previous window to the front, and the next read lands
                   right behind it. With a carry of 10 and a window of 65536, bytes 65526 to 65535
                   move to 0 to 9. memmove is needed because a short window's tail may overlap its
                   new place. */
                memmove(scan->buffer, scan->buffer + previous - kept, kept);
            }
            int64_t got = 0;
            if (done == 0 && preloaded != 0) {
                got = (int64_t)preloaded;
            } else if (want != 0) {
                got = source_read(source, offset + done, scan->buffer + kept, want);
            }
            if (got < 0) {
                outcome->error = ZV_E_FILE_READ;
                return;
            }
            if ((size_t)got < want) {
                outcome->error = RESULT_UNEXPECTED_EOF; /* the object shrank while it was read */
                /* Shrink the chunk to what arrived, so the bytes that were read are still searched
                   before the error ends the loop. */
                want = (size_t)got;
            }
            data = scan->buffer;
            size = kept + (size_t)got;
        }
        size_t at;
        if ((outcome->signature = zv_matcher_find(scan->matcher, data, size, counts, scan, &at)) != NULL) {
            /* A match outranks a short read: the object is reported by its signature, not as
               truncated. */
            outcome->error = 0;
            if (zv_signature_is_magic(outcome->signature)) {
                apply_magic(scan, level, outcome);
            }
            periodic(scan, level);
            return;
        }
        done += (int64_t)want;
        previous = size;
        /* An occurrence cut by the chunk's end has at most longest - 1 bytes on this side, so
           keeping that many lets the next window see it whole. */
        kept = size < scan->carry ? size : scan->carry;
        /* next_data can cost many seeks, so it is asked only after a full chunk of zeros with more
           of the object to come. */
        if (source->kind != SOURCE_MEMORY && done < length && want == CHUNK && outcome->error == 0 &&
            all_zero(data + size - want, want)) {
            /* Zeros: perhaps a hole. The bytes kept for the next chunk are zeros too, as a
             * signature spanning the hole's end would see them. */
            int64_t data_at = next_data(source, offset + done);
            /* The target is held to this object's end, since data found further on may belong to
               another member. At offset 0 with done 65536 and data at 524288, 458752 bytes are
               skipped. */
            int64_t skip = (data_at < 0 ? offset + length : data_at < offset + length ? data_at : offset + length) -
                           (offset + done);
            if (skip > 0) {
                done += skip;
            }
        }
        if (periodic(scan, level) || outcome->error != 0) {
            return;
        }
    } while (done < length);
}

/* Declared ahead because open_archive and scan_object call each other, one level deeper each time
   round. */
static void scan_object(Scan *scan, const Source *source, int64_t offset, int64_t length, const ZV_OBJECT_NAME *name,
                        uint32_t level, uint32_t kind, const char *path);

/* A nested archive is copied out to a temporary file named by the library, as the real engine
 * unpacks members before opening them. */
static int extract(Scan *scan, const Source *source, int64_t offset, int64_t length, ZV_TEMP_FILE_EVENT *temp,
                   int *fd)
{
    /* Cleared before anything can fail, because release_temp inspects the fields on every path. */
    memset(temp, 0, sizeof *temp);
    if (scan->callback == NULL || scan->callback(ZV_EVENT_TEMP_FILE_NAME, temp, scan->context) != 0 ||
        temp->path == NULL) {
        return ZV_E_FILE_CREATE;
    }
    *fd = open(temp->path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    /* O_EXCL makes the open fail if the name is already taken, even by a link. fd then stays
       negative and release_temp does not unlink a file this scan did not create. */
    if (*fd < 0) {
        return ZV_E_FILE_CREATE;
    }
    for (int64_t done = 0; done < length;) {
        size_t want = length - done < CHUNK ? (size_t)(length - done) : CHUNK;
        int64_t got = source_read(source, offset + done, scan->buffer, want);
        /* Zero bytes before length is reached means the source ended early; without this exit the
           loop would never finish. */
        if (got <= 0) {
            return got < 0 ? ZV_E_FILE_READ : RESULT_UNEXPECTED_EOF;
        }
        /* write may take only part of the buffer, so repeat from where it left off. */
        for (int64_t written = 0; written < got;) {
            ssize_t put = write(*fd, scan->buffer + written, (size_t)(got - written));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return ZV_E_FILE_WRITE;
            }
            written += put;
        }
        done += got;
    }
    return ZV_OK;
}

/* Undoes extract, whether or not it succeeded. The file is removed before the event, because the
   event hands the name back to the library. */
static void release_temp(Scan *scan, ZV_TEMP_FILE_EVENT *temp, int fd)
{
    if (fd >= 0) {
        close(fd);
        unlink(temp->path);
    }
    /* With no callback extract leaves all three fields NULL, so this test also guards the call
       below. */
    if (temp->path != NULL || temp->directory != NULL || temp->fileName != NULL) {
        scan->callback(ZV_EVENT_TEMP_FILE_RELEASE, temp, scan->context);
    }
}

/* A member refused by a limit: announced, then failed with the limit's result. */
static void refuse_member(Scan *scan, const ZV_OBJECT_NAME *name, uint32_t level, int32_t error, uint32_t action)
{
    if (begin(scan, name, ZV_OBJECT_FILE, level, 0, 0, ZV_ATTR_ENTRY)) {
        Outcome outcome = {NULL, error, action};
        result(scan, level, &outcome);
    }
}

/* Walks the headers from the start of the archive and scans each regular member at level + 1. An
   error in the archive itself goes to outcome; members report their own results and leave it
   untouched. */
static void open_archive(Scan *scan, const Source *source, int64_t offset, int64_t length, const ZV_OBJECT_NAME *name,
                         uint32_t level, Outcome *outcome)
{
    if (!begin(scan, name, ZV_OBJECT_CONTAINER, level, ZV_CONTAINER_ARCHIVE, ZV_TYPE_USTAR, 0)) {
        return;
    }
    int64_t at = 0;
    while (!periodic(scan, level)) {
        /* Kept on the stack because scanning a member overwrites scan->buffer. */
        unsigned char header[ZV_USTAR_BLOCK];
        /* Ending exactly on the last member is accepted without an end marker; a partial block
           left over is reported as truncation. The check also keeps length - data below from going
           negative. */
        if (length - at < ZV_USTAR_BLOCK) {
            if (length != at) {
                outcome->error = RESULT_UNEXPECTED_EOF;
            }
            return;
        }
        int64_t got = source_read(source, offset + at, header, sizeof header);
        if (got != (int64_t)sizeof header) {
            outcome->error = got < 0 ? ZV_E_FILE_READ : RESULT_UNEXPECTED_EOF;
            return;
        }
        ZvUstarEntry entry;
        ZvUstarHeader parsed = zv_ustar_header(header, &entry);
        if (parsed != ZV_USTAR_ENTRY) {
            outcome->error = parsed == ZV_USTAR_BAD ? RESULT_BAD_HEADER : 0;
            return;
        }
        int64_t data = at + ZV_USTAR_BLOCK;
        if (entry.size > (uint64_t)(length - data)) {
            outcome->error = RESULT_UNEXPECTED_EOF;
            return;
        }
        uint64_t padded = zv_ustar_padded(entry.size);
        /* Move on before looking at the member, so skipping it needs no further work. A 1000-byte
           member at 0 has its data at 512 and, padded to 1024, its successor at 1536. If the last
           padding is cut off, at becomes length and the walk ends normally. */
        at = padded > (uint64_t)(length - data) ? length : data + (int64_t)padded;
        if (!zv_ustar_is_regular(&entry)) {
            continue;
        }
        ZV_OBJECT_NAME member = {ZV_NAME_MEMBER, entry.name, NULL};
        int64_t size = (int64_t)entry.size;
        /* A limit of 0 or less means no size limit. */
        if (scan->maxSize > 0 && size > scan->maxSize) {
            refuse_member(scan, &member, level + 1, RESULT_MAX_SIZE, ZV_ACTION_MAX_SIZE);
        } else if (scan->maxRatio > 0 && length <= INT64_MAX / scan->maxRatio && size > scan->maxRatio * length) {
            refuse_member(scan, &member, level + 1, RESULT_MAX_RATIO, ZV_ACTION_MAX_RATIO);
        } else {
            scan_object(scan, source, offset + data, size, &member, level + 1, ZV_OBJECT_FILE, NULL);
        }
    }
}

/* Scans one object of any level: begin event, then archive walk or search, then result event.
   Members finish first, so their results arrive before that of their archive. If begin refuses the
   object, no result is sent either. */
static void scan_object(Scan *scan, const Source *source, int64_t offset, int64_t length, const ZV_OBJECT_NAME *name,
                        uint32_t level, uint32_t kind, const char *path)
{
    if (!begin(scan, name, kind, level, 0, 0, ZV_ATTR_ENTRY)) {
        return;
    }
    Outcome outcome = {NULL, 0, 0};
    /* The first chunk is read once: it tells whether the object is an archive and is searched
     * if not. */
    size_t preloaded = 0;
    const unsigned char *first = NULL;
    if (source->kind == SOURCE_MEMORY) {
        first = source->memory + offset;
    } else if (length > 0) {
        size_t want = length < CHUNK ? (size_t)length : CHUNK;
        int64_t got = source_read(source, offset, scan->buffer, want);
        if (got < 0) {
            outcome.error = ZV_E_FILE_READ;
        } else if ((size_t)got < want) {
            /* A short first read skips both the archive test and the search; the object goes
               straight to its result with this error. */
            outcome.error = RESULT_UNEXPECTED_EOF;
        }
        preloaded = got > 0 ? (size_t)got : 0;
        first = scan->buffer;
    }
    /* The length test comes first because the archive test is given a whole block; for an empty
       object first may be NULL. */
    int archive = scan->archives && outcome.error == 0 && length >= ZV_USTAR_BLOCK &&
                  zv_ustar_is_archive(first, ZV_USTAR_BLOCK);
    /* With a limit of 2, archives at levels 0 and 1 are opened and one at level 2 is refused,
       since its members would be at level 3. */
    if (archive && (int64_t)level + 1 > scan->maxRecursion) {
        /* Its members would lie deeper than allowed: not opened at all. */
        outcome.error = RESULT_MAX_RECURSION;
        outcome.actions |= ZV_ACTION_MAX_RECURSION;
    } else if (archive && level == 0) {
        /* The outermost archive is read in place; only archives inside it are copied out. */
        open_archive(scan, source, offset, length, name, level, &outcome);
    } else if (archive) {
        ZV_TEMP_FILE_EVENT temp;
        int fd = -1;
        outcome.error = extract(scan, source, offset, length, &temp, &fd);
        if (outcome.error == ZV_OK) {
            /* The copy holds just the nested archive, so offsets start again at 0 and its size is
               the member's length. */
            Source copy = {SOURCE_FD, fd, NULL, NULL, NULL, NULL, length};
            open_archive(scan, &copy, 0, length, name, level, &outcome);
        }
        release_temp(scan, &temp, fd);
    } else if (outcome.error == 0) {
        search(scan, source, offset, length, level, &outcome, preloaded);
    }
    /* Cloud events are sent once per request, for the outermost object, and before its result. */
    if (level == 0) {
        cloud_events(scan, &outcome, path, length);
    }
    result(scan, level, &outcome);
}

/* ---- the command ---- */

static int prepare(struct ZV_ENGINE_INSTANCE *instance, Scan *scan)
{
    struct ZV_ENGINE *engine = instance->engine;
    memset(scan, 0, sizeof *scan);
    /* The callback is a setting guarded by the engine lock. It is copied here so that the lock is
       not held while the scan runs or calls back. */
    pthread_mutex_lock(&engine->lock);
    scan->callback = engine->callback;
    pthread_mutex_unlock(&engine->lock);
    scan->context = instance->context;
    scan->matcher = engine->matcher;
    scan->heuristicLevel = zv_instance_setting(instance, ZV_SET_HEURISTICS)
                               ? (int32_t)zv_instance_setting(instance, ZV_SET_HEURISTIC_LEVEL)
                               : 0;
    scan->archives = zv_instance_setting(instance, ZV_SET_ARCHIVE_SCAN) != 0;
    scan->maxRecursion = zv_instance_setting(instance, ZV_SET_ARCHIVE_MAX_RECURSION);
    scan->maxSize = zv_instance_setting(instance, ZV_SET_ARCHIVE_MAX_SIZE);
    scan->maxRatio = zv_instance_setting(instance, ZV_SET_ARCHIVE_MAX_RATIO);
    scan->detectionKeys = zv_instance_setting(instance, ZV_SET_DETECTION_KEYS) != 0;
    scan->verdictRequests = zv_instance_setting(instance, ZV_SET_VERDICT_REQUESTS) != 0;
    size_t longest = zv_matcher_longest(scan->matcher);
    /* With a longest signature of 100 bytes, 99 are carried over; without signatures nothing is. */
    scan->carry = longest ? longest - 1 : 0;
    /* The buffer stays with the instance for later scans. Its size still fits then, because the
       engine's matcher does not change after the start. */
    if (instance->buffer == NULL) {
        instance->bufferSize = CHUNK + scan->carry;
        if ((instance->buffer = malloc(instance->bufferSize)) == NULL) {
            return ZV_E_NO_MEMORY;
        }
    }
    scan->buffer = instance->buffer;
    return ZV_OK;
}

/* Returns an error only when the file cannot be opened or measured, before any event is sent. Read
   errors and detections reach the library through events, and the status is still ZV_OK. */
static int scan_file(Scan *scan, struct ZV_ENGINE_INSTANCE *instance, const ZV_FILE_OBJECT *object)
{
    Source source;
    memset(&source, 0, sizeof source);
    /* The memset left 0, which is a valid descriptor. */
    source.fd = -1;
    /* The default table is recognised by its address, and the file is then read directly through a
       descriptor, which allows pread and lseek. */
    if (instance->fops.table == &zv_default_file_ops) {
        /* Non-blocking so a FIFO cannot hold the scan; only regular files are read. */
        source.kind = SOURCE_FD;
        source.fd = open(object->name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat status;
        /* The type is checked on the open descriptor, so it belongs to the very file that will be
           read. */
        if (source.fd < 0 || fstat(source.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            if (source.fd >= 0) {
                close(source.fd);
            }
            return ZV_E_FILE_OPEN;
        }
        source.size = status.st_size;
    } else {
        source.kind = SOURCE_FOPS;
        source.ops = instance->fops.table;
        source.userData = instance->fops.userData;
        if ((source.file = source.ops->open(object->name, source.userData)) == NULL) {
            return ZV_E_FILE_OPEN;
        }
        if ((source.size = source.ops->size(source.file, source.userData)) < 0) {
            source.ops->close(source.file, source.userData);
            return ZV_E_FILE_READ;
        }
    }
    /* Events show the display name if there is one, while the cloud file check gets the name that
       was opened. */
    ZV_OBJECT_NAME name = {ZV_NAME_PATH, object->displayName ? object->displayName : object->name, NULL};
    scan_object(scan, &source, 0, source.size, &name, 0, ZV_OBJECT_FILE, object->name);
    if (source.kind == SOURCE_FD) {
        close(source.fd);
    } else {
        source.ops->close(source.file, source.userData);
    }
    return ZV_OK;
}

/* Checks the request, sets up the state and scans one top-level object. The status tells only
   whether the scan could run and whether it was stopped; findings go through the callback. */
int zv_scan(struct ZV_ENGINE_INSTANCE *instance, const ZV_SCAN_REQUEST *request)
{
    if (request->object == NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    Scan scan;
    int prepared = prepare(instance, &scan);
    if (prepared != ZV_OK) {
        return prepared;
    }
    int status = ZV_OK;
    if (request->kind == ZV_SCAN_FILE) {
        const ZV_FILE_OBJECT *object = request->object;
        if (object->name == NULL || object->name[0] == '\0') {
            return ZV_E_INVALID_PARAMETER;
        }
        status = scan_file(&scan, instance, object);
    } else if (request->kind == ZV_SCAN_MEMORY) {
        const ZV_MEMORY_OBJECT *object = request->object;
        /* A zero address is accepted together with zero length, as an empty object. */
        if (object->address == 0 && object->length != 0) {
            return ZV_E_INVALID_PARAMETER;
        }
        Source source;
        memset(&source, 0, sizeof source);
        source.kind = SOURCE_MEMORY;
        source.memory = (const unsigned char *)(uintptr_t)object->address;
        source.size = object->length;
        ZV_OBJECT_NAME name = {ZV_NAME_PATH, object->displayName ? object->displayName : object->name, NULL};
        scan_object(&scan, &source, 0, source.size, &name, 0, ZV_OBJECT_MEMORY, NULL);
    } else {
        return ZV_E_INVALID_PARAMETER;
    }
    /* The library knows why it stopped the scan and reports that itself. */
    return status == ZV_OK && scan.stopped ? RESULT_STOPPED_BY_CALLBACK : status;
}
