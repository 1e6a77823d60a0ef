/*
 * Runs the library from initialisation to shutdown and creates and releases its instances.
 * Initialisation starts the platform layer if needed, resolves the directories, loads an engine
 * and appends it to a list whose last entry is the current one. Each instance binds the current
 * engine and counts as its user, so a reload can append a newer engine while older instances keep
 * theirs; a replaced engine is unloaded once its last user unbinds. Shutdown is refused while an
 * engine has users. The _unix exports that take text convert it and then share the same code.
 */
#include "fpc.h"
#include "host.h"
#include "instance.h"
#include "cloud.h"
#include "cloud_instance.h"
#include "lifecycle.h"
#include "platform.h"
#include "status.h"

#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define API_MAJOR 5u
#define API_MINOR 5u
/* Pause between two looks at a scan that is still active in KELDRO_release_instance; 100000
   microseconds are 0.1 seconds. */
#define RELEASE_POLL_US 100000

/* Written only by the lifecycle exports, which callers must not race against each other. */
static struct {
    uint32_t api_major;
    uint32_t api_minor;
    int32_t product_id;
    char temp_dir[KELDRO_PATH_MAX];
    /* Has no parent pool, so it lasts until context_free destroys it. */
    apr_pool_t *pool;
    /* Both directories are heap strings owned by the context, in the form
       keldro_resolve_directories gives them. */
    char *engine_dir;
    char *vdf_dir;
} g_context;
/* Held while the two directory strings are replaced, freed or converted, so that
   KELDRO_reload_engine does not read a string that another call is freeing. */
static pthread_mutex_t g_context_lock = PTHREAD_MUTEX_INITIALIZER;

/* Chooses the quick engine load in initialize and skips the FPC start there. A successful
   KELDRO_uninitialize sets it back to false. */
static atomic_bool g_quick_load;
/* Set when the host runs the platform layer itself, which then is not started here. Nothing clears
   it, so it holds for the rest of the process. */
static atomic_bool g_platform_by_host;
static atomic_uint g_platform_flags;
/* Remembers that initialize started the platform layer, so that KELDRO_uninitialize stops it only
   in that case and leaves a layer started elsewhere running. */
static bool g_platform_started_here;
/* On by default and on again after a successful KELDRO_uninitialize, so a caller who does not want
   it has to disable it before each initialisation. */
static atomic_bool g_fpc_preinit = true;

/* The engine list in load order; the last one is the current engine. */
static keldro_engine *g_engines;
/* Guards the list links and each engine's current flag and use_count. Detached engines are
   unloaded after it is released, so an unload does not hold up binding. */
static pthread_mutex_t g_engine_lock = PTHREAD_MUTEX_INITIALIZER;

/* Instance numbers count over the whole process, not per initialisation. */
static unsigned long g_instances_created;
static pthread_mutex_t g_counter_lock = PTHREAD_MUTEX_INITIALIZER;

/* ---- engine list ---- */

/* Detaches every engine that is neither current nor used; the caller unloads them outside the lock. */
static keldro_engine *detach_unused_locked(void)
{
    keldro_engine *detached = NULL;
    /* link is the address of the pointer that leads to the engine, so the head needs no special
       case. After a removal link stays where it is, because it already leads to the next engine.
       With A unused, B in use and C current, A is detached and B and C remain in order. */
    for (keldro_engine **link = &g_engines; *link != NULL;) {
        keldro_engine *engine = *link;
        if (!engine->current && engine->use_count == 0) {
            *link = engine->next;
            engine->next = detached;
            detached = engine;
        } else {
            link = &engine->next;
        }
    }
    return detached;
}

static void unload_all(keldro_engine *engines)
{
    while (engines != NULL) {
        /* Read before the unload, after which the engine must not be touched. */
        keldro_engine *next = engines->next;
        keldro_engine_unload(engines);
        engines = next;
    }
}

/* One matching directory is enough: with /a/ and /b/ loaded, a request for /c/ and /b/ counts as
   in use. The comparison is by text, so callers pass resolved paths; /a and /a/ would count as
   different. */
static bool directories_in_use_locked(const char *engine_dir, const char *vdf_dir)
{
    for (const keldro_engine *engine = g_engines; engine != NULL; engine = engine->next) {
        if (strcmp(engine->engine_dir, engine_dir) == 0 || strcmp(engine->vdf_dir, vdf_dir) == 0) {
            return true;
        }
    }
    return false;
}

/* Makes engine the only current one; older unused engines go. With exclusive set, an engine list
 * that already uses one of its directories refuses it (false). */
static bool append_current(keldro_engine *engine, bool exclusive)
{
    pthread_mutex_lock(&g_engine_lock);
    /* The check and the append happen under one hold of the lock, so two reloads cannot both take
       the same directories. */
    if (exclusive && directories_in_use_locked(engine->engine_dir, engine->vdf_dir)) {
        pthread_mutex_unlock(&g_engine_lock);
        return false;
    }
    keldro_engine **link = &g_engines;
    /* Clears the current flags on the way to the end, where link is the address of the NULL that
       the new engine replaces. */
    for (; *link != NULL; link = &(*link)->next) {
        (*link)->current = false;
    }
    /* Has to be set before detach_unused_locked runs: a new engine without users would otherwise
       be detached at once. */
    engine->current = true;
    engine->next = NULL;
    *link = engine;
    keldro_engine *detached = detach_unused_locked();
    pthread_mutex_unlock(&g_engine_lock);
    unload_all(detached);
    return true;
}

