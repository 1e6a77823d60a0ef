/* Start, configuration and stop of the cloud-file library, the persistent cache and the cloud
 * exports. Start and stop run in one thread while no scan runs; scans read the started flag,
 * the mode and the bound functions, which do not change while instances exist. */
#include "cloud.h"

#include "host.h"
#include "lifecycle.h"
#include "options.h"
#include "validate.h"

#include <ctype.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#define PRODUCT_VERSION "4.15.28.547"
/* The vendor's lookup service, a build setting (KELDRO_CLQ_HOST); the override file's SA replaces
 * it. Empty: no built-in service, and without an SA the cloud lookup stays off. */
#ifndef KELDRO_CLQ_SERVICE_URL
#define KELDRO_CLQ_SERVICE_URL ""
#endif
#define DEFAULT_SERVICE_ADDRESS KELDRO_CLQ_SERVICE_URL
/* configure(): no service to ask, the lookup is off (not a failure of the start). */
#define CLQ_NO_SERVICE 0x7fffffffu
/* Smallest cache size passed to the library; configure_steps raises lower values to it. */
#define MIN_CACHE_SIZE 1024

/* State of the one cloud library per process, in two groups with separate lifetimes.
   library_unload resets the handle, loaded, fn and library_path; settings_clear resets everything
   else. The texts are owned here. */
static struct {
    void *handle;
    /* True as soon as the module is open, before its functions are bound and before the library is
       started. */
    bool loaded;
    /* Completely bound after a normal load. A quick load binds only clq_get_library_version. */
    CLQ_FUNCTIONS fn;
    char *library_path;
    char *work_dir;
    char *temp_dir;
    char *library_dir;
    char *proxy; /* as given, credentials included; never logged as is */
    char *cache_file;
    int32_t product_id;
    char random_id[KELDRO_RANDOM_ID_LENGTH + 1];
    int mode;
    int64_t max_cache_size; /* as given */
    int32_t persistence;     /* as given; any non-zero value is on */
    /* Set by a successful save; later KELDRO_CLQ_CACHE_SAVE_ONCE requests then do nothing. */
    bool saved_once;
    int32_t blackout_retries; /* as given, for a restart */
    int32_t blackout_seconds;
    /* The blackout guard is created from this pool, so the guard is destroyed before it. */
    apr_pool_t *pool;
    keldro_blackout *guard;
} g_cloud;
/* The gate for the queries and exports below. It is set once clq_file_initialize has succeeded and
   cleared after shutdown or a failed start. */
static atomic_bool g_started;
/* Statically initialized, so it exists before the first start and outlives every guard that was
   created with it. */
static pthread_mutex_t g_cloud_mutex = PTHREAD_MUTEX_INITIALIZER;

/* ---- queries ---- */

bool keldro_cloud_running(void)
{
    return atomic_load(&g_started);
}

int keldro_cloud_mode(void)
{
    return keldro_cloud_running() ? g_cloud.mode : 0;
}

/* Not tied to the started flag: it gives the value as configured, without the minimum, and 0 once
   the settings are cleared. */
int64_t keldro_cloud_max_cache_size(void)
{
    return g_cloud.max_cache_size;
}

/* The guard stays owned by g_cloud and is destroyed with the settings, so the pointer is valid
   only until the stop. */
keldro_blackout *keldro_cloud_blackout(void)
{
    return keldro_cloud_running() ? g_cloud.guard : NULL;
}

pthread_mutex_t *keldro_cloud_mutex(void)
{
    return &g_cloud_mutex;
}

/* Depends on the loaded module, not on a completed start. The pointer refers to static storage,
   but its entries become NULL when the library is unloaded. */
const CLQ_FUNCTIONS *keldro_cloud_functions(void)
{
    return g_cloud.loaded ? &g_cloud.fn : NULL;
}

/* Gives a text even when the library is not loaded, so callers can put it straight into a log
   line. Failures have to be logged before library_unload for the text to be there. */
const char *keldro_cloud_strerror(int cloud_code)
{
    if (!g_cloud.loaded || g_cloud.fn.clq_strerror == NULL) {
        return "";
    }
    const char *text = g_cloud.fn.clq_strerror(cloud_code);
    return text != NULL ? text : "";
}

/* ---- settings ---- */

static void settings_clear(void)
{
    /* Can run again on an empty record, since free accepts NULL and each pointer is reset. The
       failure path of initialize relies on this, because start may have stopped at any point. */
    free(g_cloud.work_dir);
    free(g_cloud.temp_dir);
    free(g_cloud.library_dir);
    free(g_cloud.proxy);
    free(g_cloud.cache_file);
    g_cloud.work_dir = g_cloud.temp_dir = g_cloud.library_dir = g_cloud.proxy = g_cloud.cache_file = NULL;
    g_cloud.product_id = 0;
    g_cloud.random_id[0] = '\0';
    g_cloud.mode = 0;
    g_cloud.max_cache_size = 0;
    g_cloud.persistence = 0;
    g_cloud.saved_once = false;
    g_cloud.blackout_retries = 0;
    g_cloud.blackout_seconds = 0;
    /* The guard goes first, as it was created from the pool that is destroyed below. */
    keldro_blackout_destroy(g_cloud.guard);
    g_cloud.guard = NULL;
    if (g_cloud.pool != NULL) {
        apr_pool_destroy(g_cloud.pool);
        g_cloud.pool = NULL;
    }
}

