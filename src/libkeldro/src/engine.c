/*
 * Starts an engine core module, drives it through one entry point and turns its answers into
 * library codes. Loading validates the module file, opens it, starts the engine, then copies the
 * VDF paths, extensions and versions into one record; a failure on that path is undone by a single
 * cleanup routine. Scanner instances are then created on a started engine and configured with
 * themselves as event context, which is how engine events find their way back to the right
 * instance. Commands need the module loaded, and all but the start need the handle it yields.
 */
#include "engine.h"

#include "dispatch.h"

#include "instance.h"

#include "validate.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define VDF_MAX_AGE_DAYS 14
#define SECONDS_PER_DAY 86400

/* Indexed directly by engine result, 0 to 62. Several engine results share one library code, for
   example 13 and 16 both give 33, so a library code can't be turned back into an engine result. */
static const unsigned int kEngineResults[63] = {
    0,  1,  18, 8,  9,  10, 11, 12, 7,  14, 15, 16, 46, 33, 34, 35, 33, 34, 35, 4,  47,
    48, 49, 19, 3,  3,  19, 12, 25, 72, 73, 25, 1000, 74, 75, 76, 77, 78, 79, 80, 26, 81,
    82, 26, 26, 20, 26, 83, 29, 23, 84, 85, 24, 67, 22, 22, 22, 19, 8,  9,  71, 13, 50};

/* Bounds are checked before the table is read, so a negative result or one above 62 yields
   KELDRO_E_UNKNOWN instead of an out-of-range access. Example: 2 gives 18. */
unsigned int keldro_engine_result(int engine_result)
{
    if (engine_result < 0 || engine_result > 62) {
        return KELDRO_E_UNKNOWN;
    }
    return kEngineResults[engine_result];
}

/* Adapter between the engine's callback signature and the dispatcher. The context is the pointer
   set through ZV_SET_EVENT_CONTEXT in keldro_engine_instance_create, so it is the KELDRO_INSTANCE
   itself, and the dispatcher's answer goes back to the engine unchanged. */
int keldro_engine_event(int event, void *record, void *context)
{
    return keldro_dispatch_event(context, event, record);
}

/* Produces two forms of one date: a decimal number for reporting and a time_t for age arithmetic.
   The two can differ in validity, since a day mktime can't represent leaves *seconds at 0 while
   the number is still returned. */
uint32_t keldro_engine_date(ZV_DATE date, time_t *seconds)
{
    *seconds = 0;
    if (date.year < 1900 || date.year > 3000 || date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) {
        return 0;
    }
    /* struct tm counts years from 1900 and months from 0, so 5 July 2023 becomes 123, 6, 5. The -1
       lets mktime work out whether daylight saving applies on that day. */
    struct tm day = {.tm_year = date.year - 1900, .tm_mon = date.month - 1, .tm_mday = date.day, .tm_isdst = -1};
    time_t local = mktime(&day);
    *seconds = local == (time_t)-1 ? 0 : local;
    /* Each part gets its own decimal places: 2023, 7, 5 gives 20230000 + 700 + 5 = 20230705. */
    return (uint32_t)date.year * 10000u + (uint32_t)date.month * 100u + date.day;
}

/* Returns a new string the caller frees, or NULL without memory. A slash is added only when the
   directory doesn't already end in one. */
static char *join(const char *directory, const char *name)
{
    size_t length = strlen(directory);
    /* The length test comes first because an empty directory has no last character to look at; an
       empty directory therefore gives "/name". */
    bool slash = length == 0 || directory[length - 1] != '/';
    char *path = malloc(length + (slash ? 1 : 0) + strlen(name) + 1);
    if (path != NULL) {
        sprintf(path, "%s%s%s", directory, slash ? "/" : "", name);
    }
    return path;
}

/* Fills the numeric and the text form from the same four numbers, so both describe one version.
   The text is cut to fit the capacity and stays terminated. */
static void version_of(const unsigned long numbers[4], KELDRO_VERSION *version, char *text, size_t capacity)
{
    version->major = (uint32_t)numbers[0];
    version->minor = (uint32_t)numbers[1];
    version->build = (uint32_t)numbers[2];
    version->revision = (uint32_t)numbers[3];
    snprintf(text, capacity, "%lu.%lu.%lu.%lu", numbers[0], numbers[1], numbers[2], numbers[3]);
}