/* Gives the caller a counted hold on the current engine, to be returned through
   keldro_engine_unbind. An empty list gives KELDRO_E_LOADING_ENGINE_MODULES and a last engine not
   marked current gives KELDRO_E_BUSY; *out stays NULL in both cases. */
unsigned int keldro_engine_bind(keldro_engine **out)
{
    *out = NULL;
    pthread_mutex_lock(&g_engine_lock);
    keldro_engine *last = g_engines;
    while (last != NULL && last->next != NULL) {
        last = last->next;
    }
    unsigned int code = KELDRO_S_OK;
    if (last == NULL) {
        code = KELDRO_E_LOADING_ENGINE_MODULES;
    } else if (!last->current) {
        code = KELDRO_E_BUSY;
    } else {
        /* Counted under the same lock that found the engine, so a reload cannot detach it in
           between. */
        ++last->use_count;
        *out = last;
    }
    pthread_mutex_unlock(&g_engine_lock);
    /* Logged after unlocking, so the log call does not run with the engine lock held. */
    if (code == KELDRO_E_LOADING_ENGINE_MODULES) {
        keldro_log(KELDRO_LOG_ERROR, "Engine list is corrupted");
    }
    return code;
}

/* The last unbind of a replaced engine unloads it here, in the calling thread. The current engine
   stays loaded even without users, ready for the next bind. */
void keldro_engine_unbind(keldro_engine *engine)
{
    if (engine == NULL) {
        return;
    }
    pthread_mutex_lock(&g_engine_lock);
    if (engine->use_count > 0) {
        --engine->use_count;
    }
    keldro_engine *detached = detach_unused_locked();
    pthread_mutex_unlock(&g_engine_lock);
    unload_all(detached);
}

/* ---- directories ---- */

static unsigned int path_failure(const char *path, int status)
{
    /* The fixed words and quotes take 21 characters, so the 32 extra bytes hold them and the
       terminator. snprintf cuts a path that is still too long. */
    char context[KELDRO_PATH_MAX + 32];
    snprintf(context, sizeof context, "Failed to use path '%s'", path);
    keldro_log_system_error(KELDRO_LOG_ERROR, context, status);
    return keldro_status_result(status);
}

/* An absolute, searchable and readable directory as its real path ending with "/". A relative path
 * is refused rather than resolved against whatever the working directory happens to be. */
static unsigned int usable_directory(const char *path, char **out)
{
    if (path[0] != '/') {
        return path_failure(path, KST_NOT_ABSOLUTE);
    }
    /* realpath also resolves symbolic links, so one directory reached by two names ends up with
       the same text, which directories_in_use_locked depends on. */
    char *real = realpath(path, NULL);
    if (real == NULL) {
        return path_failure(path, errno == ENOENT ? KST_NOT_EXISTING : errno);
    }
    struct stat status;
    int problem = 0;
    /* The type is tested before the permissions, so a regular file is reported as not being a
       directory even when it is unreadable too. */
    if (stat(real, &status) != 0) {
        problem = errno;
    } else if (!S_ISDIR(status.st_mode)) {
        problem = KST_NOT_DIRECTORY;
    } else if (access(real, R_OK) != 0) {
        /* For a directory, X_OK asks for the right to search it, without which the files inside
           cannot be opened. */
        problem = KST_NO_READ;
    } else if (access(real, X_OK) != 0) {
        problem = KST_NO_EXECUTE;
    }
    if (problem != 0) {
        free(real);
        return path_failure(path, problem);
    }
    size_t length = strlen(real);
    /* Two more bytes make room for a slash and the terminator: /opt/engine becomes /opt/engine/,
       while the root directory already ends with a slash and stays as it is. When realloc fails,
       the old block is still allocated and has to be freed. */
    char *directory = realloc(real, length + 2);
    if (directory == NULL) {
        free(real);
        return KELDRO_E_NO_MEMORY;
    }
    if (length == 0 || directory[length - 1] != '/') {
        directory[length] = '/';
        directory[length + 1] = '\0';
    }
    *out = directory;
    return KELDRO_S_OK;
}

/* Engine directory (required) and VDF directory (the engine directory when empty or NULL). */
unsigned int keldro_resolve_directories(const STCHAR *engine_text, const STCHAR *vdf_text, char **engine_dir,
                                        char **vdf_dir)
{
    *engine_dir = NULL;
    *vdf_dir = NULL;
    char *engine_path = NULL;
    char *vdf_path = NULL;
    /* Each later step runs only while code is KELDRO_S_OK, so the first failure is kept and falls
       through to the common cleanup. */
    unsigned int code = keldro_wcs_to_mbs(engine_text, &engine_path);
    if (code == KELDRO_S_OK) {
        code = keldro_wcs_to_mbs(vdf_text, &vdf_path);
    }
    if (code == KELDRO_S_OK && (engine_path == NULL || engine_path[0] == '\0')) {
        code = KELDRO_E_INVALID_PARAMETER;
    }
    if (code == KELDRO_S_OK) {
        code = usable_directory(engine_path, engine_dir);
    }
    if (code == KELDRO_S_OK) {
        /* The engine directory is duplicated rather than shared, because the two strings are freed
           separately. */
        if (vdf_path == NULL || vdf_path[0] == '\0') {
            *vdf_dir = strdup(*engine_dir);
            code = *vdf_dir != NULL ? KELDRO_S_OK : KELDRO_E_NO_MEMORY;
        } else {
            code = usable_directory(vdf_path, vdf_dir);
        }
    }
    free(engine_path);
    free(vdf_path);
    /* On failure both results are freed and set to NULL, so the caller has nothing to release; on
       success it owns both strings. */
    if (code != KELDRO_S_OK) {
        free(*engine_dir);
        free(*vdf_dir);
        *engine_dir = NULL;
        *vdf_dir = NULL;
    }
    return code;
}

