/* Cloud lookups of one scanner instance. The scanning thread owns the instance's fields; answers
 * that the cloud-file library delivers from its own threads are queued under the instance's
 * cloud lock and taken over by the scanning thread, so reports still reach the host in the
 * scanning thread. */
#include "cloud_instance.h"

#include "callbacks.h"
#include "cloud.h"
#include "detection.h"
#include "digest.h"
#include "engine.h"
#include "fpc.h"
#include "dispatch.h"
#include "host.h"
#include "instance.h"
#include "lifecycle.h"
#include "scan.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

/* One day in milliseconds, the unit the library's time-out setters are given: 24 * 60 * 60 * 1000.
   It takes the place of a configured time-out that is 0 or negative. */
#define DAY_MS 86400000LL
/* One waiting step of the hash-list loop, in microseconds. It has to stay equal to the one-second
   deadline in wait_step, because the stop check made before each step is given this length. */
#define WAIT_STEP_US 1000000LL

/* A pending hash of a hash-list scan. */
typedef struct pending_hash {
    /* Set by a "processing" answer without a category and cleared by the next answer that settles
       the hash. Entries start out false, so a hash that gets no answer does not hold up the
       waiting loop. */
    bool pending;
    /* Seconds to wait before the hash is asked for again. It is at least 1 while pending is true. */
    int ttl;
} pending_hash;

/* An answer that arrived on a library thread, for the scanning thread to process. */
typedef struct queued_answer {
    /* A copy of the hash, not an index: by the time the scanning thread reads the entry the list
       may have changed, and the hash is then looked up anew and the answer dropped if it is gone. */
    uint8_t sha256[32];
    int status;
    int category;
    int ttl;
    struct queued_answer *next;
} queued_answer;

/* Hangs on instance->cloud and is released by cloud_free. The library's callbacks receive the
   KELDRO_INSTANCE as user data and reach this record through it, so the context must be gone
   before the record is. */
struct keldro_cloud_instance {
    clq_context *ctx;
    /* 1 looks hashes up, 2 may also upload the object. File checks and hash lists start in these
       two modes and refuse others. */
    int mode;
    /* Set together with mode 0 by keldro_cloud_instance_disable. keldro_cloud_decision still rates
       objects in this state, while the file check is held back by the mode. */
    bool disabled;
    ktimer *connection_timer;
    /* Started after the object is hashed, or before a hash list is sent, and stopped after a
       successful lookup or by the next prepare. cloud_stop_code reads it from library threads too. */
    ktimer *scan_timer;
    int64_t connection_timeout_s;
    int64_t scan_timeout_s;
    /* A value threshold of -1 is switched off, and the level threshold next to it decides instead.
       The two are not combined: once a value threshold is set, the level is ignored. */
    int32_t upload_risk_value, upload_risk_level, check_risk_value, check_risk_level;
    int ext_policy;
    bool ttl_reports;
    CLQ_FILTER *filters;
    size_t filter_count;
    CLQ_FILE_CALLBACKS file_callbacks;
    CLQ_HASH_CALLBACKS hash_callbacks;

    /* Per object / hash list; only the scanning thread touches these outside the lock. */
    int availability; /* 0 unknown, 1 available, 2 down */
    /* The last error taken over from queued_error by drain_queue. Keeping the two apart lets the
       scanning thread read this one without the lock. */
    int last_error;
    bool hash_scan;   /* a hash list is being checked */
    /* Borrowed from the caller of keldro_cloud_scan_hashes and reset to NULL on each way out of
       it. While it is NULL hash_index finds nothing, so late answers cannot touch an old list. */
    const keldro_target *target;
    /* Runs parallel to target->hashes: entry i belongs to hash i. It is allocated before the first
       hash is sent, so an index found by hash_index is valid here too. */
    pending_hash *pending;
    size_t pending_count;
    /* Renewed by prepare for each object or hash list, so an instance may be used from another
       thread for its next scan. The callbacks compare it with their own thread to choose between
       acting at once and queueing. */
    pthread_t scan_thread;

    pthread_mutex_t lock; /* guards the queue, queued_error and the file answer below */
    pthread_cond_t arrived;
    /* Newest entry first, since callbacks push at the head. drain_queue turns the order round
       before it processes the entries. */
    queued_answer *queue;
    /* Holds one code: a later error overwrites an earlier one that has not been taken over yet. */
    int queued_error;

    /* The object of a file check; the answer fields change under the lock (library threads). */
    uint8_t sha256[32];
    int64_t size;
    /* Borrowed from the engine's check record, so it is meant for use during that check. The
       upload-finished callback names the file with it, because it is given only a hash. */
    const char *object_path;
    int32_t risk_value; /* engine attribute 33, -1 when not given */
    int32_t risk_level; /* engine attribute 34, -1 when not given */
    /* True just while the library runs the name filters. continue_callback then also asks whether
       the cloud is marked as down. */
    bool filtering;
    bool upload_allowed;
    /* Tells "the filters ran and gave no permission" from "no filters ran". Without it, an
       instance with no filters would refuse each upload because upload_allowed starts out false. */
    bool have_filters_answer;
    int status;
    int category;
    int ttl;
    int answer_status; /* as the library gave them, for the time-to-live report */
    int answer_ttl;
    bool answered;
    char malware_name[256];
    /* The go-ahead from file_answer_callback to prepare_upload_callback. It is set once this
       instance owns the upload table entry, so an upload cannot begin without one. */
    bool upload_prepared;
    /* True while this instance owes the upload table a keldro_upload_finish. It is cleared before
       the call so that the entry is not finished twice. */
    bool upload_started;
    /* Another instance was already uploading the same hash and this one waited for it. An error
       code that the library then returns for the check is not treated as a failed lookup. */
    bool upload_refused;
    int upload_result;
    bool quota;
    /* The host's verdict from the cloud-scan report (phase reports), its texts copied. */
    KELDRO_CLQ_VERDICT verdict;
    /* Owns the copied strings. The text pointers inside verdict point to the same memory, so the
       strings are freed through this array alone. */
    STCHAR *verdict_texts[4];
    bool verdict_given;
    bool verdict_cached;
    /* The engine's record of the object being checked (the phase reports repeat it). */
    ZV_CLOUD_CHECK_EVENT check_record;
    /* Engine file operations for the library's reads. */
    ZV_FOPS_RECORD fops;
    /* With the engine's own file operations the object is read through this descriptor only (the
     * scan's own, or one opened without following links), and only while it still is what was
     * hashed: object_identity holds device, inode, size and change time. Under the lock. */
    int object_fd;
    /* Taken after hashing ended and compared again at each read. A duplicate of object_fd by
       itself would not show that the file behind it was rewritten. */
    struct stat object_identity;
    atomic_ulong temp_counter;
};

/* ---- queries ---- */

int keldro_cloud_instance_mode(const KELDRO_INSTANCE *instance)
{
    /* 0 also stands for an instance without cloud data, so callers need not tell "never set up"
       from "switched off". */
    return instance != NULL && instance->cloud != NULL ? instance->cloud->mode : 0;
}

bool keldro_cloud_instance_disabled(const KELDRO_INSTANCE *instance)
{
    return instance != NULL && instance->cloud != NULL && instance->cloud->disabled;
}

void keldro_cloud_instance_disable(KELDRO_INSTANCE *instance)
{
    if (instance != NULL && instance->cloud != NULL) {
        /* The library context stays alive until the instance is released. Later lookups stop
           because they test the mode, so a callback that is still running finds its data intact. */
        instance->cloud->mode = 0;
        instance->cloud->disabled = true;
    }
}

bool keldro_cloud_available(KELDRO_INSTANCE *instance)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    if (cloud == NULL) {
        return false;
    }
    /* The answer is kept for the whole object: the shared blackout guard is asked once, and
       prepare sets the state back to unknown. Another instance's failures therefore cannot change
       the outcome halfway through an object. */
    if (cloud->availability != 0) {
        return cloud->availability == 1;
    }
    bool reconnect = false;
    /* A true result means the connection is marked as down. reconnect is used only for the log
       line and has no effect on the answer. */
    if (keldro_blackout_check(keldro_cloud_blackout(), &reconnect, NULL)) {
        cloud->availability = 2;
        return false;
    }
    cloud->availability = 1;
    if (reconnect) {
        keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Trying to reconnect to CLQ...");
    }
    return true;
}

void keldro_cloud_register_result(unsigned int code)
{
    keldro_blackout *guard = keldro_cloud_blackout();
    /* The guard is shared by the instances, so failures of several scans add up. Its true result
       is used for the warning that the connection has just been marked as down. */
    if (keldro_blackout_register(guard, code == KELDRO_S_OK)) {
        keldro_log(KELDRO_LOG_WARNING,
                   "[CLQ]Too many failed CLQ scan attempts. CLQ connection temporarily marked as down for %d seconds.",
                   (int)keldro_blackout_seconds(guard));
    }
}

bool keldro_cloud_timer_expired(KELDRO_INSTANCE *instance, int64_t extra_us)
{
    return instance != NULL && instance->cloud != NULL && ktimer_expired(instance->cloud->scan_timer, extra_us);
}

/* ---- answers ---- */

static bool on_scan_thread(const struct keldro_cloud_instance *cloud)
{
    /* pthread_t has no portable == comparison, hence pthread_equal. The result is only as good as
       scan_thread, which prepare sets before the library is called. */
    return pthread_equal(pthread_self(), cloud->scan_thread) != 0;
}

static void hash_text(const uint8_t sha256[32], char out[65])
{
    static const char kDigits[] = "0123456789abcdef";
    /* Two digits per byte, high half first: the byte 0xAF at i = 1 gives out[2] = 'a' and out[3] =
       'f'. The 64 digits and the terminator fill the 65 characters exactly. */
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kDigits[sha256[i] >> 4];
        out[2 * i + 1] = kDigits[sha256[i] & 15];
    }
    out[64] = '\0';
}

/* Index of a hash in the current hash list, or -1. */
static long hash_index(const struct keldro_cloud_instance *cloud, const uint8_t sha256[32])
{
    if (cloud->target == NULL) {
        return -1;
    }
    /* With the same hash twice in a list, the first index gets the answers for both. The later
       entry is never marked as pending, so the waiting loop does not hang on it. */
    for (size_t i = 0; i < cloud->target->hash_count; ++i) {
        if (memcmp(cloud->target->hashes[i], sha256, 32) == 0) {
            return (long)i;
        }
    }
    return -1;
}

/* Whether false-positive control, when it checks this instance's detections, knows the cloud's
 * detection as a false positive (then it is not reported). checksum is the object's SHA-256 in
 * hexadecimal, file the scanned file for a file target's top object (else NULL). */
static bool cloud_fpc_drops(KELDRO_INSTANCE *instance, const char *object, const char *file, const char *malware,
                            const char *checksum, int64_t size)
{
    if (!keldro_fpc_instance_checks(instance)) {
        return false;
    }
    char lower[KELDRO_SHA256_HEX_LENGTH + 1];
    size_t length = strlen(checksum);
    /* A checksum of another length cannot be looked up. It counts as "not a known false positive",
       so the detection is still reported. */
    if (length != KELDRO_SHA256_HEX_LENGTH) {
        return false;
    }
    /* Running up to and including length copies the terminator as well. The lower-case form
       matters for hash lists, whose texts are passed in as the caller's target holds them. */
    for (size_t i = 0; i <= length; ++i) {
        lower[i] = (char)tolower((unsigned char)checksum[i]);
    }
    keldro_fpc_detection detection = {
        .object_name = object,
        .file_name = file,
        .malware_name = malware,
        .checksum = lower,
        .size = size,
        .source = "clq",
    };
    if (!keldro_fpc_check(instance, &detection)) {
        return false;
    }
    keldro_log(KELDRO_LOG_INFO, "[CLQ]Detection '%s' of '%s' is a known false positive", malware, object);
    return true;
}

/* Delivers a cloud detection of the current object as a file status of status 1. */
static void report_detection(KELDRO_INSTANCE *instance, const char *category, const char *name)
{
    keldro_detection_record record = {0};
    keldro_detection_report texts = {0};
    const char *object = NULL;
    uint32_t file_type = 0;
    int32_t level = 0;
    keldro_current_object(instance, &object, &file_type, &level);
    KELDRO_FILE_STATUS_DATA data = {0};
    /* The three steps depend on each other, and a failure in one skips the delivery. The cleanup
       below runs in either case, which works because the records start out zeroed. */
    if (keldro_detection_fill_cloud(&record, category, strlen(category), name) == 0 &&
        keldro_detection_to_report(&record, NULL, &texts) == KELDRO_S_OK &&
        keldro_report_name(object != NULL ? object : "", &data.object.name) == KELDRO_S_OK) {
        data.status = KELDRO_STATUS_INFECTED;
        data.object.file_type = file_type;
        data.object.level = level;
        /* The texts are only lent to the report and still belong to texts, so they may be freed
           only after the delivery has returned. */
        data.malware_name = texts.malware_name;
        data.malware_category = texts.category;
        data.malware_info = texts.information;
        data.flag_letters = texts.flag_letters;
        (void)keldro_deliver(instance, KELDRO_CALLBACK_FILE_STATUS, &data);
    }
    free(data.object.name);
    keldro_detection_report_free(&texts);
    keldro_detection_clear(&record);
}

