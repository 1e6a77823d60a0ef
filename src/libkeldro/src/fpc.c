/* False-positive control client: one HTTPS POST of a JSON document per detection. */
#include "fpc.h"

#include "cloud.h"
#include "host.h"
#include "instance.h"
#include "options.h"
#include "platform.h"
#include "status.h"

#include <apr_errno.h>
#include <apr_pools.h>
#include <cjson/cJSON.h>
#include <ctype.h>
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The service's built-in address ("https://" and the host), a build setting (KELDRO_FPC_HOST);
 * empty: no built-in service, and the check is off unless FPC_SERVER names one. */
#ifndef KELDRO_FPC_SERVICE_URL
#define KELDRO_FPC_SERVICE_URL ""
#endif

#define FPC_PATH "/v2/detection"
/* Counts the terminator: plain_url_text accepts up to 2047 characters, and send_request adds the
   size of FPC_PATH for the full address. */
#define URL_MAX 2048
#define VERSION_TEXT 48

/* Internal results of a request (status codes of the library's utilities). */
enum {
    FPC_OK = 0,
    FPC_NOMEM = 12,
    FPC_INVALID = 22,
    FPC_NOT_STARTED = APR_EINIT,
    FPC_OTHER = 51,
    FPC_BAD_REPLY = 53,
    FPC_TIMEOUT = 60,
    FPC_FAILED = 61,
};

/* Request data, proxy and server settings: written by start, stop, reload and the global
 * options; every request reads them under the read lock. */
static pthread_rwlock_t g_lock = PTHREAD_RWLOCK_INITIALIZER;
/* Owns its three pointers: each is a heap string, freed when it is replaced or when
   clear_data_locked resets the struct. */
static struct {
    int32_t product_id;
    char random_id[KELDRO_RANDOM_ID_LENGTH + 1];
    char product_version[VERSION_TEXT];
    char engine_version[VERSION_TEXT];
    char vdf_version[VERSION_TEXT];
    char os_name[KELDRO_OS_TEXT_MAX];
    char os_version[KELDRO_OS_TEXT_MAX];
    char os_arch[KELDRO_OS_TEXT_MAX];
    char *proxy;  /* NULL: direct */
    char *server; /* NULL: built-in */
    char *cacert; /* NULL: the system's trust store */
} g_data;
/* Set as the last step of a successful start, when pool, blackout and g_data are in place; a stop
   clears it before taking them down. */
static atomic_bool g_started;
/* Whether a service is known (built in or FPC_SERVER): without one nothing is hashed or asked. */
static atomic_bool g_has_server;
/* Created at start, destroyed at stop; its own lock makes it safe from every scanning thread. */
static apr_pool_t *g_pool;
/* Shared by all clients, so failed requests of different instances count towards the same pause. */
static keldro_blackout *g_blackout;

/* Serves one request at a time: the handle, reply buffer and error text are reused by send_request
   without a lock. The reply buffer has one byte more than KELDRO_FPC_REPLY_MAX, for the
   terminator. */
struct keldro_fpc_client {
    CURL *curl;
    /* In seconds; 0 means that the client sets no limit of its own. */
    int64_t timeout;
    char *reply;
    size_t reply_length;
    bool reply_too_long;
    /* Stays together with last_error until keldro_fpc_client_last_error collects them; a later
       successful request does not reset them. */
    unsigned int last_code;
    char last_error[512];
};

/* ---- small helpers ---- */

static void version_text(char *out, size_t capacity, const KELDRO_VERSION *version)
{
    /* Four numbers of up to ten digits and three dots take 43 characters, so VERSION_TEXT is large
       enough. */
    snprintf(out, capacity, "%u.%u.%u.%u", (unsigned)version->major, (unsigned)version->minor,
             (unsigned)version->build, (unsigned)version->revision);
}

/* NULL and empty text both become "unknown", so that the request does not carry empty host fields. */
static void copy_text(char *out, size_t capacity, const char *text)
{
    snprintf(out, capacity, "%s", text != NULL && text[0] != '\0' ? text : "unknown");
}

void keldro_fpc_redact_url(const char *url, char *out, size_t capacity)
{
    if (out == NULL || capacity == 0) {
        return;
    }
    if (url == NULL) {
        out[0] = '\0';
        return;
    }
    /* Everything up to the last "@" goes, even past a "/": a password typed raw may hold one. */
    const char *scheme_end = strstr(url, "://");
    const char *authority = scheme_end != NULL ? scheme_end + 3 : url;
    const char *at = strrchr(authority, '@');
    if (at == NULL) {
        snprintf(out, capacity, "%s", url);
    } else {
        snprintf(out, capacity, "%.*s***%s", (int)(authority - url), url, at);
    }
}

static bool has_prefix(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

/* No whitespace or control bytes, which a URL cannot carry and a header could be split on. */
static bool plain_url_text(const char *text)
{
    /* Read as unsigned, because where char is signed, bytes from 0x80 up would be negative and
       count as control bytes. */
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; ++p) {
        if (*p <= 0x20 || *p == 0x7f) {
            return false;
        }
    }
    return strlen(text) < URL_MAX;
}

static bool proxy_acceptable(const char *proxy)
{
    static const char *const kSchemes[] = {"http://", "https://", "socks4://", "socks4a://", "socks5://",
                                           "socks5h://"};
    if (!plain_url_text(proxy)) {
        return false;
    }
    if (strstr(proxy, "://") == NULL) {
        return true; /* host[:port], spoken to as an http proxy */
    }
    for (size_t i = 0; i < sizeof kSchemes / sizeof kSchemes[0]; ++i) {
        if (has_prefix(proxy, kSchemes[i]) && proxy[strlen(kSchemes[i])] != '\0') {
            return true;
        }
    }
    return false;
}