/* Call it only when the library's own threads are down, since dlclose may unmap their code. The
   function table is zeroed so that no pointer into the closed module is left. */
static void library_unload(void)
{
    if (g_cloud.handle != NULL) {
        dlclose(g_cloud.handle);
    }
    g_cloud.handle = NULL;
    g_cloud.loaded = false;
    memset(&g_cloud.fn, 0, sizeof g_cloud.fn);
    free(g_cloud.library_path);
    g_cloud.library_path = NULL;
}

/* text joined with name, with one "/" between them. NULL without memory. */
static char *path_join(const char *dir, const char *name)
{
    /* "/opt" and "a" need 4 + 1 + 1 + 1 = 7 bytes for "/opt/a"; "/opt/" brings its own slash. An
       empty dir would give "/a", which is why ca_path tests the work directory before joining. */
    size_t length = strlen(dir);
    bool slash = length > 0 && dir[length - 1] == '/';
    size_t size = length + (slash ? 0 : 1) + strlen(name) + 1;
    char *out = malloc(size);
    if (out != NULL) {
        snprintf(out, size, "%s%s%s", dir, slash ? "" : "/", name);
    }
    return out;
}

/* An absolute copy of path ("" stays ""). NULL without memory or a current directory. */
static char *absolute_path(const char *path)
{
    if (path[0] == '\0' || path[0] == '/') {
        return strdup(path);
    }
    char cwd[KELDRO_PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) {
        return NULL;
    }
    return path_join(cwd, path);
}

/* ---- proxy ---- */

/* The proxy text as a log line may show it: user and password replaced by "***". */
static void proxy_for_log(const char *proxy, char *out, size_t capacity)
{
    const char *host = strstr(proxy, "://");
    host = host != NULL ? host + 3 : proxy;
    /* The search for "@" ends at the first "/", "?" or "#", so one in a path or query is not taken
       for the end of the credentials. */
    const char *end = host + strcspn(host, "/?#");
    const char *at = NULL;
    for (const char *p = host; p < end; ++p) {
        if (*p == '@') {
            at = p;
        }
    }
    if (at == NULL) {
        snprintf(out, capacity, "%s", proxy);
    } else {
        snprintf(out, capacity, "%.*s***@%s", (int)(host - proxy), proxy, at + 1);
    }
}

/* The value of one hex digit in either case, or -1 for any other character. The casts are needed
   because the ctype functions are undefined for negative char values. */
static int hex_value(char c)
{
    return isdigit((unsigned char)c) ? c - '0' : isxdigit((unsigned char)c) ? (tolower((unsigned char)c) - 'a' + 10) : -1;
}

/* Percent-decodes [begin, end) into a new text. */
static char *percent_decode(const char *begin, const char *end)
{
    /* Decoding only shortens the text, so the input length plus the terminator is enough. */
    char *out = malloc((size_t)(end - begin) + 1);
    if (out == NULL) {
        return NULL;
    }
    size_t n = 0;
    for (const char *p = begin; p < end; ++p) {
        /* An escape needs both digits before end: "%41b" gives "Ab", while "%4" at the end and
           "%zz" are copied unchanged. */
        if (*p == '%' && end - p >= 3 && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            out[n++] = (char)(hex_value(p[1]) * 16 + hex_value(p[2]));
            /* Skips the two digits; the loop's own step passes the "%". */
            p += 2;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
    return out;
}

/* Hands the proxy to the cloud-file library: the URL without credentials to clq_set_proxy and the
 * credentials, when the URL has any, to clq_set_proxy_auth, so they never travel in a URL text
 * that something may log. An https proxy stays https. Returns the cloud code of clq_set_proxy. */
static int apply_proxy(const char *proxy)
{
    const char *text = proxy != NULL ? proxy : "";
    char shown[KELDRO_PATH_MAX];
    proxy_for_log(text, shown, sizeof shown);
    if (text[0] == '\0') {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]No proxy found. Using direct connection");
    } else {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]Setting the proxy address: %s", shown);
    }
    const char *scheme_end = strstr(text, "://");
    const char *host = scheme_end != NULL ? scheme_end + 3 : text;
    const char *end = host + strcspn(host, "/?#");
    const char *at = NULL;
    /* Must find the same "@" as proxy_for_log; otherwise the log would show a different part than
       the one split off here. */
    for (const char *p = host; p < end; ++p) {
        if (*p == '@') {
            at = p;
        }
    }
    /* Nothing to split, so the text goes on unchanged, including the empty one. */
    if (at == NULL) {
        return g_cloud.fn.clq_set_proxy(text, CLQ_PROXY_KIND_URL);
    }
    /* The first colon separates user and password, so later colons belong to the password. Without
       a colon the whole part is the user and the password is empty. */
    const char *colon = memchr(host, ':', (size_t)(at - host));
    char *user = percent_decode(host, colon != NULL ? colon : at);
    char *password = colon != NULL ? percent_decode(colon + 1, at) : strdup("");
    size_t length = (size_t)(host - text) + strlen(at + 1);
    char *bare = malloc(length + 1);
    /* Stays the result when one of the three allocations failed. */
    int code = CLQ_E_NO_MEMORY;
    if (user != NULL && password != NULL && bare != NULL) {
        snprintf(bare, length + 1, "%.*s%s", (int)(host - text), text, at + 1);
        code = g_cloud.fn.clq_set_proxy(bare, CLQ_PROXY_KIND_URL);
        /* Credentials are set only after the URL was accepted. A failure of clq_set_proxy_auth
           becomes the result too. */
        if (code == CLQ_OK) {
            code = g_cloud.fn.clq_set_proxy_auth(user, password);
        }
    }
    if (password != NULL) {
        /* explicit_bzero, unlike a memset just before free, is not removed by the optimizer. */
        explicit_bzero(password, strlen(password));
    }
    free(user);
    free(password);
    free(bare);
    return code;
}