/* The count is the number of filled entries, which may be less than the array's allocated length
   after a partial fill. A NULL array is accepted. */
static void free_texts(char **texts, size_t count)
{
    if (texts != NULL) {
        for (size_t i = 0; i < count; ++i) {
            free(texts[i]);
        }
        free(texts);
    }
}

/* Releases only memory the record owns. The black list, the engine handle and the module have to
   be released beforehand, because the fields needed to do so vanish with the record. Works on a
   half-filled record, as unset pointers are NULL. */
static void record_free(keldro_engine *engine)
{
    free_texts(engine->vdf_paths, engine->vdf_count);
    free_texts(engine->extensions, engine->extension_count);
    free(engine->last_vdf);
    free(engine->engine_dir);
    free(engine->vdf_dir);
    free(engine->unpacker_path);
    free(engine->names_file);
    free(engine);
}

/* Clears proc along with the module, since it points into the code being unmapped. The engine must
   have been stopped first, because no command can be sent afterwards. */
static void engine_unload_module(keldro_engine *engine)
{
    keldro_log(KELDRO_LOG_DEBUG, "Unloading engine library");
    if (engine->module != NULL) {
        dlclose(engine->module);
    }
    engine->module = NULL;
    engine->proc = NULL;
}

/* On success both module and proc are set; when the symbol lookup fails the module is closed
   again, so later cleanup doesn't see a module without an entry point. */
static unsigned int load_module(keldro_engine *engine)
{
    keldro_log(KELDRO_LOG_DEBUG, "Loading engine file '%s' and API", ZV_CORE_FILE_NAME);
    if (engine->module != NULL) {
        keldro_log(KELDRO_LOG_ERROR, "Engine core file '%s' already loaded", ZV_CORE_FILE_NAME);
        return KELDRO_E_ALREADY_INITIALIZED;
    }
    char *path = join(engine->engine_dir, ZV_CORE_FILE_NAME);
    if (path == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    /* Checked and loaded through one descriptor: owner, permissions and signature trailer. */
    char message[1025];
    /* RTLD_NOW makes unresolved symbols fail here rather than in the middle of a scan, and
       RTLD_LOCAL keeps the engine's symbols out of the lookups of libraries loaded later. */
    unsigned int code = keldro_module_load(path, RTLD_NOW | RTLD_LOCAL, &engine->module, message, sizeof message);
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "Failed to load engine file '%s': %s", path, message);
        free(path);
        return code;
    }
    free(path);
    /* Discards any earlier error text, so that what dlerror returns after the lookup belongs to
       this dlsym. It can still be NULL then, when the symbol exists but its value is NULL. */
    dlerror();
    void *entry = dlsym(engine->module, ZV_PROC_SYMBOL);
    if (entry == NULL) {
        const char *message = dlerror();
        keldro_log(KELDRO_LOG_ERROR, "Failed to load engine API %s: %.1024s", ZV_PROC_SYMBOL,
                   message ? message : "symbol is NULL");
        dlclose(engine->module);
        engine->module = NULL;
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    /* POSIX guarantees that a data pointer from dlsym converts to a function pointer. */
    memcpy(&engine->proc, &entry, sizeof engine->proc);
    return KELDRO_S_OK;
}

/* Sends a command to a started engine, passing the handle by value. Start and stop bypass this
   helper because they pass the handle's address. The instance argument depends on the command: the
   slot's address to create or destroy an instance, the instance itself to configure it, NULL for
   most engine-wide queries. */
static int call(keldro_engine *engine, int command, void *argument, void *instance)
{
    return engine->proc(command, argument, instance, engine->handle);
}

/* Copies the engine's packed list into separate terminated strings, so the engine's buffer can be
   released at once. The record is changed only after the whole list was parsed. */
