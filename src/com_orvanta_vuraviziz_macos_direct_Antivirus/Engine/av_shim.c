/* The C shim over libkeldro; see av_shim.h. */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/av_shim.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { AV_TEMP_DIR_SIZE = 4096, AV_LOG_LINE_SIZE = 1024, AV_OPTION_COUNT = 14 };

/* Handed to the log callback as its user data; the callback ignores it. */
static int av_log_user_data;

/* The program's logger, given at av_init; the shim's own lines go there and nowhere else. */
static _Atomic(KELDRO_LOG_CALLBACK_UNIX) av_logger;

static void av_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

static void av_log(int level, const char *format, ...)
{
    const KELDRO_LOG_CALLBACK_UNIX logger = atomic_load(&av_logger);
    if (logger == NULL) {
        return;
    }
    char message[AV_LOG_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    logger(level, message, &av_log_user_data);
}

typedef struct av_option {
    int id;
    const char *realtime;
    const char *manual;
} av_option;

/* Set in this order; the first refusal ends the sequence. */
static const av_option av_options[AV_OPTION_COUNT] = {
    {45, "1", "1"},                 /* FPC */
    {3, "0", "1"},                  /* ARCHIVE_SCAN */
    /* A real-time scan ends before its event's deadline (10 s, answered by the router a second
     * earlier): the false-positive check must fit in it first, so its limit is set before. */
    {46, "4", "20"},                /* FPC_TIMEOUT */
    {12, "8", "300"},               /* SCAN_TIMEOUT */
    {4, "1024000", "1073741824"},   /* ARCHIVE_MAX_SIZE */
    {1001, "1", "1"},               /* DETECT_ALLTYPES */
    {5, "1", "20"},                 /* ARCHIVE_MAX_REC */
    {6, "250", "250"},              /* ARCHIVE_MAX_RATIO */
    {7, "25", "0"},                 /* ARCHIVE_MAX_COUNT */
    {9, "1", "1"},                  /* HEUR_MACRO */
    {10, "2", "2"},                 /* HEUR_LEVEL */
    {8, "0", "0"},                  /* MAILBOX_SCAN */
    {31, "0", "0"},                 /* MIME_SCAN */
    {13, "1", "1"},                 /* REPAIR */
};

static pthread_once_t av_locale_once = PTHREAD_ONCE_INIT;

static void av_apply_environment_locale(void)
{
    setlocale(LC_ALL, "");
}

/* The process locale from the environment, for the library's text conversions. Once per process:
 * setlocale races with every locale-dependent call of other threads (scans run on several), and
 * the environment's locale does not change while the process runs. */
static void av_set_locale(void)
{
    pthread_once(&av_locale_once, av_apply_environment_locale);
}

/* Like atoi, without its undefined behaviour for text out of range: that gives 0 here. */
static int32_t av_product_id(const char *text)
{
    char *end = NULL;
    errno = 0;
    const long value = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return 0;
    }
    return (int32_t)value;
}

char *sys_temp_dir_get(void)
{
    char *buffer = calloc(AV_TEMP_DIR_SIZE, 1);
    if (buffer != NULL) {
        memcpy(buffer, "/tmp", 5);
    }
    return buffer;
}

void keldro_global_init_release(KELDRO_GLOBAL_INIT_UNIX *init)
{
    if (init != NULL) {
        memset(init, 0, sizeof *init);
    }
}

void keldro_clq_global_init_prepare(KELDRO_CLQ_GLOBAL_INIT_UNIX *init)
{
    if (init == NULL) {
        return;
    }
    memset(init, 0, sizeof *init);
    init->temp_dir = sys_temp_dir_get();
    init->mode = 2;
    init->max_cache_size = 0x500000;
    init->cache_persistence = 0;
    init->blackout_retries = 5;
    init->blackout_seconds = 300;
}

void keldro_clq_global_init_release(KELDRO_CLQ_GLOBAL_INIT_UNIX *init)
{
    if (init == NULL) {
        return;
    }
    free((char *)init->temp_dir);
    memset(init, 0, sizeof *init);
}