/* The proxy of a start: the record's, else the PROXY option, else the proxy variables. */
static char *start_proxy(const char *record_proxy)
{
    /* An empty text in the record counts as not given. The result is a new string in each case,
       owned by the caller; NULL means no memory. */
    if (record_proxy != NULL && record_proxy[0] != '\0') {
        return strdup(record_proxy);
    }
    char *option = keldro_options_proxy();
    if (option != NULL && option[0] != '\0') {
        return option;
    }
    free(option);
    static const char *const kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                             "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};
    for (size_t i = 0; i < sizeof kVariables / sizeof kVariables[0]; ++i) {
        const char *value = getenv(kVariables[i]);
        /* The first variable that is set decides, even when it is empty. An empty https_proxy thus
           gives a direct connection although http_proxy names a server. */
        if (value != NULL) {
            return strdup(value);
        }
    }
    keldro_log(KELDRO_LOG_INFO, "No proxy found. Using direct connection");
    return strdup("");
}

/* ---- cache ---- */

static unsigned int cache_step(int operation)
{
    /* Every operation except the load is a save. */
    bool save = operation != KELDRO_CLQ_CACHE_LOAD;
    if (operation == KELDRO_CLQ_CACHE_SAVE_ONCE && g_cloud.saved_once) {
        return KELDRO_S_OK;
    }
    const char *path = g_cloud.cache_file != NULL ? g_cloud.cache_file : "";
    int code;
    if (save) {
        code = g_cloud.fn.clq_save_cache(path);
        if (code == CLQ_OK) {
            keldro_log(KELDRO_LOG_INFO, "[CLQ]Cache file '%s' saved", path);
            g_cloud.saved_once = true;
            return KELDRO_S_OK;
        }
    } else {
        struct stat info;
        /* An absent file is normal before the first save, so it is logged but counts as success. */
        if (stat(path, &info) != 0) {
            keldro_log(KELDRO_LOG_INFO, "[CLQ]Loading cache file '%s' failed: file does not exist.", path);
            return KELDRO_S_OK;
        }
        code = g_cloud.fn.clq_load_cache(path);
        if (code == CLQ_OK) {
            keldro_log(KELDRO_LOG_INFO, "[CLQ]Cache file '%s' loaded", path);
            return KELDRO_S_OK;
        }
    }
    /* This code gets its own wording for each direction and a fixed result instead of the general
       translation. */
    if (code == CLQ_E_CACHE_FILE) {
        keldro_log(KELDRO_LOG_WARNING, "[CLQ]%s cache file '%s' failed: %s", save ? "Saving" : "Loading", path,
                   save ? "file cannot be written to disk" : "file cannot be accessed or loaded");
        return KELDRO_E_CLQ_ERROR;
    }
    keldro_log(KELDRO_LOG_WARNING, "[CLQ]%s cache file '%s' failed: %s", save ? "Saving" : "Loading", path,
               keldro_cloud_strerror(code));
    unsigned int result = keldro_cloud_translate(code);
    /* A cloud code that translates to success counts as a completed save, so the one-time save is
       not repeated. */
    if (result == KELDRO_S_OK && save) {
        g_cloud.saved_once = true;
    }
    return result;
}

/* ---- CA certificate ---- */

/* The CA file: the work directory's "cacert.crt", else the system bundle, else none. A trust
 * store is never taken from the current directory, which an attacker may control. */
static char *ca_path(void)
{
    /* There is no fallback from a given work directory to the system bundle: if its "cacert.crt"
       is absent, ca_check fails and the start fails with it. */
    if (g_cloud.work_dir != NULL && g_cloud.work_dir[0] != '\0') {
        return path_join(g_cloud.work_dir, "cacert.crt");
    }
    return strdup(keldro_cert_bundle());
}