static unsigned int read_extensions(keldro_engine *engine)
{
    keldro_log(KELDRO_LOG_DEBUG, "Retrieving engine's extension list");
    ZV_EXTENSION_LIST list = {0};
    int result = call(engine, ZV_CMD_EXTENSIONS_GET, &list, NULL);
    if (result != ZV_OK) {
        return keldro_engine_result(result);
    }
    unsigned int code = KELDRO_S_OK;
    char **texts = list.count > 0 ? calloc(list.count, sizeof *texts) : NULL;
    size_t parsed = 0;
    if (list.count > 0 && texts == NULL) {
        code = KELDRO_E_NO_MEMORY;
    }
    /* Each entry is a length byte followed by that many characters without a terminator. With 3
       "exe" 2 "gz" the size is 7 and the offset goes 0, 4, 7. */
    for (size_t offset = 0; code == KELDRO_S_OK && offset < list.size;) {
        size_t length = list.buffer[offset];
        /* The order of the tests matters: the first stops before writing past the array, and also
           before touching a NULL array when count is 0; the second stops an entry that runs beyond
           the buffer; only then is memory requested. All three end with the same code. */
        if (parsed == list.count || offset + 1 + length > list.size || (texts[parsed] = malloc(length + 1)) == NULL) {
            code = KELDRO_E_NO_MEMORY;
            break;
        }
        memcpy(texts[parsed], list.buffer + offset + 1, length);
        /* parsed grows only after an entry is complete, so on an error it tells free_texts exactly
           how many strings exist. */
        texts[parsed++][length] = '\0';
        offset += 1 + length;
    }
    /* Catches the opposite mismatch, a buffer that ends before the announced number of entries was
       read. */
    if (code == KELDRO_S_OK && parsed != list.count) {
        code = KELDRO_E_NO_MEMORY;
    }
    /* Reached on success and on parse errors alike, so the engine's list is given back either way. */
    call(engine, ZV_CMD_EXTENSIONS_RELEASE, &list, NULL);
    if (code != KELDRO_S_OK) {
        free_texts(texts, parsed);
        return code;
    }
    if (parsed == 0) {
        keldro_log(KELDRO_LOG_WARNING, "Engine returned an empty extensions list");
    }
    /* Ownership moves to the record here. An empty list leaves a NULL array with count 0, which is
       still a success. */
    engine->extensions = texts;
    engine->extension_count = parsed;
    return KELDRO_S_OK;
}

/* Takes over the paths the start command reported. On failure the entries copied so far stay in
   the record and are freed with it by the caller's cleanup. */