/* ---- library ---- */

static void context_free(void)
{
    /* Also runs after a failed initialisation, when parts may be absent: free accepts NULL, and
       the pool is tested before it is destroyed. */
    pthread_mutex_lock(&g_context_lock);
    free(g_context.engine_dir);
    free(g_context.vdf_dir);
    g_context.engine_dir = NULL;
    g_context.vdf_dir = NULL;
    pthread_mutex_unlock(&g_context_lock);
    if (g_context.pool != NULL) {
        apr_pool_destroy(g_context.pool);
        g_context.pool = NULL;
    }
    g_context.temp_dir[0] = '\0';
}

static unsigned int context_create(void)
{
    keldro_temp_dir(g_context.temp_dir, sizeof g_context.temp_dir);
    if (g_context.temp_dir[0] == '\0') {
        return KELDRO_E_NO_MEMORY;
    }
    if (apr_pool_create(&g_context.pool, NULL) != APR_SUCCESS) {
        /* context_free destroys a pool that is not NULL, so a failed creation has to leave NULL
           here. */
        g_context.pool = NULL;
        return KELDRO_E_NO_MEMORY;
    }
    return KELDRO_S_OK;
}

/* Does the steps that can fail before it publishes anything: the context receives the directories
   and the list receives the engine only once the load has succeeded. A failure therefore leaves
   the library uninitialised, with this call's own work undone, and the call can be repeated. */
static unsigned int initialize(const KELDRO_GLOBAL_INIT *init)
{
    static const char kName[] = "KELDRO_initialize";
    keldro_log(KELDRO_LOG_INFO, "Initializing KELDRO library");
    if (keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_ALREADY_INITIALIZED);
    }
    if (init == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* The major version must match and the minor may not be newer than the library's: 5.3 and 5.5
       are accepted, 5.6 and 4.5 are refused. */
    if (init->api_major != API_MAJOR || init->api_minor > API_MINOR) {
        keldro_log(KELDRO_LOG_ERROR,
                   "API version used by application (%d.%d) is not compatible with API version used by library (%d.%d)",
                   (int)init->api_major, (int)init->api_minor, (int)API_MAJOR, (int)API_MINOR);
        return keldro_call_end(kName, KELDRO_E_NOT_SUPPORTED);
    }
    bool started_here = false;
    /* The layer is started only if neither the host nor an earlier start provides it; started_here
       records what has to be undone. */
    if (!atomic_load(&g_platform_by_host) && !keldro_platform_running()) {
        int status = keldro_platform_start(atomic_load(&g_platform_flags));
        if (status != 0) {
            keldro_log_system_error(KELDRO_LOG_ERROR, "Failed to start the platform layer", status);
            return keldro_call_end(kName, keldro_status_result(status));
        }
        started_here = true;
    }
    unsigned int code = context_create();
    char *engine_dir = NULL;
    char *vdf_dir = NULL;
    if (code == KELDRO_S_OK) {
        code = keldro_resolve_directories(init->engine_dir, init->vdf_dir, &engine_dir, &vdf_dir);
    }
    keldro_engine *engine = NULL;
    if (code == KELDRO_S_OK) {
        code = keldro_engine_load(engine_dir, vdf_dir, atomic_load(&g_quick_load), &engine);
    }
    /* The directories are still local at this point, so they are freed directly. context_free then
       clears the pool and the temporary directory, and the platform layer goes last, and only if
       this call started it. */
    if (code != KELDRO_S_OK) {
        keldro_call_end(kName, code);
        free(engine_dir);
        free(vdf_dir);
        context_free();
        if (started_here) {
            keldro_platform_stop();
        }
        return code;
    }
    g_platform_started_here = started_here;
    g_context.api_major = init->api_major;
    g_context.api_minor = init->api_minor;
    g_context.product_id = init->product_id;
    pthread_mutex_lock(&g_context_lock);
    g_context.engine_dir = engine_dir;
    g_context.vdf_dir = vdf_dir;
    pthread_mutex_unlock(&g_context_lock);
    /* Without exclusive the append cannot be refused, so the result needs no check. */
    append_current(engine, false);
    /* Set after the engine is in the list, because create_instance tests this flag first and then
       binds an engine. */
    keldro_set_initialized(true);
    keldro_log(KELDRO_LOG_INFO, "KELDRO library initialized");
    /* FPC starts after the library counts as initialised, and its start does not affect the result
       of this call. */
    if (!atomic_load(&g_quick_load) && atomic_load(&g_fpc_preinit)) {
        keldro_fpc_start(init->product_id, &engine->version, &engine->vdf_version);
    }
    return KELDRO_S_OK;
}

unsigned int KELDRO_initialize(const KELDRO_GLOBAL_INIT *init)
{
    return initialize(init);
}