/* 0 or the cloud code of an unusable CA file (-25 missing or too long, -26 not a readable file). */
static int ca_check(const char *path)
{
    size_t length = strlen(path);
    struct stat info;
    const char *reason = NULL;
    int code = CLQ_OK;
    if (length > KELDRO_PATH_MAX) {
        reason = "Path is too long", code = CLQ_E_FILE_NOT_FOUND;
    } else if (length > 0 && path[length - 1] == '/') {
        /* Tested before stat so that a path with a trailing slash is reported as a directory even
           if nothing exists there. */
        reason = "Path is a directory", code = CLQ_E_FILE_ACCESS;
    } else if (stat(path, &info) != 0) {
        /* stat follows symbolic links, so a link to a regular file is accepted. */
        reason = "File not found", code = CLQ_E_FILE_NOT_FOUND;
    } else if (!S_ISREG(info.st_mode)) {
        reason = "Not a regular file", code = CLQ_E_FILE_ACCESS;
    } else if (access(path, R_OK) != 0) {
        reason = "File cannot be read", code = CLQ_E_FILE_ACCESS;
    }
    if (code != CLQ_OK) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Failed to use certificate from path '%s'. Reason: %s", path, reason);
    }
    return code;
}

/* ---- global configuration ---- */

static void out_of_memory_handler(int code)
{
    keldro_log(KELDRO_LOG_ERROR, "[CLQ]Memory allocation failed. Reason: %s", keldro_cloud_strerror(code));
}


/* Steps 4 to 21 of the configuration; the failing cloud code, or 0. *temp_failed tells that the
 * temporary directory was refused. *initialized / *ssl tell how far the library got. */
static int configure_steps(const keldro_cloud_override *override, bool *temp_failed, bool *initialized, bool *ssl)
{
    /* Each step stores its result in code, and the "||" chains stop at the first failure, so the
       code returned belongs to the step that failed. */
    const CLQ_FUNCTIONS *fn = &g_cloud.fn;
    int code;
    if ((code = fn->clq_enable_logging(0, keldro_clq_log_bridge, NULL)) != CLQ_OK) {
        return code;
    }
    if ((code = fn->clq_file_set_temporary_dir(g_cloud.temp_dir)) != CLQ_OK) {
        /* Only this code marks the directory itself as unusable; configure then answers
           KELDRO_E_FILE_OPEN instead of the translated code. */
        if (code == CLQ_E_GENERAL) {
            keldro_log(KELDRO_LOG_ERROR, "[CLQ]Temporary path is not accessible");
            *temp_failed = true;
        }
        return code;
    }
    /* Anything up to 1024, including 0 and negative sizes, becomes 1024; 4096 stays 4096. g_cloud
       keeps the value as given. */
    int64_t cache = g_cloud.max_cache_size < MIN_CACHE_SIZE + 1 ? MIN_CACHE_SIZE : g_cloud.max_cache_size;
    if ((code = fn->clq_set_max_cache_size(cache)) != CLQ_OK ||
        (code = fn->clq_file_set_upload_threadpool_limits(1, 5)) != CLQ_OK) {
        return code;
    }
    (void)fn->clq_set_out_of_memory_handler(out_of_memory_handler);
    if ((code = fn->clq_file_initialize()) != CLQ_OK) {
        return code;
    }
    *initialized = true;
    /* From here keldro_cloud_running() answers true although later steps can still fail; configure
       clears the flag again in that case. */
    atomic_store(&g_started, true);
    if ((code = fn->clq_ssl_threads_initialize()) != CLQ_OK) {
        return code;
    }
    *ssl = true;
    if ((code = fn->clq_set_metadata_product_language("en")) != CLQ_OK ||
        (code = fn->clq_set_metadata_product_version(PRODUCT_VERSION)) != CLQ_OK ||
        (code = fn->clq_set_metadata_product_id((int)g_cloud.product_id)) != CLQ_OK ||
        (code = fn->clq_set_metadata_product_random_id(g_cloud.random_id)) != CLQ_OK ||
        (code = fn->clq_set_cache_dump_secure()) != CLQ_OK) {
        return code;
    }
    /* "SB" is the upload limit in KiB: "512" sets 524288 bytes per second. An unusable value is
       only warned about and does not stop the start. */
    const char *speed = keldro_cloud_override_value(override, "SB");
    if (speed != NULL) {
        char *end = NULL;
        errno = 0;
        long long kib = strtoll(speed, &end, 10);
        /* Refuses out-of-range numbers (errno), texts without digits, trailing characters and
           negative values. The upper bound keeps the multiplication by 1024 from overflowing. */
        if (errno == 0 && end != speed && *end == '\0' && kib >= 0 && kib <= INT64_MAX / 1024) {
            (void)fn->clq_set_max_upload_speed((int64_t)kib * 1024);
        } else {
            keldro_log(KELDRO_LOG_WARNING, "[CLQ]Ignoring upload speed limit '%s'", speed);
        }
    }
    char *ca = ca_path();
    if (ca == NULL) {
        return CLQ_E_NO_MEMORY;
    }
    /* An empty path means that no bundle was found; the library then keeps its own certificate
       setting. */
    if (ca[0] != '\0') {
        code = ca_check(ca);
        if (code == CLQ_OK) {
            keldro_log(KELDRO_LOG_INFO, "[CLQ]Setting CLQ server CA certificate to %s", ca);
            code = fn->clq_set_ssl_ca_cert(ca);
        }
    }
    free(ca);
    /* An unusable certificate ends the start, whereas the result of the proxy setting below is
       ignored. */
    if (code != CLQ_OK) {
        return code;
    }
    (void)apply_proxy(g_cloud.proxy);
    const char *service = keldro_cloud_override_value(override, "SA");
    if ((code = fn->clq_set_service_address(service != NULL ? service : DEFAULT_SERVICE_ADDRESS)) != CLQ_OK) {
        return code;
    }
    (void)fn->clq_set_server_message_cb(keldro_clq_server_message_bridge, NULL);
    return CLQ_OK;
}