/* The time-to-live report of option 44 for the current object under name. */
static void report_ttl(KELDRO_INSTANCE *instance, const char *name, int status, int ttl)
{
    const char *object = NULL;
    KELDRO_ERROR_REPORT_DATA data = {0};
    keldro_current_object(instance, &object, &data.object.file_type, &data.object.level);
    unsigned int code = keldro_report_name(name, &data.object.name);
    if (code == KELDRO_S_OK) {
        /* Lives on this stack frame and is passed on by address in data.reserved, so a receiver
           can read it only until keldro_deliver returns. */
        KELDRO_CLQ_TTL record = {0, ttl, 0};
        data.error_class = 4;
        data.error_source = 2;
        /* The code separates a final answer (512) from the others (256). The time to live travels
           in the record and not in the code. */
        data.code = status == CLQ_STATUS_FINAL ? 512 : 256;
        data.reserved = (uintptr_t)&record;
        code = keldro_deliver(instance, KELDRO_CALLBACK_ERROR_REPORT, &data);
    }
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Failed to report CLQ TTL: %s", keldro_error_text(code));
    }
    free(data.object.name);
}

/* The answer for one hash of a hash list, in the scanning thread. */
static void process_hash_answer(KELDRO_INSTANCE *instance, const uint8_t sha256[32], int status, int category,
                                int ttl)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    long index = hash_index(cloud, sha256);
    /* A hash that is not in the current list is dropped here without a message. This is what
       happens to answers queued for a list that has ended, since target is NULL by then. */
    if (index < 0) {
        return;
    }
    /* While the hash is handled, its own text replaces the list's name as the current object, so
       the reports below name the single hash. Both ways out put the list's display name back. */
    const char *text = cloud->target->hash_texts[index];
    (void)keldro_slots_set_first_name(instance, text);
    if (cloud->ttl_reports && status != CLQ_STATUS_FILTERED) {
        report_ttl(instance, text, status, ttl);
    }
    /* "Processing" together with a category already set counts as a verdict and takes the path
       below. Only a hash without a category is asked for again. */
    if (status == CLQ_STATUS_PROCESSING && category == 0) {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]Processing hash '%s'", text);
        cloud->pending[index].pending = true;
        /* A time to live of 0 would make the waiting loop skip its steps, and with them the stop
           check and the pause, and ask again at once. Raising it to 1 keeps at least one step
           between two rounds. */
        cloud->pending[index].ttl = ttl > 0 ? ttl : 1;
        (void)keldro_slots_set_first_name(instance, cloud->target->display);
        return;
    }
    cloud->pending[index].pending = false;
    /* The cloud does not know this hash and there is no file to upload for it, so the condition
       for a missing category is raised. The hash then goes through the normal end below. */
    if (status == CLQ_STATUS_UPLOAD_NEEDED && category == 0) {
        (void)keldro_scan_check(instance, KELDRO_CHECK_CLOUD_CATEGORY, 0);
    }
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    /* Without the function table the category becomes an empty text, so the log and report calls
       below still get a valid string. */
    const char *category_text = fn != NULL ? fn->clq_category_name(category) : "";
    keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Category: %s; Hash: '%s'", category_text, text);
    /* Categories above CLQ_CATEGORY_CLEAN are detections. No malware name comes with a hash
       answer, so a fixed name is used, and the hash text serves as both object name and checksum.
       The size is not known and is passed as 0. */
    if (category > CLQ_CATEGORY_CLEAN && !cloud_fpc_drops(instance, text, NULL, "CLQ_MALWARE_UNKNOWN", text, 0)) {
        report_detection(instance, category_text, "CLQ_MALWARE_UNKNOWN");
    }
    /* In a list each hash gets its own finished status. For a single hash none is sent from here. */
    if (cloud->target->hash_count > 1) {
        (void)keldro_report_current_status(instance, KELDRO_STATUS_FINISHED);
    }
    (void)keldro_slots_set_first_name(instance, cloud->target->display);
}

/* Takes over the answers queued by library threads. */
static void drain_queue(KELDRO_INSTANCE *instance)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    pthread_mutex_lock(&cloud->lock);
    /* Detaches the whole list in one step and processes it without the lock. Processing delivers
       reports to the host, and holding the lock meanwhile would block the library's threads for as
       long as the host takes. */
    queued_answer *list = cloud->queue;
    cloud->queue = NULL;
    /* Copied only when set, so that a drain without a new error does not wipe one taken over
       earlier for the same object. */
    if (cloud->queued_error != 0) {
        cloud->last_error = cloud->queued_error;
        cloud->queued_error = 0;
    }
    pthread_mutex_unlock(&cloud->lock);
    /* Oldest first. */
    queued_answer *reversed = NULL;
    /* Pushing each entry onto a second list reverses the order: answers that arrived as A, B, C
       are queued as C, B, A and come out as A, B, C. If one hash was answered twice, its latest
       answer is applied last and stands. */
    while (list != NULL) {
        queued_answer *next = list->next;
        list->next = reversed;
        reversed = list;
        list = next;
    }
    while (reversed != NULL) {
        /* next is read before the entry is freed in the same turn. Each entry was allocated by
           hash_answer_callback and ends here, or in cloud_free if it was never drained. */
        queued_answer *next = reversed->next;
        process_hash_answer(instance, reversed->sha256, reversed->status, reversed->category, reversed->ttl);
        free(reversed);
        reversed = next;
    }
}

static int hash_answer_callback(void *user_data, const uint8_t *sha256, int status, int category, void *data,
                                int ttl)
{
    (void)data;
    KELDRO_INSTANCE *instance = user_data;
    /* The library gets -2 for unusable arguments, -1 for a hash outside the list, CLQ_E_NO_MEMORY
       when the answer cannot be queued, and 0 once it is processed or queued. */
    if (instance == NULL || instance->cloud == NULL || sha256 == NULL) {
        return -2;
    }
    struct keldro_cloud_instance *cloud = instance->cloud;
    /* In the scanning thread the answer is handled at once. In any other thread the list is not
       consulted, because target belongs to the scanning thread; an unknown hash is then sorted out
       when the queue is drained. */
    if (on_scan_thread(cloud)) {
        if (hash_index(cloud, sha256) < 0) {
            return -1;
        }
        process_hash_answer(instance, sha256, status, category, ttl);
        return 0;
    }
    queued_answer *answer = calloc(1, sizeof *answer);
    if (answer == NULL) {
        return CLQ_E_NO_MEMORY;
    }
    memcpy(answer->sha256, sha256, 32);
    answer->status = status;
    answer->category = category;
    answer->ttl = ttl;
    /* The entry is complete before the lock is taken, so the lock covers just the linking and the
       wake-up. wait_step tests the queue under the same lock and cannot miss an answer that
       arrives in between. */
    pthread_mutex_lock(&cloud->lock);
    answer->next = cloud->queue;
    cloud->queue = answer;
    pthread_cond_broadcast(&cloud->arrived);
    pthread_mutex_unlock(&cloud->lock);
    return 0;
}

static int error_callback(void *user_data, const CLQ_FILE_INFO *info, int code)
{
    KELDRO_INSTANCE *instance = user_data;
    /* Code 0 is no error and is ignored. It also must not overwrite queued_error, where 0 stands
       for "nothing new". */
    if (instance == NULL || instance->cloud == NULL || code == 0) {
        return 0;
    }
    keldro_log(KELDRO_LOG_ERROR, "[CLQ]Error occurred while processing file '%s': %s",
               info != NULL && info->name != NULL ? info->name : "", keldro_cloud_strerror(code));
    pthread_mutex_lock(&instance->cloud->lock);
    /* Only noted here, since this may run on a library thread. drain_queue moves it to last_error,
       and the file check then raises the processing condition in the scanning thread. */
    instance->cloud->queued_error = code;
    pthread_mutex_unlock(&instance->cloud->lock);
    return 0;
}

static int quota_callback(void *user_data, const CLQ_FILE_INFO *info)
{
    KELDRO_INSTANCE *instance = user_data;
    keldro_log(KELDRO_LOG_WARNING, "[CLQ]Quota reached while processing '%s'",
               info != NULL && info->name != NULL ? info->name : "");
    if (instance != NULL && instance->cloud != NULL) {
        pthread_mutex_lock(&instance->cloud->lock);
        /* Read back by keldro_cloud_file_check after the library call, which raises the quota
           condition in the scanning thread. */
        instance->cloud->quota = true;
        pthread_mutex_unlock(&instance->cloud->lock);
    }
    return 0;
}

/* Declared ahead because creation stores these callbacks and the two file-operation tables, while
   their bodies need helpers that are defined further down. */
static int file_answer_callback(void *user_data, const CLQ_FILE_INFO *info, int status, int category, void *data,
                                int ttl);
static int prepare_upload_callback(void *user_data, const CLQ_FILE_INFO *info);
static int upload_start_callback(void *user_data, const CLQ_FILE_INFO *info);
static int upload_progress_callback(void *user_data, const CLQ_FILE_INFO *info, int64_t sent, int64_t total);
static int upload_finished_callback(void *user_data, const uint8_t *sha256, int status);
static int continue_callback(void *user_data);
static const CLQ_READ_FOPS kReadFops;
static const CLQ_WRITE_FOPS kWriteFops;

/* ---- creation and release ---- */

static void verdict_clear(struct keldro_cloud_instance *cloud)
{
    /* Sets each pointer to NULL after freeing it, so clearing twice does no harm. prepare,
       set_report_info and cloud_free may all clear the same record. */
    for (size_t i = 0; i < 4; ++i) {
        free(cloud->verdict_texts[i]);
        cloud->verdict_texts[i] = NULL;
    }
    memset(&cloud->verdict, 0, sizeof cloud->verdict);
    cloud->verdict_given = false;
    cloud->verdict_cached = false;
}

static void cloud_free(struct keldro_cloud_instance *cloud)
{
    /* Needs a record whose lock and condition both exist, as both are destroyed below. Creation
       therefore frees the record by hand until both have been set up. */
    verdict_clear(cloud);
    queued_answer *answer = cloud->queue;
    while (answer != NULL) {
        queued_answer *next = answer->next;
        free(answer);
        answer = next;
    }
    free(cloud->filters);
    free(cloud->pending);
    /* 0 is a valid descriptor, so "none" is -1. Creation sets that right after the zeroed
       allocation, or an early failure would close the process's descriptor 0. */
    if (cloud->object_fd >= 0) {
        close(cloud->object_fd);
    }
    pthread_cond_destroy(&cloud->arrived);
    pthread_mutex_destroy(&cloud->lock);
    free(cloud);
}

static void context_drop(clq_context **ctx, bool initialized)
{
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    if (*ctx == NULL || fn == NULL) {
        return;
    }
    int code;
    /* A context is uninitialised only if its initialisation succeeded. A failure of this step is
       logged and the context is still freed. */
    if (initialized && (code = fn->clq_file_uninitialize_context(*ctx)) != CLQ_OK) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Uninitialize CLQ context failed: %s", keldro_cloud_strerror(code));
    }
    if ((code = fn->clq_free_context(*ctx)) != CLQ_OK) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Could not free CLQ context: %s", keldro_cloud_strerror(code));
        /* The pointer is kept when the library refuses to free the context. It becomes NULL only
           after a successful free. */
        return;
    }
    *ctx = NULL;
}

/* Context timeouts from the instance's seconds (0 means a day). */
static int apply_timeouts(struct keldro_cloud_instance *cloud)
{
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    /* Options are in seconds, the library takes milliseconds and the timers microseconds. The
       default of 20 s gives 20 * 1000 = 20000 ms here and 20000 * 1000 = 20000000 us for the timer
       below. */
    int64_t connection = cloud->connection_timeout_s > 0 ? cloud->connection_timeout_s * 1000 : DAY_MS;
    int64_t data = cloud->scan_timeout_s > 0 ? cloud->scan_timeout_s * 1000 : DAY_MS;
    /* Timers and library get the same limits: the library ends its own waits, and the timers end
       the waits made in this code. Changing one side alone would let one of them outlast the
       other. */
    ktimer_set_timeout(cloud->connection_timer, connection * 1000);
    ktimer_set_timeout(cloud->scan_timer, data * 1000);
    int code = fn->clq_ctx_set_connection_timeout(cloud->ctx, connection);
    /* Stops at the first refusal and returns that code, so the context may be left with some
       limits changed. The caller that sets an option restores the old value and applies all of
       them again. */
    if (code == CLQ_OK) {
        code = fn->clq_ctx_set_upload_connection_timeout(cloud->ctx, connection);
    }
    if (code == CLQ_OK) {
        code = fn->clq_ctx_set_data_timeout(cloud->ctx, data);
    }
    return code;
}

/* Shortens the context's time-outs to what is left of the scan's own time-out, so that no wait
 * inside the cloud-file library outlasts the scan. 0, 89 when no time is left, 22 when the library
 * refuses the shorter time-out. */