/* Fills wide with converted directories, which keldro_global_init_widened_free has to release. On
   failure both directories in wide stay NULL and the caller has nothing to free. */
unsigned int keldro_global_init_widen(const KELDRO_GLOBAL_INIT_UNIX *init, KELDRO_GLOBAL_INIT *wide)
{
    *wide = (KELDRO_GLOBAL_INIT){init->api_major, init->api_minor, init->product_id, NULL, NULL};
    STCHAR *engine_dir = NULL;
    STCHAR *vdf_dir = NULL;
    unsigned int code = keldro_mbs_to_wcs(init->engine_dir, &engine_dir);
    if (code == KELDRO_S_OK) {
        code = keldro_mbs_to_wcs(init->vdf_dir, &vdf_dir);
    }
    if (code != KELDRO_S_OK) {
        free(engine_dir);
        return code;
    }
    wide->engine_dir = engine_dir;
    wide->vdf_dir = vdf_dir;
    return KELDRO_S_OK;
}

void keldro_global_init_widened_free(KELDRO_GLOBAL_INIT *wide)
{
    free((STCHAR *)wide->engine_dir);
    free((STCHAR *)wide->vdf_dir);
    wide->engine_dir = NULL;
    wide->vdf_dir = NULL;
}

unsigned int KELDRO_initialize_unix(const KELDRO_GLOBAL_INIT_UNIX *init)
{
    /* NULL is passed on rather than refused here, so both entry points answer it alike, with
       KELDRO_E_ALREADY_INITIALIZED coming before KELDRO_E_INVALID_PARAMETER. */
    if (init == NULL) {
        return initialize(NULL);
    }
    KELDRO_GLOBAL_INIT wide;
    unsigned int code = keldro_global_init_widen(init, &wide);
    if (code != KELDRO_S_OK) {
        return keldro_call_end("KELDRO_initialize_unix", code);
    }
    code = initialize(&wide);
    keldro_global_init_widened_free(&wide);
    return code;
}

unsigned int KELDRO_uninitialize(void)
{
    static const char kName[] = "KELDRO_uninitialize";
    keldro_log(KELDRO_LOG_INFO, "Unloading KELDRO library");
    keldro_log(KELDRO_LOG_DEBUG, "Checking if all instances are destroyed");
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    /* Every check comes before anything is stopped, so a refusal leaves the library as it was. */
    pthread_mutex_lock(&g_engine_lock);
    /* Counts engines with users, not instances. As each instance holds its engine, a single
       unreleased one is enough for KELDRO_E_BUSY. */
    size_t in_use = 0;
    for (const keldro_engine *engine = g_engines; engine != NULL; engine = engine->next) {
        in_use += engine->use_count > 0 ? 1 : 0;
    }
    pthread_mutex_unlock(&g_engine_lock);
    if (in_use > 0) {
        return keldro_call_end(kName, KELDRO_E_BUSY);
    }
    if (keldro_cloud_running()) {
        /* A cloud lookup left running would call back into a library that is gone. */
        (void)KELDRO_CLQ_uninitialize();
    }
    if (keldro_fpc_running()) {
        keldro_log(KELDRO_LOG_INFO, "Unloading FPC");
        keldro_fpc_stop();
        keldro_log(KELDRO_LOG_INFO, "FPC unloaded");
    }
    /* Cleared before the engines go, so that exports which test the flag refuse new work during
       the teardown. */
    keldro_set_initialized(false);
    pthread_mutex_lock(&g_engine_lock);
    /* The whole list is taken under the lock, so a later bind finds it empty instead of an engine
       that is being unloaded. */
    keldro_engine *engines = g_engines;
    g_engines = NULL;
    pthread_mutex_unlock(&g_engine_lock);
    unload_all(engines);
    context_free();
    /* Stopped after the engines and the context's pool are gone, the reverse of the order in
       initialize. */
    if (g_platform_started_here) {
        keldro_platform_stop();
        g_platform_started_here = false;
    }
    keldro_log(KELDRO_LOG_INFO, "KELDRO library unloaded");
    /* These two settings apply to one initialisation. The ZVPAL settings are not reset and carry
       over to the next one. */
    atomic_store(&g_quick_load, false);
    atomic_store(&g_fpc_preinit, true);
    return KELDRO_S_OK;
}

unsigned int KELDRO_uninitialize_unix(void)
{
    return KELDRO_uninitialize();
}

void KELDRO_set_quickload_init(void)
{
    keldro_log(KELDRO_LOG_DEBUG, "Setting QUICK-LOAD initialization");
    atomic_store(&g_quick_load, true);
}

void KELDRO_set_quickload_init_unix(void)
{
    KELDRO_set_quickload_init();
}

void KELDRO_set_zvpal_inited(void)
{
    keldro_log(KELDRO_LOG_DEBUG, "Marking ZVPAL as initialized");
    atomic_store(&g_platform_by_host, true);
}

void KELDRO_set_zvpal_init_flags(unsigned int flags)
{
    /* The value is only stored; the next platform start, from initialize or
       keldro_platform_acquire, uses it. */
    keldro_log(KELDRO_LOG_DEBUG, "Setting ZVPAL initialization flags with value '%d'", (int)flags);
    atomic_store(&g_platform_flags, flags);
}