static char *proxy_from_environment(void)
{
    static const char *const kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                             "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};
    /* The first variable that is not empty wins, with the https names asked before the http ones.
       An empty variable is passed over and does not mean a direct connection. The caller frees the
       result. */
    for (size_t i = 0; i < sizeof kVariables / sizeof kVariables[0]; ++i) {
        const char *value = getenv(kVariables[i]);
        if (value != NULL && value[0] != '\0') {
            return strdup(value);
        }
    }
    return NULL;
}

/* Stores the proxy (caller holds the write lock); an https proxy stays https. */
static void apply_proxy_locked(char *proxy)
{
    /* Takes over the string: it is either stored or, when empty, freed here. The old one is
       released first, so g_data.proxy itself must not be passed in. */
    free(g_data.proxy);
    g_data.proxy = proxy != NULL && proxy[0] != '\0' ? proxy : NULL;
    if (g_data.proxy == NULL) {
        free(proxy);
        keldro_log(KELDRO_LOG_INFO, "[FPC]No proxy found. Using direct connection");
    } else if (keldro_log_wants(KELDRO_LOG_INFO)) {
        /* The address may contain a password, so only its redacted form reaches the log, and it is
           built only if that level is wanted. */
        char shown[URL_MAX];
        keldro_fpc_redact_url(g_data.proxy, shown, sizeof shown);
        keldro_log(KELDRO_LOG_INFO, "[FPC]Setting the proxy address: %s", shown);
    }
}

static void clear_data_locked(void)
{
    free(g_data.proxy);
    free(g_data.server);
    free(g_data.cacert);
    /* Turns the freed pointers into NULL, so clearing a second time frees nothing twice. */
    memset(&g_data, 0, sizeof g_data);
}

/* ---- process-wide ---- */

static unsigned int fill_data_locked(int32_t product_id, const KELDRO_VERSION *engine_version,
                                     const KELDRO_VERSION *vdf_version)
{
    /* Tested before the first write, so a refused call leaves the former values complete. */
    if (product_id == 0 || engine_version == NULL || vdf_version == NULL) {
        return FPC_INVALID;
    }
    g_data.product_id = product_id;
    version_text(g_data.engine_version, sizeof g_data.engine_version, engine_version);
    version_text(g_data.vdf_version, sizeof g_data.vdf_version, vdf_version);
    return FPC_OK;
}

static unsigned int fill_host_data_locked(void)
{
    KELDRO_VERSION library;
    KELDRO_get_version(&library);
    version_text(g_data.product_version, sizeof g_data.product_version, &library);
    char cwd[KELDRO_PATH_MAX];
    /* The working directory is an input for the random id; if it cannot be read, empty text is
       passed instead. */
    if (getcwd(cwd, sizeof cwd) == NULL) {
        cwd[0] = '\0';
    }
    unsigned int code = keldro_random_id(cwd, g_data.random_id, sizeof g_data.random_id);
    if (code != KELDRO_S_OK || g_data.random_id[0] == '\0') {
        return FPC_INVALID;
    }
    keldro_os_info os;
    memset(&os, 0, sizeof os);
    /* A failed read may leave some members filled, so the struct is zeroed again. copy_text then
       turns the empty texts into "unknown", and the start goes on. */
    if (keldro_os_info_read("/", &os) != 0) {
        memset(&os, 0, sizeof os);
    }
    /* Only the spelling for the request changes: "amd64" goes out as "x86_64", "i386" and "i686"
       as "x86", and other machine names stay as they are. */
    const char *name = strcmp(os.name, "Darwin") == 0 ? "MacOS" : os.name;
    const char *arch = os.machine;
    if (strcmp(arch, "amd64") == 0) {
        arch = "x86_64";
    } else if (strcmp(arch, "i386") == 0 || strcmp(arch, "i686") == 0) {
        arch = "x86";
    }
    copy_text(g_data.os_name, sizeof g_data.os_name, name);
    copy_text(g_data.os_version, sizeof g_data.os_version, os.release);
    copy_text(g_data.os_arch, sizeof g_data.os_arch, arch);
    return FPC_OK;
}

static unsigned int map_global_init(CURLcode code)
{
    return code == CURLE_OK ? FPC_OK : code == CURLE_OUT_OF_MEMORY ? FPC_NOMEM : FPC_OTHER;
}

/* Prepares the proxy, the pool, the blackout, curl and g_data in that order. Each step runs only
   if the ones before succeeded, and one block near the end undoes a partial start. The library
   must be initialized, and a running client must be stopped before another start. */
