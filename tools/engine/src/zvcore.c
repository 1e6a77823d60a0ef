/* Stand-in engine core module: answers the commands libkeldro relies on from VDF files of our own
 * format, so the library can be run and tested without the vendor's engine. */
#define _POSIX_C_SOURCE 200809L
#include "core.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

/* zv_proc carries this mark, while the matcher, ustar and vdf functions are declared hidden in
   their headers. Callers outside the library are meant to come in through the command numbers. */
#define ZV_EXPORT __attribute__((visibility("default")))

/* Written into the first-level objects on creation and cleared just before they are freed.
   engine_of and instance_of compare them before a void pointer from the caller is used as an
   engine or an instance, so a handle of the wrong kind is refused. */
enum { ENGINE_MAGIC = 0x5a56454eu, INSTANCE_MAGIC = 0x5a56494eu };

/* These arrays are copied with memcpy using the size of the destination's version field, so they
   must have at least as many elements as that field. */
static const unsigned long kEngineVersion[4] = {8, 3, 64, 2};
static const ZV_DATE kEngineDate = {2026, 10, 27};
static const unsigned long kUnpackerVersion[4] = {8, 3, 12, 4};
static const ZV_DATE kUnpackerDate = {2026, 9, 30};
static const char *const kExtensions[] = {"EXE", "COM", "DLL", "SYS", "SCR", "BAT", "CMD", "JS",
                                          "VBS", "DOC?", "XL?", "PPT?", "PDF", "TAR", "ZIP"};
static const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
/* Upper size limit for the test file, padding included. is_eicar refuses anything longer, even
   when it begins with the test string. */
enum { EICAR_MAX_FILE = 128 };

/* Instance settings with a plain number value, and their ranges. */
const ZvSettingSpec zv_setting_specs[] = {
    {ZV_SET_HEURISTIC_LEVEL, VALUE_I32, 0, 3, 0},
    {ZV_SET_HEURISTICS, VALUE_I32, 0, 1, 1},
    {ZV_SET_MACRO_HEURISTICS, VALUE_I32, 0, INT32_MAX, 1},
    {ZV_SET_ARCHIVE_SCAN, VALUE_I32, 0, 1, 1},
    {ZV_SET_SMART_MODE, VALUE_I32, 0, 1, 1},
    {ZV_SET_ARCHIVE_MAX_RECURSION, VALUE_I32, 1, 1000, 200},
    {ZV_SET_ARCHIVE_MAX_SIZE, VALUE_I64, 0, INT64_MAX, 0},
    {ZV_SET_ARCHIVE_MAX_RATIO, VALUE_I32, 0, INT32_MAX, 0},
    {ZV_SET_MEMORY_UNPACK_MAX_SIZE, VALUE_U32, 0, UINT32_MAX, 0},
    {ZV_SET_MEMORY_UNPACK_MAX_SIZE_ALT, VALUE_U32, 0, UINT32_MAX, 0},
    {ZV_SET_CC_UNPACKED_GEN, VALUE_I32, 0, 1, 0},
    {ZV_SET_CC_DAMAGED_GEN, VALUE_I32, 0, 1, 0},
    {ZV_SET_IFRAMES_URL, VALUE_I32, 0, 1, 0},
    {ZV_SET_REPORT_ENCRYPTED_MIME, VALUE_I32, 0, 1, 0},
    {ZV_SET_VERDICT_REQUESTS, VALUE_I32, 0, 1, 0},
    {ZV_SET_EXTENDED_EVENTS, VALUE_I32, 0, 1, 0},
    {ZV_SET_DETECTION_KEYS, VALUE_I32, 0, 1, 0},
    {ZV_SET_SENSITIVITY, VALUE_I32, -3, 3, 0},
    {ZV_SET_DEBUG_FLAGS, VALUE_U32, 0, UINT32_MAX, 0},
};
/* values[i] of an instance belongs to zv_setting_specs[i], and the loops over both run to
   ZV_SETTING_COUNT. A row added without raising the count, or the reverse, would leave a setting
   without a value or read past the table, so the build stops here. */
_Static_assert(sizeof zv_setting_specs / sizeof zv_setting_specs[0] == ZV_SETTING_COUNT, "one value per setting");

/* Looks up the id by its position in zv_setting_specs and returns the value stored at the same
   position, widened to 64 bits whatever its declared type. An id that is not in the table gives 0,
   which a caller cannot tell from a stored 0. */
int64_t zv_instance_setting(const struct ZV_ENGINE_INSTANCE *instance, uint32_t id)
{
    for (size_t i = 0; i < ZV_SETTING_COUNT; ++i) {
        if (zv_setting_specs[i].id == id) {
            return instance->values[i];
        }
    }
    return 0;
}

/* ---- default file operations ---- */

static void *fops_open(const char *path, void *userData)
{
    (void)userData;
    /* A FIFO or device must not block the reader, a link is not followed: only a regular file opens. */
    int fd = path ? open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct stat status;
    FILE *file = NULL;
    /* The type is checked on the open descriptor rather than on the path, so the file that was
       checked is the one that is read, even if the path is replaced meanwhile. */
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        file = fdopen(fd, "rb");
    }
    /* Once fdopen succeeds the stream owns the descriptor and fclose closes it. Here there is no
       stream, either because the file is not regular or because fdopen failed, so the descriptor
       has to be closed by hand. */
    if (file == NULL && fd >= 0) {
        close(fd);
    }
    return file;
}

