/* Exports that work on an engine as a whole: file operations, file types, module lists and the
 * extraction of the malware names. */
#include "host.h"
#include "instance.h"
#include "lifecycle.h"
#include "platform.h"
#include "status.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The caller's table is handed to the engine as it is. */
_Static_assert(sizeof(KELDRO_FOPS) == sizeof(ZV_FILE_OPS), "file-operations tables differ");
/* Equal size alone would still let two members trade places, so the offsets are compared too.
   KELDRO_set_fops and KELDRO_get_fops cast between the two pointer types without converting a
   field. */
_Static_assert(offsetof(KELDRO_FOPS, open) == offsetof(ZV_FILE_OPS, open), "file-operations tables differ");
_Static_assert(offsetof(KELDRO_FOPS, read) == offsetof(ZV_FILE_OPS, read), "file-operations tables differ");
_Static_assert(offsetof(KELDRO_FOPS, seek) == offsetof(ZV_FILE_OPS, seek), "file-operations tables differ");
_Static_assert(offsetof(KELDRO_FOPS, size) == offsetof(ZV_FILE_OPS, size), "file-operations tables differ");
_Static_assert(offsetof(KELDRO_FOPS, close) == offsetof(ZV_FILE_OPS, close), "file-operations tables differ");

/* Names extraction writes the engine's names-file path once; readers take the same lock. */
static pthread_mutex_t g_names_lock = PTHREAD_MUTEX_INITIALIZER;

/* ---- file operations ---- */

unsigned int KELDRO_set_fops(KELDRO_INSTANCE *instance, const KELDRO_FOPS *fops, void *user_data)
{
    static const char kName[] = "KELDRO_set_fops";
    /* From here on each return goes through keldro_call_end with the same name; a new early exit
       has to do the same to keep the pair matched. */
    keldro_call_begin(kName);
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL || fops == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* While the flag is set the table is left alone. Swapping it during a scan could let a file be
       opened through one set of functions and closed through another. */
    if (atomic_load(&instance->scan.engine_scanning)) {
        return keldro_call_end(kName, KELDRO_E_BUSY);
    }
    /* The record is local, but it carries the caller's table pointer itself and not a copy of the
       table. The cast relies on the layout assertions above. */
    ZV_FOPS_RECORD record = {.table = (const ZV_FILE_OPS *)(const void *)fops, .userData = user_data};
    ZV_INSTANCE_SETTING setting = {.id = ZV_SET_FILE_OPS, .value = &record};
    int result = instance->engine->proc(ZV_CMD_SET_INSTANCE, &setting, instance->engine_instance,
                                        instance->engine->handle);
    /* Set only once the engine has accepted the table, so a refused call leaves the flag as it
       was. */
    if (result == ZV_OK) {
        instance->custom_fops = true;
    }
    return keldro_call_end(kName, keldro_engine_result(result));
}

/* Neither argument differs between the two forms, so the call is forwarded unchanged and runs
   under the name KELDRO_set_fops. */
unsigned int KELDRO_set_fops_unix(KELDRO_INSTANCE *instance, const KELDRO_FOPS *fops, void *user_data)
{
    return KELDRO_set_fops(instance, fops, user_data);
}

unsigned int KELDRO_get_fops(KELDRO_INSTANCE *instance, const KELDRO_FOPS **fops, void **user_data)
{
    static const char kName[] = "KELDRO_get_fops";
    keldro_call_begin(kName);
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL || fops == NULL || user_data == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    ZV_FOPS_RECORD record = {0};
    int result = instance->engine->proc(ZV_CMD_GET_INSTANCE_FOPS, &record, instance->engine_instance,
                                        instance->engine->handle);
    /* The outputs are written only on ZV_OK; after a failure *fops and *user_data still hold what
       the caller had there. */
    if (result == ZV_OK) {
        *fops = (const KELDRO_FOPS *)(const void *)record.table;
        *user_data = record.userData;
    }
    return keldro_call_end(kName, keldro_engine_result(result));
}