unsigned int keldro_fpc_start(int32_t product_id, const KELDRO_VERSION *engine_version,
                              const KELDRO_VERSION *vdf_version)
{
    static const char kName[] = "KELDRO_FPC_initialize";
    keldro_log(KELDRO_LOG_INFO, "Initializing FPC");
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (atomic_load(&g_started)) {
        keldro_log(KELDRO_LOG_ERROR, "%s failed with error code '%d': %s", kName, FPC_NOT_STARTED, "already started");
        return FPC_NOT_STARTED;
    }
    char *proxy = keldro_options_proxy();
    /* The global option outranks the environment, which is asked only when the option is unset or
       empty. */
    if (proxy == NULL || proxy[0] == '\0') {
        free(proxy);
        proxy = proxy_from_environment();
    }
    /* An unusable address does not stop the start: with NULL the client connects directly. */
    if (proxy != NULL && !proxy_acceptable(proxy)) {
        keldro_log(KELDRO_LOG_WARNING, "[FPC]Ignoring a proxy address of an unsupported form");
        free(proxy);
        proxy = NULL;
    }
    /* No default trust store from the current directory: a file planted there must not decide
     * whom the client trusts. The system's store is the default. */
    const char *bundle = keldro_cert_bundle();
    if (bundle[0] != '\0') {
        keldro_log(KELDRO_LOG_INFO, "[FPC]Setting the default FPC cacert file to '%s'", bundle);
    }
    unsigned int code = FPC_OK;
    if (apr_pool_create(&g_pool, NULL) != APR_SUCCESS) {
        g_pool = NULL;
        code = FPC_NOMEM;
    }
    if (code == FPC_OK && (code = (unsigned)keldro_blackout_create(NULL, g_pool, &g_blackout)) == FPC_OK) {
        /* Starting values; options 4001 and 4000 in keldro_fpc_global_set change the two while the
           client runs. */
        keldro_blackout_set_retries(g_blackout, 5);
        keldro_blackout_set_seconds(g_blackout, 300);
    }
    /* libcurl wants a cleanup for each successful global init, so the failure block has to know
       whether there was one. */
    bool curl_ready = false;
    if (code == FPC_OK) {
        code = map_global_init(curl_global_init(CURL_GLOBAL_ALL));
        curl_ready = code == FPC_OK;
    }
    if (code == FPC_OK) {
        pthread_rwlock_wrlock(&g_lock);
        clear_data_locked();
        code = fill_data_locked(product_id, engine_version, vdf_version);
        if (code == FPC_OK) {
            code = fill_host_data_locked();
        }
        if (code == FPC_OK) {
            apply_proxy_locked(proxy);
            /* g_data owns the string now; without this the free below would release it a second
               time. */
            proxy = NULL;
        }
        pthread_rwlock_unlock(&g_lock);
    }
    free(proxy);
    if (code == FPC_OK) {
        /* Without a built-in address the start still succeeds, and checks stay off until option
           4003 names a server. */
        atomic_store(&g_has_server, KELDRO_FPC_SERVICE_URL[0] != '\0');
        if (!atomic_load(&g_has_server)) {
            keldro_log(KELDRO_LOG_WARNING, "[FPC]No false-positive control server is configured: false positive "
                                        "control is off for every instance, whatever it requests; detections are "
                                        "reported without the check");
        }
    }
    /* Takes down whatever the failed start had built. g_started has not been set at this point, so
       the rest of the code still regards the client as stopped. */
    if (code != FPC_OK) {
        pthread_rwlock_wrlock(&g_lock);
        clear_data_locked();
        pthread_rwlock_unlock(&g_lock);
        if (curl_ready) {
            curl_global_cleanup();
        }
        keldro_blackout_destroy(g_blackout);
        g_blackout = NULL;
        if (g_pool != NULL) {
            apr_pool_destroy(g_pool);
            g_pool = NULL;
        }
        char reason[256];
        keldro_log(KELDRO_LOG_ERROR, "%s failed with error code '%d': %s", kName, (int)code,
                   keldro_status_text((int)code, reason, sizeof reason));
        return code;
    }
    atomic_store(&g_started, true);
    keldro_log(KELDRO_LOG_INFO, "FPC initialized");
    return FPC_OK;
}

void keldro_fpc_stop(void)
{
    /* The exchange lets a single caller through to the teardown; a second stop, or one without a
       start, returns here. */
    if (!atomic_exchange(&g_started, false)) {
        return;
    }
    atomic_store(&g_has_server, false);
    pthread_rwlock_wrlock(&g_lock);
    clear_data_locked();
    pthread_rwlock_unlock(&g_lock);
    curl_global_cleanup();
    /* The blackout was created with g_pool, so it has to go before the pool does. */
    keldro_blackout_destroy(g_blackout);
    g_blackout = NULL;
    apr_pool_destroy(g_pool);
    g_pool = NULL;
}

bool keldro_fpc_running(void)
{
    return atomic_load(&g_started);
}

/* Replaces only the product id and the engine and VDF versions after a reload. Proxy, server, CA
   file, random id and host data keep their values. */
unsigned int keldro_fpc_engine_reloaded(int32_t product_id, const KELDRO_VERSION *engine_version,
                                        const KELDRO_VERSION *vdf_version)
{
    if (!atomic_load(&g_started)) {
        return FPC_NOT_STARTED;
    }
    if (product_id == 0 || engine_version == NULL || vdf_version == NULL) {
        return FPC_INVALID;
    }
    pthread_rwlock_wrlock(&g_lock);
    unsigned int code = fill_data_locked(product_id, engine_version, vdf_version);
    pthread_rwlock_unlock(&g_lock);
    return code;
}