static int64_t fops_read(void *file, void *buffer, size_t size, void *userData)
{
    (void)userData;
    size_t got = fread(buffer, 1, size, file);
    /* A short count alone is not an error: at the end of the file it is the number of bytes left,
       possibly 0. The error flag of the stream tells the two apart, and on an error the bytes
       already read are not reported. */
    return (got < size && ferror((FILE *)file)) ? -1 : (int64_t)got;
}

static int fops_seek(void *file, int64_t offset, int whence, void *userData)
{
    (void)userData;
    return fseeko(file, (off_t)offset, whence) == 0 ? 0 : -1;
}

static int64_t fops_size(void *file, void *userData)
{
    (void)userData;
    struct stat status;
    /* Asks the descriptor, so the read position of the stream neither matters nor moves. */
    return fstat(fileno((FILE *)file), &status) == 0 ? (int64_t)status.st_size : -1;
}

static int fops_close(void *file, void *userData)
{
    (void)userData;
    return fclose(file) == 0 ? 0 : -1;
}

/* The table that new instances start with and that ZV_CMD_GET_GLOBAL_FOPS hands out. None of its
   functions uses userData, so it works with a NULL one. */
const ZV_FILE_OPS zv_default_file_ops = {fops_open, fops_read, fops_seek, fops_size, fops_close};

/* ---- helpers ---- */

/* ZVCORE_FAIL="<command>[:<result>][,...]": the named commands fail with that result (default 1).
 * Read at every call so a test can change it between calls; malformed items are ignored. A failed
 * release command releases nothing, as a real refusal would. */
static int injected_failure(int command)
{
    /* Walks the list item by item and returns the result of the first valid item that names the
       command, or 0 for no failure. With "12:7,15", command 12 fails with 7 and command 15 with
       the default 1. */
    const char *cursor = getenv("ZVCORE_FAIL");
    while (cursor != NULL && *cursor != '\0') {
        char *end;
        /* strtol reports overflow only through errno and does not reset it, so it must be cleared
           before the call. */
        errno = 0;
        long named = strtol(cursor, &end, 10);
        long result = 1;
        int valid = end != cursor && errno == 0 && (*end == ',' || *end == ':' || *end == '\0');
        if (valid && *end == ':') {
            const char *number = end + 1;
            result = strtol(number, &end, 10);
            /* A result of 0 is refused because zv_proc takes 0 as "no failure injected"; the upper
               bound keeps the cast to int below exact. errno is still 0 from the first conversion
               when this test matters, since valid already required that. */
            valid = end != number && errno == 0 && result > 0 && result <= INT32_MAX && (*end == ',' || *end == '\0');
        }
        if (valid && named == command) {
            return (int)result;
        }
        /* Goes on from the start of the item, not from end, so a malformed item is skipped as a
           whole up to its comma. */
        cursor = strchr(cursor, ',');
        if (cursor != NULL) {
            ++cursor;
        }
    }
    return 0;
}

static struct ZV_ENGINE *engine_of(void *engine)
{
    struct ZV_ENGINE *handle = engine;
    return (handle != NULL && handle->magic == ENGINE_MAGIC) ? handle : NULL;
}

static struct ZV_ENGINE_INSTANCE *instance_of(struct ZV_ENGINE *engine, void *instance)
{
    struct ZV_ENGINE_INSTANCE *object = instance;
    /* An instance is accepted only together with the engine that created it. Passing it with
       another engine fails like a wrong handle. */
    return (object != NULL && object->magic == INSTANCE_MAGIC && object->engine == engine) ? object : NULL;
}

static char *join_path(const char *directory, const char *name)
{
    /* Adds a slash only where one is missing: "/a" and "b.vdf" need 2 + 1 + 5 + 1 = 9 bytes for
       "/a/b.vdf" and its terminator, while "/a/" gets no second slash. An empty directory gives
       the bare name. The caller frees the result. */
    size_t length = strlen(directory);
    int slash = length > 0 && directory[length - 1] != '/';
    char *path = malloc(length + (size_t)slash + strlen(name) + 1);
    if (path != NULL) {
        sprintf(path, "%s%s%s", directory, slash ? "/" : "", name);
    }
    return path;
}