static unsigned int reconfigure_timeouts(KELDRO_INSTANCE *instance)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    /* Whole seconds that are left for the scan: negative without a time-out, 0 when it is used up.
       The three cases are told apart in this order below. */
    int64_t left_s = ktimer_remaining_seconds(instance->scan_timer);
    if (left_s < 0) {
        return KELDRO_S_OK; /* the scan has no time-out */
    }
    if (left_s == 0) {
        return keldro_scan_check(instance, KELDRO_CHECK_CLOUD_TIMEOUT, 0) ? KELDRO_E_CLQ_TIMEOUT : KELDRO_S_OK;
    }
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    int64_t left_ms = left_s * 1000;
    int64_t data_ms = cloud->scan_timeout_s > 0 ? cloud->scan_timeout_s * 1000 : DAY_MS;
    int64_t connection_ms = cloud->connection_timeout_s > 0 ? cloud->connection_timeout_s * 1000 : DAY_MS;
    /* Limits are only lowered, never raised. With the default limits of 30 s and 20 s and 25 s
       left, the data limit drops to 25000 ms and the connection limit stays; with 12 s left both
       drop to 12000 ms. */
    if (left_ms < data_ms) {
        if (fn->clq_ctx_set_data_timeout(cloud->ctx, left_ms) != CLQ_OK) {
            keldro_log(KELDRO_LOG_ERROR, "[CLQ]Could not update CLQ scan timeout to %ld", (long)left_ms);
            return KELDRO_E_HIT_MAX_REC;
        }
        /* The timer follows only after the library has accepted the new limit, so the two keep the
           same value. prepare restores the configured limits for the next object. */
        ktimer_set_timeout(cloud->scan_timer, left_ms * 1000);
        keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Reconfigured CLQ scan timeout to %ld", (long)left_ms);
    }
    if (left_ms < connection_ms) {
        if (fn->clq_ctx_set_connection_timeout(cloud->ctx, left_ms) != CLQ_OK ||
            fn->clq_ctx_set_upload_connection_timeout(cloud->ctx, left_ms) != CLQ_OK) {
            keldro_log(KELDRO_LOG_ERROR, "[CLQ]Could not update CLQ connection timeout to %ld", (long)left_ms);
            return KELDRO_E_HIT_MAX_REC;
        }
        ktimer_set_timeout(cloud->connection_timer, left_ms * 1000);
        keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Reconfigured CLQ connection timeout to %ld", (long)left_ms);
    }
    return KELDRO_S_OK;
}

static void prepare(KELDRO_INSTANCE *instance)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    /* Started anew once the object is hashed: left running by an earlier lookup that failed, it
     * would cut this object's digest short for that lookup's time-out. */
    (void)ktimer_stop(cloud->scan_timer);
    (void)apply_timeouts(cloud);
    /* Runs before the resets below, for what a former lookup left behind. Its late answers no
       longer find a list and are dropped, and its error lands in last_error, which is cleared two
       lines on. Draining later would charge that error to the new object. */
    drain_queue(instance);
    cloud->availability = 0;
    cloud->last_error = 0;
    cloud->target = NULL;
    cloud->filtering = false;
    cloud->upload_allowed = false;
    cloud->have_filters_answer = false;
    verdict_clear(cloud);
    memset(cloud->sha256, 0, sizeof cloud->sha256);
    cloud->size = 0;
    /* The answer fields can be written by library threads, so they are reset under the lock,
       unlike the fields above that belong to the scanning thread. */
    pthread_mutex_lock(&cloud->lock);
    cloud->status = 0;
    cloud->category = 0;
    cloud->ttl = 0;
    cloud->answer_status = 0;
    cloud->answer_ttl = 0;
    cloud->answered = false;
    cloud->malware_name[0] = '\0';
    cloud->upload_prepared = false;
    cloud->upload_started = false;
    cloud->upload_refused = false;
    cloud->upload_result = 0;
    cloud->quota = false;
    /* The former object's descriptor is kept until now because uploads read from duplicates of it.
       Closing it here ties each descriptor to one object. */
    if (cloud->object_fd >= 0) {
        close(cloud->object_fd);
        cloud->object_fd = -1;
    }
    pthread_mutex_unlock(&cloud->lock);
    free(cloud->pending);
    cloud->pending = NULL;
    cloud->pending_count = 0;
    /* From here on, callbacks in this thread act directly and those in other threads queue. It has
       to be set before the library is called for the new object. */
    cloud->scan_thread = pthread_self();
}

unsigned int keldro_cloud_instance_create(KELDRO_INSTANCE *instance)
{
    static const char kName[] = "CLQ_instance_create";
    /* No cloud wanted is a success, not an error: instance->cloud stays NULL, and the functions
       here take that as "no lookups". */
    if (!keldro_cloud_running() || (keldro_cloud_mode() != 1 && keldro_cloud_mode() != 2)) {
        return KELDRO_S_OK;
    }
    if (instance->cloud != NULL) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Context already initialized");
        return KELDRO_E_ALREADY_INITIALIZED;
    }
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    struct keldro_cloud_instance *cloud = calloc(1, sizeof *cloud);
    if (cloud == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    /* Set before anything can fail, because cloud_free closes a descriptor that is 0 or higher. */
    cloud->object_fd = -1;
    if (pthread_mutex_init(&cloud->lock, NULL) != 0) {
        free(cloud);
        return KELDRO_E_NO_MEMORY;
    }
    /* The mutex is destroyed by hand here; cloud_free would also destroy the condition, which does
       not exist yet. */
    if (pthread_cond_init(&cloud->arrived, NULL) != 0) {
        pthread_mutex_destroy(&cloud->lock);
        free(cloud);
        return KELDRO_E_NO_MEMORY;
    }
    if (ktimer_create(instance->pool, 0, &cloud->connection_timer) != 0 ||
        ktimer_create(instance->pool, 0, &cloud->scan_timer) != 0) {
        cloud_free(cloud);
        return KELDRO_E_NO_MEMORY;
    }
    cloud->mode = keldro_cloud_mode();
    /* Defaults until options 38 and 39 change them: 20 seconds for connections and 30 for the
       lookup. The thresholds below start with values switched off and level 4 as the limit. */
    cloud->connection_timeout_s = 20;
    cloud->scan_timeout_s = 30;
    cloud->ext_policy = CLQ_EXT_POLICY_CUSTOM;
    cloud->upload_risk_value = -1;
    cloud->upload_risk_level = 4;
    cloud->check_risk_value = -1;
    cloud->check_risk_level = 4;
    cloud->file_callbacks = (CLQ_FILE_CALLBACKS){error_callback,           file_answer_callback,
                                                 prepare_upload_callback,  upload_start_callback,
                                                 upload_progress_callback, upload_finished_callback,
                                                 continue_callback,        quota_callback};
    cloud->hash_callbacks = (CLQ_HASH_CALLBACKS){.answer = hash_answer_callback, .quota = quota_callback};

    cloud->ctx = fn->clq_create_context();
    if (cloud->ctx == NULL) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot create context");
        cloud_free(cloud);
        return KELDRO_E_NO_MEMORY;
    }
    /* Remembers how far the set-up came, so that the failure path uninitialises only a context
       that was initialised. */
    bool initialized = false;
    const char *failure = NULL;
    int code = fn->clq_file_initialize_context(cloud->ctx);
    if (code != CLQ_OK) {
        failure = "[CLQ]Cannot initialize context";
    } else {
        initialized = true;
        /* A cache size of 0 switches the file cache off for this context. Any other size leaves
           the library's setting as it is. */
        if (keldro_cloud_max_cache_size() == 0 && (code = fn->clq_file_cache_disable(cloud->ctx)) != CLQ_OK) {
            failure = "[CLQ]Cannot disable file cache";
        } else if ((code = fn->clq_ctx_set_upload_data_timeout(cloud->ctx, DAY_MS)) != CLQ_OK) {
            failure = "[CLQ]Cannot set upload data timeout";
        } else {
            size_t count = 0;
            /* Asked twice: the first call with NULL gives the number of filters, the second fills
               the array allocated for that number. The context's own list is then emptied, and
               filter_object runs the copies itself, which lets it tell their answers apart before
               the check. */
            code = fn->clq_file_ctx_get_filters(cloud->ctx, NULL, &count);
            if (code == CLQ_OK && count > 0) {
                cloud->filters = calloc(count, sizeof *cloud->filters);
                code = cloud->filters == NULL ? CLQ_E_NO_MEMORY
                                              : fn->clq_file_ctx_get_filters(cloud->ctx, cloud->filters, &count);
            }
            cloud->filter_count = code == CLQ_OK ? count : 0;
            if (code == CLQ_OK) {
                (void)fn->clq_file_ctx_set_filters(cloud->ctx, NULL, 0);
            }
        }
    }
    /* Each step in this chain runs only if the former ones left CLQ_OK, and code keeps the first
       failure. One common failure path below can therefore serve them all. */
    if (code == CLQ_OK && ((code = fn->clq_file_ctx_set_read_fops(cloud->ctx, &kReadFops, instance)) != CLQ_OK ||
                           (code = fn->clq_file_ctx_set_write_fops(cloud->ctx, &kWriteFops, instance)) != CLQ_OK)) {
        keldro_log(KELDRO_LOG_ERROR, "Could not register CLQ fops: %s", keldro_cloud_strerror(code));
    }
    if (code == CLQ_OK) {
        /* Published before the last settings are made. If one of them fails, the pointer is taken
           back below before the record is freed, so the instance never keeps a dangling one. */
        instance->cloud = cloud;
        cloud->scan_thread = pthread_self();
        if ((code = apply_timeouts(cloud)) != CLQ_OK) {
            failure = "[CLQ]Cannot set timeouts";
        } else if ((code = cloud->mode == 2 ? fn->clq_file_willing_to_upload(cloud->ctx)
                                            : fn->clq_file_unwilling_to_upload(cloud->ctx)) != CLQ_OK) {
            failure = cloud->mode == 2 ? "[CLQ]Cannot enable upload" : "[CLQ]Cannot disable upload";
        } else if ((code = fn->clq_ctx_set_user_data(cloud->ctx, instance)) != CLQ_OK) {
            keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot set user data; error code: %d", code);
        }
    }
    if (code != CLQ_OK) {
        if (failure != NULL) {
            keldro_log(KELDRO_LOG_ERROR, "%s", failure);
        }
        unsigned int result = keldro_cloud_translate(code);
        keldro_log(KELDRO_LOG_ERROR, "%s failed with error code '%d': %s", kName, (int)result,
                   keldro_cloud_strerror(code));
        /* The order matters: first unhook the record from the instance, then drop the context,
           then free the memory the context's callbacks would use. */
        instance->cloud = NULL;
        context_drop(&cloud->ctx, initialized);
        cloud_free(cloud);
        /* Some library codes may translate to success. A failed creation must not look like one,
           so those become KELDRO_E_CLQ_ERROR. */
        return result != KELDRO_S_OK ? result : KELDRO_E_CLQ_ERROR;
    }
    return KELDRO_S_OK;
}

void keldro_cloud_instance_release(KELDRO_INSTANCE *instance)
{
    struct keldro_cloud_instance *cloud = instance != NULL ? instance->cloud : NULL;
    if (cloud == NULL) {
        return;
    }
    if (keldro_cloud_running()) {
        /* After this no callback of the context runs any more. */
        context_drop(&cloud->ctx, true);
    }
    instance->cloud = NULL;
    cloud_free(cloud);
}

/* ---- options ---- */

static int word_index(const char *const *words, const char *text)
{
    for (int i = 0; words[i] != NULL; ++i) {
        /* A NULL text matches no word and gives -1, which the option setter turns into "invalid
           value". */
        if (text != NULL && strcmp(words[i], text) == 0) {
            return i;
        }
    }
    return -1;
}

/* The order carries meaning: the library's mode number is the index plus 1, so "disabled" is 1,
   "check-only" 2 and "full" 3. The getter subtracts 1 again, and reordering the words would change
   both directions. */
static const char *const kTypeModes[] = {"disabled", "check-only", "full", NULL};
static const char *const kPolicies[] = {"auto", "custom", "all", NULL};
/* Runs parallel to kPolicies: the word at index i stands for the value at index i. */
static const int kPolicyValues[] = {CLQ_EXT_POLICY_AUTO, CLQ_EXT_POLICY_CUSTOM, CLQ_EXT_POLICY_ALL};