unsigned int KELDRO_get_fops_unix(KELDRO_INSTANCE *instance, const KELDRO_FOPS **fops, void **user_data)
{
    return KELDRO_get_fops(instance, fops, user_data);
}

/* ---- file type ---- */

/* Writes text as STCHAR with its terminator and nothing after it: at most KELDRO_TYPE_TEXT_MAX
 * characters, longer texts cut, bytes that do not convert widened one by one. */
static void put_type_text(STCHAR *out, const char *text)
{
    /* Stays NULL when nothing was converted, which free accepts at the end. The index i is shared
       by both loops and marks where the terminator goes. */
    STCHAR *wide = NULL;
    size_t i = 0;
    if (keldro_mbs_to_wcs(text, &wide) == KELDRO_S_OK && wide != NULL) {
        /* The limit counts the terminator: with a maximum of 10, nine characters are copied and
           index 9 takes the zero. */
        for (; wide[i] != L'\0' && i < KELDRO_TYPE_TEXT_MAX - 1; ++i) {
            out[i] = wide[i];
        }
    } else {
        for (; text[i] != '\0' && i < KELDRO_TYPE_TEXT_MAX - 1; ++i) {
            /* Going through unsigned char turns byte 0xE9 into 233; where char is signed, a direct
               cast would give a negative value. */
            out[i] = (STCHAR)(unsigned char)text[i];
        }
    }
    out[i] = L'\0';
    free(wide);
}

/* Splits the engine's type codes into ranges: 0 is plain, 1 to 999 compressed, 1000 to 1999
   archive, and 2000 upwards mailbox. So 999 is still compressed and 1000 already an archive. */
static const char *type_word(uint32_t code)
{
    if (code == 0) {
        return "plain";
    }
    if (code < 1000) {
        return "compressed";
    }
    return code < 2000 ? "archive" : "mailbox";
}

/* Converts the path first, so that refused calls can be logged with the file name too, then either
   answers from stat or asks the engine. Both type and details need room for KELDRO_TYPE_TEXT_MAX
   characters; they are filled together or not at all. */
unsigned int KELDRO_get_type(KELDRO_INSTANCE *instance, const STCHAR *path, STCHAR *type, STCHAR *details)
{
    char *file = NULL;
    unsigned int code = keldro_wcs_to_mbs(path, &file);
    const char *shown = file != NULL ? file : "";
    keldro_log(KELDRO_LOG_DEBUG, "Retrieving type for file '%s'", shown);
    /* These two tests override a conversion error, so the caller learns the more basic cause
       first. */
    if (!keldro_is_initialized()) {
        code = KELDRO_E_NOT_INITIALIZED;
    } else if (instance == NULL || path == NULL || type == NULL || details == NULL) {
        code = KELDRO_E_INVALID_PARAMETER;
    }
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "Failed to get file type for file '%s' with error code '%d': %s", shown, (int)code,
                   keldro_error_text(code));
        free(file);
        return code;
    }
    /* Doubles as the flag for having an answer to write: it stays NULL only when the engine call
       fails. */
    const char *word = NULL;
    char format[ZV_FORMAT_NAME_MAX] = "unknown";
    struct stat status;
    /* An empty path skips both stat tests and goes straight to the engine. When stat fails, the
       outputs are still filled, with "file not found" and "unknown", although the call returns
       KELDRO_E_FILE_OPEN. */
    if (file[0] != '\0' && stat(file, &status) != 0) {
        word = "file not found";
        code = KELDRO_E_FILE_OPEN;
    } else if (file[0] != '\0' && !S_ISREG(status.st_mode)) {
        /* Not an error: code is still KELDRO_S_OK, so a directory or a FIFO returns success with
           this text and is not passed to the engine. */
        word = "no regular file";
    } else {
        ZV_FILE_TYPE request = {.path = file};
        int result = instance->engine->proc(ZV_CMD_FILE_TYPE, &request, instance->engine_instance,
                                            instance->engine->handle);
        code = keldro_engine_result(result);
        if (code == KELDRO_S_OK) {
            word = type_word(request.typeCode);
            /* A plain file keeps "unknown" as its details; only a non-zero type code brings a
               format name. */
            if (request.typeCode != 0) {
                /* The name arrives in a fixed array, so a terminator is forced into its last place
                   before it is read as a string. */
                request.formatName[sizeof request.formatName - 1] = '\0';
                snprintf(format, sizeof format, "%s", request.formatName);
            }
        }
    }
    if (word != NULL) {
        put_type_text(type, word);
        put_type_text(details, format);
        keldro_log(KELDRO_LOG_DEBUG, "File '%s' has type '%s'. Details: %s", shown, word, format);
    }
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "Failed to get file type for file '%s' with error code '%d': %s", shown, (int)code,
                   keldro_error_text(code));
    }
    free(file);
    return code;
}

