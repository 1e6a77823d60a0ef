/* The C shim over libkeldro and libclqhash; see av_shim.h. */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Engine/av_shim.h"

#include "clqhash.h"

#include <errno.h>
#include <limits.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

/* Handed to the log callback as its user data; the callback ignores it. */
static int av_log_user_data;

enum { AV_TEMP_DIR_SIZE = 4096, AV_TEXT_BUFFER_SIZE = 1024, AV_OPTION_COUNT = 13 };

typedef struct av_option {
    int id;
    const char *realtime;
    const char *manual;
} av_option;

/* Set in this order; the first refusal ends the sequence. */
static const av_option av_options[AV_OPTION_COUNT] = {
    {45, "1", "1"},                 /* FPC */
    {3, "0", "1"},                  /* ARCHIVE_SCAN */
    {12, "60", "300"},              /* SCAN_TIMEOUT */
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
    if (engine_folder == NULL || clq_folder == NULL || product_id == NULL) {
        syslog(LOG_WARNING, "[AV engine] init refused: missing folder or product id\n");
        return KELDRO_E_INVALID_PARAMETER;
    }
    KELDRO_VERSION version;
    memset(&version, 0, sizeof version);
    if (KELDRO_get_version_unix(&version) == 0) {
        syslog(LOG_WARNING, "[AV engine] library version: %d.%d.%d\n", (int)version.major, (int)version.minor,
               (int)version.build);
    }
    av_set_locale();

    if (log_callback != NULL) {
        char message[AV_TEXT_BUFFER_SIZE] = "Initializing engine";
        log_callback(1, message, &av_log_user_data);
    }
    syslog(LOG_WARNING, "[AV engine] setting log callback");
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

    syslog(LOG_WARNING, "[AV engine] will start init");
    const int32_t engine_result = (int32_t)KELDRO_initialize_unix(&init);
    if (engine_result != 0) {
        printf("AV_initialize failed with error code: %d\n", engine_result);
        syslog(LOG_WARNING, "[AV engine] AV_initialize failed with error code: %d\n", engine_result);
        keldro_clq_global_init_release(&clq);
        return engine_result;
    }
    printf("AV_initialize succeeded");
    syslog(LOG_WARNING, "[AV engine] AV_initialize succeeded");
    keldro_global_init_release(&init);

    printf("Initializing AV Cloud Library");
    syslog(LOG_WARNING, "[AV engine] Initializing AV Cloud Library");
    const int32_t clq_result = (int32_t)KELDRO_CLQ_initialize_unix(&clq);
    keldro_clq_global_init_release(&clq);
    if (clq_result == 0) {
        printf("AV_Cloud_initialize succeeded");
        syslog(LOG_WARNING, "[AV engine] AV_Cloud_initialize succeeded");
    }
    syslog(LOG_WARNING, "[AV engine] ending init with code: %d\n", clq_result);
    fflush(stdout);
    return clq_result;
}

int32_t av_deinit(void)
{
    const int32_t clq_result = (int32_t)KELDRO_CLQ_uninitialize_unix();
    syslog(LOG_WARNING, "[AV engine] AV_Cloud_uninitialize: %d\n", clq_result);
    const int32_t result = (int32_t)KELDRO_uninitialize_unix();
    syslog(LOG_WARNING, "[AV engine] AV_uninitialize: %d\n", result);
    if (result != 0) {
        printf("KELDRO uninitialize failed with error code: '%d'\n", result);
    }
    printf("KELDRO_deinit succeeded");
    fflush(stdout);
    return result;
}

/* Prints the four read-back values; a failing read ends it. */
static void av_print_read_back(KELDRO_INSTANCE *instance)
{
    static const struct {
        int id;
        const char *format;
    } reads[] = {
        {45, "False positive control: %s\n"},
        {2001, "Engine version: %s\n"},
        {2002, "VDF version: %s\n"},
        {3, "Scan in archives: %s\n"},
    };
    char buffer[AV_TEXT_BUFFER_SIZE];
    memset(buffer, 0, sizeof buffer);
    size_t length = sizeof buffer;
    for (size_t i = 0; i < sizeof reads / sizeof reads[0]; ++i) {
        if (KELDRO_get_unix(instance, reads[i].id, buffer, &length) != 0) {
            return;
        }
        buffer[sizeof buffer - 1] = '\0';
        printf(reads[i].format, buffer);
    }
}