unsigned int keldro_fpc_set_proxy(const char *proxy)
{
    /* NULL and empty text skip the form test, since both ask for a direct connection. Unlike the
       start, this call does not look at the environment. */
    if (proxy != NULL && proxy[0] != '\0' && !proxy_acceptable(proxy)) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    if (!atomic_load(&g_started)) {
        return KELDRO_S_OK; /* the start reads the global option */
    }
    char *copy = NULL;
    /* Copied before the lock is taken, so running out of memory leaves the old proxy in use. */
    if (proxy != NULL && proxy[0] != '\0' && (copy = strdup(proxy)) == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    pthread_rwlock_wrlock(&g_lock);
    apply_proxy_locked(copy);
    pthread_rwlock_unlock(&g_lock);
    return KELDRO_S_OK;
}

static bool parse_number(const char *text, long long low, long long high, long long *out)
{
    /* strtoll would skip leading blanks by itself, so they are refused first. "60" passes, while "
       60" and "60s" do not. */
    if (text == NULL || text[0] == '\0' || isspace((unsigned char)text[0])) {
        return false;
    }
    char *end = NULL;
    /* strtoll reports overflow through errno, which it does not reset on success, so an old value
       must not be left there. */
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) {
        return false;
    }
    *out = value;
    return true;
}

/* Only https, with a host; empty text returns to the built-in service. */
static bool server_acceptable(const char *text)
{
    return text[0] == '\0' ||
           (plain_url_text(text) && has_prefix(text, "https://") && text[8] != '\0' && text[8] != '/');
}