/* ---- malware names ---- */

bool keldro_engine_names_file(const keldro_engine *engine, char *out, size_t capacity)
{
    /* The copy is made under the lock, so a reader cannot meet a half-finished change of
       names_file. Without a file, out gets an empty string and the result is false; a path longer
       than capacity is cut. */
    pthread_mutex_lock(&g_names_lock);
    bool known = engine->names_file != NULL;
    snprintf(out, capacity, "%s", known ? engine->names_file : "");
    pthread_mutex_unlock(&g_names_lock);
    return known;
}

/* A readable, writable and searchable directory, as its absolute real path; 36 otherwise. */
static unsigned int names_directory(const char *directory, char **out)
{
    /* Takes the code of the first test that fails. The chain stops there, so errno is read
       directly after the call that set it; the tests that set no errno choose a code by hand. */
    int problem = 0;
    struct stat status;
    /* With NULL as its second argument realpath allocates the result. On success it passes to the
       caller, who frees it; on failure it is freed here. */
    char *real = realpath(directory, NULL);
    if (real == NULL) {
        problem = errno;
    } else if (stat(real, &status) != 0) {
        problem = errno;
    } else if (!S_ISDIR(status.st_mode)) {
        problem = ENOTDIR;
    } else if (access(real, R_OK | W_OK | X_OK) != 0) {
        problem = errno;
    } else if (real[0] != '/') {
        problem = KST_NOT_ABSOLUTE;
    }
    if (problem != 0) {
        /* The 32 extra bytes hold the fixed words, 21 characters with both quotes, and the
           terminator. */
        char context[KELDRO_PATH_MAX + 32];
        snprintf(context, sizeof context, "Failed to use path '%s'", directory);
        keldro_log_system_error(KELDRO_LOG_ERROR, context, problem);
        free(real);
        return KELDRO_E_INVALID_VALUE;
    }
    *out = real;
    return KELDRO_S_OK;
}

/* Runs with g_names_lock held and only while names_file is NULL. It settles the directory, builds
   a file name in it, makes two engine settings and finally stores the path, which marks the engine
   as done and blocks a further extraction. */