static unsigned int configure(void)
{
    /* start() has filled these; the temporary directory is the one that must not be empty, since
       the library is given it as it is. */
    if (g_cloud.work_dir == NULL || g_cloud.temp_dir == NULL || g_cloud.temp_dir[0] == '\0') {
        return KELDRO_E_INTERNAL;
    }
    keldro_cloud_override override;
    char *override_path = path_join(g_cloud.library_dir, "testutils");
    if (override_path == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    (void)keldro_cloud_override_read(override_path, &override);
    free(override_path);
    /* Decided before the first call into the library, so there is nothing to shut down on this
       path. initialize() recognizes the special code and reports success with the cloud lookup
       off. */
    if (DEFAULT_SERVICE_ADDRESS[0] == '\0' && keldro_cloud_override_value(&override, "SA") == NULL) {
        /* Said once, at the start: no lookup is ever sent, so nothing asks a resolver either. */
        keldro_log(KELDRO_LOG_WARNING, "[CLQ]No cloud lookup server is configured: the cloud lookup is off");
        return CLQ_NO_SERVICE;
    }
    bool temp_failed = false, initialized = false, ssl = false;
    int code = configure_steps(&override, &temp_failed, &initialized, &ssl);
    if (code == CLQ_OK) {
        /* A cache that cannot be loaded does not fail the start. */
        if (g_cloud.persistence != 0) {
            (void)cache_step(KELDRO_CLQ_CACHE_LOAD);
        }
        return KELDRO_S_OK;
    }
    /* The library must still be loaded for the error text; initialize() unloads it only after this
       function has returned. */
    keldro_log(KELDRO_LOG_ERROR, "[CLQ]Initializing CLQ failed: %s", keldro_cloud_strerror(code));
    /* Only what was started is shut down again. */
    (void)g_cloud.fn.clq_set_out_of_memory_handler(NULL);
    /* Shut down in the reverse order of the start, SSL threads before the library itself. */
    if (ssl) {
        (void)g_cloud.fn.clq_ssl_threads_uninitialize();
    }
    if (initialized) {
        (void)g_cloud.fn.clq_file_uninitialize();
    }
    atomic_store(&g_started, false);
    return temp_failed ? KELDRO_E_FILE_OPEN : keldro_cloud_translate(code);
}

/* ---- start ---- */

static unsigned int library_load(void)
{
    char failure[KELDRO_PATH_MAX + 64];
    unsigned int code = keldro_validate_module_text(g_cloud.library_path, failure, sizeof failure);
    if (code != KELDRO_S_OK) {
        return code;
    }
    char message[256];
    /* RTLD_NOW resolves all symbols at once, so an unresolvable one fails here and not in the
       middle of a scan. RTLD_LOCAL keeps the library's names out of later lookups. */
    code = keldro_module_load(g_cloud.library_path, RTLD_NOW | RTLD_LOCAL, &g_cloud.handle, message, sizeof message);
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Could not load '%s': %s", g_cloud.library_path, message);
        g_cloud.handle = NULL;
        return code;
    }
    /* Set before binding; if a function is not found, the module stays open and initialize()
       unloads it. */
    g_cloud.loaded = true;
    /* Quick load needs nothing but the version function, so the rest of the table stays NULL. */
    if (keldro_quick_load()) {
        void *symbol = dlsym(g_cloud.handle, "clq_get_library_version");
        memcpy(&g_cloud.fn.clq_get_library_version, &symbol, sizeof symbol);
        return g_cloud.fn.clq_get_library_version != NULL ? KELDRO_S_OK : KELDRO_E_CLQ_NOT_SUPPORTED;
    }
    const char *missing = NULL;
    /* dlsym gives an object pointer; copying its bytes is the conversion POSIX guarantees. */
#define CLQ_BIND(name)                                                                                             \
    if (missing == NULL) {                                                                                         \
        void *symbol = dlsym(g_cloud.handle, #name);                                                               \
        memcpy(&g_cloud.fn.name, &symbol, sizeof symbol);                                                          \
        missing = symbol == NULL ? #name : NULL;                                                                   \
    }
    /* Binds the functions in list order and stops at the first one not found, whose name is kept
       for the log. After success every entry is set, which is why configure_steps calls them
       without checks. */
    CLQ_FUNCTION_LIST(CLQ_BIND)
#undef CLQ_BIND
    if (missing != NULL) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Function '%s' not found in '%s'", missing, g_cloud.library_path);
        return KELDRO_E_CLQ_NOT_SUPPORTED;
    }
    return KELDRO_S_OK;
}

/* Loads the library, fills g_cloud from the record and configures. On an error it returns at once
   and leaves partial state behind, which initialize() clears. */