unsigned int keldro_cloud_instance_set(KELDRO_INSTANCE *instance, int id, const char *text, int64_t number)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    if (!keldro_cloud_running() || cloud == NULL) {
        /* The temporary folder (11) is not purely a cloud option, so setting it succeeds without a
           cloud. The other ids report that the cloud is not initialised. */
        return id == 11 ? KELDRO_S_OK : KELDRO_E_CLQ_NOT_INITIALIZED;
    }
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    int code = CLQ_OK;
    switch (id) {
    case 11:
        if ((code = fn->clq_file_ctx_set_temporary_dir(cloud->ctx, text)) != CLQ_OK) {
            keldro_log(KELDRO_LOG_ERROR, "Could not set temporary directory '%s': %s", text,
                       keldro_cloud_strerror(code));
            return KELDRO_E_OPTION_VALUE_INVALID;
        }
        return KELDRO_S_OK;
    case 38:
    case 39: {
        /* One path for both time-outs: the field is changed first because apply_timeouts reads its
           values from the record. If the library refuses, the old value is put back and applied
           again, so record, timers and context agree. */
        int64_t *field = id == 38 ? &cloud->connection_timeout_s : &cloud->scan_timeout_s;
        int64_t old = *field;
        *field = number;
        if ((code = apply_timeouts(cloud)) != CLQ_OK) {
            keldro_log(KELDRO_LOG_ERROR, "Cannot set %s to %ld", id == 38 ? "CLQ_CONNECTION_TIMEOUT" : "CLQ_SCAN_TIMEOUT",
                       (long)number);
            *field = old;
            (void)apply_timeouts(cloud);
            return KELDRO_E_OPTION_VALUE_INVALID;
        }
        return KELDRO_S_OK;
    }
    case 40: cloud->check_risk_level = (int32_t)number; return KELDRO_S_OK;
    case 41: cloud->upload_risk_level = (int32_t)number; return KELDRO_S_OK;
    case 409: cloud->check_risk_value = (int32_t)number; return KELDRO_S_OK;
    case 410: cloud->upload_risk_value = (int32_t)number; return KELDRO_S_OK;
    case 44: cloud->ttl_reports = number != 0; return KELDRO_S_OK;
    case 47:
    case 52:
    case 53: {
        int mode = word_index(kTypeModes, text);
        if (mode < 0) {
            return KELDRO_E_OPTION_VALUE_INVALID;
        }
        clq_file_ctx_set_pe_mode_fn set = id == 47   ? fn->clq_file_ctx_set_pe_mode
                                          : id == 52 ? fn->clq_file_ctx_set_elf_mode
                                                     : fn->clq_file_ctx_set_mac_mode;
        /* The three setters share one function type, so the id picks the function and the call is
           written once. "check-only" is at index 1 and is passed as 2. */
        code = set(cloud->ctx, mode + 1);
        break;
    }
    case 48: {
        int policy = word_index(kPolicies, text);
        if (policy < 0) {
            return KELDRO_E_OPTION_VALUE_INVALID;
        }
        /* The record remembers the policy only after the library has accepted it, because the
           getter answers from the record and does not ask the library. */
        if ((code = fn->clq_file_ctx_set_ext_policy(cloud->ctx, kPolicyValues[policy])) == CLQ_OK) {
            cloud->ext_policy = kPolicyValues[policy];
        }
        break;
    }
    case 49:
    case 50:
    case 51:
        /* Ids 49, 50 and 51 become the library's list numbers 1, 2 and 3. A NULL text is passed as
           an empty list. */
        code = fn->clq_file_ctx_set_ext(cloud->ctx, text != NULL ? text : "", id - 48);
        break;
    case 408:
        /* The library's willingness to upload is switched first and the mode is stored only if
           that worked, so a refusal leaves the former mode in force. Numbers other than 1, 2 and 3
           are stored without a library call. */
        if (number == 2 || number == 3) {
            if ((code = fn->clq_file_willing_to_upload(cloud->ctx)) != CLQ_OK) {
                keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot enable upload");
            }
        } else if (number == 1 && (code = fn->clq_file_unwilling_to_upload(cloud->ctx)) != CLQ_OK) {
            keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot set CLQ_MODE check-only");
        }
        if (code == CLQ_OK) {
            cloud->mode = (int)number;
        }
        break;
    default:
        return KELDRO_S_OK;
    }
    return keldro_cloud_translate(code);
}

unsigned int keldro_cloud_instance_get(KELDRO_INSTANCE *instance, int id, char **out)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    if (!keldro_cloud_running() || cloud == NULL) {
        return KELDRO_E_CLQ_NOT_INITIALIZED;
    }
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    int code;
    const char *word = "";
    char *text = NULL;
    switch (id) {
    case 47:
    case 52:
    case 53: {
        int mode = 0;
        clq_file_ctx_get_pe_mode_fn get = id == 47   ? fn->clq_file_ctx_get_pe_mode
                                          : id == 52 ? fn->clq_file_ctx_get_elf_mode
                                                     : fn->clq_file_ctx_get_mac_mode;
        if ((code = get(cloud->ctx, &mode)) != CLQ_OK) {
            return keldro_cloud_translate(code);
        }
        /* A number outside 1 to 3 is answered with an empty text and not with an error; the test
           also keeps the index inside the table. */
        word = mode >= 1 && mode <= 3 ? kTypeModes[mode - 1] : "";
        break;
    }
    case 48:
        for (int i = 0; i < 3; ++i) {
            word = kPolicyValues[i] == cloud->ext_policy ? kPolicies[i] : word;
        }
        break;
    case 49:
    case 50:
    case 51: {
        /* The first call gives the length, the second fills the buffer. One extra zeroed byte ends
           the text even if the length does not count a terminator. */
        size_t size = 0;
        if ((code = fn->clq_file_ctx_get_ext(cloud->ctx, id - 48, NULL, &size)) != CLQ_OK) {
            return keldro_cloud_translate(code);
        }
        if ((text = calloc(size + 1, 1)) == NULL) {
            return KELDRO_E_NO_MEMORY;
        }
        if ((code = fn->clq_file_ctx_get_ext(cloud->ctx, id - 48, text, &size)) != CLQ_OK) {
            free(text);
            return keldro_cloud_translate(code);
        }
        *out = text;
        return KELDRO_S_OK;
    }
    default:
        return KELDRO_E_OPTION_NOT_SUPPORTED;
    }
    /* The caller gets its own copy and has to free it, just as with the extension lists above. */
    return (*out = strdup(word)) != NULL ? KELDRO_S_OK : KELDRO_E_NO_MEMORY;
}

/* ---- upload table ----
 * One entry per hash being uploaded. Entries are reference-counted under the cloud mutex: the
 * uploader holds one reference until it finishes and every waiter one until it leaves, so a
 * finish can never free an entry that someone still waits on. */

typedef struct upload_entry {
    /* Key of the entry, fixed once it is in the table. references, in_table and next are guarded
       by the cloud mutex, busy by the entry's own mutex. */
    uint8_t sha256[32];
    pthread_mutex_t mutex;
    pthread_cond_t done;
    /* True from the start of the upload until keldro_upload_finish. It is the condition behind
       done, so a waiter that arrives after the broadcast sees false and does not sleep. */
    bool busy;
    int references;
    bool in_table;
    struct upload_entry *next;
} upload_entry;

static upload_entry *g_uploads; /* guarded by the cloud mutex */

/* The caller holds the cloud mutex and has to take its reference before letting go of it. Without
   a reference the entry may be freed as soon as the mutex is released. */
static upload_entry *upload_find_locked(const uint8_t sha256[32])
{
    for (upload_entry *entry = g_uploads; entry != NULL; entry = entry->next) {
        if (memcmp(entry->sha256, sha256, 32) == 0) {
            return entry;
        }
    }
    return NULL;
}

static void upload_unlink_locked(upload_entry *entry)
{
    /* Walks the links and not the entries, so removing the first entry needs no special case: the
       link is then g_uploads itself. */
    for (upload_entry **link = &g_uploads; *link != NULL; link = &(*link)->next) {
        if (*link == entry) {
            *link = entry->next;
            entry->in_table = false;
            return;
        }
    }
}

static void upload_release(upload_entry *entry)
{
    pthread_mutex_t *cloud_mutex = keldro_cloud_mutex();
    pthread_mutex_lock(cloud_mutex);
    /* Example with an uploader and two waiters: the count is 3, the finish brings it to 2, the
       first waiter that leaves to 1 and the second to 0, which frees the entry. Whoever leaves
       last does the freeing. */
    bool last = --entry->references == 0;
    if (last && entry->in_table) {
        upload_unlink_locked(entry);
    }
    pthread_mutex_unlock(cloud_mutex);
    /* Freeing outside the mutex works because the entry has left the table and no reference is
       left, so no other thread can reach it. */
    if (last) {
        pthread_cond_destroy(&entry->done);
        pthread_mutex_destroy(&entry->mutex);
        free(entry);
    }
}

/* Waits on an entry the caller holds a reference to, in one-second steps; stop (may be NULL) is
 * asked after each step and ends the wait with 31. */
static unsigned int upload_wait_entry(upload_entry *entry, bool (*stop)(void *), void *argument)
{
    unsigned int code = KELDRO_S_OK;
    pthread_mutex_lock(&entry->mutex);
    /* Tested again after each wake-up, since a condition wait may return without a signal. */
    while (entry->busy) {
        struct timespec deadline;
        /* The condition was created with default attributes, so its deadlines are measured on
           CLOCK_REALTIME; a deadline from another clock would be wrong. */
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 1;
        int status = pthread_cond_timedwait(&entry->done, &entry->mutex, &deadline);
        if (status == ETIMEDOUT && entry->busy && stop != NULL) {
            /* The entry's mutex is released while stop runs, so the uploader can finish in the
               meantime. Such a finish is not lost, because the loop tests busy again before it
               sleeps. */
            pthread_mutex_unlock(&entry->mutex);
            bool stopping = stop(argument);
            pthread_mutex_lock(&entry->mutex);
            if (stopping) {
                code = KELDRO_E_ABORTED;
                break;
            }
        }
    }
    pthread_mutex_unlock(&entry->mutex);
    return code;
}

/* Success with *waited false makes the caller the uploader, who must call keldro_upload_finish for
   this hash later. With *waited true another upload was waited for, the caller owns nothing, and
   the result tells whether the wait was broken off. */
unsigned int keldro_upload_start(const uint8_t sha256[32], bool *waited, bool (*stop)(void *), void *argument)
{
    *waited = false;
    pthread_mutex_t *cloud_mutex = keldro_cloud_mutex();
    pthread_mutex_lock(cloud_mutex);
    upload_entry *entry = upload_find_locked(sha256);
    if (entry != NULL) {
        /* Taken while the cloud mutex is still held, which keeps the entry alive through the wait
           even if the uploader finishes and lets go in between. */
        ++entry->references;
        pthread_mutex_unlock(cloud_mutex);
        *waited = true;
        char text[65];
        hash_text(sha256, text);
        keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Waiting for another instance's upload of hash '%s'", text);
        unsigned int code = upload_wait_entry(entry, stop, argument);
        upload_release(entry);
        return code;
    }
    entry = calloc(1, sizeof *entry);
    /* A failed allocation skips the mutex, and free(NULL) has no effect, so both failures can
       share this way out. */
    if (entry == NULL || pthread_mutex_init(&entry->mutex, NULL) != 0) {
        pthread_mutex_unlock(cloud_mutex);
        free(entry);
        return KELDRO_E_WRONG_ENGINE;
    }
    if (pthread_cond_init(&entry->done, NULL) != 0) {
        pthread_mutex_unlock(cloud_mutex);
        pthread_mutex_destroy(&entry->mutex);
        free(entry);
        return KELDRO_E_WRONG_ENGINE;
    }
    memcpy(entry->sha256, sha256, 32);
    entry->busy = true;
    /* The uploader's own reference, given back by keldro_upload_finish. The entry is complete
       before it is linked in, and the mutex held since the search keeps two uploads of one hash
       from being entered. */
    entry->references = 1;
    entry->in_table = true;
    entry->next = g_uploads;
    g_uploads = entry;
    pthread_mutex_unlock(cloud_mutex);
    return KELDRO_S_OK;
}

unsigned int keldro_upload_wait(const uint8_t sha256[32], bool (*stop)(void *), void *argument, bool *waited)
{
    *waited = false;
    pthread_mutex_t *cloud_mutex = keldro_cloud_mutex();
    pthread_mutex_lock(cloud_mutex);
    upload_entry *entry = upload_find_locked(sha256);
    if (entry != NULL) {
        ++entry->references;
    }
    pthread_mutex_unlock(cloud_mutex);
    /* No entry means that nobody is uploading this hash now, so there is nothing to wait for.
       *waited stays false, and the caller can tell this from a finished wait. */
    if (entry == NULL) {
        return KELDRO_S_OK;
    }
    *waited = true;
    unsigned int code = upload_wait_entry(entry, stop, argument);
    upload_release(entry);
    return code;
}

bool keldro_upload_finish(const uint8_t sha256[32])
{
    pthread_mutex_t *cloud_mutex = keldro_cloud_mutex();
    pthread_mutex_lock(cloud_mutex);
    /* The table lookup is safe to use after the unlock because the uploader's reference is still
       held; it is given back by the release at the end. */
    upload_entry *entry = upload_find_locked(sha256);
    if (entry != NULL) {
        /* A new upload of the same hash may start from here on. */
        upload_unlink_locked(entry);
    }
    pthread_mutex_unlock(cloud_mutex);
    if (entry == NULL) {
        char text[65];
        hash_text(sha256, text);
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Entry was not found in upload table for file '%s'", text);
        return false;
    }
    /* busy is changed under the entry's mutex, so a waiter cannot test it and then fall asleep
       past the broadcast. The broadcast wakes all waiters of this hash. */
    pthread_mutex_lock(&entry->mutex);
    entry->busy = false;
    pthread_cond_broadcast(&entry->done);
    pthread_mutex_unlock(&entry->mutex);
    upload_release(entry);
    return true;
}