static unsigned int replace_setting(char **slot, const char *text)
{
    /* Empty text stores NULL and so brings back the default. The copy is made first, so a failed
       allocation keeps the old value. The slot must belong to g_data, since that is what the lock
       protects. */
    char *copy = NULL;
    if (text[0] != '\0' && (copy = strdup(text)) == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    pthread_rwlock_wrlock(&g_lock);
    free(*slot);
    *slot = copy;
    pthread_rwlock_unlock(&g_lock);
    return KELDRO_S_OK;
}

unsigned int keldro_fpc_global_set(int id, const char *text)
{
    /* Asked before the started test, so a caller can tell an option that is not handled here from
       one that comes too early. */
    if (id != 4000 && id != 4001 && id != 4003 && id != 4004) {
        return KELDRO_E_OPTION_NOT_SUPPORTED;
    }
    if (!atomic_load(&g_started)) {
        return KELDRO_E_NOT_INITIALIZED;
    }
    if (text == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    long long number = 0;
    unsigned int code = KELDRO_S_OK;
    switch (id) {
    case 4000:
        /* Length of the pause in seconds, from 1 to 86400, which is one day. */
        if (!parse_number(text, 1, 86400, &number)) {
            return KELDRO_E_INVALID_PARAMETER;
        }
        return keldro_blackout_set_seconds(g_blackout, (int32_t)number) == 0 ? KELDRO_S_OK
                                                                              : KELDRO_E_INVALID_PARAMETER;
    case 4001:
        /* Number of retries for the blackout; 0 is allowed, unlike for the pause above. */
        if (!parse_number(text, 0, 32767, &number)) {
            return KELDRO_E_INVALID_PARAMETER;
        }
        return keldro_blackout_set_retries(g_blackout, (int32_t)number) == 0 ? KELDRO_S_OK
                                                                              : KELDRO_E_INVALID_PARAMETER;
    case 4003:
        if (!server_acceptable(text)) {
            keldro_log(KELDRO_LOG_ERROR, "[FPC]The FPC server must be an https URL");
            return KELDRO_E_INVALID_PARAMETER;
        }
        code = replace_setting(&g_data.server, text);
        if (code == KELDRO_S_OK) {
            /* Follows the stored address, so that switching the checks on does not come before the
               server is known. Empty text switches them off again unless there is a built-in
               address. */
            atomic_store(&g_has_server, text[0] != '\0' || KELDRO_FPC_SERVICE_URL[0] != '\0');
        }
        return code;
    default: {
        /* Only 4004, the CA file, is left for this branch after the test at the top. Empty text
           drops the configured file. */
        if (text[0] == '\0') {
            return replace_setting(&g_data.cacert, text);
        }
        /* Kept absolute, so a later change of directory cannot swap the trusted file. */
        char resolved[PATH_MAX];
        struct stat info;
        /* The file must exist, be regular and be readable now, so a wrong path fails at this call
           and not at the next request. */
        if (realpath(text, resolved) == NULL || stat(resolved, &info) != 0 || !S_ISREG(info.st_mode) ||
            access(resolved, R_OK) != 0) {
            return KELDRO_E_INVALID_PARAMETER;
        }
        return replace_setting(&g_data.cacert, resolved);
    }
    }
}

/* ---- per instance ---- */

static size_t on_reply_bytes(char *data, size_t size, size_t count, void *context)
{
    keldro_fpc_client *client = context;
    size_t length = size * count;
    /* Written as a subtraction, which cannot wrap because reply_length never exceeds the maximum.
       A reply of exactly the maximum fits, one byte more does not; the spare byte of the buffer
       takes the terminator. */
    if (length > KELDRO_FPC_REPLY_MAX - client->reply_length) {
        /* Lets send_request name the size as the cause, where libcurl only knows that writing
           failed. */
        client->reply_too_long = true;
        return 0; /* ends the transfer */
    }
    /* libcurl may deliver a reply in several pieces, so each is added behind the last and the text
       is terminated every time. */
    memcpy(client->reply + client->reply_length, data, length);
    client->reply_length += length;
    client->reply[client->reply_length] = '\0';
    return length;
}

/* Declared separately to carry the attribute, with which the compiler checks the arguments against
   the format. */
static void set_error(keldro_fpc_client *client, unsigned int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static void set_error(keldro_fpc_client *client, unsigned int code, const char *format, ...)
{
    client->last_code = code;
    va_list args;
    va_start(args, format);
    vsnprintf(client->last_error, sizeof client->last_error, format, args);
    va_end(args);
}

static void apply_timeout(keldro_fpc_client *client, int64_t seconds)
{
    /* The same value limits both connecting and the whole transfer. It is the client's own timeout
       except during a request, when send_request may set a shorter one. */
    long value = seconds > LONG_MAX ? LONG_MAX : (long)seconds;
    curl_easy_setopt(client->curl, CURLOPT_CONNECTTIMEOUT, value);
    curl_easy_setopt(client->curl, CURLOPT_TIMEOUT, value);
}

unsigned int keldro_fpc_client_create(keldro_fpc_client **out)
{
    static const char kFailed[] = "Failed to create FPC instance with error code '%d': %s";
    if (out == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    *out = NULL;
    keldro_log(KELDRO_LOG_INFO, "Creating FPC instance");
    if (!atomic_load(&g_started)) {
        keldro_log(KELDRO_LOG_ERROR, kFailed, KELDRO_E_NOT_INITIALIZED, keldro_error_text(KELDRO_E_NOT_INITIALIZED));
        return KELDRO_E_NOT_INITIALIZED;
    }
    keldro_fpc_client *client = calloc(1, sizeof *client);
    char *reply = malloc(KELDRO_FPC_REPLY_MAX + 1);
    /* Both allocations are tested together; free accepts NULL, so it does not matter which one
       failed. */
    if (client == NULL || reply == NULL) {
        free(client);
        free(reply);
        keldro_log(KELDRO_LOG_ERROR, kFailed, KELDRO_E_NO_MEMORY, keldro_error_text(KELDRO_E_NO_MEMORY));
        return KELDRO_E_NO_MEMORY;
    }
    client->reply = reply;
    client->timeout = 20;
    client->curl = curl_easy_init();
    if (client->curl == NULL) {
        /* calloc left curl as NULL, so the destroy function skips its cleanup and releases only
           the buffer and the struct. */
        keldro_fpc_client_destroy(client);
        keldro_log(KELDRO_LOG_ERROR, kFailed, KELDRO_E_WRONG_ENGINE, "cannot create an HTTP handle");
        return KELDRO_E_WRONG_ENGINE;
    }
    CURL *curl = client->curl;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_reply_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, client);
    /* HTTPS only, verified, no redirects to anywhere else. */
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    /* An https proxy has a TLS connection of its own with separate options, so it is verified as
       strictly as the server. */
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    /* Keeps libcurl from using signals for its timeouts, which would disturb a host process with
       several threads. */
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L);
    apply_timeout(client, client->timeout);
    *out = client;
    keldro_log(KELDRO_LOG_INFO, "FPC instance created");
    return KELDRO_S_OK;
}

void keldro_fpc_client_destroy(keldro_fpc_client *client)
{
    if (client == NULL) {
        return;
    }
    keldro_log(KELDRO_LOG_INFO, "Destroying FPC instance");
    if (client->curl != NULL) {
        curl_easy_cleanup(client->curl);
    }
    free(client->reply);
    free(client);
    keldro_log(KELDRO_LOG_INFO, "FPC instance destroyed");
}

unsigned int keldro_fpc_client_set_timeout(keldro_fpc_client *client, int64_t seconds)
{
    if (client == NULL || seconds < 0) {
        keldro_log(KELDRO_LOG_ERROR, "[FPC]Cannot set FPC_TIMEOUT to %ld", (long)seconds);
        return KELDRO_E_OPTION_VALUE_INVALID;
    }
    /* Kept as well as applied, because send_request restores this value after each transfer. */
    client->timeout = seconds;
    apply_timeout(client, seconds);
    return KELDRO_S_OK;
}

unsigned int keldro_fpc_client_last_error(keldro_fpc_client *client, char *text, size_t capacity)
{
    if (client == NULL) {
        if (text != NULL && capacity > 0) {
            snprintf(text, capacity, "%s", "Internal error, cannot de-reference NULL pointer.");
        }
        return FPC_INVALID;
    }
    /* Reading hands the error over: the next call returns 0 and empty text unless another request
       has failed. The reset also happens when no text buffer was given. */
    unsigned int code = client->last_code;
    if (text != NULL && capacity > 0) {
        snprintf(text, capacity, "%s", client->last_error);
    }
    client->last_code = 0;
    client->last_error[0] = '\0';
    return code;
}

/* ---- the request ---- */

static char *base64(const char *text)
{
    size_t length = strlen(text);
    /* EVP_EncodeBlock takes and returns int. At half of INT_MAX the input fits, and so does the
       output, which is a third longer. */
    if (length > INT_MAX / 2) {
        return NULL;
    }
    /* Four characters for each started group of three bytes, plus the terminator: 5 bytes make two
       groups and need 9. The caller frees the result. */
    char *out = malloc(4 * ((length + 2) / 3) + 1);
    if (out != NULL) {
        EVP_EncodeBlock((unsigned char *)out, (const unsigned char *)text, (int)length);
    }
    return out;
}

static void utc_timestamp(char *out, size_t capacity)
{
    time_t now = time(NULL);
    struct tm parts;
    /* time gives whole seconds, so the six decimals are fixed zeros. If the conversion fails, the
       start of 1970 is sent in the same layout. */
    if (gmtime_r(&now, &parts) == NULL || strftime(out, capacity, "%Y-%m-%d %H:%M:%S.000000", &parts) == 0) {
        snprintf(out, capacity, "1970-01-01 00:00:00.000000");
    }
}

/* The request document, printed without formatting; NULL without memory. Caller holds the read lock. */
static char *request_document_locked(const keldro_fpc_detection *detection, const char *checksum)
{
    char name[1024];
    /* Module and rule are fixed at 1, as in module_id and rule_id below: "Abc" is sent as
       "Abc.#M1.#R1". */
    snprintf(name, sizeof name, "%s.#M%ld.#R%ld", detection->malware_name, 1L, 1L);
    char stamp[64];
    utc_timestamp(stamp, sizeof stamp);
    /* Encoded, so a file name with bytes that are not UTF-8 still fits into JSON. Without a file
       name the checksum is encoded in its place. */
    char *path = base64(detection->file_name != NULL ? detection->file_name : checksum);
    cJSON *root = cJSON_CreateObject();
    cJSON *item = cJSON_AddObjectToObject(root, "detection");
    /* The chain stops at the first addition that fails, and through ok the later sections are then
       left out. Every object is attached to root when it is created, so deleting root once
       releases them all. */
    bool ok = path != NULL && item != NULL && cJSON_AddStringToObject(item, "name", name) != NULL &&
              cJSON_AddNumberToObject(item, "module_id", 1) != NULL &&
              cJSON_AddNumberToObject(item, "rule_id", 1) != NULL &&
              cJSON_AddStringToObject(item, "filepath", path) != NULL &&
              cJSON_AddNumberToObject(item, "filesize", (double)detection->size) != NULL &&
              cJSON_AddStringToObject(item, "checksum", checksum) != NULL &&
              cJSON_AddStringToObject(item, "source", detection->source) != NULL;
    item = ok ? cJSON_AddObjectToObject(root, "product") : NULL;
    ok = item != NULL && cJSON_AddStringToObject(item, "product_type", "keldro") != NULL &&
         cJSON_AddNumberToObject(item, "product_id", g_data.product_id) != NULL &&
         cJSON_AddStringToObject(item, "random_id", g_data.random_id) != NULL;
    item = ok ? cJSON_AddObjectToObject(root, "metadata") : NULL;
    ok = item != NULL && cJSON_AddStringToObject(item, "timestamp", stamp) != NULL &&
         cJSON_AddStringToObject(item, "os_name", g_data.os_name) != NULL &&
         cJSON_AddStringToObject(item, "os_version", g_data.os_version) != NULL &&
         cJSON_AddStringToObject(item, "os_arch", g_data.os_arch) != NULL &&
         cJSON_AddStringToObject(item, "installation_type", "dummy") != NULL &&
         cJSON_AddStringToObject(item, "product_version", g_data.product_version) != NULL &&
         cJSON_AddStringToObject(item, "vdf_version", g_data.vdf_version) != NULL &&
         cJSON_AddStringToObject(item, "engine_version", g_data.engine_version) != NULL;
    /* Belongs to the caller, who releases it with cJSON_free. */
    char *printed = ok ? cJSON_PrintUnformatted(root) : NULL;
    cJSON_Delete(root);
    free(path);
    return printed;
}

/* Reads the reply of a finished transfer into *enabled; 0 or a failure with its text set. */
static unsigned int interpret_reply(keldro_fpc_client *client, long status, bool *enabled)
{
    /* Gives NULL for a reply that is not JSON. cJSON's lookups accept that and return NULL, so an
       error status with an HTML page still gets a message from its number below. */
    cJSON *root = cJSON_ParseWithLength(client->reply, client->reply_length);
    unsigned int code = FPC_OK;
    if (status == 200) {
        /* Only a JSON true or false counts. The number 1 or the string "true" is a bad reply, and
           *enabled is then left unwritten. */
        const cJSON *value = cJSON_GetObjectItemCaseSensitive(root, "enabled");
        if (root == NULL) {
            set_error(client, code = FPC_BAD_REPLY, "Could not parse response from cloud");
        } else if (!cJSON_IsBool(value)) {
            set_error(client, code = FPC_BAD_REPLY, "Invalid structure in cloud response");
        } else {
            *enabled = cJSON_IsTrue(value);
        }
        cJSON_Delete(root);
        return code;
    }
    const cJSON *message = cJSON_GetObjectItemCaseSensitive(root, "message");
    const cJSON *error = cJSON_GetObjectItemCaseSensitive(root, "error");
    bool message_text = cJSON_IsString(message) && message->valuestring != NULL;
    bool error_text = cJSON_IsString(error) && error->valuestring != NULL;
    /* The service's own words come first, with the error text added directly behind the message. A
       400 or 500 with neither text falls through to the last branch, which names the status. */
    if ((status == 400 || status == 500) && message_text) {
        set_error(client, FPC_FAILED, "%s%s", message->valuestring, error_text ? error->valuestring : "");
    } else if ((status == 400 || status == 500) && error_text) {
        set_error(client, FPC_FAILED, "%s", error->valuestring);
    } else if (status == 404) {
        set_error(client, FPC_FAILED, "Incorrect endpoint");
    } else if (status == 405) {
        set_error(client, FPC_FAILED, "Incorrect request type");
    } else {
        set_error(client, FPC_FAILED, "Request failed with HTTP code: %ld", status);
    }
    cJSON_Delete(root);
    return FPC_FAILED;
}

static unsigned int map_transfer(CURLcode code)
{
    /* The labels are the numeric values of libcurl's CURLcode; values not listed here become
       FPC_OTHER. */
    switch ((int)code) {
    case 0: return FPC_OK;
    case 2: return FPC_NOT_STARTED;
    case 4:
    case 48: return FPC_INVALID;
    case 5:
    case 6:
    case 7:
    case 56:
    case 58: return FPC_FAILED;
    case 27: return FPC_NOMEM;
    case 28: return FPC_TIMEOUT;
    default: return FPC_OTHER;
    }
}

/* One POST; *enabled gets the service's answer. */

/* Names under ".invalid" never resolve (RFC 6761); asking the resolver would only send queries out. */
static bool host_is_reserved_invalid(const char *url)
{
    const char *host = strstr(url, "://");
    host = host != NULL ? host + 3 : url;
    const char *at = strchr(host, '@');
    const char *slash = strchr(host, '/');
    /* An "@" behind the first slash belongs to the path and must not move the start of the host. */
    if (at != NULL && (slash == NULL || at < slash)) {
        host = at + 1;
    }
    size_t length = strcspn(host, ":/?#");
    static const char kSuffix[] = ".invalid";
    size_t suffix = sizeof kSuffix - 1;
    return length >= suffix && strncasecmp(host + length - suffix, kSuffix, suffix) == 0;
}

/* Sends one POST on the client's handle and returns FPC_OK with *enabled filled, or a failure with
   the client's error text set. The read lock is held only while g_data is used and not during the
   transfer, so a slow server does not block a change of settings. */
static unsigned int send_request(keldro_fpc_client *client, const keldro_fpc_detection *detection,
                                 const char *checksum, int64_t timeout, bool *enabled)
{
    CURL *curl = client->curl;
    /* on_reply_bytes appends, so the remains of the previous reply must go first. */
    client->reply_length = 0;
    client->reply[0] = '\0';
    client->reply_too_long = false;
    struct curl_slist *headers = curl_slist_append(NULL, "Content-type: application/json");
    if (headers == NULL) {
        set_error(client, FPC_NOT_STARTED, "%s", curl_easy_strerror(CURLE_FAILED_INIT));
        return FPC_NOT_STARTED;
    }
    char url[URL_MAX + sizeof FPC_PATH];
    pthread_rwlock_rdlock(&g_lock);
    snprintf(url, sizeof url, "%s%s", g_data.server != NULL ? g_data.server : KELDRO_FPC_SERVICE_URL, FPC_PATH);
    /* libcurl copies string options such as this one and the proxy, so they need not outlive the
       buffer or the lock. */
    curl_easy_setopt(curl, CURLOPT_URL, url);
    /* Empty text, unlike NULL, tells libcurl to ignore its proxy environment variables. Those were
       already considered at the start, and a direct connection chosen later must stay direct. */
    curl_easy_setopt(curl, CURLOPT_PROXY, g_data.proxy != NULL ? g_data.proxy : "");
    /* With a configured CA file only that file is trusted; otherwise the system's store. */
    const char *bundle = keldro_cert_bundle();
    curl_easy_setopt(curl, CURLOPT_CAINFO,
                     g_data.cacert != NULL ? g_data.cacert : (bundle[0] != '\0' ? bundle : NULL));
    curl_easy_setopt(curl, CURLOPT_CAPATH, NULL);
    char *document = request_document_locked(detection, checksum);
    pthread_rwlock_unlock(&g_lock);
    if (document == NULL) {
        curl_slist_free_all(headers);
        set_error(client, FPC_NOMEM, "%s", curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return FPC_NOMEM;
    }
    apply_timeout(client, timeout);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    /* This option is not copied: the document has to live until the transfer is over. Afterwards
       the handle's pointers to it and to the header list are reset before both are freed. */
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, document);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)strlen(document));
    /* A reserved host gets the same error as a failed lookup, so it takes the ordinary failure
       path and counts towards the blackout. */
    CURLcode transfer = host_is_reserved_invalid(url) ? CURLE_COULDNT_RESOLVE_HOST : curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, NULL);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, NULL);
    curl_slist_free_all(headers);
    cJSON_free(document);
    /* Undoes a limit that may have been cut to the rest of one scan. */
    apply_timeout(client, client->timeout);
    if (transfer != CURLE_OK) {
        unsigned int code = map_transfer(transfer);
        /* When on_reply_bytes returns 0, libcurl reports a write error; the flag gives the real
           cause and is therefore tested before the mapped code is used. */
        if (client->reply_too_long) {
            set_error(client, FPC_BAD_REPLY, "Reply larger than %d bytes", KELDRO_FPC_REPLY_MAX);
            return FPC_BAD_REPLY;
        }
        set_error(client, code, "%s", curl_easy_strerror(transfer));
        return code;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return interpret_reply(client, status, enabled);
}