int32_t av_init(const char *engine_folder, const char *clq_folder, const char *product_id,
                KELDRO_LOG_CALLBACK_UNIX log_callback)
{
    atomic_store(&av_logger, log_callback);
    if (engine_folder == NULL || clq_folder == NULL || product_id == NULL) {
        av_log(KELDRO_LOG_ERROR, "[AV engine] init refused: missing folder or product id");
        return KELDRO_E_INVALID_PARAMETER;
    }
    av_log(KELDRO_LOG_INFO, "Initializing engine");
    KELDRO_VERSION version;
    memset(&version, 0, sizeof version);
    if (KELDRO_get_version_unix(&version) == 0) {
        av_log(KELDRO_LOG_INFO, "[AV engine] library version: %d.%d.%d", (int)version.major, (int)version.minor,
               (int)version.build);
    }
    av_set_locale();
    KELDRO_set_log_callback_unix(log_callback, 2, &av_log_user_data);

    KELDRO_GLOBAL_INIT_UNIX init;
    memset(&init, 0, sizeof init);
    init.api_major = 5;
    init.api_minor = 5;
    init.product_id = av_product_id(product_id);
    init.engine_dir = engine_folder;
    init.vdf_dir = engine_folder;

    KELDRO_CLQ_GLOBAL_INIT_UNIX clq;
    keldro_clq_global_init_prepare(&clq);
    clq.work_dir = clq_folder;
    clq.library_dir = clq_folder;
    clq.mode = 2;
    clq.cache_persistence = 0;
    clq.blackout_retries = 5;
    clq.blackout_seconds = 300;
    clq.proxy = AV_SHIM_CLQ_PROXY_URL;

    const int32_t engine_result = (int32_t)KELDRO_initialize_unix(&init);
    if (engine_result != 0) {
        av_log(KELDRO_LOG_ERROR, "[AV engine] AV_initialize failed with error code: %d", engine_result);
        keldro_clq_global_init_release(&clq);
        return engine_result;
    }
    av_log(KELDRO_LOG_INFO, "[AV engine] AV_initialize succeeded");
    keldro_global_init_release(&init);

    av_log(KELDRO_LOG_INFO, "[AV engine] Initializing AV Cloud Library");
    const int32_t clq_result = (int32_t)KELDRO_CLQ_initialize_unix(&clq);
    keldro_clq_global_init_release(&clq);
    if (clq_result == 0) {
        av_log(KELDRO_LOG_INFO, "[AV engine] AV_Cloud_initialize succeeded");
    } else {
        av_log(KELDRO_LOG_WARNING, "[AV engine] AV_Cloud_initialize ended with code: %d", clq_result);
    }
    return clq_result;
}

int32_t av_deinit(void)
{
    const int32_t clq_result = (int32_t)KELDRO_CLQ_uninitialize_unix();
    av_log(KELDRO_LOG_INFO, "[AV engine] AV_Cloud_uninitialize: %d", clq_result);
    const int32_t result = (int32_t)KELDRO_uninitialize_unix();
    if (result != 0) {
        av_log(KELDRO_LOG_WARNING, "[AV engine] KELDRO uninitialize failed with error code: '%d'", result);
    } else {
        av_log(KELDRO_LOG_INFO, "[AV engine] KELDRO_deinit succeeded");
    }
    return result;
}

/* Logs the four read-back values, each read with the size the library reports for it; a failing
 * read ends it. */
static void av_log_read_back(KELDRO_INSTANCE *instance)
{
    static const struct {
        int id;
        const char *label;
    } reads[] = {
        /* What the instance asks for: without a server the library checks nothing and says so. */
        {45, "False positive control requested"},
        {2001, "Engine version"},
        {2002, "VDF version"},
        {3, "Scan in archives"},
    };
    for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
        size_t length = 0;
        if (KELDRO_get_unix(instance, reads[i].id, NULL, &length) != 0 || length == 0) {
            return;
        }
        char *value = malloc(length);
        if (value == NULL) {
            return;
        }
        const unsigned int code = KELDRO_get_unix(instance, reads[i].id, value, &length);
        if (code == 0) {
            value[length - 1] = '\0';
            av_log(KELDRO_LOG_INFO, "[AV engine] %s: %s", reads[i].label, value);
        }
        free(value);
        if (code != 0) {
            return;
        }
    }
}