int keldro_upload_references(const uint8_t sha256[32])
{
    pthread_mutex_t *cloud_mutex = keldro_cloud_mutex();
    pthread_mutex_lock(cloud_mutex);
    upload_entry *entry = upload_find_locked(sha256);
    /* The uploader counts as one, so 1 means an upload without waiters. -1 means the hash is not
       in the table. */
    int references = entry != NULL ? entry->references : -1;
    pthread_mutex_unlock(cloud_mutex);
    return references;
}

/* ---- events 12 and 13 ---- */

static unsigned int check_failed(KELDRO_INSTANCE *instance, unsigned int code);

int keldro_cloud_decision(KELDRO_INSTANCE *instance, const ZV_CLOUD_DECISION_EVENT *record)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    instance->scan.cloud_decision &= 2u; /* the verdict-mark request of event 11 stays */
    if (cloud == NULL || record == NULL || (cloud->mode != 1 && cloud->mode != 2 && !cloud->disabled)) {
        return 0;
    }
    bool marked = false;
    /* -1 stands for "attribute not given", so a rating of the former object does not carry over to
       this one. */
    cloud->risk_value = -1;
    cloud->risk_level = -1;
    for (uint32_t i = 0; record->attributes != NULL && i < record->count; ++i) {
        const ZV_CLOUD_ATTRIBUTE *attribute = &record->attributes[i];
        /* A mark in this range with a nonzero value means the object needs no lookup. All
           attributes are still read, so the ratings are recorded whatever their order. */
        if (attribute->tag >= ZV_CLOUD_MARK_CLEAN && attribute->tag <= ZV_CLOUD_MARK_DETECTED) {
            marked |= attribute->value != 0;
        } else if (attribute->tag == ZV_CLOUD_VALUE) {
            cloud->risk_value = attribute->value;
        } else if (attribute->tag == ZV_CLOUD_SIZE_CLASS) {
            cloud->risk_level = attribute->value;
        }
    }
    /* An object already marked, or a scan that has seen a detection, gets no lookup. */
    if (marked || instance->scan.detection_seen) {
        return 0;
    }
    /* Bit 1 is what keldro_cloud_file_check demands. It was cleared at the top, so a permission
       never lasts beyond the object it was given for. */
    instance->scan.cloud_decision |= 1u;
    return 1;
}

/* The read table the library uploads through. With the host's own file operations
 * (KELDRO_set_fops) it reads through them; otherwise through a duplicate of the descriptor the
 * object was hashed from, and only while that file is unchanged. */
typedef struct bridge_file {
    void *fops_file; /* host's file operations */
    int fd;          /* else: the hashed object */
    int64_t offset;
    struct stat identity;
} bridge_file;

static bool same_file(const struct stat *a, const struct stat *b)
{
    /* Device and inode tell which file it is, while size and change time show whether its content
       may have been touched. Seconds and nanoseconds are both compared, so two changes within one
       second are noticed where the file system records them. */
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
           a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

static bool unchanged(const bridge_file *file)
{
    struct stat now;
    return fstat(file->fd, &now) == 0 && same_file(&now, &file->identity);
}

static void *bridge_open(const char *name, void *user_data)
{
    KELDRO_INSTANCE *instance = user_data;
    if (instance == NULL || instance->cloud == NULL || name == NULL) {
        return NULL;
    }
    struct keldro_cloud_instance *cloud = instance->cloud;
    bridge_file *file = calloc(1, sizeof *file);
    if (file == NULL) {
        return NULL;
    }
    /* Must be set before the first failure path: calloc left 0 there, which would be taken for an
       open descriptor. */
    file->fd = -1;
    if (instance->custom_fops) {
        const ZV_FOPS_RECORD *fops = &cloud->fops;
        /* A file that opens but cannot be moved to its start is closed again and treated as not
           opened, so the library does not begin reading in the middle. */
        if (fops->table != NULL && (file->fops_file = fops->table->open(name, fops->userData)) != NULL &&
            fops->table->seek(file->fops_file, 0, SEEK_SET, fops->userData) != 0) {
            fops->table->close(file->fops_file, fops->userData);
            file->fops_file = NULL;
        }
        if (file->fops_file == NULL) {
            free(file);
            return NULL;
        }
        return file;
    }
    /* Descriptor and identity are taken together under the lock, so they belong to the same
       object. The duplicate lets the library close its handle without closing the instance's
       descriptor. */
    pthread_mutex_lock(&cloud->lock);
    if (cloud->object_fd >= 0) {
        file->fd = fcntl(cloud->object_fd, F_DUPFD_CLOEXEC, 0);
        file->identity = cloud->object_identity;
    }
    pthread_mutex_unlock(&cloud->lock);
    if (file->fd < 0 || !unchanged(file)) {
        keldro_log(KELDRO_LOG_WARNING, "[CLQ]File changed since its hash was computed, not uploaded: '%s'", name);
        if (file->fd >= 0) {
            close(file->fd);
        }
        free(file);
        return NULL;
    }
    return file;
}

static int bridge_close(void *handle, void *user_data)
{
    KELDRO_INSTANCE *instance = user_data;
    bridge_file *file = handle;
    int status;
    /* A non-NULL fops_file marks a handle of the host's file operations; otherwise fd is in use.
       The other functions of this table choose in the same way. */
    if (file->fops_file != NULL) {
        const ZV_FOPS_RECORD *fops = &instance->cloud->fops;
        status = fops->table->close(file->fops_file, fops->userData);
    } else {
        status = close(file->fd);
    }
    free(file);
    return status;
}

static int64_t bridge_read(void *handle, void *buffer, size_t size, void *user_data)
{
    KELDRO_INSTANCE *instance = user_data;
    bridge_file *file = handle;
    if (file->fops_file != NULL) {
        const ZV_FOPS_RECORD *fops = &instance->cloud->fops;
        return fops->table->read(file->fops_file, buffer, size, fops->userData);
    }
    ssize_t got;
    do {
        /* Duplicates share one file position with their original, so reading at an explicit offset
           keeps this upload from disturbing, or being moved by, other readers. An interrupted read
           is simply repeated. */
        got = pread(file->fd, buffer, size, (off_t)file->offset);
    } while (got < 0 && errno == EINTR);
    /* A file written to while it goes up is no longer what was looked up. */
    if (got < 0 || !unchanged(file)) {
        keldro_log(KELDRO_LOG_WARNING, "[CLQ]File changed while it was uploaded");
        return -1;
    }
    /* Advanced only after the identity check, so data read from a changed file is neither counted
       nor handed on as valid. */
    file->offset += got;
    return got;
}

static int64_t bridge_size(void *handle, void *user_data)
{
    KELDRO_INSTANCE *instance = user_data;
    bridge_file *file = handle;
    if (file->fops_file != NULL) {
        const ZV_FOPS_RECORD *fops = &instance->cloud->fops;
        return fops->table->size(file->fops_file, fops->userData);
    }
    /* Answers with the size noted at hashing time, but only if the file is still the same. The
       library thus never learns the size of different content. */
    return unchanged(file) ? (int64_t)file->identity.st_size : -1;
}

static int64_t bridge_tell(void *file, void *user_data)
{
    (void)file;
    (void)user_data;
    return -1;
}

static int bridge_seek(void *handle, int64_t offset, int whence, void *user_data)
{
    KELDRO_INSTANCE *instance = user_data;
    bridge_file *file = handle;
    if (file->fops_file != NULL) {
        const ZV_FOPS_RECORD *fops = &instance->cloud->fops;
        return fops->table->seek(file->fops_file, offset, whence, fops->userData);
    }
    /* An unknown whence gives the base -1 and is refused below. The end is the size noted at
       hashing time, not the present one. */
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? file->offset
                   : whence == SEEK_END ? (int64_t)file->identity.st_size
                                        : -1;
    /* Refuses targets before the start of the file: with a size of 100, an offset of -100 from the
       end gives 0 and is allowed, while -101 fails. */
    if (base < 0 || offset < -base) {
        return -1;
    }
    file->offset = base + offset;
    return 0;
}

static const CLQ_READ_FOPS kReadFops = {bridge_open, bridge_close, bridge_read, bridge_size, bridge_tell, bridge_seek};

/* The library's temporary files: new private files (0600, created exclusively, never following
 * links) in the instance's private folder. The engine's file operations cannot write, so these are
 * plain files. */
static void *temp_open(const char *path, int mode, void *user_data)
{
    (void)user_data;
    /* Mode 2 creates a file for writing, and O_EXCL makes that fail if the name already exists.
       Other modes open an existing file for reading only. */
    int flags = mode == 2 ? O_WRONLY | O_CREAT | O_EXCL : O_RDONLY;
    /* The handle is a heap cell that holds the descriptor, because the library passes handles as
       pointers and NULL has to mean failure. temp_close frees it. */
    int *fd = malloc(sizeof *fd);
    if (fd == NULL || path == NULL || (*fd = open(path, flags | O_CLOEXEC | O_NOFOLLOW, 0600)) < 0) {
        free(fd);
        return NULL;
    }
    return fd;
}

static int temp_close(void *file, void *user_data)
{
    (void)user_data;
    int status = close(*(int *)file);
    free(file);
    return status;
}

static int64_t temp_read(void *file, void *buffer, size_t size, void *user_data)
{
    (void)user_data;
    return read(*(int *)file, buffer, size);
}

static int64_t temp_write(void *file, const void *buffer, size_t size, void *user_data)
{
    (void)user_data;
    return write(*(int *)file, buffer, size);
}

static int temp_seek(void *file, int64_t offset, int whence, void *user_data)
{
    (void)user_data;
    /* The library expects 0 or -1, not the new position that lseek returns. */
    return lseek(*(int *)file, (off_t)offset, whence) < 0 ? -1 : 0;
}

static int64_t temp_size(void *file, void *user_data)
{
    (void)user_data;
    struct stat info;
    return fstat(*(int *)file, &info) == 0 ? (int64_t)info.st_size : -1;
}

static int temp_path(void *user_data, char **path)
{
    KELDRO_INSTANCE *instance = user_data;
    if (instance == NULL || instance->cloud == NULL || path == NULL) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot generate temporary path: invalid user data");
        return 1;
    }
    const char *dir = instance->options.scan_temp;
    if (dir == NULL || dir[0] == '\0') {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot generate temporary path: invalid path");
        return 1;
    }
    /* Atomic because the library may ask for names from several threads at once. Process id,
       instance number and this counter together keep the names of one process apart. */
    unsigned long counter = atomic_fetch_add(&instance->cloud->temp_counter, 1) + 1;
    char name[96];
    int written = snprintf(name, sizeof name, "CLQ-%d-%lu-%lu", (int)getpid(), keldro_instance_number(instance),
                           counter);
    char folder[KELDRO_PATH_MAX];
    char buffer[KELDRO_PATH_MAX];
    /* snprintf returns the length it wanted to write, so a value of sizeof name or more means the
       name was cut off. A shortened name could collide with another and is refused. */
    if (written < 0 || (size_t)written >= sizeof name ||
        keldro_instance_temp_path(instance, name, folder, sizeof folder, buffer, sizeof buffer) != 0) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot generate temporary path: formatting failed");
        return 1;
    }
    /* Handed to the library, which gives it back through free_temp_path. */
    if ((*path = strdup(buffer)) == NULL) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot generate temporary path: string conversion failed (%s)",
                   strerror(ENOMEM));
        return 1;
    }
    return 0;
}

static int free_temp_path(void *user_data, char *path)
{
    (void)user_data;
    if (path == NULL) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot free temporary path: invalid path");
        return 1;
    }
    free(path);
    return 0;
}

static const CLQ_WRITE_FOPS kWriteFops = {temp_open, temp_close, temp_read,  temp_write,
                                          temp_seek, temp_size,  temp_path, free_temp_path};

/* Reader of the digest helper over the engine's file operations. */
typedef struct digest_source {
    const ZV_FOPS_RECORD *fops;
    void *file;
} digest_source;

/* These three adapt the engine's file operations to the digest helper. A negative size is turned
   into an error, so the helper is not given an impossible length. */
static int source_size(void *context, int64_t *size)
{
    digest_source *source = context;
    *size = source->fops->table->size(source->file, source->fops->userData);
    return *size < 0 ? -1 : 0;
}

static int source_seek(void *context, int64_t offset)
{
    digest_source *source = context;
    return source->fops->table->seek(source->file, offset, SEEK_SET, source->fops->userData);
}

static int64_t source_read(void *context, void *buffer, size_t length)
{
    digest_source *source = context;
    return source->fops->table->read(source->file, buffer, length, source->fops->userData);
}

/* Reader of the digest helper over a descriptor (positioned reads, own offset). */
typedef struct fd_source {
    int fd;
    int64_t offset;
} fd_source;

static int fd_source_size(void *context, int64_t *size)
{
    struct stat info;
    if (fstat(((fd_source *)context)->fd, &info) != 0) {
        return -1;
    }
    *size = (int64_t)info.st_size;
    return 0;
}

static int fd_source_seek(void *context, int64_t offset)
{
    ((fd_source *)context)->offset = offset;
    /* Only the private offset moves. The descriptor's shared position stays untouched, so a
       position that cannot be read shows up at the next read and not here. */
    return 0;
}