unsigned int KELDRO_FPC_disable_preinit(void)
{
    /* Too late once the library is initialised: initialize has by then already decided whether to
       start FPC. */
    if (keldro_is_initialized()) {
        return KELDRO_E_ALREADY_INITIALIZED;
    }
    atomic_store(&g_fpc_preinit, false);
    return KELDRO_S_OK;
}

unsigned int KELDRO_FPC_disable_preinit_unix(void)
{
    return KELDRO_FPC_disable_preinit();
}

/* ---- instances ---- */

int keldro_instance_temp_path(KELDRO_INSTANCE *instance, const char *name, char *dir_out, size_t dir_capacity,
                              char *path_out, size_t path_capacity)
{
    /* The instance's own scan_temp option comes first; when it is NULL or empty, the library's
       temporary directory is the parent. */
    const char *parent = instance->options.scan_temp;
    if (parent == NULL || parent[0] == '\0') {
        parent = keldro_library_temp_dir();
    }
    int status = keldro_private_area_dir(&instance->temp_area, parent, dir_out, dir_capacity);
    /* snprintf returns the length it needed without the terminator, so a result equal to the
       capacity is already cut. /tmp/x and a need 8 characters, hence a capacity of at least 9. */
    if (status == 0 && (size_t)snprintf(path_out, path_capacity, "%s/%s", dir_out, name) >= path_capacity) {
        status = ENAMETOOLONG;
    }
    return status;
}

/* Also cleans up an instance that create_instance could not finish, so the release functions
   called here have to cope with parts that were not set up yet. */
static void instance_free(KELDRO_INSTANCE *instance)
{
    keldro_cloud_instance_release(instance);
    keldro_fpc_instance_release(instance);
    keldro_rules_release(instance);
    keldro_detection_release(instance);
    keldro_options_release(instance);
    if (instance->engine != NULL) {
        /* The engine instance goes before the unbind, because the unbind may unload the engine it
           belongs to. */
        keldro_engine_instance_destroy(instance->engine, &instance->engine_instance);
        keldro_engine_unbind(instance->engine);
    }
    /* Slots exist also when the dispatcher ran without a scan having set up its pool. */
    keldro_scan_release(instance);
    /* The scan timer was allocated from this pool and disappears with it. */
    if (instance->pool != NULL) {
        apr_pool_destroy(instance->pool);
    }
    /* Records whether the area was initialised, since a zeroed temp_area alone does not tell. */
    if (instance->temp_area_ready) {
        keldro_private_area_destroy(&instance->temp_area);
    }
    free(instance);
}

static unsigned int create_instance(const KELDRO_INSTANCE_INIT *init, KELDRO_INSTANCE **place)
{
    static const char kName[] = "KELDRO_create_instance";
    keldro_log(KELDRO_LOG_INFO, "Creating KELDRO instance");
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    /* *place must be NULL on entry, so a handle to a live instance is not overwritten and lost. */
    if (init == NULL || place == NULL || *place != NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    KELDRO_INSTANCE *instance = calloc(1, sizeof *instance);
    if (instance == NULL) {
        return keldro_call_end(kName, KELDRO_E_NO_MEMORY);
    }
    unsigned int code = KELDRO_S_OK;
    /* calloc leaves 0 here, which is a valid file descriptor, so -1 has to mark that there is
       none. */
    instance->scan.target_fd = -1;
    instance->temp_area_ready = keldro_private_area_init(&instance->temp_area) == 0;
    if (!instance->temp_area_ready) {
        code = KELDRO_E_NO_MEMORY;
    } else if (apr_pool_create(&instance->pool, NULL) != APR_SUCCESS) {
        /* Keeps instance_free from destroying a pool that was not created. */
        instance->pool = NULL;
        code = KELDRO_E_NO_MEMORY;
    } else if (ktimer_create(instance->pool, 0, &instance->scan_timer) != 0) {
        code = KELDRO_E_NO_MEMORY;
    }
    instance->flags = init->flags;
    if (code == KELDRO_S_OK) {
        code = keldro_options_init(instance);
    }
    if (code == KELDRO_S_OK) {
        /* From here on the instance counts as a user of its engine, which keeps that engine loaded
           across KELDRO_reload_engine_ex and blocks KELDRO_uninitialize. */
        code = keldro_engine_bind(&instance->engine);
    }
    if (code == KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_INFO, "Using engine version %s", instance->engine->version_text);
        code = keldro_engine_instance_create(instance);
    }
    if (code != KELDRO_S_OK) {
        keldro_call_end(kName, code);
        instance_free(instance);
        return code;
    }
    keldro_fpc_instance_create(instance);
    pthread_mutex_lock(&g_counter_lock);
    /* Numbers start at 1. An attempt that failed earlier uses none, but one that fails in the
       cloud step below leaves a gap. */
    instance->number = ++g_instances_created;
    pthread_mutex_unlock(&g_counter_lock);
    /* This is the last step that can fail; *place is written only after it, so on failure the
       caller's handle is still NULL. */
    if ((code = keldro_cloud_instance_create(instance)) != KELDRO_S_OK) {
        keldro_call_end(kName, code);
        instance_free(instance);
        return code;
    }
    *place = instance;
    keldro_log(KELDRO_LOG_INFO, "KELDRO instance created");
    return KELDRO_S_OK;
}

unsigned int KELDRO_create_instance(const KELDRO_INSTANCE_INIT *init, KELDRO_INSTANCE **instance)
{
    return create_instance(init, instance);
}