static unsigned int extract_names(keldro_engine *engine, const char *argument)
{
    char temp[KELDRO_PATH_MAX] = "";
    const char *directory = argument;
    /* NULL asks for the temporary directory. An empty string does not get this far, since
       extract_malware_names refuses it. */
    if (directory == NULL) {
        keldro_temp_dir(temp, sizeof temp);
        if (temp[0] == '\0') {
            keldro_log(KELDRO_LOG_ERROR, "Failed to retrieve system's temporary directory");
            return KELDRO_E_NO_MEMORY;
        }
        keldro_log(KELDRO_LOG_INFO,
                   "No directory specified. The malware names will be extracted  in system's temporary folder '%s'",
                   temp);
        directory = temp;
    }
    char *real = NULL;
    unsigned int code = names_directory(directory, &real);
    if (code != KELDRO_S_OK) {
        return code;
    }
    /* Six characters and the terminator. */
    char random[7];
    if (keldro_random_text(random, sizeof random, 6, true) != 0) {
        free(real);
        return KELDRO_E_NO_MEMORY;
    }
    size_t length = strlen(real);
    /* realpath leaves a trailing slash only on the root: "/" gives "/AV-malware-names-...", while
       "/tmp" needs the separator to give "/tmp/AV-malware-names-...". */
    const char *separator = length > 0 && real[length - 1] == '/' ? "" : "/";
    char path[KELDRO_PATH_MAX + 64];
    int written = snprintf(path, sizeof path, "%s%sAV-malware-names-%d-%s", real, separator, (int)getpid(), random);
    free(real);
    /* A name that does not fit is refused, because a cut path would point to another file. */
    if (written < 0 || (size_t)written >= sizeof path) {
        return KELDRO_E_INVALID_VALUE;
    }
    /* Both settings belong to the engine handle, hence NULL in place of an instance. Keeping the
       names is switched on first, and the file is set only if that worked. */
    ZV_GLOBAL_SETTING keep = {.id = ZV_GSET_KEEP_NAMES, .value.number = 1};
    int result = engine->proc(ZV_CMD_SET_GLOBAL, &keep, NULL, engine->handle);
    if (result == ZV_OK) {
        ZV_GLOBAL_SETTING file = {.id = ZV_GSET_NAMES_FILE, .value.path = path};
        result = engine->proc(ZV_CMD_SET_GLOBAL, &file, NULL, engine->handle);
    }
    if (result != ZV_OK) {
        return keldro_engine_result(result);
    }
    if ((engine->names_file = strdup(path)) == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    keldro_log(KELDRO_LOG_INFO, "The malware names were extracted to '%s'", path);
    return KELDRO_S_OK;
}

/* Common body of both exports. The two early exits report through keldro_call_end; later failures
   are logged at the end of this function instead. */
static unsigned int extract_malware_names(const char *directory)
{
    static const char kName[] = "KELDRO_extract_malware_names";
    keldro_log(KELDRO_LOG_INFO, "Extracting the malware names from memory to disk");
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (directory != NULL && directory[0] == '\0') {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    keldro_engine *engine = NULL;
    /* Paired with the unbind below, which runs whatever the extraction returned. The engine is
       used only between the two. */
    unsigned int code = keldro_engine_bind(&engine);
    if (code == KELDRO_S_OK) {
        /* One lock covers both the test and the extraction. Of two threads calling at once, the
           second waits, and after a successful first call it finds names_file set and gets
           KELDRO_E_BUSY. */
        pthread_mutex_lock(&g_names_lock);
        if (engine->names_file != NULL) {
            keldro_log(KELDRO_LOG_ERROR, "The malware names were already extracted for this engine in file '%s'",
                       engine->names_file);
            code = KELDRO_E_BUSY;
        } else {
            code = extract_names(engine, directory);
        }
        pthread_mutex_unlock(&g_names_lock);
        keldro_engine_unbind(engine);
    }
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "Failed to extract the malware names with error code '%d': %s", (int)code,
                   keldro_error_text(code));
    }
    return code;
}

unsigned int KELDRO_extract_malware_names(const STCHAR *directory)
{
    char *text = NULL;
    unsigned int code = keldro_wcs_to_mbs(directory, &text);
    /* Reported here because the common body, which does the reporting otherwise, is not reached. */
    if (code != KELDRO_S_OK) {
        return keldro_call_end("KELDRO_extract_malware_names", code);
    }
    code = extract_malware_names(text);
    free(text);
    return code;
}

unsigned int KELDRO_extract_malware_names_unix(const char *directory)
{
    return extract_malware_names(directory);
}

/* ---- module lists ---- */

typedef struct {
    const char *name;
    /* The two values are tracked apart: a name seen with value 1 does not count as reported with
       value 0. */
    bool reported[2]; /* by value 0 and 1 */
} fixed_module;

/* Hands the names of one list to the callback and ticks off the fixed modules among them. False
   ends the whole walk, with *code giving the reason; an empty list returns true and leaves *code
   alone. */