static int64_t fd_source_read(void *context, void *buffer, size_t length)
{
    fd_source *source = context;
    ssize_t got;
    do {
        got = pread(source->fd, buffer, length, (off_t)source->offset);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        source->offset += got;
    }
    return got;
}

/* The descriptor the object is hashed and uploaded from: for the scan target the scan's own (it
 * must still be what the scan opened), for other objects (the engine's copies in the private
 * folder) the path opened without following links, a regular file. -1 when there is none. */
static int object_descriptor(KELDRO_INSTANCE *instance, const ZV_CLOUD_CHECK_EVENT *record)
{
    const keldro_scan_state *state = &instance->scan;
    /* The scan target was opened when the scan began, and reading through that descriptor avoids
       opening the path a second time, when it could lead to another file. If the file has changed
       since, there is no descriptor and so no lookup. */
    if (record->level == 0 && state->target_fd >= 0) {
        struct stat now;
        if (fstat(state->target_fd, &now) != 0 || !same_file(&now, &state->target_identity)) {
            return -1;
        }
        return fcntl(state->target_fd, F_DUPFD_CLOEXEC, 0);
    }
    /* O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOCTTY keeps a terminal from
       becoming the controlling one. The type can be checked only afterwards, on the opened file,
       where it cannot be swapped any more. */
    int fd = open(record->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* A scan-side stop: 31 after an abort, 32 past the scan's time-out, 89 past the cloud's, else 0.
 * Safe from library threads: it only reads the abort flag and the timers. */
static unsigned int cloud_stop_code(void *argument)
{
    KELDRO_INSTANCE *instance = argument;
    /* The scan's own reasons come first. When the scan and the lookup are both out of time the
       scan's code is returned, which ends the scan and not just this lookup. */
    unsigned int code = keldro_scan_stop_code(instance);
    if (code == KELDRO_S_OK && ktimer_expired(instance->cloud->scan_timer, 0)) {
        code = KELDRO_E_CLQ_TIMEOUT;
    }
    return code;
}

static bool stop_requested(void *argument)
{
    return cloud_stop_code(argument) != KELDRO_S_OK;
}

static int continue_callback(void *user_data)
{
    KELDRO_INSTANCE *instance = user_data;
    if (instance == NULL || instance->cloud == NULL) {
        return 1;
    }
    struct keldro_cloud_instance *cloud = instance->cloud;
    /* Other threads get the restricted test, because keldro_scan_check can raise conditions and
       belongs to the scanning thread. 1 asks the library to stop, 0 lets it go on. */
    if (!on_scan_thread(cloud)) {
        return stop_requested(instance) ? 1 : 0;
    }
    /* Only while filters run: the cloud may be marked as down, and filter_object then recognises
       the abort by availability 2. */
    if (cloud->filtering && !keldro_cloud_available(instance)) {
        return 1;
    }
    if (ktimer_expired(cloud->connection_timer, 0)) {
        (void)keldro_scan_check(instance, KELDRO_CHECK_CLOUD_CONNECTION_TIMEOUT, 0);
        return 1;
    }
    return keldro_scan_check(instance, KELDRO_CHECK_ABORT_CLOUD_WAIT | KELDRO_CHECK_CLOUD_TIMEOUT, 0) ? 1 : 0;
}

/* Upload thresholds: whether the object's risk rating forbids an upload. */
static bool upload_refused_by_risk(const struct keldro_cloud_instance *cloud)
{
    /* With the value threshold off, the default level limit of 4 refuses an object rated 3 and
       lets 4 pass. An object without a rating is not refused here. */
    if (cloud->upload_risk_value == -1) {
        return cloud->risk_level != -1 && cloud->risk_level < cloud->upload_risk_level;
    }
    return cloud->risk_value != -1 && cloud->risk_value < cloud->upload_risk_value;
}

static int report_phase(KELDRO_INSTANCE *instance, int32_t phase, const char *hash,
                        const ZV_CLOUD_CHECK_EVENT *record);

static bool clq_scan_callback_registered(const KELDRO_INSTANCE *instance)
{
    int index = keldro_callback_index(KELDRO_CALLBACK_CLQ_SCAN);
    /* Spares the phase-2 report, and the answer it asks for, when the host has no such callback. */
    return index >= 0 && instance->scan.callbacks.functions[index] != NULL;
}

/* The answer for the object being checked. It may arrive on one of the library's threads while
 * the scanning thread waits inside the check; then the phase-2 report is delivered from there. */
static int file_answer_callback(void *user_data, const CLQ_FILE_INFO *info, int status, int category, void *data,
                                int ttl)
{
    (void)data;
    KELDRO_INSTANCE *instance = user_data;
    if (instance == NULL || instance->cloud == NULL || info == NULL) {
        return -2;
    }
    struct keldro_cloud_instance *cloud = instance->cloud;
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    const char *name = info->name != NULL ? info->name : "";
    /* A "processing" answer that already has a category is as good as final, so it takes that path
       and its category is stored. */
    if (status == CLQ_STATUS_PROCESSING && category != 0) {
        status = CLQ_STATUS_FINAL;
    }
    pthread_mutex_lock(&cloud->lock);
    /* Stored before the cases below change status, so the time-to-live report shows what the cloud
       said and not what was made of it. */
    cloud->answer_status = status;
    cloud->answer_ttl = ttl;
    cloud->answered = true;
    pthread_mutex_unlock(&cloud->lock);
    int answer = 0;
    switch (status) {
    case CLQ_STATUS_FINAL: {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]CLQ hash scan of file '%s' finished successfully", name);
        const char *malware = NULL;
        (void)fn->clq_file_info_get_malware_name(info, &malware);
        const char *category_text = fn->clq_category_name(category);
        if (malware != NULL) {
            keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Category: %s; Malware name: %s; File name: '%s'", category_text, malware,
                       name);
        } else {
            keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Category: %s; File name: '%s'", category_text, name);
        }
        pthread_mutex_lock(&cloud->lock);
        /* Copied because the name belongs to the library's info record, and cut to the field's
           size if it is longer. A detection without a name gets the same fixed name as in hash
           lists. */
        snprintf(cloud->malware_name, sizeof cloud->malware_name, "%s",
                 malware != NULL ? malware : "CLQ_MALWARE_UNKNOWN");
        cloud->category = category;
        cloud->ttl = 0;
        pthread_mutex_unlock(&cloud->lock);
        break;
    }
    case CLQ_STATUS_PROCESSING: {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]Processing file '%s'", name);
        bool waited = false;
        (void)keldro_upload_wait(info->sha256, stop_requested, instance, &waited);
        pthread_mutex_lock(&cloud->lock);
        cloud->ttl = waited ? 0 : ttl;
        pthread_mutex_unlock(&cloud->lock);
        break;
    }
    case CLQ_STATUS_UPLOAD_NEEDED: {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]CLQ hash scan of file '%s' processed (upload needed)", name);
        /* The tests run from cheap to costly: mode, filters, risk, host callback, and last the
           upload table. A table entry is thus taken only when nothing else can refuse the upload
           any more. */
        if (cloud->mode != 2) {
            keldro_log(KELDRO_LOG_INFO, "[CLQ]File was not uploaded (CLQ mode is not set to FULL): '%s'", name);
            status = CLQ_STATUS_FINAL;
            break;
        }
        const char *refusal = NULL;
        if (cloud->have_filters_answer && !cloud->upload_allowed) {
            refusal = "[CLQ]File will not be uploaded due to CLQ file filtering rules: '%s'";
        } else if (upload_refused_by_risk(cloud)) {
            refusal = "[CLQ]File will not be uploaded due to risk thresholds (unknown hash): '%s'";
        }
        if (refusal == NULL && clq_scan_callback_registered(instance)) {
            char hex[65];
            hash_text(info->sha256, hex);
            /* Any nonzero answer of the host forbids the upload. The host is asked only if nothing
               else has refused yet. */
            if (report_phase(instance, 2, hex, &cloud->check_record) != 0) {
                refusal = "[CLQ]File was not uploaded (aborted by callback): '%s'";
            }
        }
        if (refusal != NULL) {
            keldro_log(KELDRO_LOG_INFO, refusal, name);
            status = CLQ_STATUS_FINAL;
            answer = -1;
            break;
        }
        bool waited = false;
        /* May block here until another instance's upload of the same hash ends, or until the scan
           or the lookup is stopped. The instance's lock is not held meanwhile, so other callbacks
           can still store their results. */
        unsigned int code = keldro_upload_start(info->sha256, &waited, stop_requested, instance);
        pthread_mutex_lock(&cloud->lock);
        if (code != KELDRO_S_OK && !waited) {
            keldro_log(KELDRO_LOG_ERROR, "[CLQ]Could not start uploading file '%s': %s", name, strerror(ENOMEM));
            answer = -1;
        } else if (waited) {
            /* Another instance uploaded this file; its answer is the one the cloud will give. */
            cloud->upload_refused = true;
            answer = -1;
        } else {
            /* Both flags are set in one locked step: the first makes this instance responsible for
               the table entry, the second lets prepare_upload_callback agree. */
            cloud->upload_started = true;
            cloud->upload_prepared = true;
            keldro_log(KELDRO_LOG_INFO, "[CLQ]An upload request was made for file '%s'", name);
        }
        pthread_mutex_unlock(&cloud->lock);
        break;
    }
    default:
        keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Filtered file '%s'", name);
        break;
    }
    pthread_mutex_lock(&cloud->lock);
    cloud->status = status;
    pthread_mutex_unlock(&cloud->lock);
    return answer;
}

static int prepare_upload_callback(void *user_data, const CLQ_FILE_INFO *info)
{
    KELDRO_INSTANCE *instance = user_data;
    pthread_mutex_lock(&instance->cloud->lock);
    bool prepared = instance->cloud->upload_prepared;
    pthread_mutex_unlock(&instance->cloud->lock);
    /* Refused unless file_answer_callback has given its go-ahead, so an upload the library begins
       on its own does not run. */
    if (!prepared) {
        return 1;
    }
    keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Preparing to upload the file '%s'", info != NULL && info->name ? info->name : "");
    return 0;
}

static int upload_start_callback(void *user_data, const CLQ_FILE_INFO *info)
{
    KELDRO_INSTANCE *instance = user_data;
    /* Checked at the start and at each progress call, so an abort or a time-out also ends a long
       upload that is already under way. */
    if (stop_requested(instance)) {
        return 1;
    }
    keldro_log(KELDRO_LOG_INFO, "[CLQ]Starting the upload of the file '%s'", info != NULL && info->name ? info->name : "");
    return 0;
}

static int upload_progress_callback(void *user_data, const CLQ_FILE_INFO *info, int64_t sent, int64_t total)
{
    KELDRO_INSTANCE *instance = user_data;
    if (stop_requested(instance)) {
        return 1;
    }
    const char *name = info != NULL && info->name ? info->name : "";
    keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Upload progress [%lld/%lld] for file '%s'", (long long)sent, (long long)total,
               name);
    if (on_scan_thread(instance->cloud)) {
        /* Reports reach the host only in the scanning thread. */
        char message[128];
        if (sent == 0) {
            snprintf(message, sizeof message, "upload started");
        } else {
            snprintf(message, sizeof message, "uploaded %lld/%lld", (long long)sent, (long long)total);
        }
        keldro_report_progress(instance, message);
    }
    return 0;
}

static int upload_finished_callback(void *user_data, const uint8_t *sha256, int status)
{
    KELDRO_INSTANCE *instance = user_data;
    struct keldro_cloud_instance *cloud = instance->cloud;
    char hex[65] = "unknown";
    if (sha256 != NULL) {
        hash_text(sha256, hex);
    }
    const char *name = cloud->object_path != NULL ? cloud->object_path : "";
    if (status == CLQ_I_PENDING) {
        keldro_log(KELDRO_LOG_WARNING, "[CLQ]The upload failed with status '%s' for file '%s' with hash '%s'",
                   keldro_cloud_strerror(status), name, hex);
    } else if (status != CLQ_OK) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]The upload failed for file '%s', with hash '%s'", name, hex);
    } else {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]Successfully uploaded the file '%s', with hash '%s'", name, hex);
    }
    pthread_mutex_lock(&cloud->lock);
    cloud->upload_result = status;
    bool started = cloud->upload_started;
    /* Reading and clearing the flag under one lock keeps keldro_cloud_file_check from finishing
       the same entry a second time after the library call returns. */
    cloud->upload_started = false;
    pthread_mutex_unlock(&cloud->lock);
    if (started && sha256 != NULL) {
        (void)keldro_upload_finish(sha256);
    }
    return 0;
}

bool keldro_cloud_filtered_by_rating(bool pe_filter, int32_t value, int32_t level, int32_t check_value,
                                     int32_t check_level)
{
    /* An object caught by the PE filter needs a level: without one it is filtered out, whatever
       the thresholds say. */
    if (pe_filter && level == -1) {
        return true;
    }
    /* With the value threshold off and a level limit of 4, level 3 is filtered, while 4 and an
       unrated object go on. With a value threshold of 50, value 49 is filtered and 50 goes on, and
       the level no longer counts. */
    if (check_value == -1) {
        return level != -1 && level < check_level;
    }
    return value != -1 && value < check_value;
}