/* ---- the check ---- */

/* Only through the given reader: a detection's name is never opened again, since by now it may
 * name another file, a link or a FIFO. */
static bool compute_checksum(const keldro_fpc_detection *detection, char *hex, size_t capacity, int64_t *size)
{
    return detection->reader != NULL && keldro_file_digest(detection->reader, hex, capacity, size) == 0;
}

/* The request's timeout: the FPC timeout, cut to what is left of the scan's. False when the scan
 * has no time left. */
static bool request_timeout(const keldro_fpc_client *client, const ktimer *scan_timer, int64_t *out)
{
    *out = client->timeout;
    /* A negative value means that the scan sets no limit. With a client timeout of 20 seconds, 35
       left gives 20 and 5 left gives 5. With a client timeout of 0, 5 left also gives 5, because 0
       is no limit and not the shortest one. */
    int64_t left = scan_timer != NULL ? ktimer_remaining_seconds(scan_timer) : -1;
    if (left < 0 || (client->timeout != 0 && client->timeout <= left)) {
        return true;
    }
    if (left == 0) {
        /* 0 would mean no timeout at all to the transfer library. */
        keldro_log(KELDRO_LOG_ERROR, "[FPC]Could not update FPC timeout to %ld", 0L);
        return false;
    }
    *out = left;
    keldro_log(KELDRO_LOG_DEBUG, "[FPC]Reconfigured FPC timeout to %ld", (long)left);
    return true;
}