av_instance_result av_create_instance(const char *user_data, KELDRO_CALLBACK scan_callback, bool realtime)
{
    av_set_locale();
    syslog(LOG_WARNING, "[AV engine] will create instance");
    KELDRO_INSTANCE_INIT_UNIX init;
    memset(&init, 0, sizeof init);
    KELDRO_INSTANCE *instance = NULL;
    const int32_t created = (int32_t)KELDRO_create_instance_unix(&init, &instance);
    if (created != 0) {
        syslog(LOG_WARNING, "[AV engine] did create instance: %d\n", created);
        instance = NULL;
    } else {
        printf("KELDRO_create_instance succeeded");
        syslog(LOG_WARNING, "[AV engine] did create instance: %d\n", 0);
        syslog(LOG_WARNING, realtime ? "[AV engine] CREATING INSTANCE for REALTIME"
                                     : "[AV engine] CREATING INSTANCE for MANUAL");
        bool all_set = true;
        for (size_t i = 0; i < AV_OPTION_COUNT; ++i) {
            const av_option *option = &av_options[i];
            if (KELDRO_set_unix(instance, option->id, realtime ? option->realtime : option->manual) != 0) {
                all_set = false;
                break;
            }
        }
        if (all_set) {
            av_print_read_back(instance);
        }
    }
    /* The library answers 1 for a null handle, so a failed creation ends with status 1. */
    KELDRO_set_user_data_unix(instance, (void *)user_data);
    KELDRO_register_callback_unix(instance, KELDRO_CALLBACK_FILE_STATUS, scan_callback);
    const int32_t status = (int32_t)KELDRO_register_callback_unix(instance, KELDRO_CALLBACK_ERROR_REPORT, scan_callback);
    fflush(stdout);
    av_instance_result result = {status, instance};
    return result;
}

int32_t av_release_instance(KELDRO_INSTANCE *instance, KELDRO_CALLBACK scan_callback)
{
    KELDRO_unregister_callback_unix(instance, KELDRO_CALLBACK_FILE_STATUS, scan_callback);
    KELDRO_unregister_callback_unix(instance, KELDRO_CALLBACK_ERROR_REPORT, scan_callback);
    KELDRO_INSTANCE *handle = instance;
    const int32_t result = (int32_t)KELDRO_release_instance_unix(&handle);
    printf("KELDRO_release_instance succeeded");
    fflush(stdout);
    return result;
}

int32_t av_scan(KELDRO_INSTANCE *instance, const char *path)
{
    av_set_locale();
    const int32_t result = (int32_t)KELDRO_scan_unix(instance, path);
    if (result != 0) {
        printf("KELDRO_scan failed with error code: %d\n", result);
        fflush(stdout);
    } else {
        /* Left to stdio's buffer: a flush here was a write on every scan, every on-access open
         * included. */
        printf("KELDRO_scan succeeded");
    }
    return result;
}

int32_t av_clq_scan(KELDRO_INSTANCE *instance, const char *path)
{
    char *digest = NULL;
    int32_t result = CLQ_hash_file_compute(path, &digest);
    if (result != 0) {
        syslog(LOG_WARNING, "[AV engine] cloud protection failed to hash: %d\n", result);
    } else {
        av_set_locale();
        result = (int32_t)KELDRO_scan_unix(instance, path);
        if (result != 0) {
            syslog(LOG_WARNING, "[AV engine] cloud protection failed to scan: %d\n", result);
        } else {
            printf("KELDRO_scan succeeded");
        }
    }
    CLQ_hash_free(&digest);
    return result;
}

int32_t av_set_file_ops(KELDRO_INSTANCE *instance, const KELDRO_FOPS *fops, void *user_data)
{
    const int32_t result = (int32_t)KELDRO_set_fops_unix(instance, fops, user_data);
    syslog(LOG_WARNING, "[AV engine] set file operations: %d\n", result);
    return result;
}

int32_t av_stop_scan(KELDRO_INSTANCE *instance)
{
    return (int32_t)KELDRO_send_signal_unix(instance, KELDRO_SIGNAL_ABORT);
}