static bool walk_list(const ZV_MODULE_LIST *list, unsigned int value, fixed_module *fixed, size_t fixed_count,
                      KELDRO_MODULE_CALLBACK callback, void *user_value, unsigned int *code)
{
    /* Ends at count or at the first NULL name, whichever comes first: a count of 5 with NULL at
       index 3 yields three names. */
    for (uint32_t i = 0; i < list->count && list->names != NULL && list->names[i] != NULL; ++i) {
        for (size_t f = 0; f < fixed_count; ++f) {
            if (strcmp(list->names[i], fixed[f].name) == 0) {
                fixed[f].reported[value] = true;
            }
        }
        STCHAR *wide = NULL;
        *code = keldro_mbs_to_wcs(list->names[i], &wide);
        if (*code != KELDRO_S_OK) {
            return false;
        }
        /* The name is freed right after the call, so a callback that wants to keep it must copy
           it. */
        int answer = callback(wide, value, user_value);
        free(wide);
        if (answer != 0) {
            *code = KELDRO_E_ABORTED;
            return false;
        }
    }
    return true;
}

/* Fetches three lists, walks them, then adds the fixed modules they did not report. Once the fetch
   has succeeded, every path must reach the release at the end, so the loops leave through going or
   break and not through return. */
static unsigned int walk_modules(keldro_engine *engine, KELDRO_MODULE_CALLBACK callback, void *user_value)
{
    ZV_MODULE_LISTS lists = {.engineDirectory = engine->engine_dir, .vdfDirectory = engine->vdf_dir,
                             .setFileName = ZV_SET_FILE_NAME,
                             .lists = {{.kind = ZV_MODULES_CODE}, {.kind = ZV_MODULES_VDF}, {.kind = ZV_MODULES_DATA}}};
    /* The module commands take the address of the handle, unlike the setting commands above, which
       take the handle itself. */
    int result = engine->proc(ZV_CMD_MODULES_GET, &lists, NULL, &engine->handle);
    if (result != ZV_OK) {
        return keldro_engine_result(result);
    }
    char vdf_path[KELDRO_PATH_MAX + 16];
    /* Joined without a separator, so engine_dir must already end in a slash. */
    snprintf(vdf_path, sizeof vdf_path, "%szvvdf.dat", engine->engine_dir);
    fixed_module fixed[] = {{"zvset.dat", {false, false}}, {"zvlidb.dat", {false, false}}, {"zvvdf.dat", {false, false}}};
    /* The values under which the fixed modules are expected, in the same order as fixed. The third
       is 1 if zvvdf.dat lies in the engine directory and 0 if not. */
    const unsigned int fixed_values[] = {0, 0, access(vdf_path, F_OK) == 0 ? 1u : 0u};
    const size_t fixed_count = sizeof fixed / sizeof fixed[0];
    unsigned int code = KELDRO_S_OK;
    bool going = true;
    /* The outer loop sets the order by kind, however the entries are arranged in lists. It relies
       on the kinds being consecutive numbers. Code modules are passed with 0, the other two kinds
       with 1. */
    for (uint32_t kind = ZV_MODULES_CODE; going && kind <= ZV_MODULES_DATA; ++kind) {
        for (int i = 0; going && i < 3; ++i) {
            if (lists.lists[i].kind == kind) {
                going = walk_list(&lists.lists[i], kind == ZV_MODULES_CODE ? 0u : 1u, fixed, fixed_count, callback,
                                  user_value, &code);
            }
        }
    }
    for (size_t f = 0; going && f < fixed_count; ++f) {
        /* The expected value must match: if the lists held zvset.dat only with value 1, it is
           passed on here once more with value 0. */
        if (fixed[f].reported[fixed_values[f]]) {
            continue;
        }
        STCHAR *wide = NULL;
        if ((code = keldro_mbs_to_wcs(fixed[f].name, &wide)) != KELDRO_S_OK) {
            break;
        }
        int answer = callback(wide, fixed_values[f], user_value);
        free(wide);
        if (answer != 0) {
            code = KELDRO_E_ABORTED;
            going = false;
        }
    }
    engine->proc(ZV_CMD_MODULES_RELEASE, &lists, NULL, &engine->handle);
    return code;
}