static unsigned int copy_vdf_list(keldro_engine *engine, const ZV_START_RECORD *start)
{
    /* The last entry must carry the final flag; a list without it is treated as incomplete and
       ends the start with a VDF version error. */
    if (start->vdfCount == 0 || start->vdfPaths == NULL || (start->vdfPaths[start->vdfCount - 1].flags & ZV_VDF_FINAL) == 0) {
        keldro_log(KELDRO_LOG_ERROR, "Failed to retrieve VDF info from engine with error code '%d': %s",
                   KELDRO_E_VDF_VERSION, keldro_error_text(KELDRO_E_VDF_VERSION));
        return KELDRO_E_VDF_VERSION;
    }
    engine->vdf_paths = calloc(start->vdfCount, sizeof *engine->vdf_paths);
    if (engine->vdf_paths == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    for (uint32_t i = 0; i < start->vdfCount; ++i) {
        /* A missing path is stored as an empty string, so the array holds no NULL. If it is the
           last one, read_versions rejects it. */
        const char *path = start->vdfPaths[i].path != NULL ? start->vdfPaths[i].path : "";
        if ((engine->vdf_paths[i] = strdup(path)) == NULL) {
            return KELDRO_E_NO_MEMORY;
        }
        /* Raised entry by entry, so record_free releases just the strings that were duplicated
           when a later strdup fails. */
        engine->vdf_count = i + 1;
    }
    engine->last_vdf = strdup(engine->vdf_paths[engine->vdf_count - 1]);
    return engine->last_vdf != NULL ? KELDRO_S_OK : KELDRO_E_NO_MEMORY;
}

/* The checks and version queries after the start, in order. */
static unsigned int read_versions(keldro_engine *engine)
{
    keldro_log(KELDRO_LOG_DEBUG, "Checking last VDF info");
    if (engine->last_vdf == NULL || engine->last_vdf[0] == '\0') {
        keldro_log(KELDRO_LOG_ERROR, "Last vdf path not set");
        return KELDRO_E_INVALID_PARAMETER;
    }
    /* A throwaway record used only for its validity bits; the details kept in the engine record
       are queried separately below. */
    ZV_VDF_INFO check = {.path = engine->last_vdf};
    int result = call(engine, ZV_CMD_VDF_INFO, &check, NULL);
    if (result != ZV_OK) {
        return keldro_engine_result(result);
    }
    if ((check.validity & ZV_VDF_VALID) == 0) {
        return KELDRO_E_VDF_VERSION;
    }

    keldro_log(KELDRO_LOG_DEBUG, "Retrieving engine version");
    ZV_ENGINE_INFO info = {0};
    if ((result = call(engine, ZV_CMD_ENGINE_INFO, &info, NULL)) != ZV_OK) {
        return keldro_engine_result(result);
    }
    version_of(info.version, &engine->version, engine->version_text, sizeof engine->version_text);
    engine->date = keldro_engine_date(info.date, &engine->date_seconds);
    /* Version and date were copied into the record above, so the engine's own data can go now. */
    call(engine, ZV_CMD_ENGINE_INFO_RELEASE, &info, NULL);

    keldro_log(KELDRO_LOG_DEBUG, "Retrieving VDF version");
    /* Borrows last_vdf as its path, so that string must live as long as vdf_info does. */
    engine->vdf_info = (ZV_VDF_INFO){.path = engine->last_vdf};
    if ((result = call(engine, ZV_CMD_VDF_INFO, &engine->vdf_info, NULL)) != ZV_OK) {
        return keldro_engine_result(result);
    }
    version_of(engine->vdf_info.version, &engine->vdf_version, engine->vdf_version_text, sizeof engine->vdf_version_text);
    engine->vdf_date = keldro_engine_date(engine->vdf_info.date, &engine->vdf_date_seconds);
    engine->signature_count = engine->vdf_info.signatureCount;

    keldro_log(KELDRO_LOG_DEBUG, "Retrieving ZVPACK version");
    if (engine->unpacker_path == NULL || engine->unpacker_path[0] == '\0') {
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    ZV_UNPACKER_INFO unpacker = {.path = engine->unpacker_path};
    if ((result = call(engine, ZV_CMD_UNPACKER_INFO, &unpacker, NULL)) != ZV_OK) {
        return keldro_engine_result(result);
    }
    version_of(unpacker.version, &engine->unpacker_version, engine->unpacker_version_text,
               sizeof engine->unpacker_version_text);
    engine->unpacker_date = keldro_engine_date(unpacker.date, &engine->unpacker_date_seconds);
    call(engine, ZV_CMD_UNPACKER_INFO_RELEASE, &unpacker, NULL);

    keldro_log(KELDRO_LOG_DEBUG, "Retrieving supported containers list (archives, mails, mail-boxes)");
    ZV_CONTAINER *containers = NULL;
    if ((result = call(engine, ZV_CMD_CONTAINERS_GET, &containers, NULL)) != ZV_OK) {
        return keldro_engine_result(result);
    }
    /* Only the length of the linked list is kept; the list itself goes back to the engine right
       after the walk. */
    engine->container_count = 0;
    for (const ZV_CONTAINER *item = containers; item != NULL; item = item->next) {
        ++engine->container_count;
    }
    call(engine, ZV_CMD_CONTAINERS_RELEASE, &containers, NULL);

    keldro_log(KELDRO_LOG_DEBUG, "Checking VDF age");
    time_t now = time(NULL);
    /* A date of 0 means unknown and a date in the future would give a negative age, so both are
       skipped. The division drops part days: 14 days and 23 hours counts as 14 and stays silent,
       15 full days warns. An old VDF doesn't fail the load. */
    if (engine->vdf_date_seconds != 0 && now > engine->vdf_date_seconds &&
        (now - engine->vdf_date_seconds) / SECONDS_PER_DAY > VDF_MAX_AGE_DAYS) {
        keldro_log(KELDRO_LOG_WARNING, "The VDF file is more than %d days old", VDF_MAX_AGE_DAYS);
    }
    return KELDRO_S_OK;
}

/* Undoes a partial start in reverse order and frees the record. */
static void abandon(keldro_engine *engine)
{
    if (engine->black_list.entries != NULL) {
        call(engine, ZV_CMD_BLACK_LIST_RELEASE, &engine->black_list, NULL);
    }
    free_texts(engine->extensions, engine->extension_count);
    /* Cleared because record_free releases the same fields again. */
    engine->extensions = NULL;
    engine->extension_count = 0;
    if (engine->handle != NULL) {
        int result = engine->proc(ZV_CMD_STOP, NULL, NULL, &engine->handle);
        if (result != ZV_OK) {
            keldro_log(KELDRO_LOG_ERROR, "Failed to stop engine with error code '%d': %s",
                       (int)keldro_engine_result(result), keldro_error_text(keldro_engine_result(result)));
        }
    }
    if (engine->module != NULL) {
        engine_unload_module(engine);
    }
    record_free(engine);
}

/* Leaves partial state behind on failure; the caller must pass the record to abandon.
   *system_error is non-zero only when the start command itself failed and left an errno value. */
static unsigned int start(keldro_engine *engine, bool quick_load, int *system_error)
{
    if (engine->started) {
        keldro_log(KELDRO_LOG_ERROR, "Engine already started");
        return KELDRO_E_ALREADY_INITIALIZED;
    }
    unsigned int code = load_module(engine);
    if (code != KELDRO_S_OK) {
        return code;
    }
    ZV_START_RECORD record = {.engineDirectory = engine->engine_dir, .vdfDirectory = engine->vdf_dir,
                              .setFileName = ZV_SET_FILE_NAME, .quickLoad = quick_load ? 1u : 0u};
    keldro_log(KELDRO_LOG_INFO, quick_load ? "Initializing engine in quick-load mode: VDF files, extension list, "
                                             "VDF-blacklist and FOPS will not be loaded"
                                           : "Initializing engine");
    /* Successful calls don't reset errno, so it is cleared first and read directly after the
       command, before logging or another call can overwrite it. */
    errno = 0;
    int result = engine->proc(ZV_CMD_START, &record, NULL, &engine->handle);
    *system_error = errno;
    if (result != ZV_OK) {
        /* A file the engine can't open during its start is reported as a missing engine, not
           through the result table. */
        return result == ZV_E_FILE_OPEN ? KELDRO_E_ENGINE_NOT_FOUND : keldro_engine_result(result);
    }
    *system_error = 0;
    if (!quick_load) {
        /* The callback is registered once for the whole engine; which scanner instance an event
           belongs to is decided by the context each instance sets. */
        ZV_GLOBAL_SETTING setting = {.id = ZV_GSET_EVENT_CALLBACK, .value.callback = keldro_engine_event};
        if ((result = call(engine, ZV_CMD_SET_GLOBAL, &setting, NULL)) != ZV_OK) {
            return keldro_engine_result(result);
        }
    }
    /* Uses the path list the start command filled into the record, and runs in quick-load mode
       too, because read_versions needs the last VDF path. */
    if ((code = copy_vdf_list(engine, &record)) != KELDRO_S_OK) {
        return code;
    }
    if (!quick_load) {
        if ((code = read_extensions(engine)) != KELDRO_S_OK) {
            return code;
        }
        keldro_log(KELDRO_LOG_DEBUG, "Retrieving engine's VDF black-list");
        if ((result = call(engine, ZV_CMD_BLACK_LIST_GET, &engine->black_list, NULL)) != ZV_OK) {
            return keldro_engine_result(result);
        }
        keldro_log(KELDRO_LOG_DEBUG, "Retrieving engine's global FOPS");
        if ((result = call(engine, ZV_CMD_GET_GLOBAL_FOPS, &engine->fops, engine->handle)) != ZV_OK) {
            return keldro_engine_result(result);
        }
    }
    /* The version queries follow this point, so a failure there returns an error with started
       already true. abandon therefore goes by handle and module, not by this flag. */
    engine->started = true;
    engine->current = true;
    return read_versions(engine);
}

/* On success the caller owns *out and ends it with keldro_engine_unload; on any error *out is NULL
   and nothing needs releasing. */
unsigned int keldro_engine_load(const char *engine_dir, const char *vdf_dir, bool quick_load, keldro_engine **out)
{
    *out = NULL;
    keldro_log(KELDRO_LOG_DEBUG,
               "Checking engine core file '%s' (file exists, has read access, is a regular file and has OLMEX signature)",
               ZV_CORE_FILE_NAME);
    char *core = join(engine_dir, ZV_CORE_FILE_NAME);
    if (core == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    keldro_log(KELDRO_LOG_DEBUG, "Checking file '%s'", core);
    /* Rejects an unsuitable core file before a record exists, so this exit has nothing to undo. */
    unsigned int code = keldro_validate_module(core);
    free(core);
    if (code != KELDRO_S_OK) {
        return code;
    }
    /* Zeroed memory is what lets the cleanup routines tell untouched fields from filled ones. */
    keldro_engine *engine = calloc(1, sizeof *engine);
    if (engine == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    engine->engine_dir = strdup(engine_dir);
    engine->vdf_dir = strdup(vdf_dir);
    engine->unpacker_path = join(engine_dir, ZV_UNPACKER_FILE_NAME);
    snprintf(engine->version_text, sizeof engine->version_text, "unknown");
    if (engine->engine_dir == NULL || engine->vdf_dir == NULL || engine->unpacker_path == NULL) {
        record_free(engine);
        return KELDRO_E_NO_MEMORY;
    }
    int system_error = 0;
    code = start(engine, quick_load, &system_error);
    if (code != KELDRO_S_OK) {
        if (system_error != 0) {
            keldro_log(KELDRO_LOG_ERROR, "Failed to initialize engine with error code '%d': %s. System error %d: %s",
                       (int)code, keldro_error_text(code), system_error, strerror(system_error));
        } else {
            keldro_log(KELDRO_LOG_ERROR, "Failed to initialize engine with error code '%d': %s", (int)code,
                       keldro_error_text(code));
        }
        /* Frees the record, so the error has to be logged before this and engine must not be used
           after it. */
        abandon(engine);
        return code;
    }
    keldro_log(KELDRO_LOG_INFO, "Engine initialized (ZVE: %s, VDF: %s, ZVPACK: %s)", engine->version_text,
               engine->vdf_version_text, engine->unpacker_version_text);
    *out = engine;
    return KELDRO_S_OK;
}

/* Frees the record only on success. When the engine refuses to stop, its code is returned and the
   record remains valid and owned by the caller. use_count is not consulted, so the caller must
   make sure no instance is still bound. */
unsigned int keldro_engine_unload(keldro_engine *engine)
{
    if (engine == NULL || !engine->started) {
        return KELDRO_E_NOT_INITIALIZED;
    }
    if (engine->black_list.entries != NULL) {
        call(engine, ZV_CMD_BLACK_LIST_RELEASE, &engine->black_list, NULL);
    }
    if (engine->handle != NULL) {
        keldro_log(KELDRO_LOG_INFO, "Unloading engine %s", engine->version_text);
        int result = engine->proc(ZV_CMD_STOP, NULL, NULL, &engine->handle);
        if (result != ZV_OK) {
            /* The module stays loaded: its handle is still live. */
            unsigned int code = keldro_engine_result(result);
            keldro_log(KELDRO_LOG_ERROR, "Failed to stop engine %s with error code '%d': %s", engine->version_text,
                       (int)code, keldro_error_text(code));
            return code;
        }
    }
    free_texts(engine->extensions, engine->extension_count);
    engine->extensions = NULL;
    engine->extension_count = 0;
    /* Comes after the stop and the black list release, as both run code inside the module. */
    engine_unload_module(engine);
    keldro_log(KELDRO_LOG_INFO, "Engine %s unloaded", engine->version_text);
    engine->started = false;
    /* Last, since the log line above still reads the version text from the record. */
    record_free(engine);
    return KELDRO_S_OK;
}

/* Creates the engine's instance, applies the settings and prepares detection as one unit: any
   failure destroys the new instance and clears the slot, so a later call isn't refused as already
   created. */
unsigned int keldro_engine_instance_create(KELDRO_INSTANCE *instance)
{
    keldro_log(KELDRO_LOG_DEBUG, "Creating engine instance");
    keldro_engine *engine = instance->engine;
    ZV_INSTANCE *slot = &instance->engine_instance;
    if (engine == NULL || !engine->started) {
        return KELDRO_E_NOT_INITIALIZED;
    }
    if (*slot != NULL) {
        keldro_log(KELDRO_LOG_ERROR, "Engine instance already created");
        return KELDRO_E_INVALID_PARAMETER;
    }
    int result = call(engine, ZV_CMD_CREATE_INSTANCE, NULL, slot);
    unsigned int code = keldro_engine_result(result);
    if (result == ZV_OK) {
        keldro_log(KELDRO_LOG_DEBUG, "Configuring the engine instance");
        const keldro_options *options = &instance->options;
        const int32_t one = 1;
        const int32_t smart = options->scan_mode == KELDRO_SCAN_MODE_SMART ? 1 : 0;
        /* An option value of 0 is replaced by a depth of 1000 instead of being handed to the
           engine as 0. */
        const int32_t recursion = options->archive_max_rec == 0 ? 1000 : options->archive_max_rec;
        const int32_t iframes = options->iframes_url ? 1 : 0;
        const int32_t encrypted_mime = options->report_encrypted_mime ? 1 : 0;
        const int32_t verdicts = options->engine29 ? 1 : 0;
        const int32_t fpc = options->fpc ? 1 : 0;
        /* Values are passed by address, which is why the flags above are first turned into int32_t
           variables. The event context is the exception: there the instance pointer itself is the
           value. The unpacking limit goes to two settings so both get the same size. */
        const ZV_INSTANCE_SETTING settings[] = {
            {ZV_SET_HEURISTIC_LEVEL, &options->heur_level},
            {ZV_SET_HEURISTICS, &one},
            {ZV_SET_MACRO_HEURISTICS, &options->heur_macro},
            {ZV_SET_ARCHIVE_SCAN, &one},
            {ZV_SET_SMART_MODE, &smart},
            {ZV_SET_ARCHIVE_MAX_RECURSION, &recursion},
            {ZV_SET_ARCHIVE_MAX_SIZE, &options->archive_max_size},
            {ZV_SET_ARCHIVE_MAX_RATIO, &options->archive_max_ratio},
            {ZV_SET_IFRAMES_URL, &iframes},
            {ZV_SET_EVENT_CONTEXT, instance},
            {ZV_SET_REPORT_ENCRYPTED_MIME, &encrypted_mime},
            {ZV_SET_MEMORY_UNPACK_MAX_SIZE, &options->memory_unpacking_max_size},
            {ZV_SET_MEMORY_UNPACK_MAX_SIZE_ALT, &options->memory_unpacking_max_size},
            {ZV_SET_VERDICT_REQUESTS, &verdicts},
            {ZV_SET_EXTENDED_EVENTS, &one},
            {ZV_SET_DETECTION_KEYS, &fpc},
        };
        for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
            /* The table is const while the command takes a plain pointer, so the engine gets a
               copy of the entry. */
            ZV_INSTANCE_SETTING setting = settings[i];
            if ((result = call(engine, ZV_CMD_SET_INSTANCE, &setting, *slot)) != ZV_OK) {
                code = keldro_engine_result(result);
                keldro_log(KELDRO_LOG_ERROR, "Failed to configure engine instance with error code '%d': %s", (int)code,
                           keldro_error_text(code));
                /* The first rejected setting ends the loop; code then holds the error and
                   detection setup is skipped. */
                break;
            }
        }
    }
    if (code == KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_DEBUG, "Initializing malware type detection");
        if (keldro_detection_init(instance) != KELDRO_S_OK) {
            /* The specific detection error is not passed on; callers see an internal error for any
               failure here. */
            code = KELDRO_E_INTERNAL;
        }
    }
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "Failed to create engine instance with error code '%d': %s", (int)code,
                   keldro_error_text(code));
        /* Covers failures after creation. If creation itself left the slot NULL there is nothing
           to destroy. */
        if (*slot != NULL) {
            call(engine, ZV_CMD_DESTROY_INSTANCE, NULL, slot);
            *slot = NULL;
        }
        return code;
    }
    keldro_log(KELDRO_LOG_DEBUG, "Engine instance created");
    return KELDRO_S_OK;
}

/* Does nothing for a NULL engine or an empty slot. The slot is cleared even when the engine
   reports an error, so a second call has no effect. Must run while the engine's module is still
   loaded. */
void keldro_engine_instance_destroy(keldro_engine *engine, ZV_INSTANCE *slot)
{
    if (engine != NULL && *slot != NULL) {
        int result = call(engine, ZV_CMD_DESTROY_INSTANCE, NULL, slot);
        if (result != ZV_OK) {
            keldro_log(KELDRO_LOG_ERROR, "Failed to destroy engine instance with error code '%d': %s",
                       (int)keldro_engine_result(result), keldro_error_text(keldro_engine_result(result)));
        }
        *slot = NULL;
    }
}