/* True only if the service answered and reported the detection as a false positive. Missing input,
   a pause, a hash error or a failed request all return false. */
bool keldro_fpc_client_check(keldro_fpc_client *client, const ktimer *scan_timer,
                             const keldro_fpc_detection *detection)
{
    if (client == NULL || detection == NULL || detection->malware_name == NULL || detection->malware_name[0] == '\0' ||
        detection->source == NULL || !atomic_load(&g_started) || !atomic_load(&g_has_server)) {
        return false;
    }
    const char *shown = detection->object_name != NULL ? detection->object_name : "";
    /* Asked before the hash is computed, so no file is read during a pause. */
    if (keldro_blackout_check(g_blackout, NULL, NULL)) {
        keldro_log(KELDRO_LOG_INFO, "[FPC]Could not check with FPC (temporarily disabled)");
        return false;
    }
    char hex[KELDRO_SHA256_HEX_LENGTH + 1];
    const char *checksum = detection->checksum;
    /* A copy, because detection is const and the size measured while hashing has to go into the
       request. If the caller supplied a checksum, nothing is hashed and the caller's size is sent. */
    keldro_fpc_detection request = *detection;
    if (checksum == NULL || checksum[0] == '\0') {
        if (!compute_checksum(detection, hex, sizeof hex, &request.size)) {
            keldro_log(KELDRO_LOG_ERROR, "[FPC]Could not check with FPC (unable to compute file hash or size)");
            return false;
        }
        checksum = hex;
    }
    int64_t timeout = 0;
    /* A scan without time left says nothing about the service. Like a failed hash, it returns
       before anything is registered with the blackout. */
    if (!request_timeout(client, scan_timer, &timeout)) {
        return false;
    }
    keldro_log(KELDRO_LOG_INFO, "[FPC]Starting FPC check of file '%s'", shown);
    bool enabled = false;
    unsigned int code = send_request(client, &request, checksum, timeout, &enabled);
    if (code != FPC_OK) {
        if (keldro_log_wants(KELDRO_LOG_WARNING)) {
            char text[sizeof client->last_error];
            snprintf(text, sizeof text, "%s", client->last_error);
            keldro_log(KELDRO_LOG_WARNING, "[FPC]An error occurred during FPC checking: '%s'", text);
        }
    } else if (enabled) {
        keldro_log(KELDRO_LOG_INFO, "[FPC]FPC detected file '%s' as false positive", shown);
    }
    /* The outcome of each request is registered, successes included. A true result is reported as
       the beginning of a pause, together with its length. */
    if (keldro_blackout_register(g_blackout, code == FPC_OK)) {
        keldro_log(KELDRO_LOG_WARNING,
                   "[FPC]Too many failed FPC scan attempts. FPC connection temporarily marked as down for %d "
                   "seconds.",
                   (int)keldro_blackout_seconds(g_blackout));
    }
    return code == FPC_OK && enabled;
}