/* Does not ask for an initialized library: it acquires the platform, loads an engine of its own
   for the listing and unloads it before returning. */
unsigned int KELDRO_engine_modules_get_ex(const KELDRO_GLOBAL_INIT *init, KELDRO_MODULE_CALLBACK callback,
                                          void *user_value)
{
    static const char kName[] = "KELDRO_engine_modules_get_ex";
    keldro_log(KELDRO_LOG_INFO, "Retrieving the engine components");
    if (init == NULL || callback == NULL || init->engine_dir == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* Each step runs only while code is still KELDRO_S_OK, and the cleanup at the end is common to
       all outcomes. The pointers start as NULL so that it also works after an early failure. */
    bool platform_started = false;
    unsigned int code = keldro_platform_acquire(&platform_started);
    char *engine_dir = NULL;
    char *vdf_dir = NULL;
    if (code == KELDRO_S_OK) {
        code = keldro_resolve_directories(init->engine_dir, init->vdf_dir, &engine_dir, &vdf_dir);
    }
    keldro_engine *engine = NULL;
    if (code == KELDRO_S_OK) {
        code = keldro_engine_load(engine_dir, vdf_dir, true, &engine);
    }
    if (code == KELDRO_S_OK) {
        code = walk_modules(engine, callback, user_value);
        keldro_engine_unload(engine);
    }
    free(engine_dir);
    free(vdf_dir);
    keldro_platform_release(platform_started);
    if (code == KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_INFO, "Engine components were successfully retrieved");
        return KELDRO_S_OK;
    }
    return keldro_call_end(kName, code);
}

unsigned int KELDRO_engine_modules_get(const KELDRO_GLOBAL_INIT *init, KELDRO_MODULE_CALLBACK callback,
                                       void *user_value)
{
    return KELDRO_engine_modules_get_ex(init, callback, user_value);
}

/* The char-form callback of the last KELDRO_engine_modules_get_unix call. */
static _Atomic(KELDRO_MODULE_CALLBACK_UNIX) g_module_callback_unix;

/* Turns the wide name back to char for the caller's function, which it takes from
   g_module_callback_unix because user_value already carries the caller's own pointer. A conversion
   failure is returned as the answer, and a non-zero answer ends the walk with KELDRO_E_ABORTED. */
static int engine_module_callback_wrapper(const STCHAR *module, unsigned int value, void *user_value)
{
    char *name = NULL;
    unsigned int code = keldro_wcs_to_mbs(module, &name);
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "%s failed with error code '%d': %s", "engine_module_callback_wrapper", (int)code,
                   keldro_error_text(code));
        return (int)code;
    }
    KELDRO_MODULE_CALLBACK_UNIX callback = atomic_load(&g_module_callback_unix);
    int answer = callback != NULL ? callback(name, value, user_value) : 0;
    free(name);
    return answer;
}

unsigned int KELDRO_engine_modules_get_unix(const KELDRO_GLOBAL_INIT_UNIX *init, KELDRO_MODULE_CALLBACK_UNIX callback,
                                            void *user_value)
{
    static const char kName[] = "KELDRO_engine_modules_get_unix";
    if (init == NULL || callback == NULL) {
        /* The NULL arguments make the wide form refuse the call, so bad input is reported in one
           place. */
        return KELDRO_engine_modules_get_ex(NULL, NULL, user_value);
    }
    KELDRO_GLOBAL_INIT wide;
    unsigned int code = keldro_global_init_widen(init, &wide);
    if (code != KELDRO_S_OK) {
        return keldro_call_end(kName, code);
    }
    /* Must be stored before the walk, since the wrapper loads it for each module. */
    atomic_store(&g_module_callback_unix, callback);
    code = KELDRO_engine_modules_get(&wide, engine_module_callback_wrapper, user_value);
    keldro_global_init_widened_free(&wide);
    return code;
}