/* Filters run on the object's name before the check: 0 go on, 1 filtered out, else a result code. */
static unsigned int filter_object(KELDRO_INSTANCE *instance, const char *name)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    if (cloud->filters == NULL || cloud->filter_count == 0 || name == NULL) {
        return KELDRO_S_OK;
    }
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    int index = -1;
    /* Set around this one call so that continue_callback gives up as soon as the cloud is found to
       be down. */
    cloud->filtering = true;
    int code = fn->clq_file_ctx_call_filters(cloud->ctx, name, cloud->filters, cloud->filter_count, &index);
    cloud->filtering = false;
    switch (code) {
    /* The filter call answers with one of the special codes below, so a plain CLQ_OK is unexpected
       and ends the lookup as an internal error. */
    case CLQ_OK:
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Filtering internal error for file '%s'", name);
        return KELDRO_E_INTERNAL;
    case CLQ_FILTER_SKIP:
        return 1;
    case CLQ_FILTER_NO_UPLOAD:
        (void)fn->clq_file_unwilling_to_upload(cloud->ctx);
        break;
    case CLQ_FILTER_UPLOAD_ALLOWED:
        cloud->upload_allowed = true;
        break;
    case CLQ_E_ABORTED:
        /* The filters were stopped by continue_callback because the cloud is marked as down. That
           is no fault of the object, so the caller goes on to its own check, which raises the
           "temporarily disabled" condition. */
        if (cloud->availability == 2) {
            return KELDRO_S_OK;
        }
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Could not apply filters on file '%s': %s", name, keldro_cloud_strerror(code));
        return KELDRO_E_ABORTED;
    case CLQ_I_PENDING:
    case CLQ_I_NOTHING_TO_DO:
        break;
    default:
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Could not apply filters on file '%s': %s", name, keldro_cloud_strerror(code));
        return keldro_cloud_translate(code);
    }
    cloud->have_filters_answer = true;
    /* index names the filter that decided. It is tested against both ends of the array before use,
       because it stays -1 when no filter is named. */
    bool pe = index >= 0 && (size_t)index < cloud->filter_count && cloud->filters[index].name != NULL &&
              strcmp(cloud->filters[index].name, "PE filter") == 0;
    if (keldro_cloud_filtered_by_rating(pe, cloud->risk_value, cloud->risk_level, cloud->check_risk_value,
                                        cloud->check_risk_level)) {
        keldro_log(KELDRO_LOG_INFO, pe ? "[CLQ]Filtered PE file '%s' due to risk rating level"
                                       : "[CLQ]Filtered file '%s' due to risk rating level",
                   name);
        return 1;
    }
    return KELDRO_S_OK;
}

/* The set-report-information function of the cloud-scan report. */
static int set_report_info(void *context, const KELDRO_CLQ_VERDICT *verdict)
{
    KELDRO_INSTANCE *instance = context;
    if (instance == NULL || instance->cloud == NULL || verdict == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    struct keldro_cloud_instance *cloud = instance->cloud;
    /* The texts are the caller's (or an adapter's) only during the call: keep copies. */
    const STCHAR *texts[4] = {verdict->malware_name, verdict->malware_category, verdict->malware_info,
                              verdict->flag_letters};
    STCHAR *copies[4] = {0};
    /* All copies are made before the old verdict is touched. If memory runs out at the third text,
       the first two copies are freed and the former verdict stays complete. */
    for (size_t i = 0; i < 4; ++i) {
        if (texts[i] != NULL && (copies[i] = wcsdup(texts[i])) == NULL) {
            for (size_t j = 0; j < i; ++j) {
                free(copies[j]);
            }
            return KELDRO_E_NO_MEMORY;
        }
    }
    /* Also resets verdict_cached, so a new verdict from a later phase can go to the cache again. */
    verdict_clear(cloud);
    cloud->verdict = *verdict;
    memcpy(cloud->verdict_texts, copies, sizeof copies);
    cloud->verdict.malware_name = copies[0];
    cloud->verdict.malware_category = copies[1];
    cloud->verdict.malware_info = copies[2];
    cloud->verdict.flag_letters = copies[3];
    cloud->verdict_given = true;
    return KELDRO_S_OK;
}

/* A verdict of kind 1 or 2 that asks for caching goes to the cloud cache once, under the object's
 * hash: category 1 for kind 1, 1001 for kind 2 (with its malware name). 0, 1 for an object without
 * a hash yet, or the translated code of the library. */
static unsigned int cache_verdict(KELDRO_INSTANCE *instance, const char *name)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    if (!cloud->verdict_given || cloud->verdict_cached || cloud->verdict.cache == 0 ||
        (cloud->verdict.kind != 1 && cloud->verdict.kind != 2)) {
        return KELDRO_S_OK;
    }
    /* Set before the attempt, so the same verdict is tried once even if it fails. Each phase
       report calls this function, and without the flag it would store the verdict again each time. */
    cloud->verdict_cached = true;
    static const uint8_t kNoHash[32];
    if (memcmp(cloud->sha256, kNoHash, sizeof kNoHash) == 0) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot cache the verdict for file '%s': no hash", name);
        return KELDRO_E_INVALID_PARAMETER;
    }
    char *malware = NULL;
    unsigned int code = KELDRO_S_OK;
    if (cloud->verdict.kind == 2 && cloud->verdict.malware_name != NULL) {
        code = keldro_wcs_to_mbs(cloud->verdict.malware_name, &malware);
    }
    if (code == KELDRO_S_OK) {
        CLQ_HASH_RECORD hash = {.size = cloud->size, .name = NULL, .data = NULL};
        memcpy(hash.sha256, cloud->sha256, 32);
        /* Caps the time to live at the largest int, so a huge value from the host does not turn
           negative in the conversion. */
        int ttl = cloud->verdict.cache_ttl > INT32_MAX ? INT32_MAX : (int)cloud->verdict.cache_ttl;
        int cloud_code = keldro_cloud_functions()->clq_add_cache(
            &hash, cloud->verdict.kind == 2 ? malware : NULL, 0,
            cloud->verdict.kind == 1 ? CLQ_CATEGORY_CLEAN : CLQ_CATEGORY_USER_CLEAN, ttl);
        if (cloud_code != CLQ_OK) {
            keldro_log(KELDRO_LOG_ERROR, "[CLQ]Cannot cache the verdict for file '%s': %s", name,
                       keldro_cloud_strerror(cloud_code));
            code = keldro_cloud_translate(cloud_code);
        }
    }
    /* Stays NULL when no name was converted, and free(NULL) has no effect, so all ways through the
       function can end here. */
    free(malware);
    return code;
}

/* Delivers the cloud-scan report of a phase (0, 1 with the hash, 3 nothing found); the
 * callback's answer (0 without a callback). */
static int report_phase(KELDRO_INSTANCE *instance, int32_t phase, const char *hash, const ZV_CLOUD_CHECK_EVENT *record)
{
    const char *object = NULL;
    KELDRO_CLQ_SCAN_DATA data = {0};
    keldro_current_object(instance, &object, &data.object.file_type, &data.object.level);
    if (keldro_report_name(object != NULL ? object : "", &data.object.name) != KELDRO_S_OK) {
        /* A name that cannot be converted means no report. The result 0 then reads as "no
           objection", so the lookup goes on. */
        return 0;
    }
    data.phase = phase;
    data.hash = hash;
    data.size = record->size;
    memcpy(data.key, record->key, sizeof data.key);
    /* The host passes this pointer back when it calls set_report_info, which finds the instance
       through it. */
    data.context = instance;
    data.set_report_info = set_report_info;
    /* Reset before each delivery, so a refusal in one phase does not carry over to the next, and a
       missing callback counts as agreement. */
    instance->scan.clq_answer = 0;
    (void)keldro_deliver(instance, KELDRO_CALLBACK_CLQ_SCAN, &data);
    (void)cache_verdict(instance, object != NULL ? object : "");
    free(data.object.name);
    return instance->scan.clq_answer;
}

/* Runs one object from hashing to report: phase 0, digest, phase 1 with the hash, filters, cloud
   call, then a detection or phase 3. It returns 0 on all paths; what it finds reaches the scan
   through reports, conditions and the fields of instance->scan. */