/* ---- instance glue ---- */

bool keldro_fpc_instance_present(const KELDRO_INSTANCE *instance)
{
    return instance != NULL && instance->fpc != NULL;
}

bool keldro_fpc_instance_checks(const KELDRO_INSTANCE *instance)
{
    /* Having a client is not enough: the instance's own option must be on and a server must be
       known. */
    return keldro_fpc_instance_present(instance) && instance->options.fpc && atomic_load(&g_has_server);
}

void keldro_fpc_instance_create(KELDRO_INSTANCE *instance)
{
    /* An existing client is kept. While the service is not started the instance simply stays
       without one, and keldro_fpc_check then returns false. */
    if (instance == NULL || instance->fpc != NULL || !atomic_load(&g_started)) {
        return;
    }
    if (keldro_fpc_client_create(&instance->fpc) != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_WARNING, "FPC instance was not created");
        return;
    }
    /* Replaces the 20 seconds set at creation with the instance's own option. */
    keldro_fpc_client_set_timeout(instance->fpc, instance->options.fpc_timeout);
}

void keldro_fpc_instance_release(KELDRO_INSTANCE *instance)
{
    if (instance != NULL) {
        keldro_fpc_client_destroy(instance->fpc);
        /* Makes a second release harmless and lets a later create build a new client. */
        instance->fpc = NULL;
    }
}

bool keldro_fpc_check(KELDRO_INSTANCE *instance, const keldro_fpc_detection *detection)
{
    if (!keldro_fpc_instance_present(instance)) {
        return false;
    }
    /* The instance's scan timer goes along, so the request cannot be given more time than the scan
       has left. */
    return keldro_fpc_client_check(instance->fpc, instance->scan_timer, detection);
}