av_instance_result av_create_instance(const char *user_data, KELDRO_CALLBACK scan_callback, bool realtime)
{
    av_set_locale();
    KELDRO_INSTANCE_INIT_UNIX init;
    memset(&init, 0, sizeof init);
    KELDRO_INSTANCE *instance = NULL;
    const int32_t created = (int32_t)KELDRO_create_instance_unix(&init, &instance);
    if (created != 0) {
        av_log(KELDRO_LOG_WARNING, "[AV engine] did create instance: %d", created);
        instance = NULL;
    } else {
        av_log(KELDRO_LOG_INFO, realtime ? "[AV engine] KELDRO_create_instance succeeded for REALTIME"
                                         : "[AV engine] KELDRO_create_instance succeeded for MANUAL");
        bool all_set = true;
        for (size_t i = 0; i < AV_OPTION_COUNT; ++i) {
            const av_option *option = &av_options[i];
            if (KELDRO_set_unix(instance, option->id, realtime ? option->realtime : option->manual) != 0) {
                all_set = false;
                break;
            }
        }
        if (all_set) {
            av_log_read_back(instance);
        }
    }
    /* The library answers 1 for a null handle, so a failed creation ends with status 1. */
    KELDRO_set_user_data_unix(instance, (void *)user_data);
    KELDRO_register_callback_unix(instance, KELDRO_CALLBACK_FILE_STATUS, scan_callback);
    const int32_t status = (int32_t)KELDRO_register_callback_unix(instance, KELDRO_CALLBACK_ERROR_REPORT, scan_callback);
    av_instance_result result = {status, instance};
    return result;
}

int32_t av_release_instance(KELDRO_INSTANCE *instance, KELDRO_CALLBACK scan_callback)
{
    KELDRO_unregister_callback_unix(instance, KELDRO_CALLBACK_FILE_STATUS, scan_callback);
    KELDRO_unregister_callback_unix(instance, KELDRO_CALLBACK_ERROR_REPORT, scan_callback);
    KELDRO_INSTANCE *handle = instance;
    const int32_t result = (int32_t)KELDRO_release_instance_unix(&handle);
    av_log(KELDRO_LOG_INFO, "[AV engine] KELDRO_release_instance: %d", result);
    return result;
}

/* A line per scanned file is for debugging only: on-access scans run for every open. */
static int32_t av_scan_logged(KELDRO_INSTANCE *instance, const char *path, const char *kind)
{
    av_set_locale();
    const int32_t result = (int32_t)KELDRO_scan_unix(instance, path);
    if (result != 0) {
        av_log(KELDRO_LOG_DEBUG, "[AV engine] %s failed with error code: %d", kind, result);
    } else {
        av_log(KELDRO_LOG_DEBUG, "[AV engine] %s succeeded", kind);
    }
    return result;
}

int32_t av_scan(KELDRO_INSTANCE *instance, const char *path)
{
    return av_scan_logged(instance, path, "KELDRO_scan");
}

/* The cloud digest is the library's own, taken during the scan through the file the scan reads (the
 * instance's file operations), and shared with the false-positive check: nothing here opens the
 * path, so a name swapped since it was judged is never hashed, and the engine scan always runs. */
int32_t av_clq_scan(KELDRO_INSTANCE *instance, const char *path)
{
    return av_scan_logged(instance, path, "KELDRO_scan with the cloud lookup");
}

int32_t av_set_file_ops(KELDRO_INSTANCE *instance, const KELDRO_FOPS *fops, void *user_data)
{
    const int32_t result = (int32_t)KELDRO_set_fops_unix(instance, fops, user_data);
    av_log(result == 0 ? KELDRO_LOG_DEBUG : KELDRO_LOG_WARNING, "[AV engine] set file operations: %d", result);
    return result;
}

int32_t av_stop_scan(KELDRO_INSTANCE *instance)
{
    return (int32_t)KELDRO_send_signal_unix(instance, KELDRO_SIGNAL_ABORT);
}