static int is_directory(const char *path)
{
    struct stat status;
    return path != NULL && *path != '\0' && stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

static int is_regular_file(const char *path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

static int compare_texts(const void *left, const void *right)
{
    /* qsort passes pointers to the array elements, which are themselves pointers to text, hence
       the double indirection. The order is by byte value, so "B.vdf" comes before "a.vdf". */
    return strcmp(*(char *const *)left, *(char *const *)right);
}

static void free_texts(char **texts, size_t count)
{
    if (texts != NULL) {
        for (size_t i = 0; i < count; ++i) {
            free(texts[i]);
        }
        free(texts);
    }
}

static void engine_free(struct ZV_ENGINE *engine)
{
    /* The matcher refers to signatures owned by the VDF entries, so it goes first. This also
       cleans up after a cmd_start that failed halfway: vdfs may still be NULL, and vdfCount covers
       just the files that were read completely. The lock must already be initialised. */
    zv_matcher_free(engine->matcher);
    for (uint32_t i = 0; engine->vdfs != NULL && i < engine->vdfCount; ++i) {
        zv_vdf_release(&engine->vdfs[i]);
    }
    free(engine->vdfs);
    /* Only the array is freed. Its path pointers are borrowed from the vdfs entries, which
       released them above. */
    free(engine->vdfPaths);
    free(engine->engineDirectory);
    free(engine->vdfDirectory);
    free(engine->setFileName);
    pthread_mutex_destroy(&engine->lock);
    engine->magic = 0;
    free(engine);
}

static int has_vdf_suffix(const char *name)
{
    size_t length = strlen(name);
    /* The name needs at least one character before the suffix, so a file called just ".vdf" does
       not count. Upper and lower case are treated alike. */
    return length > 4 && strcasecmp(name + length - 4, ".vdf") == 0;
}

/* The names of the VDF files of directory, sorted. */
static int list_vdf_names(const char *directory, char ***names, size_t *count)
{
    /* Collects matching regular files into a growing array and sorts it at the end. On success the
       caller owns the array and its texts and frees them with free_texts; on failure names and
       count are left untouched. A directory without VDF files is an error, so success means at
       least one name. */
    DIR *folder = opendir(directory);
    if (folder == NULL) {
        return errno == ENOMEM ? ZV_E_NO_MEMORY : ZV_E_VDF_NOT_FOUND;
    }
    char **found = NULL;
    size_t used = 0, allocated = 0;
    int result = ZV_OK;
    struct dirent *entry;
    while (result == ZV_OK && (entry = readdir(folder)) != NULL) {
        if (!has_vdf_suffix(entry->d_name)) {
            continue;
        }
        char *path = join_path(directory, entry->d_name);
        if (path == NULL) {
            result = ZV_E_NO_MEMORY;
            break;
        }
        int regular = is_regular_file(path);
        free(path);
        if (!regular) {
            continue;
        }
        if (used == allocated) {
            size_t grown = allocated ? allocated * 2 : 8;
            /* The result goes into a second variable because a failed realloc leaves the old block
               allocated; found must still point to it for the cleanup below. The capacity goes 8,
               16, 32 and so on. */
            char **bigger = realloc(found, grown * sizeof *bigger);
            if (bigger == NULL) {
                result = ZV_E_NO_MEMORY;
                break;
            }
            found = bigger;
            allocated = grown;
        }
        /* The directory entry may be overwritten by the next readdir, so the name is copied. used
           grows only after the copy succeeded, which keeps free_texts to valid entries. */
        if ((found[used] = strdup(entry->d_name)) == NULL) {
            result = ZV_E_NO_MEMORY;
            break;
        }
        ++used;
    }
    closedir(folder);
    if (result == ZV_OK && used == 0) {
        result = ZV_E_VDF_NOT_FOUND;
    }
    if (result != ZV_OK) {
        free_texts(found, used);
        return result;
    }
    /* readdir gives no useful order. Sorting makes the load order repeatable, and with it the file
       flagged ZV_VDF_FINAL and the signature order that decides between matches starting at the
       same offset. */
    qsort(found, used, sizeof *found, compare_texts);
    *names = found;
    *count = used;
    return ZV_OK;
}

static int vdf_status_result(ZvVdfStatus status)
{
    /* A malformed file and a read error give the same result to the caller. cmd_vdf_info handles
       the malformed case itself before it comes here. */
    switch (status) {
    case ZV_VDF_OK: return ZV_OK;
    case ZV_VDF_MISSING: return ZV_E_VDF_NOT_FOUND;
    case ZV_VDF_NO_MEMORY: return ZV_E_NO_MEMORY;
    case ZV_VDF_MALFORMED:
    case ZV_VDF_IO_ERROR: break;
    }
    return ZV_E_VDF_READ;
}

static int load_vdfs(struct ZV_ENGINE *engine)
{
    /* Reads the files in sorted order and stops at the first failure. It frees its own name list
       but leaves the partly filled arrays in the engine, where engine_free in cmd_start picks them
       up. */
    char **names = NULL;
    size_t count = 0;
    int result = list_vdf_names(engine->vdfDirectory, &names, &count);
    if (result != ZV_OK) {
        return result;
    }
    if (count > UINT32_MAX || (engine->vdfs = calloc(count, sizeof *engine->vdfs)) == NULL ||
        (engine->vdfPaths = calloc(count, sizeof *engine->vdfPaths)) == NULL) {
        free_texts(names, count);
        return ZV_E_NO_MEMORY;
    }
    for (size_t i = 0; i < count && result == ZV_OK; ++i) {
        char *path = join_path(engine->vdfDirectory, names[i]);
        if (path == NULL) {
            result = ZV_E_NO_MEMORY;
            break;
        }
        result = vdf_status_result(zv_vdf_read(path, !engine->quickLoad, &engine->vdfs[i]));
        free(path);
        if (result == ZV_OK) {
            /* The path is shared with the vdfs entry, not copied, so vdfPaths is valid just as
               long as the engine. With three files the flags become 0, 0, ZV_VDF_FINAL. */
            engine->vdfPaths[i].path = engine->vdfs[i].path;
            engine->vdfPaths[i].flags = i + 1 == count ? ZV_VDF_FINAL : 0;
            /* Raised after each successful read, so on a later failure the count covers exactly
               the entries that engine_free has to release. */
            engine->vdfCount = (uint32_t)(i + 1);
        }
    }
    free_texts(names, count);
    return result;
}

/* One search over the signatures of every loaded file (none in quick-load mode). */
static int build_matcher(struct ZV_ENGINE *engine)
{
    /* First counts, then fills an array of pointers in file order and line order, which becomes
       the signature order of the matcher. Quick load leaves signatures NULL, so the total is 0 and
       the matcher is created from a NULL array with count 0. The signatures themselves stay in the
       engine. */
    size_t total = 0;
    for (uint32_t i = 0; i < engine->vdfCount; ++i) {
        total += engine->vdfs[i].signatures ? engine->vdfs[i].count : 0;
    }
    const ZvSignature **all = total ? malloc(total * sizeof *all) : NULL;
    if (total != 0 && all == NULL) {
        return ZV_E_NO_MEMORY;
    }
    size_t used = 0;
    for (uint32_t i = 0; i < engine->vdfCount; ++i) {
        for (uint32_t j = 0; engine->vdfs[i].signatures != NULL && j < engine->vdfs[i].count; ++j) {
            all[used++] = &engine->vdfs[i].signatures[j];
        }
    }
    engine->matcher = zv_matcher_create(all, used);
    free(all);
    return engine->matcher ? ZV_OK : ZV_E_NO_MEMORY;
}

/* ---- commands ---- */

static int cmd_start(ZV_START_RECORD *record, ZV_HANDLE *slot)
{
    /* The slot must hold NULL on entry, so a running engine is not overwritten. An empty
       engineDirectory passes this test but is refused by is_directory below, with ZV_E_FILE_OPEN
       instead. */
    if (record == NULL || slot == NULL || *slot != NULL || record->engineDirectory == NULL || record->setFileName == NULL ||
        record->setFileName[0] == '\0' || record->vdfDirectory == NULL || record->vdfDirectory[0] == '\0') {
        return ZV_E_INVALID_PARAMETER;
    }
    if (!is_directory(record->engineDirectory)) {
        return ZV_E_FILE_OPEN;
    }
    struct ZV_ENGINE *engine = calloc(1, sizeof *engine);
    if (engine == NULL) {
        return ZV_E_NO_MEMORY;
    }
    /* The lock is set up before anything else because engine_free destroys it. Until this
       succeeds, a plain free is the right cleanup; afterwards it is engine_free. */
    if (pthread_mutex_init(&engine->lock, NULL) != 0) {
        free(engine);
        return ZV_E_INTERNAL;
    }
    engine->magic = ENGINE_MAGIC;
    engine->quickLoad = record->quickLoad != 0;
    engine->engineDirectory = strdup(record->engineDirectory);
    engine->vdfDirectory = strdup(record->vdfDirectory);
    engine->setFileName = strdup(record->setFileName);
    int result = (engine->engineDirectory && engine->vdfDirectory && engine->setFileName) ? load_vdfs(engine)
                                                                                          : ZV_E_NO_MEMORY;
    if (result == ZV_OK) {
        result = build_matcher(engine);
    }
    if (result != ZV_OK) {
        engine_free(engine);
        return result;
    }
    /* The record and the slot are written only on full success. The path list stays the property
       of the engine and ends with cmd_stop, so the caller must neither free it nor keep it longer. */
    record->vdfPaths = engine->vdfPaths;
    record->vdfCount = engine->vdfCount;
    *slot = engine;
    return ZV_OK;
}

static int cmd_stop(ZV_HANDLE *slot)
{
    /* Takes the address of the caller's handle, so that it can be set to NULL after the engine is
       gone. When the stop is refused, both the handle and the engine stay as they were. */
    struct ZV_ENGINE *engine = slot ? engine_of(*slot) : NULL;
    if (engine == NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    pthread_mutex_lock(&engine->lock);
    size_t instances = engine->instanceCount;
    pthread_mutex_unlock(&engine->lock);
    if (instances != 0) {
        return ZV_E_INTERNAL; /* the caller destroys its instances first */
    }
    engine_free(engine);
    *slot = NULL;
    return ZV_OK;
}

static int cmd_vdf_info(struct ZV_ENGINE *engine, ZV_VDF_INFO *info)
{
    (void)engine;
    if (info == NULL || info->path == NULL || info->path[0] == '\0') {
        return ZV_E_INVALID_PARAMETER;
    }
    /* The path is the input and sits in the same record as the answers, so it is saved before the
       record is cleared and then put back. */
    const char *path = info->path;
    ZvVdf vdf;
    ZvVdfStatus status = zv_vdf_read(path, 0, &vdf);
    memset(info, 0, sizeof *info);
    info->path = path;
    /* A malformed file counts as an answered question: the caller gets ZV_OK and has to look at
       validity, which the memset left at 0. Other failures come back as a result code. zv_vdf_read
       leaves vdf empty on failure, so these returns need no release. */
    if (status == ZV_VDF_MALFORMED) {
        return ZV_OK; /* answered, but not valid */
    }
    if (status != ZV_VDF_OK) {
        return vdf_status_result(status);
    }
    memcpy(info->version, vdf.version, sizeof info->version);
    info->date = vdf.date;
    info->signatureCount = vdf.count;
    info->validity = ZV_VDF_VALID;
    zv_vdf_release(&vdf);
    return ZV_OK;
}

static int write_names(struct ZV_ENGINE *engine, const char *path)
{
    /* Writes the malware names of all loaded files, sorted and without duplicates, one per line.
       The total counts the test signatures too and is just an upper bound; used is the number of
       names kept. The name pointers are borrowed from the signatures. After a quick load the file
       is created empty. */
    size_t total = 0;
    for (uint32_t i = 0; i < engine->vdfCount; ++i) {
        if (engine->vdfs[i].signatures != NULL) {
            total += engine->vdfs[i].count;
        }
    }
    const char **names = total ? malloc(total * sizeof *names) : NULL;
    if (total != 0 && names == NULL) {
        return ZV_E_NO_MEMORY;
    }
    size_t used = 0;
    for (uint32_t i = 0; i < engine->vdfCount; ++i) {
        for (uint32_t j = 0; engine->vdfs[i].signatures != NULL && j < engine->vdfs[i].count; ++j) {
            if (!zv_signature_is_magic(&engine->vdfs[i].signatures[j])) {
                names[used++] = engine->vdfs[i].signatures[j].name;
            }
        }
    }
    if (used != 0) {
        qsort(names, used, sizeof *names, compare_texts);
    }
    /* O_EXCL makes this fail when the path already exists, so an existing file is never
       overwritten, and the unlink calls below remove a file that was created here. */
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE *file = fd >= 0 ? fdopen(fd, "w") : NULL;
    if (file == NULL) {
        if (fd >= 0) {
            close(fd);
            unlink(path);
        }
        free(names);
        return ZV_E_FILE_CREATE;
    }
    int failed = 0;
    for (size_t i = 0; i < used && !failed; ++i) {
        /* Equal names are neighbours after sorting, so comparing with the previous one is enough:
           A, A, B is written as A, B. */
        if (i == 0 || strcmp(names[i], names[i - 1]) != 0) {
            failed = fputs(names[i], file) == EOF || fputc('\n', file) == EOF;
        }
    }
    /* fclose stands first so that it runs even after a failed write; the other order would skip it
       and leak the stream. Its result counts because buffered text may reach the disk only now. */
    failed = fclose(file) != 0 || failed;
    free(names);
    if (failed) {
        unlink(path);
        return ZV_E_FILE_WRITE;
    }
    return ZV_OK;
}

static int cmd_set_global(struct ZV_ENGINE *engine, const ZV_GLOBAL_SETTING *setting)
{
    if (setting == NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    int result = ZV_OK;
    /* The lock covers the whole switch, including the writing of the names file, so other users of
       the lock wait that long. The cases set result and break instead of returning, so that the
       unlock below is reached. */
    pthread_mutex_lock(&engine->lock);
    switch (setting->id) {
    case ZV_GSET_EVENT_CALLBACK:
        engine->callback = setting->value.callback;
        break;
    case ZV_GSET_KEEP_NAMES:
        if (setting->value.number != 0 && setting->value.number != 1) {
            result = ZV_E_INVALID_PARAMETER;
        } else {
            engine->keepNames = (int)setting->value.number;
        }
        break;
    case ZV_GSET_NAMES_FILE:
        if (setting->value.path == NULL || setting->value.path[0] == '\0') {
            result = ZV_E_INVALID_PARAMETER;
        } else if (!engine->keepNames) {
            result = ZV_E_NOT_SUPPORTED;
        } else {
            result = write_names(engine, setting->value.path);
        }
        break;
    default:
        result = ZV_E_NOT_SUPPORTED;
        break;
    }
    pthread_mutex_unlock(&engine->lock);
    return result;
}

static int cmd_create_instance(struct ZV_ENGINE *engine, ZV_INSTANCE *slot)
{
    /* The caller's slot must hold NULL and receives the instance last, when it is complete. calloc
       leaves the event context and the userData of the file operations NULL. */
    if (slot == NULL || *slot != NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    struct ZV_ENGINE_INSTANCE *instance = calloc(1, sizeof *instance);
    if (instance == NULL) {
        return ZV_E_NO_MEMORY;
    }
    instance->magic = INSTANCE_MAGIC;
    instance->engine = engine;
    for (size_t i = 0; i < ZV_SETTING_COUNT; ++i) {
        instance->values[i] = zv_setting_specs[i].initial;
    }
    instance->fops.table = &zv_default_file_ops;
    pthread_mutex_lock(&engine->lock);
    /* cmd_stop refuses while this count is not 0, because instances keep a pointer to the engine.
       cmd_destroy_instance takes the count back. */
    ++engine->instanceCount;
    pthread_mutex_unlock(&engine->lock);
    *slot = instance;
    return ZV_OK;
}

static int cmd_destroy_instance(struct ZV_ENGINE *engine, ZV_INSTANCE *slot)
{
    struct ZV_ENGINE_INSTANCE *instance = slot ? instance_of(engine, *slot) : NULL;
    if (instance == NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    pthread_mutex_lock(&engine->lock);
    --engine->instanceCount;
    pthread_mutex_unlock(&engine->lock);
    instance->magic = 0;
    free(instance->buffer);
    free(instance);
    *slot = NULL;
    return ZV_OK;
}

static int cmd_set_instance(struct ZV_ENGINE_INSTANCE *instance, const ZV_INSTANCE_SETTING *setting)
{
    /* NULL is refused for all settings, including the event context, so a context once set can be
       replaced but not cleared. */
    if (setting == NULL || setting->value == NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    if (setting->id == ZV_SET_EVENT_CONTEXT) {
        instance->context = (void *)setting->value;
        return ZV_OK;
    }
    if (setting->id == ZV_SET_FILE_OPS) {
        const ZV_FOPS_RECORD *fops = setting->value;
        if (fops->table == NULL) {
            return ZV_E_INVALID_PARAMETER;
        }
        /* The record is copied, but the table it points to is not. That table must stay valid as
           long as the instance uses it. */
        instance->fops = *fops;
        return ZV_OK;
    }
    for (size_t i = 0; i < ZV_SETTING_COUNT; ++i) {
        if (zv_setting_specs[i].id != setting->id) {
            continue;
        }
        /* The declared type says how many bytes the caller's value has and whether it is signed.
           Widening to 64 bits lets one range test serve all types: a VALUE_U32 of 4294967295 stays
           positive instead of turning into -1. On a range error the old value is kept. */
        int64_t value;
        switch (zv_setting_specs[i].type) {
        case VALUE_I32: value = *(const int32_t *)setting->value; break;
        case VALUE_I64: value = *(const int64_t *)setting->value; break;
        case VALUE_U32: value = *(const uint32_t *)setting->value; break;
        default: return ZV_E_INTERNAL;
        }
        if (value < zv_setting_specs[i].min || value > zv_setting_specs[i].max) {
            return ZV_E_INVALID_PARAMETER;
        }
        instance->values[i] = value;
        return ZV_OK;
    }
    return ZV_E_NOT_SUPPORTED;
}

static int cmd_unpacker_info(ZV_UNPACKER_INFO *info)
{
    /* The description must be NULL on entry, so that text from an earlier call is not lost. The
       path has to name a regular file, but its content is not read: version and date are the
       constants above. */
    if (info == NULL || info->path == NULL || info->path[0] == '\0' || info->description != NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    if (!is_regular_file(info->path)) {
        return ZV_E_FILE_OPEN;
    }
    if ((info->description = strdup("zvpack stand-in")) == NULL) {
        return ZV_E_NO_MEMORY;
    }
    memcpy(info->version, kUnpackerVersion, sizeof info->version);
    info->date = kUnpackerDate;
    return ZV_OK;
}

static int cmd_engine_info(ZV_ENGINE_INFO *info)
{
    if (info == NULL || info->description != NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    if ((info->description = strdup("zvcore stand-in")) == NULL) {
        return ZV_E_NO_MEMORY;
    }
    memcpy(info->version, kEngineVersion, sizeof info->version);
    info->date = kEngineDate;
    return ZV_OK;
}

static void release_containers(ZV_CONTAINER *list)
{
    /* next is read before the node is freed. An empty list is allowed and does nothing. */
    while (list != NULL) {
        ZV_CONTAINER *next = list->next;
        free(list->name);
        free(list);
        list = next;
    }
}

static int cmd_containers(ZV_CONTAINER **place)
{
    if (place == NULL || *place != NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    ZV_CONTAINER *node = calloc(1, sizeof *node);
    if (node == NULL || (node->name = strdup("ustar")) == NULL) {
        /* Covers both failures: node is NULL, which free ignores, or the name could not be copied
           and the node alone has to go. */
        free(node);
        return ZV_E_NO_MEMORY;
    }
    node->kind = ZV_CONTAINER_ARCHIVE;
    *place = node;
    return ZV_OK;
}

static int cmd_extensions(ZV_EXTENSION_LIST *list)
{
    if (list == NULL || list->buffer != NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    /* Packs the extensions into one block, each as a length byte followed by its characters
       without a terminator; "JS" becomes 2, 'J', 'S'. The 15 entries hold 46 characters, so the
       size is 46 + 15 = 61 bytes. An extension must not be longer than 255 characters to fit the
       length byte. */
    size_t count = sizeof kExtensions / sizeof kExtensions[0], size = 0;
    for (size_t i = 0; i < count; ++i) {
        size += 1 + strlen(kExtensions[i]);
    }
    unsigned char *buffer = malloc(size), *cursor = buffer;
    if (buffer == NULL) {
        return ZV_E_NO_MEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        size_t length = strlen(kExtensions[i]);
        *cursor++ = (unsigned char)length;
        memcpy(cursor, kExtensions[i], length);
        cursor += length;
    }
    list->count = (uint32_t)count;
    list->size = (uint32_t)size;
    list->buffer = buffer;
    return ZV_OK;
}

static int cmd_black_list(ZV_BLACK_LIST *list)
{
    if (list == NULL || list->entries != NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    /* The list is empty, but entries still gets one zeroed element, so the caller sees a non-NULL
       pointer with count 0. It is freed by the matching release command. */
    if ((list->entries = calloc(1, sizeof *list->entries)) == NULL) {
        return ZV_E_NO_MEMORY;
    }
    list->count = 0;
    return ZV_OK;
}

static int is_eicar(const unsigned char *bytes, size_t size)
{
    /* True when the data is the test string, followed by nothing but space, tab, CR, LF or 0x1a.
       sizeof counts the terminator of the literal, which is not part of the file, hence the minus
       1. */
    size_t length = sizeof kEicar - 1;
    if (size < length || size > EICAR_MAX_FILE || memcmp(bytes, kEicar, length) != 0) {
        return 0;
    }
    for (size_t i = length; i < size; ++i) {
        /* strchr also finds the terminator of its text, so a zero byte would pass as padding
           without the second test. */
        if (strchr(" \t\r\n\x1a", bytes[i]) == NULL || bytes[i] == '\0') {
            return 0;
        }
    }
    return 1;
}

static int cmd_file_type(ZV_FILE_TYPE *type)
{
    if (type == NULL || type->path == NULL || type->path[0] == '\0') {
        return ZV_E_INVALID_PARAMETER;
    }
    int fd = open(type->path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ZV_E_FILE_OPEN;
    }
    /* One tar block is enough for both tests: the ustar mark ends at byte 262, and a file that
       fills the buffer is already over the limit of is_eicar. */
    unsigned char bytes[512];
    size_t size = 0;
    /* read may return less than asked for or be interrupted by a signal, so it is repeated until
       the buffer is full or the file ends. */
    while (size < sizeof bytes) {
        ssize_t got = read(fd, bytes + size, sizeof bytes - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            close(fd);
            return ZV_E_FILE_READ;
        }
        if (got == 0) {
            break;
        }
        size += (size_t)got;
    }
    close(fd);
    const char *name = "data";
    type->typeCode = ZV_TYPE_PLAIN;
    /* The mark stands at offset 257 of a tar header and takes 5 bytes, so at least 262 bytes must
       have been read. Comparing just these 5 accepts both the POSIX and the GNU form, which differ
       in the bytes after them. */
    if (size >= 262 && memcmp(bytes + 257, "ustar", 5) == 0) {
        type->typeCode = ZV_TYPE_USTAR;
        name = "ustar";
    } else if (is_eicar(bytes, size)) {
        name = "eicar";
    }
    snprintf(type->formatName, sizeof type->formatName, "%s", name);
    return ZV_OK;
}

static int add_name(ZV_MODULE_LIST *list, const char *name)
{
    /* Room for the old names, the new one and the closing NULL: the first call, with count 0,
       allocates 2 pointers. The list is valid after a failure too, since count grows only when the
       copy succeeded, so release_modules can free it. */
    char **bigger = realloc(list->names, (list->count + 2) * sizeof *bigger);
    if (bigger == NULL) {
        return ZV_E_NO_MEMORY;
    }
    list->names = bigger;
    if ((list->names[list->count] = strdup(name)) == NULL) {
        list->names[list->count] = NULL;
        return ZV_E_NO_MEMORY;
    }
    list->names[++list->count] = NULL;
    return ZV_OK;
}

static void release_modules(ZV_MODULE_LISTS *lists)
{
    /* Clears names and count after freeing, which puts the lists back into the state cmd_modules
       demands on entry. kind is left alone. */
    for (int i = 0; i < 3; ++i) {
        free_texts(lists->lists[i].names, lists->lists[i].count);
        lists->lists[i].names = NULL;
        lists->lists[i].count = 0;
    }
}

static int fill_modules(struct ZV_ENGINE *engine, ZV_MODULE_LIST *list)
{
    int result = ZV_OK;
    switch (list->kind) {
    case ZV_MODULES_CODE:
        result = add_name(list, ZV_CORE_FILE_NAME);
        if (result == ZV_OK) {
            result = add_name(list, ZV_UNPACKER_FILE_NAME);
        }
        return result;
    case ZV_MODULES_VDF:
        for (uint32_t i = 0; i < engine->vdfCount && result == ZV_OK; ++i) {
            /* Lists the file name without its directory; the directory is known to the caller from
               the start record. */
            const char *slash = strrchr(engine->vdfs[i].path, '/');
            result = add_name(list, slash ? slash + 1 : engine->vdfs[i].path);
        }
        return result;
    default: /* no other data files: an empty list */
        list->names = calloc(1, sizeof *list->names);
        return list->names ? ZV_OK : ZV_E_NO_MEMORY;
    }
}

static int cmd_modules(ZV_HANDLE *slot, ZV_MODULE_LISTS *lists)
{
    /* Fills the three lists or none: if one fails, those already filled are released again. Like
       cmd_stop, it gets the address of the handle, not the handle itself. */
    struct ZV_ENGINE *engine = slot ? engine_of(*slot) : NULL;
    if (engine == NULL || lists == NULL || lists->engineDirectory == NULL || lists->vdfDirectory == NULL ||
        lists->setFileName == NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    unsigned seen = 0;
    for (int i = 0; i < 3; ++i) {
        uint32_t kind = lists->lists[i].kind;
        /* One bit per kind in seen rejects a kind that is asked for twice. The names must be NULL
           and the count 0, because add_name appends to what is there and release_modules frees it
           on failure. */
        if (kind < ZV_MODULES_CODE || kind > ZV_MODULES_DATA || (seen & (1u << kind)) || lists->lists[i].names != NULL ||
            lists->lists[i].count != 0) {
            return ZV_E_INVALID_PARAMETER;
        }
        seen |= 1u << kind;
    }
    int result = ZV_OK;
    for (int i = 0; i < 3 && result == ZV_OK; ++i) {
        result = fill_modules(engine, &lists->lists[i]);
    }
    if (result != ZV_OK) {
        release_modules(lists);
    }
    return result;
}

/* ---- the entry ---- */

static int dispatch_on_engine(int command, void *argument, void *instance, struct ZV_ENGINE *engine)
{
    /* Split in two: the first switch holds the commands that give the instance argument a meaning
       or their own check, the second those that need it to be NULL. A new command that uses an
       instance belongs in the first, or the test between the two refuses it. */
    switch (command) {
    case ZV_CMD_VDF_INFO:
        return instance ? ZV_E_INVALID_PARAMETER : cmd_vdf_info(engine, argument);
    case ZV_CMD_SET_GLOBAL:
        return instance ? ZV_E_INVALID_PARAMETER : cmd_set_global(engine, argument);
    case ZV_CMD_GET_GLOBAL_FOPS: {
        ZV_FOPS_RECORD *record = argument;
        /* This command expects the engine handle a second time, in the place of the instance. */
        if (record == NULL || instance != engine) {
            return ZV_E_INVALID_PARAMETER;
        }
        record->table = &zv_default_file_ops;
        record->userData = NULL;
        return ZV_OK;
    }
    case ZV_CMD_CREATE_INSTANCE:
        /* For creating and destroying, the instance argument is the address of the caller's
           instance handle, not the handle, so that it can be filled or set to NULL. */
        return argument ? ZV_E_INVALID_PARAMETER : cmd_create_instance(engine, instance);
    case ZV_CMD_DESTROY_INSTANCE:
        return argument ? ZV_E_INVALID_PARAMETER : cmd_destroy_instance(engine, instance);
    case ZV_CMD_SET_INSTANCE:
    case ZV_CMD_GET_INSTANCE_FOPS:
    case ZV_CMD_SCAN:
    case ZV_CMD_FILE_TYPE: {
        struct ZV_ENGINE_INSTANCE *object = instance_of(engine, instance);
        if (object == NULL || argument == NULL) {
            return ZV_E_INVALID_PARAMETER;
        }
        if (command == ZV_CMD_SET_INSTANCE) {
            return cmd_set_instance(object, argument);
        }
        if (command == ZV_CMD_GET_INSTANCE_FOPS) {
            *(ZV_FOPS_RECORD *)argument = object->fops;
            return ZV_OK;
        }
        return command == ZV_CMD_FILE_TYPE ? cmd_file_type(argument) : zv_scan(object, argument);
    }
    default:
        break;
    }
    /* Also catches unknown commands, which therefore give ZV_E_INVALID_PARAMETER with an instance
       and ZV_E_NOT_SUPPORTED without one. */
    if (instance != NULL) {
        return ZV_E_INVALID_PARAMETER;
    }
    switch (command) {
    case ZV_CMD_UNPACKER_INFO:
        return cmd_unpacker_info(argument);
    case ZV_CMD_UNPACKER_INFO_RELEASE:
    case ZV_CMD_ENGINE_INFO_RELEASE: {
        if (argument == NULL) {
            return ZV_E_INVALID_PARAMETER;
        }
        char **description = command == ZV_CMD_ENGINE_INFO_RELEASE ? &((ZV_ENGINE_INFO *)argument)->description
                                                                   : &((ZV_UNPACKER_INFO *)argument)->description;
        /* free ignores NULL and the pointer is cleared afterwards, so releasing twice also answers
           ZV_OK, and the record can be used for the next query. */
        free(*description);
        *description = NULL;
        return ZV_OK;
    }
    case ZV_CMD_CONTAINERS_GET:
        return cmd_containers(argument);
    case ZV_CMD_CONTAINERS_RELEASE:
        if (argument == NULL) {
            return ZV_E_INVALID_PARAMETER;
        }
        release_containers(*(ZV_CONTAINER **)argument);
        *(ZV_CONTAINER **)argument = NULL;
        return ZV_OK;
    case ZV_CMD_EXTENSIONS_GET:
        return cmd_extensions(argument);
    case ZV_CMD_EXTENSIONS_RELEASE: {
        ZV_EXTENSION_LIST *list = argument;
        if (list == NULL) {
            return ZV_E_INVALID_PARAMETER;
        }
        free(list->buffer);
        memset(list, 0, sizeof *list);
        return ZV_OK;
    }
    case ZV_CMD_BLACK_LIST_GET:
        return cmd_black_list(argument);
    case ZV_CMD_BLACK_LIST_RELEASE: {
        ZV_BLACK_LIST *list = argument;
        if (list == NULL) {
            return ZV_E_INVALID_PARAMETER;
        }
        free_texts(list->entries, list->count);
        memset(list, 0, sizeof *list);
        return ZV_OK;
    }
    case ZV_CMD_ENGINE_INFO:
        return cmd_engine_info(argument);
    default:
        return ZV_E_NOT_SUPPORTED;
    }
}

ZV_EXPORT int zv_proc(int command, void *argument, void *instance, void *engine)
{
    /* Checked before any argument is looked at, so an injected result comes back even for a call
       whose parameters would be refused. */
    int failure = injected_failure(command);
    if (failure != 0) {
        return failure;
    }
    /* The meaning of engine depends on the command. Start, stop and the two module commands take
       the address of the caller's handle, since start fills it and stop clears it; all others take
       the handle itself. An unknown command with a bad handle therefore gives
       ZV_E_INVALID_PARAMETER. */
    switch (command) {
    case ZV_CMD_START:
        return instance ? ZV_E_INVALID_PARAMETER : cmd_start(argument, engine);
    case ZV_CMD_STOP:
        return (instance || argument) ? ZV_E_INVALID_PARAMETER : cmd_stop(engine);
    case ZV_CMD_MODULES_GET:
        return instance ? ZV_E_INVALID_PARAMETER : cmd_modules(engine, argument);
    case ZV_CMD_MODULES_RELEASE:
        if (instance || argument == NULL || engine == NULL || engine_of(*(ZV_HANDLE *)engine) == NULL) {
            return ZV_E_INVALID_PARAMETER;
        }
        release_modules(argument);
        return ZV_OK;
    default: {
        struct ZV_ENGINE *handle = engine_of(engine);
        return handle ? dispatch_on_engine(command, argument, instance, handle) : ZV_E_INVALID_PARAMETER;
    }
    }
}