int keldro_cloud_file_check(KELDRO_INSTANCE *instance, const ZV_CLOUD_CHECK_EVENT *record)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    if (cloud == NULL || record == NULL || record->path == NULL || (instance->scan.cloud_decision & 1) == 0 ||
        (cloud->mode != 1 && cloud->mode != 2)) {
        return 0;
    }
    int result = instance->engine->proc(ZV_CMD_GET_INSTANCE_FOPS, &cloud->fops, instance->engine_instance,
                                        instance->engine->handle);
    if (result != ZV_OK || cloud->fops.table == NULL) {
        keldro_log(KELDRO_LOG_ERROR, "Could not retrieve engine fops: %s",
                   keldro_error_text(keldro_engine_result(result)));
        return 0;
    }
    int32_t risk_value = cloud->risk_value, risk_level = cloud->risk_level;
    prepare(instance);
    cloud->risk_value = risk_value;
    cloud->risk_level = risk_level;
    cloud->object_path = record->path;
    /* A copy, because phase 2 is reported from inside the library's answer, where this parameter
       is not at hand. */
    cloud->check_record = *record;
    const char *name = record->path;

    (void)report_phase(instance, 0, NULL, record);
    char hex[KELDRO_SHA256_HEX_LENGTH + 1];
    unsigned int code;
    if (instance->custom_fops) {
        digest_source source = {&cloud->fops, cloud->fops.table->open(record->path, cloud->fops.userData)};
        keldro_file_reader reader = {source_size, source_seek, source_read, &source, cloud_stop_code, instance};
        /* The digest helper calls cloud_stop_code, so hashing a large file can be broken off. Its
           result then tells an abort or scan time-out from the lookup's own. */
        code = source.file == NULL ? KELDRO_E_FILE_OPEN : keldro_file_digest(&reader, hex, sizeof hex, &cloud->size);
        if (source.file != NULL) {
            cloud->fops.table->close(source.file, cloud->fops.userData);
        }
    } else {
        /* Hashed from one descriptor, which the upload reads again; the file must not change
         * while it is hashed. */
        fd_source source = {object_descriptor(instance, record), 0};
        keldro_file_reader reader = {fd_source_size, fd_source_seek, fd_source_read, &source, cloud_stop_code,
                                     instance};
        struct stat before, after;
        code = source.fd < 0 || fstat(source.fd, &before) != 0
                   ? KELDRO_E_FILE_OPEN
                   : keldro_file_digest(&reader, hex, sizeof hex, &cloud->size);
        /* Compares the file before and after hashing. If it was written to in between, the digest
           may fit neither version, and the object counts as unreadable. */
        if (code == KELDRO_S_OK && (fstat(source.fd, &after) != 0 || !same_file(&before, &after))) {
            code = KELDRO_E_FILE_READ;
        }
        if (code == KELDRO_S_OK) {
            pthread_mutex_lock(&cloud->lock);
            /* The descriptor's owner changes from this function to the instance, which closes it
               in prepare or cloud_free. In the failure case below it is still local and is closed
               right away. */
            cloud->object_fd = source.fd;
            cloud->object_identity = after;
            pthread_mutex_unlock(&cloud->lock);
        } else if (source.fd >= 0) {
            close(source.fd);
        }
    }
    if (code == KELDRO_E_ABORTED || code == KELDRO_E_TIMEOUT) {
        /* Told to stop while hashing: no lookup, so no verdict for the object, and the scan ends. */
        instance->scan.cloud_incomplete = true;
        keldro_scan_end_stopped(instance, code);
        return 0;
    }
    if (code == KELDRO_E_CLQ_TIMEOUT) {
        /* The lookup's own time-out, as in its waits: the lookup is incomplete, the scan goes on. */
        (void)keldro_scan_check(instance, KELDRO_CHECK_CLOUD_TIMEOUT, 0);
        return 0;
    }
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Could not compute the hash for file '%s': %s", name, keldro_error_text(code));
        (void)keldro_scan_check(instance, KELDRO_CHECK_CLOUD_PROCESSING, 0);
        return 0;
    }
    if (record->level == 0) {
        /* Shared with the false-positive check, which then reads nothing again. */
        keldro_slot_set_digest(instance, 0, hex, cloud->size);
    }
    for (int i = 0; i < 32; ++i) {
        /* The digest's own lower-case digits. */
        const char high = hex[2 * i], low = hex[2 * i + 1];
        /* Digits sort before letters in ASCII, so one comparison tells them apart. "a7" gives (10
           << 4) | 7 = 167, the byte 0xA7. */
        cloud->sha256[i] = (uint8_t)(((high <= '9' ? high - '0' : high - 'a' + 10) << 4) |
                                     (low <= '9' ? low - '0' : low - 'a' + 10));
    }
    /* The host sees the hash before it leaves the machine and can stop the lookup with any nonzero
       answer. */
    if (report_phase(instance, 1, hex, record) != 0) {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]File's hash was not checked with CLQ (aborted by callback): '%s'", name);
        return 0;
    }
    /* "Filtered out" and a real error both end the lookup here. filter_object has already logged
       the errors, and no condition is raised. */
    unsigned int filtered = filter_object(instance, name);
    if (filtered != KELDRO_S_OK) {
        return 0;
    }
    if (keldro_scan_check(instance, KELDRO_CHECK_CLOUD_TEMP_DISABLED, 0)) {
        return 0;
    }
    /* The timers start only now, so the time spent on hashing and in the host's callbacks is not
       taken from the lookup. reconfigure_timeouts then lowers their limits if the scan has less
       time left. */
    ktimer_start(cloud->connection_timer);
    ktimer_start(cloud->scan_timer);
    if (reconfigure_timeouts(instance) != KELDRO_S_OK) {
        return 0;
    }
    keldro_log(KELDRO_LOG_INFO, "[CLQ]Starting CLQ scan of file '%s'", name);
    CLQ_HASH_RECORD hash = {.size = cloud->size, .name = record->path, .data = instance};
    memcpy(hash.sha256, cloud->sha256, 32);
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    int cloud_code = fn->clq_file_check_hash(cloud->ctx, &hash, &cloud->file_callbacks);
    drain_queue(instance);
    /* Takes all answers over in one locked step, so the decisions below rest on one consistent
       state and the host's callbacks can be called without the lock. */
    pthread_mutex_lock(&cloud->lock);
    bool refused = cloud->upload_refused;
    bool started = cloud->upload_started;
    int category = cloud->category;
    bool quota = cloud->quota;
    bool answered = cloud->answered;
    int answer_status = cloud->answer_status;
    int answer_ttl = cloud->answer_ttl;
    char malware[sizeof cloud->malware_name];
    memcpy(malware, cloud->malware_name, sizeof malware);
    pthread_mutex_unlock(&cloud->lock);
    if (started) {
        /* The library never reported the end of this upload; nobody may wait for it any longer. */
        cloud->upload_started = false;
        (void)keldro_upload_finish(cloud->sha256);
    }
    if (quota) {
        (void)keldro_scan_check(instance, KELDRO_CHECK_CLOUD_QUOTA, 0);
    }
    if (answered && cloud->ttl_reports && answer_status != CLQ_STATUS_FILTERED) {
        /* Delivered here rather than in the answer, which may run on a library thread. */
        report_ttl(instance, name, answer_status, answer_ttl);
    }
    /* Pending and "nothing to do" are normal outcomes of a check and not failures. The same holds
       for any code after this instance stood back for another one's upload. */
    if (cloud_code != CLQ_OK && cloud_code != CLQ_I_PENDING && cloud_code != CLQ_I_NOTHING_TO_DO && !refused) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Check for file '%s' failed: %s", name, keldro_cloud_strerror(cloud_code));
        unsigned int failure = keldro_cloud_translate(cloud_code);
        if (failure != KELDRO_E_CLQ_CONNECTION && failure != KELDRO_E_CLQ_TIMEOUT &&
            failure != KELDRO_E_CLQ_AUTH_RETRY_LATER) {
            keldro_cloud_register_result(failure);
        }
        (void)check_failed(instance, failure);
        return 0;
    }
    if (cloud->last_error != 0) {
        (void)keldro_scan_check(instance, KELDRO_CHECK_CLOUD_PROCESSING, 0);
    }
    if (ktimer_stop(cloud->scan_timer) != 0) {
        keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Could not stop scan data timer.");
    }
    /* Tells the shared blackout guard that the connection worked. Without these calls it would
       hear of failures alone. */
    keldro_cloud_register_result(KELDRO_S_OK);
    if (category > CLQ_CATEGORY_CLEAN) {
        /* Only the top object of a file target lies on disk under this path. For objects inside it
           the path is a private copy, so false-positive control gets no file name. */
        bool top_file = record->level == 0 && (instance->scan.target_kind == KELDRO_TARGET_FILE ||
                                               instance->scan.target_kind == KELDRO_TARGET_HEX);
        if (cloud_fpc_drops(instance, name, top_file ? record->path : NULL, malware, hex, cloud->size)) {
            return 0;
        }
        /* Besides marking the scan as infected, this makes keldro_cloud_decision refuse further
           lookups while it is set. */
        instance->scan.detection_seen = true;
        report_detection(instance, fn->clq_category_name(category), malware);
        return 0;
    }
    (void)report_phase(instance, 3, hex, record);
    /* Nothing was found in the cloud, but the host may give its own verdict in any phase up to
       here; kind 2 is reported as a detection. If one of the texts cannot be converted, no
       detection is reported. */
    if (cloud->verdict_given && cloud->verdict.kind == 2) {
        char *category_text = NULL;
        char *malware_text = NULL;
        if (keldro_wcs_to_mbs(cloud->verdict.malware_category, &category_text) == KELDRO_S_OK &&
            keldro_wcs_to_mbs(cloud->verdict.malware_name, &malware_text) == KELDRO_S_OK) {
            instance->scan.detection_seen = true;
            report_detection(instance, category_text != NULL ? category_text : "", malware_text != NULL ? malware_text : "");
        }
        free(category_text);
        free(malware_text);
    }
    return 0;
}

/* ---- hash lists ---- */

static bool any_pending(const struct keldro_cloud_instance *cloud, int *smallest_ttl)
{
    bool any = false;
    int smallest = 0;
    for (size_t i = 0; i < cloud->pending_count; ++i) {
        if (cloud->pending[i].pending) {
            /* The first pending entry sets the value and later ones can only lower it. Times of
               30, 5 and 12 give 5, so the next round is due when the first hash may be ready. */
            smallest = !any || cloud->pending[i].ttl < smallest ? cloud->pending[i].ttl : smallest;
            any = true;
        }
    }
    *smallest_ttl = smallest;
    return any;
}

/* Waits up to one second for an answer from a library thread. */
static void wait_step(struct keldro_cloud_instance *cloud)
{
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    pthread_mutex_lock(&cloud->lock);
    /* Tested under the lock that the callback takes for queueing: an answer that came before this
       point is seen here, and one that comes later wakes the wait. The step may therefore end
       before its second is over. */
    if (cloud->queue == NULL) {
        (void)pthread_cond_timedwait(&cloud->arrived, &cloud->lock, &deadline);
    }
    pthread_mutex_unlock(&cloud->lock);
}

/* Raises the condition of a failed check; its result code. */
static unsigned int check_failed(KELDRO_INSTANCE *instance, unsigned int code)
{
    unsigned int bit;
    switch (code) {
    case KELDRO_E_CLQ_CONNECTION: bit = KELDRO_CHECK_CLOUD_CONNECTION; break;
    case KELDRO_E_CLQ_NOT_SUPPORTED: bit = KELDRO_CHECK_CLOUD_PROTOCOL; break;
    case KELDRO_E_CLQ_TIMEOUT: bit = KELDRO_CHECK_CLOUD_CONNECTION_TIMEOUT; break;
    case KELDRO_E_CLQ_AUTHENTICATION: bit = KELDRO_CHECK_CLOUD_AUTH; break;
    case KELDRO_E_CLQ_AUTH_RETRY_LATER: bit = KELDRO_CHECK_CLOUD_AUTH_RETRY; break;
    case KELDRO_E_CLQ_UNKNOWN_CATEGORY: bit = KELDRO_CHECK_CLOUD_CATEGORY; break;
    case KELDRO_E_CLQ_QUOTA: bit = KELDRO_CHECK_CLOUD_QUOTA; break;
    /* An earlier condition that already marked the lookup as incomplete is not followed by a
       second, general one. */
    default: bit = instance->scan.cloud_incomplete ? 0 : KELDRO_CHECK_CLOUD_PROCESSING; break;
    }
    if (bit != 0) {
        (void)keldro_scan_check(instance, bit, 0);
    }
    return code;
}

static unsigned int check_hashes(KELDRO_INSTANCE *instance, const keldro_target *target, bool all)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    CLQ_HASH_RECORD *records = calloc(target->hash_count, sizeof *records);
    if (records == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    size_t count = 0;
    for (size_t i = 0; i < target->hash_count; ++i) {
        /* First round: every hash; later rounds: those still pending. */
        if (all || cloud->pending[i].pending) {
            memcpy(records[count].sha256, target->hashes[i], 32);
            records[count].name = target->hash_texts[i];
            ++count;
        }
    }
    /* The records are packed without gaps, so a later round sends just count entries. The answers
       are matched by hash and do not depend on the position in this array. */
    int code = count > 0 ? fn->clq_file_check_hashes(cloud->ctx, records, count, &cloud->hash_callbacks) : CLQ_OK;
    free(records);
    /* Answers from library threads are taken over even if the call failed, so hashes that were
       settled before the failure are still reported. */
    drain_queue(instance);
    if (code != CLQ_OK && code != CLQ_I_PENDING && code != CLQ_I_NOTHING_TO_DO) {
        keldro_log(KELDRO_LOG_ERROR, "[CLQ]Check for hash%s '%s' failed: %s", target->hash_count > 1 ? "es" : "",
                   target->display, keldro_cloud_strerror(code));
        unsigned int result = keldro_cloud_translate(code);
        /* The connection-type conditions count the failure themselves. */
        if (result != KELDRO_E_CLQ_CONNECTION && result != KELDRO_E_CLQ_TIMEOUT &&
            result != KELDRO_E_CLQ_AUTH_RETRY_LATER) {
            keldro_cloud_register_result(result);
        }
        return check_failed(instance, result);
    }
    return KELDRO_S_OK;
}

unsigned int keldro_cloud_scan_hashes(KELDRO_INSTANCE *instance, const keldro_target *target)
{
    struct keldro_cloud_instance *cloud = instance->cloud;
    if (cloud == NULL || (cloud->mode != 1 && cloud->mode != 2)) {
        return KELDRO_E_CLQ_DISABLED;
    }
    unsigned int code = keldro_slots_set_first_name(instance, target->display);
    if (code != KELDRO_S_OK) {
        return code;
    }
    prepare(instance);
    /* Set only after prepare, which resets it. From now on answers can be matched to hashes, so
       each way out below has to set it back to NULL. */
    cloud->target = target;
    cloud->pending = calloc(target->hash_count, sizeof *cloud->pending);
    if (cloud->pending == NULL) {
        cloud->target = NULL;
        return KELDRO_E_NO_MEMORY;
    }
    cloud->pending_count = target->hash_count;
    if (keldro_scan_check(instance, KELDRO_CHECK_CLOUD_TEMP_DISABLED, 0)) {
        cloud->target = NULL;
        return KELDRO_E_CLQ_TEMPORARILY_DISABLED;
    }
    const CLQ_FUNCTIONS *fn = keldro_cloud_functions();
    /* A bare hash has no file behind it, so the library is told not to ask for uploads. A failure
       is only logged, and the check still runs. */
    if (fn->clq_file_unwilling_to_upload(cloud->ctx) != CLQ_OK) {
        keldro_log(KELDRO_LOG_INFO, "[CLQ]Could not set upload intent when checking the hash");
    }
    ktimer_start(cloud->connection_timer);
    ktimer_start(cloud->scan_timer);
    if ((code = reconfigure_timeouts(instance)) != KELDRO_S_OK) {
        cloud->target = NULL;
        return code;
    }
    keldro_log(KELDRO_LOG_INFO, "[CLQ]Starting CLQ scan of hash%s '%s'", target->hash_count > 1 ? "es" : "",
               target->display);
    /* The first round sends all hashes. Many answers may already have been processed when it
       returns; the loop below deals with those still marked as pending. */
    code = check_hashes(instance, target, true);
    int ttl = 0;
    /* Each turn waits for the smallest time to live and then asks again for the pending hashes
       only. With times of 5 and 30 seconds it waits up to 5 steps; if the first hash is settled by
       then, the next round sends just the second. */
    while (code == KELDRO_S_OK && any_pending(cloud, &ttl)) {
        /* Every step is bounded: the scan's and the cloud's time-outs end the wait. */
        for (int left = ttl; left > 0 && any_pending(cloud, &ttl); --left) {
            if (keldro_scan_check(instance, KELDRO_CHECK_ABORT_CLOUD_WAIT | KELDRO_CHECK_CLOUD_TIMEOUT, WAIT_STEP_US)) {
                /* A stop of the whole scan has its own code and takes precedence. Without one, the
                   lookup's time-out was the cause. */
                code = instance->scan.stop_code != 0 ? instance->scan.stop_code : KELDRO_E_CLQ_TIMEOUT;
                break;
            }
            char message[64];
            snprintf(message, sizeof message, "waiting for hash response, ttl %lu sec", (unsigned long)left);
            keldro_report_progress(instance, message);
            /* Ends early when an answer is queued, and the drain right after it lets the loop
               condition see the new state. When nothing is pending any more, both loops end
               without using up the time to live. */
            wait_step(cloud);
            drain_queue(instance);
        }
        if (code == KELDRO_S_OK && any_pending(cloud, &ttl)) {
            code = check_hashes(instance, target, false);
        }
    }
    if (code == KELDRO_S_OK) {
        if (ktimer_stop(cloud->scan_timer) != 0) {
            keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Could not stop scan data timer.");
        }
        keldro_cloud_register_result(KELDRO_S_OK);
    }
    cloud->target = NULL;
    return code;
}