unsigned int KELDRO_create_instance_unix(const KELDRO_INSTANCE_INIT_UNIX *init, KELDRO_INSTANCE **instance)
{
    if (init == NULL) {
        return create_instance(NULL, instance);
    }
    STCHAR *text = NULL;
    unsigned int code = keldro_mbs_to_wcs(init->text, &text);
    if (code != KELDRO_S_OK) {
        return keldro_call_end("KELDRO_create_instance_unix", code);
    }
    KELDRO_INSTANCE_INIT wide = {init->flags, init->reserved, text};
    code = create_instance(&wide, instance);
    /* create_instance reads only the flags from init, so the converted text can go as soon as it
       returns. */
    free(text);
    return code;
}

unsigned int KELDRO_release_instance(KELDRO_INSTANCE **place)
{
    static const char kName[] = "KELDRO_release_instance";
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (place == NULL || *place == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    KELDRO_INSTANCE *instance = *place;
    /* This test has to come before the wait below: a callback runs inside the scan, so waiting
       there for the scan to end would never finish. */
    if (keldro_scan_running_here(instance)) {
        /* Called from one of the instance's own callbacks: the scan still uses the instance. */
        return keldro_call_end(kName, KELDRO_E_BUSY);
    }
    /* Reports stop first; a scan is waited for until its last report has returned. */
    atomic_store(&instance->scan.stop_delivering, true);
    /* The wait has no time limit. The instance's parts are released only after active is false,
       because a scan may use them until then. */
    while (atomic_load(&instance->scan.active)) {
        keldro_log(KELDRO_LOG_DEBUG, "Waiting '%d' micro-seconds for engine to finish processing", RELEASE_POLL_US);
        usleep(RELEASE_POLL_US);
    }
    /* instance_free repeats the cloud, FPC and engine instance steps, so each of them has to
       accept an instance it has already handled. */
    keldro_cloud_instance_release(instance);
    keldro_fpc_instance_release(instance);
    keldro_log(KELDRO_LOG_INFO, "Destroying engine instance");
    keldro_engine_instance_destroy(instance->engine, &instance->engine_instance);
    keldro_log(KELDRO_LOG_INFO, "Engine instance destroyed");
    instance_free(instance);
    *place = NULL;
    return KELDRO_S_OK;
}

unsigned int KELDRO_release_instance_unix(KELDRO_INSTANCE **instance)
{
    return KELDRO_release_instance(instance);
}

/* Starts the platform layer unless the host or an earlier start already provides it. The caller
   keeps started and hands it to keldro_platform_release, so the layer is stopped only by the one
   who started it. After a failed start it is false. */
unsigned int keldro_platform_acquire(bool *started)
{
    *started = false;
    if (atomic_load(&g_platform_by_host) || keldro_platform_running()) {
        return KELDRO_S_OK;
    }
    int status = keldro_platform_start(atomic_load(&g_platform_flags));
    if (status != 0) {
        keldro_log_system_error(KELDRO_LOG_ERROR, "Failed to start the platform layer", status);
        return keldro_status_result(status);
    }
    *started = true;
    return KELDRO_S_OK;
}

void keldro_platform_release(bool started)
{
    if (started) {
        keldro_platform_stop();
    }
}

/* Gives the version the application passed to its last successful initialisation, not the
   library's own; both parts are 0 before the first one. */
void keldro_api_version(uint32_t *major, uint32_t *minor)
{
    *major = g_context.api_major;
    *minor = g_context.api_minor;
}

const char *keldro_library_temp_dir(void)
{
    /* Points into the context rather than to a copy, and context_free empties the text, so it is
       not to be kept across KELDRO_uninitialize. */
    return g_context.temp_dir;
}

int32_t keldro_product_id(void)
{
    /* KELDRO_reload_engine_ex can replace this value while the library stays initialised. */
    return g_context.product_id;
}

bool keldro_quick_load(void)
{
    return atomic_load(&g_quick_load);
}

/* The answer is a snapshot: the lock is released before returning, so an engine may be bound or
   unbound right afterwards. */
bool keldro_engines_in_use(void)
{
    pthread_mutex_lock(&g_engine_lock);
    bool in_use = false;
    for (keldro_engine *engine = g_engines; engine != NULL && !in_use; engine = engine->next) {
        in_use = engine->use_count > 0;
    }
    pthread_mutex_unlock(&g_engine_lock);
    return in_use;
}

unsigned long keldro_instance_number(const KELDRO_INSTANCE *instance)
{
    return instance->number;
}

unsigned int KELDRO_set_user_data(KELDRO_INSTANCE *instance, void *user_data)
{
    static const char kName[] = "KELDRO_set_user_data";
    keldro_call_begin(kName);
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* Only the pointer is stored, so NULL simply clears it. */
    instance->user_data = user_data;
    return keldro_call_end(kName, KELDRO_S_OK);
}

unsigned int KELDRO_set_user_data_unix(KELDRO_INSTANCE *instance, void *user_data)
{
    return KELDRO_set_user_data(instance, user_data);
}

unsigned int KELDRO_get_user_data(KELDRO_INSTANCE *instance, void **user_data)
{
    if (!keldro_is_initialized()) {
        return KELDRO_E_NOT_INITIALIZED;
    }
    if (instance == NULL || user_data == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    *user_data = instance->user_data;
    return KELDRO_S_OK;
}

unsigned int KELDRO_get_user_data_unix(KELDRO_INSTANCE *instance, void **user_data)
{
    return KELDRO_get_user_data(instance, user_data);
}

unsigned int KELDRO_send_signal(KELDRO_INSTANCE *instance, int signal)
{
    if (!keldro_is_initialized()) {
        return KELDRO_E_NOT_INITIALIZED;
    }
    if (instance == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    if (signal != KELDRO_SIGNAL_ABORT) {
        return KELDRO_E_NOT_SUPPORTED;
    }
    /* Raises a flag and returns at once: success means that the request was recorded, not that a
       scan has ended. */
    atomic_store(&instance->scan.abort_requested, true);
    return KELDRO_S_OK;
}

unsigned int KELDRO_send_signal_unix(KELDRO_INSTANCE *instance, int signal)
{
    return KELDRO_send_signal(instance, signal);
}

unsigned int KELDRO_is_running(void)
{
    KELDRO_set_log_callback(NULL, 0, NULL);
    return KELDRO_E_NOT_SUPPORTED;
}

unsigned int KELDRO_is_running_ex(const STCHAR *text)
{
    (void)text;
    return KELDRO_E_NOT_SUPPORTED;
}

unsigned int KELDRO_is_running_ex_unix(const char *text)
{
    STCHAR *wide = NULL;
    /* The text is converted only so that a failed conversion can be reported; otherwise the answer
       is the same as from KELDRO_is_running_ex. */
    unsigned int code = keldro_mbs_to_wcs(text, &wide);
    free(wide);
    return code != KELDRO_S_OK ? code : KELDRO_E_NOT_SUPPORTED;
}

/* ---- engine as a whole ---- */

unsigned int KELDRO_engine_versions_get(KELDRO_VERSION *engine_version, KELDRO_VERSION *vdf_version,
                                        KELDRO_VERSION *unpacker_version)
{
    static const char kName[] = "KELDRO_engine_versions_get";
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (engine_version == NULL || vdf_version == NULL || unpacker_version == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    keldro_engine *engine = NULL;
    /* The hold keeps a concurrent reload from unloading the engine while its versions are copied.
       The results are copies, so they stay valid after the unbind. */
    unsigned int code = keldro_engine_bind(&engine);
    if (code != KELDRO_S_OK) {
        return keldro_call_end(kName, code);
    }
    *engine_version = engine->version;
    *vdf_version = engine->vdf_version;
    *unpacker_version = engine->unpacker_version;
    keldro_engine_unbind(engine);
    return KELDRO_S_OK;
}

unsigned int KELDRO_engine_versions_get_unix(KELDRO_VERSION *engine, KELDRO_VERSION *vdf, KELDRO_VERSION *unpacker)
{
    return KELDRO_engine_versions_get(engine, vdf, unpacker);
}

/* Takes the lock for a single look. The answer may be out of date on return, so it only serves as
   an early test. */
static bool directories_in_use(const char *engine_dir, const char *vdf_dir)
{
    pthread_mutex_lock(&g_engine_lock);
    bool used = directories_in_use_locked(engine_dir, vdf_dir);
    pthread_mutex_unlock(&g_engine_lock);
    return used;
}

static unsigned int reload_failed(unsigned int code)
{
    keldro_log(KELDRO_LOG_ERROR, "Failed to reload engine with error code '%d': %s", (int)code, keldro_error_text(code));
    return code;
}

/* Loads another engine beside the existing ones and makes it current without stopping the library.
   Existing instances keep the engine they bound; new ones get the new engine. A failure before the
   append leaves the current engine and the context as they were. */
unsigned int KELDRO_reload_engine_ex(const KELDRO_GLOBAL_INIT *init)
{
    keldro_log(KELDRO_LOG_INFO, "Reloading engine");
    if (!keldro_is_initialized()) {
        return keldro_call_end("KELDRO_reload_engine_ex", KELDRO_E_NOT_INITIALIZED);
    }
    if (init == NULL || init->engine_dir == NULL) {
        return reload_failed(KELDRO_E_INVALID_PARAMETER);
    }
    char *engine_dir = NULL;
    char *vdf_dir = NULL;
    unsigned int code = keldro_resolve_directories(init->engine_dir, init->vdf_dir, &engine_dir, &vdf_dir);
    if (code != KELDRO_S_OK) {
        return reload_failed(code);
    }
    static const char kInUse[] =
        "Failed to reload the engine because the provided paths are already used by an existent engine instance";
    /* Refusing early spares the load of an engine that append_current would turn down anyway. */
    if (directories_in_use(engine_dir, vdf_dir)) {
        keldro_log(KELDRO_LOG_ERROR, kInUse);
        free(engine_dir);
        free(vdf_dir);
        return reload_failed(KELDRO_E_INVALID_VALUE);
    }
    keldro_engine *engine = NULL;
    /* The quick-load setting is not consulted: a reload here passes false. */
    code = keldro_engine_load(engine_dir, vdf_dir, false, &engine);
    if (code != KELDRO_S_OK) {
        free(engine_dir);
        free(vdf_dir);
        return reload_failed(code);
    }
    /* Checked again under the lock: a concurrent reload may have taken the directories meanwhile. */
    if (!append_current(engine, true)) {
        keldro_log(KELDRO_LOG_ERROR, kInUse);
        keldro_engine_unload(engine);
        free(engine_dir);
        free(vdf_dir);
        return reload_failed(KELDRO_E_INVALID_VALUE);
    }
    pthread_mutex_lock(&g_context_lock);
    g_context.product_id = init->product_id;
    /* The context takes over the new strings, so they must not be freed below. The old ones are
       freed under the lock that KELDRO_reload_engine holds while it converts them. */
    free(g_context.engine_dir);
    free(g_context.vdf_dir);
    g_context.engine_dir = engine_dir;
    g_context.vdf_dir = vdf_dir;
    pthread_mutex_unlock(&g_context_lock);
    if (keldro_cloud_running()) {
        /* The new engine is already current at this point, so a failure in the cloud or FPC part
           is only logged and the reload still succeeds. */
        unsigned int cloud = keldro_cloud_engine_reloaded(init->product_id);
        if (cloud != KELDRO_S_OK) {
            keldro_log(KELDRO_LOG_ERROR, "Failed to apply the reloaded engine to %s: %s", "CLQ", keldro_error_text(cloud));
        } else {
            keldro_log(KELDRO_LOG_INFO, "Successfully reloaded %s information", "CLQ");
        }
    }
    if (keldro_fpc_running()) {
        unsigned int fpc = keldro_fpc_engine_reloaded(init->product_id, &engine->version, &engine->vdf_version);
        char reason[256];
        if (fpc != KELDRO_S_OK) {
            keldro_log(KELDRO_LOG_ERROR, "Failed to apply the reloaded engine to %s: %s", "FPC",
                       keldro_status_text((int)fpc, reason, sizeof reason));
        } else {
            keldro_log(KELDRO_LOG_INFO, "Successfully reloaded %s information", "FPC");
        }
    }
    keldro_log(KELDRO_LOG_INFO, "Engine reloaded");
    return KELDRO_S_OK;
}

unsigned int KELDRO_reload_engine_ex_unix(const KELDRO_GLOBAL_INIT_UNIX *init)
{
    if (init == NULL) {
        return KELDRO_reload_engine_ex(NULL);
    }
    KELDRO_GLOBAL_INIT wide;
    unsigned int code = keldro_global_init_widen(init, &wide);
    if (code != KELDRO_S_OK) {
        return reload_failed(code);
    }
    code = KELDRO_reload_engine_ex(&wide);
    keldro_global_init_widened_free(&wide);
    return code;
}

/* Reloads from the same directories by a full shutdown and a new initialisation, unlike
   KELDRO_reload_engine_ex. It therefore needs all instances released: otherwise
   KELDRO_uninitialize gives KELDRO_E_BUSY and the old engine stays. If the new initialisation
   fails, the library is left uninitialised. */
unsigned int KELDRO_reload_engine(void)
{
    keldro_log(KELDRO_LOG_INFO, "Reloading engine");
    if (!keldro_is_initialized()) {
        return keldro_call_end("KELDRO_reload_engine", KELDRO_E_NOT_INITIALIZED);
    }
    STCHAR *engine_dir = NULL;
    STCHAR *vdf_dir = NULL;
    pthread_mutex_lock(&g_context_lock);
    /* Converted copies are needed because KELDRO_uninitialize frees the context's own strings
       before KELDRO_initialize reads the directories. */
    unsigned int code = keldro_mbs_to_wcs(g_context.engine_dir, &engine_dir);
    if (code == KELDRO_S_OK) {
        code = keldro_mbs_to_wcs(g_context.vdf_dir, &vdf_dir);
    }
    pthread_mutex_unlock(&g_context_lock);
    KELDRO_GLOBAL_INIT init = {g_context.api_major, g_context.api_minor, g_context.product_id, engine_dir, vdf_dir};
    /* A running cloud lookup stops with the library and starts again with its settings. */
    keldro_cloud_saved *cloud = NULL;
    if (code == KELDRO_S_OK && keldro_cloud_running()) {
        cloud = keldro_cloud_save();
        /* The settings are saved before the stop, and without a saved copy the cloud lookup is not
           stopped at all. */
        code = cloud == NULL ? KELDRO_E_NO_MEMORY : KELDRO_CLQ_uninitialize();
    }
    if (code == KELDRO_S_OK) {
        code = KELDRO_uninitialize();
    }
    if (code == KELDRO_S_OK) {
        /* KELDRO_uninitialize has just reset the quick-load and FPC settings, so this is a normal
           load with the FPC start enabled. */
        code = KELDRO_initialize(&init);
    }
    /* Also covers a refused shutdown: if KELDRO_uninitialize gave KELDRO_E_BUSY, the library still
       runs but its cloud lookup was stopped above and has to start again. If the library is down
       or the lookup did not stop, the saved settings are just freed. */
    if (cloud != NULL && keldro_is_initialized() && !keldro_cloud_running()) {
        unsigned int restarted = keldro_cloud_restart(cloud);
        /* An earlier error is kept; the restart's result counts only when everything before it
           succeeded. */
        code = code != KELDRO_S_OK ? code : restarted;
    } else {
        keldro_cloud_saved_free(cloud);
    }
    free(engine_dir);
    free(vdf_dir);
    if (code != KELDRO_S_OK) {
        return reload_failed(code);
    }
    keldro_log(KELDRO_LOG_INFO, "Engine reloaded");
    return KELDRO_S_OK;
}