static unsigned int start(const KELDRO_CLQ_GLOBAL_INIT_UNIX *init)
{
    const char *library_dir = init->library_dir != NULL ? init->library_dir : "";
    if (library_dir[0] == '\0') {
        /* As for the engine folder: code and the override file never come from the current folder. */
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]No cloud library folder was given");
        return KELDRO_E_INVALID_PARAMETER;
    }
    char *dir = absolute_path(library_dir);
    if (dir == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    /* Drops a module that an earlier quick load left open; otherwise its handle and path would be
       overwritten. */
    library_unload();
    g_cloud.library_path = path_join(dir, CLQ_LIBRARY_FILE_NAME);
    if (g_cloud.library_path == NULL) {
        free(dir);
        return KELDRO_E_NO_MEMORY;
    }
    unsigned int code = library_load();
    /* A quick load ends here: no settings are stored, and the started flag stays false. */
    if (code != KELDRO_S_OK || keldro_quick_load()) {
        free(dir);
        return code;
    }
    /* Order of choice: the record's directory, the one the library was initialized with, then the
       system's. */
    char temp[KELDRO_PATH_MAX] = "";
    if (init->temp_dir != NULL && init->temp_dir[0] != '\0') {
        snprintf(temp, sizeof temp, "%s", init->temp_dir);
    } else if (keldro_library_temp_dir()[0] != '\0') {
        snprintf(temp, sizeof temp, "%s", keldro_library_temp_dir());
    } else {
        (void)keldro_temp_dir(temp, sizeof temp);
    }
    /* Has to come before the first assignment below, since it frees and resets the same fields. */
    settings_clear();
    g_cloud.temp_dir = absolute_path(temp);
    g_cloud.work_dir = absolute_path(init->work_dir != NULL ? init->work_dir : "");
    /* Ownership of dir passes to g_cloud here; the earlier exits free it themselves. */
    g_cloud.library_dir = dir;
    g_cloud.proxy = start_proxy(init->proxy);
    /* Checked together after all assignments, because whatever was allocated is already in g_cloud
       and is released by settings_clear. */
    if (g_cloud.temp_dir == NULL || g_cloud.work_dir == NULL || g_cloud.proxy == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    g_cloud.product_id = keldro_product_id();
    code = keldro_random_id(g_cloud.work_dir, g_cloud.random_id, sizeof g_cloud.random_id);
    if (code != KELDRO_S_OK) {
        return code;
    }
    /* Without a file name in the record, the cache goes into the temporary directory chosen above. */
    if (init->cache_persistence == 1) {
        if (init->cache_file != NULL && init->cache_file[0] != '\0') {
            g_cloud.cache_file = strdup(init->cache_file);
        } else {
            char name[64];
            snprintf(name, sizeof name, "keldro_%sclq_cache%s.dat", "", "");
            g_cloud.cache_file = path_join(g_cloud.temp_dir, name);
        }
        if (g_cloud.cache_file == NULL) {
            return KELDRO_E_NO_MEMORY;
        }
    }
    if (apr_pool_create(&g_cloud.pool, NULL) != APR_SUCCESS) {
        /* Keeps settings_clear from destroying a pool that was never created. */
        g_cloud.pool = NULL;
        return KELDRO_E_NO_MEMORY;
    }
    if (keldro_blackout_create(&g_cloud_mutex, g_cloud.pool, &g_cloud.guard) != 0) {
        return KELDRO_E_NO_MEMORY;
    }
    /* The setters decide which values are acceptable; a refusal is reported as a parameter error. */
    if (keldro_blackout_set_retries(g_cloud.guard, init->blackout_retries) != 0 ||
        keldro_blackout_set_seconds(g_cloud.guard, init->blackout_seconds) != 0) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    /* Recorded as given, so that keldro_cloud_save can rebuild the same record. */
    g_cloud.blackout_retries = init->blackout_retries;
    g_cloud.blackout_seconds = init->blackout_seconds;
    g_cloud.persistence = init->cache_persistence;
    g_cloud.mode = init->mode;
    g_cloud.max_cache_size = init->max_cache_size;
    return configure();
}

/* Common path of both initialize exports. It checks the parameters and the library state, and
   cleans up after any start that did not succeed. */
static unsigned int initialize(const KELDRO_CLQ_GLOBAL_INIT_UNIX *init)
{
    static const char kName[] = "KELDRO_CLQ_initialize";
    keldro_log(KELDRO_LOG_INFO, "Initializing CLQ library");
    if (init == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* Quick load ignores the mode, since no lookup is set up. */
    if (!keldro_quick_load() && init->mode != 1 && init->mode != 2) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (keldro_cloud_running()) {
        return keldro_call_end(kName, KELDRO_E_CLQ_ALREADY_INITIALIZED);
    }
    unsigned int code = start(init);
    /* No configured service counts as success, but nothing is left running: the other cloud
       exports answer that the cloud is not initialized. */
    if (code == CLQ_NO_SERVICE) {
        atomic_store(&g_started, false);
        settings_clear();
        library_unload();
        return KELDRO_S_OK;
    }
    if (code != KELDRO_S_OK) {
        keldro_call_end(kName, code);
        /* The flag is cleared before the settings are freed, so the queries stop handing out the
           guard first. */
        atomic_store(&g_started, false);
        settings_clear();
        library_unload();
        return code;
    }
    keldro_log(KELDRO_LOG_INFO, "CLQ library initialized");
    return KELDRO_S_OK;
}

unsigned int KELDRO_CLQ_initialize_unix(const KELDRO_CLQ_GLOBAL_INIT_UNIX *init)
{
    return initialize(init);
}

/* Converts the STCHAR texts and passes them on as the char record. The proxy needs no conversion. */
unsigned int KELDRO_CLQ_initialize(const KELDRO_CLQ_GLOBAL_INIT *init)
{
    if (init == NULL) {
        /* Passed on so that a NULL record is logged and refused in the same way for both exports. */
        return initialize(NULL);
    }
    /* Positional, so the values must follow the field order of the record; the NULL texts are
       filled in after the conversion. */
    KELDRO_CLQ_GLOBAL_INIT_UNIX local = {NULL, NULL, NULL, init->mode, init->max_cache_size,
                                         init->cache_persistence, NULL, init->blackout_retries,
                                         init->blackout_seconds, init->proxy};
    char *texts[4] = {NULL, NULL, NULL, NULL};
    const STCHAR *sources[4] = {init->work_dir, init->temp_dir, init->library_dir, init->cache_file};
    unsigned int code = KELDRO_S_OK;
    for (int i = 0; i < 4 && code == KELDRO_S_OK; ++i) {
        code = keldro_wcs_to_mbs(sources[i], &texts[i]);
    }
    if (code == KELDRO_S_OK) {
        local.work_dir = texts[0];
        local.temp_dir = texts[1];
        local.library_dir = texts[2];
        local.cache_file = texts[3];
        code = initialize(&local);
    } else {
        keldro_call_end("KELDRO_CLQ_initialize", code);
    }
    for (int i = 0; i < 4; ++i) {
        /* The texts can go even after a successful start, because start() keeps its own copies.
           Entries that were not converted are NULL. */
        free(texts[i]);
    }
    return code;
}

/* ---- stop ---- */

unsigned int KELDRO_CLQ_uninitialize(void)
{
    static const char kName[] = "KELDRO_CLQ_uninitialize";
    keldro_log(KELDRO_LOG_INFO, "Unloading CLQ library");
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (!keldro_cloud_running()) {
        /* A quick load opened the module without starting it, so it is closed here, but the answer
           is still that the cloud was not initialized. */
        if (g_cloud.loaded && keldro_quick_load()) {
            library_unload();
        }
        return keldro_call_end(kName, KELDRO_E_CLQ_NOT_INITIALIZED);
    }
    keldro_log(KELDRO_LOG_DEBUG, "Checking if all instances are destroyed");
    /* Instances use the bound functions and the guard, so both must stay until the last instance
       is gone. */
    if (keldro_engines_in_use()) {
        return keldro_call_end(kName, KELDRO_E_BUSY);
    }
    /* The save needs the running library, so it comes before the shutdown. Its failure does not
       hold up the stop. */
    if (g_cloud.persistence != 0) {
        (void)cache_step(KELDRO_CLQ_CACHE_SAVE_ONCE);
    }
    (void)g_cloud.fn.clq_set_out_of_memory_handler(NULL);
    int code = g_cloud.fn.clq_ssl_threads_uninitialize();
    if (code != CLQ_OK) {
        /* A general error at this point is reported as "not initialized". */
        code = code == CLQ_E_GENERAL ? CLQ_E_NOT_INITIALIZED : code;
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Uninitialize SSL threads failed: %s", keldro_cloud_strerror(code));
        /* Still started: the library's threads may run, so it stays loaded. */
        return keldro_call_end(kName, keldro_cloud_translate(code));
    }
    code = g_cloud.fn.clq_file_uninitialize();
    if (code != CLQ_OK) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Uninitialize global CLQ data failed: %s", keldro_cloud_strerror(code));
        /* The started flag and the settings stay as they are, so the stop can be called again. */
        return keldro_call_end(kName, keldro_cloud_translate(code));
    }
    atomic_store(&g_started, false);
    keldro_log(KELDRO_LOG_INFO, "CLQ library unloaded");
    settings_clear();
    library_unload();
    return KELDRO_S_OK;
}

unsigned int KELDRO_CLQ_uninitialize_unix(void)
{
    return KELDRO_CLQ_uninitialize();
}

/* ---- version, cache, global options ---- */

unsigned int KELDRO_CLQ_get_version(KELDRO_VERSION *version)
{
    static const char kName[] = "KELDRO_CLQ_get_version";
    keldro_call_begin(kName);
    if (version == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (!keldro_cloud_running() || g_cloud.fn.clq_get_library_version == NULL) {
        return keldro_call_end(kName, KELDRO_E_CLQ_NOT_INITIALIZED);
    }
    /* The library fills four numbers, in the order major, minor, build, revision. */
    uint32_t numbers[4] = {0, 0, 0, 0};
    if (g_cloud.fn.clq_get_library_version(numbers) != CLQ_OK) {
        return keldro_call_end(kName, KELDRO_E_INTERNAL);
    }
    version->major = numbers[0];
    version->minor = numbers[1];
    version->build = numbers[2];
    version->revision = numbers[3];
    keldro_log(KELDRO_LOG_DEBUG, "%s was successful", kName);
    return KELDRO_S_OK;
}

unsigned int KELDRO_CLQ_get_version_unix(KELDRO_VERSION *version)
{
    return KELDRO_CLQ_get_version(version);
}

unsigned int KELDRO_CLQ_cache_operation(int operation)
{
    static const char kName[] = "KELDRO_CLQ_cache_operation";
    keldro_call_begin(kName);
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (!keldro_cloud_running()) {
        return keldro_call_end(kName, KELDRO_E_CLQ_NOT_INITIALIZED);
    }
    /* The range test relies on the load being the lowest and the plain save the highest of the
       operation values. */
    if (operation < KELDRO_CLQ_CACHE_LOAD || operation > KELDRO_CLQ_CACHE_SAVE) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* An explicit request fails when persistence is off, whereas start and stop simply leave the
       cache out. */
    if (g_cloud.persistence == 0) {
        return keldro_call_end(kName, KELDRO_E_CLQ_ERROR);
    }
    unsigned int code = cache_step(operation);
    if (code != KELDRO_S_OK) {
        return keldro_call_end(kName, code);
    }
    keldro_log(KELDRO_LOG_DEBUG, "%s was successful", kName);
    return KELDRO_S_OK;
}

unsigned int keldro_cloud_set_proxy(const char *text)
{
    if (!keldro_cloud_running()) {
        return KELDRO_E_CLQ_NOT_INITIALIZED;
    }
    /* Copied before the old text is freed, so the old proxy is kept when memory runs out and text
       may even point to it. */
    char *copy = strdup(text != NULL ? text : "");
    if (copy == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    free(g_cloud.proxy);
    g_cloud.proxy = copy;
    /* The new text stays stored even if the library refuses it, and a later keldro_cloud_save
       takes it along. */
    return keldro_cloud_translate(apply_proxy(copy));
}

/* The setting goes only to the library. It is not kept in g_cloud, so a saved record does not
   carry it over a restart. */
unsigned int keldro_cloud_set_batch_service(bool enabled)
{
    if (!keldro_cloud_running()) {
        return KELDRO_E_CLQ_NOT_INITIALIZED;
    }
    return keldro_cloud_translate(g_cloud.fn.clq_file_set_batch_service(enabled ? 1 : 0));
}

/* ---- engine reload ---- */

unsigned int keldro_cloud_engine_reloaded(int32_t product_id)
{
    if (!keldro_cloud_running()) {
        return KELDRO_E_CLQ_NOT_INITIALIZED;
    }
    /* Stored as well as sent, so g_cloud matches the library; a restart asks keldro_product_id()
       again. */
    g_cloud.product_id = product_id;
    return keldro_cloud_translate(g_cloud.fn.clq_set_metadata_product_id((int)product_id));
}

/* A start record together with the texts it points to. The pointers in init refer to texts, so the
   record is usable only as long as the whole struct lives. */
struct keldro_cloud_saved {
    KELDRO_CLQ_GLOBAL_INIT_UNIX init;
    char *texts[5];
};

void keldro_cloud_saved_free(keldro_cloud_saved *saved)
{
    if (saved != NULL) {
        for (int i = 0; i < 5; ++i) {
            /* Also handles a half-filled record from keldro_cloud_save, because calloc left the
               remaining texts NULL. */
            free(saved->texts[i]);
        }
        free(saved);
    }
}

/* Has to run before the stop, which frees the settings copied here. NULL stands for both "not
   running" and "no memory". */
keldro_cloud_saved *keldro_cloud_save(void)
{
    if (!keldro_cloud_running()) {
        return NULL;
    }
    keldro_cloud_saved *saved = calloc(1, sizeof *saved);
    if (saved == NULL) {
        return NULL;
    }
    /* The directories are already absolute, so a change of the current directory before the
       restart does not matter. An empty cache file makes start() choose the default name again if
       persistence is 1. */
    const char *sources[5] = {g_cloud.work_dir, g_cloud.temp_dir, g_cloud.library_dir,
                              g_cloud.cache_file != NULL ? g_cloud.cache_file : "", g_cloud.proxy};
    for (int i = 0; i < 5; ++i) {
        if ((saved->texts[i] = strdup(sources[i] != NULL ? sources[i] : "")) == NULL) {
            keldro_cloud_saved_free(saved);
            return NULL;
        }
    }
    /* The texts are placed by position: index 3 is the cache file and index 4 the proxy, matching
       the order of sources. */
    saved->init = (KELDRO_CLQ_GLOBAL_INIT_UNIX){saved->texts[0], saved->texts[1], saved->texts[2],
                                                 g_cloud.mode, g_cloud.max_cache_size, g_cloud.persistence,
                                                 saved->texts[3], g_cloud.blackout_retries,
                                                 g_cloud.blackout_seconds, saved->texts[4]};
    return saved;
}

/* Takes ownership of saved and frees it whether or not the start succeeds. NULL means that nothing
   was running, so there is nothing to restart. */
unsigned int keldro_cloud_restart(keldro_cloud_saved *saved)
{
    if (saved == NULL) {
        return KELDRO_S_OK;
    }
    unsigned int code = KELDRO_CLQ_initialize_unix(&saved->init);
    keldro_cloud_saved_free(saved);
    return code;
}
