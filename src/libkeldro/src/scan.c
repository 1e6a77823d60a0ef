/*
 * Runs the scan of one target on an instance and turns the engine's answer into reports and a
 * result code. The exported functions claim the instance with keldro_scan_enter;
 * keldro_scan_target then resets the state, parses the target, builds the engine request, calls
 * the engine and sends the closing report. The steps share instance->scan, where keldro_scan_check
 * records aborts, timeouts and cloud trouble, and its stop code overrides the engine's answer. The
 * simple scan takes the same path with its own callbacks, which collect the reports into a list
 * held by pools of the instance.
 */
#include "scan.h"

#include "cloud_instance.h"

#include "callbacks.h"
#include "digest.h"
#include "dispatch.h"
#include "fpc.h"
#include "instance.h"
#include "shared_memory.h"

#include <apr_strings.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

static bool starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

/* ---- cloud lookup and false-positive control (not running yet) ---- */

/* The instance's cloud mode for scans (0 without a cloud part). */
static int scan_cloud_mode(KELDRO_INSTANCE *instance)
{
    return keldro_cloud_instance_mode(instance);
}

/* ---- condition check ---- */

typedef struct condition {
    /* One row per condition: the bit a caller asks for, the error code reported when it holds, and
       the level and text of the log line. A NULL text means that nothing is logged. */
    unsigned int bit;
    int code;
    int level;
    const char *text;
} condition;

/* The order of the rows is the order of the checks. Abort comes before timeout, so when both hold
   in one call the stop code becomes KELDRO_E_ABORTED. */
static const condition kConditions[] = {
    {KELDRO_CHECK_ABORT, KELDRO_E_ABORTED, KELDRO_LOG_INFO, "Scan abort request detected"},
    {KELDRO_CHECK_ABORT_CLOUD_WAIT, KELDRO_E_ABORTED, KELDRO_LOG_INFO, "Scan abort request detected"},
    {KELDRO_CHECK_TIMEOUT, KELDRO_E_TIMEOUT, KELDRO_LOG_DEBUG, "Scan timeout exceeded -> aborting"},
    {KELDRO_CHECK_CLOUD_TIMEOUT, KELDRO_E_CLQ_TIMEOUT, KELDRO_LOG_DEBUG, "CLQ scan timeout exceeded -> aborting"},
    {KELDRO_CHECK_CLOUD_CONNECTION_TIMEOUT, KELDRO_E_CLQ_TIMEOUT, KELDRO_LOG_DEBUG,
     "CLQ connection timeout exceeded -> aborting"},
    {KELDRO_CHECK_CLOUD_CONNECTION, KELDRO_E_CLQ_CONNECTION, KELDRO_LOG_DEBUG,
     "CLQ connection error occurred -> aborting"},
    {KELDRO_CHECK_CLOUD_TEMP_DISABLED, KELDRO_E_CLQ_TEMPORARILY_DISABLED, KELDRO_LOG_DEBUG,
     "Could not scan with CLQ (temporarily disabled)"},
    {KELDRO_CHECK_CLOUD_PERM_DISABLED, KELDRO_E_CLQ_DISABLED, KELDRO_LOG_DEBUG,
     "Could not scan with CLQ (permanently disabled for this connection)"},
    {KELDRO_CHECK_CLOUD_INCOMPLETE, KELDRO_E_CLQ_INCOMPLETE, KELDRO_LOG_DEBUG, NULL},
    {KELDRO_CHECK_CLOUD_PROCESSING, KELDRO_E_PROC_ERROR, KELDRO_LOG_DEBUG,
     "Error occurred while processing file during CLQ scan"},
    {KELDRO_CHECK_CLOUD_AUTH, KELDRO_E_CLQ_AUTHENTICATION, KELDRO_LOG_WARNING,
     "CLQ authentication error -> disabling CLQ"},
    {KELDRO_CHECK_CLOUD_AUTH_RETRY, KELDRO_E_CLQ_AUTH_RETRY_LATER, KELDRO_LOG_WARNING,
     "CLQ authentication was not successful -> retry later"},
    {KELDRO_CHECK_CLOUD_PROTOCOL, KELDRO_E_CLQ_NOT_SUPPORTED, KELDRO_LOG_WARNING,
     "CLQ protocol is not supported -> disabling CLQ"},
    {KELDRO_CHECK_CLOUD_CATEGORY, KELDRO_E_CLQ_UNKNOWN_CATEGORY, KELDRO_LOG_INFO,
     "Could not determine category for object scanned with CLQ"},
    {KELDRO_CHECK_CLOUD_QUOTA, KELDRO_E_CLQ_QUOTA, KELDRO_LOG_WARNING,
     "CLQ quota limit reached (temporarily disabled)"},
};

/* The poll is delivered first, so that an abort requested from inside that callback is seen by the
   load right after it. A tracking failure counts as an abort and, unlike the request, is not
   cleared until the next scan_reset. */
static bool abort_holds(KELDRO_INSTANCE *instance)
{
    keldro_deliver(instance, KELDRO_CALLBACK_ABORT_POLL, NULL);
    return atomic_load(&instance->scan.abort_requested) || instance->scan.tracking_failure;
}

/* Whether a condition holds; the cloud conditions stay off until the cloud lookup exists. */
static bool condition_holds(KELDRO_INSTANCE *instance, unsigned int bit, int64_t extra_us)
{
    keldro_scan_state *state = &instance->scan;
    switch (bit) {
    case KELDRO_CHECK_ABORT:
        /* The left side is tested first, so outside the engine call the host is not polled and a
           pending request stays pending. */
        return atomic_load(&state->engine_scanning) && abort_holds(instance);
    case KELDRO_CHECK_ABORT_CLOUD_WAIT:
        return abort_holds(instance);
    case KELDRO_CHECK_TIMEOUT:
        return ktimer_expired(instance->scan_timer, extra_us);
    case KELDRO_CHECK_CLOUD_TIMEOUT:
        /* Either timer is enough; condition_effects later tells which of them it was. */
        return ktimer_expired(instance->scan_timer, extra_us) || keldro_cloud_timer_expired(instance, extra_us);
    case KELDRO_CHECK_CLOUD_TEMP_DISABLED:
        return !keldro_cloud_available(instance);
    case KELDRO_CHECK_CLOUD_PERM_DISABLED:
        return keldro_cloud_instance_disabled(instance);
    case KELDRO_CHECK_CLOUD_INCOMPLETE:
        return state->cloud_incomplete;
    default:
        /* The remaining bits name events that the caller has already seen, such as a connection
           error or a reached quota. Passing the bit is itself the statement that the condition
           holds. */
        return true;
    }
}

/* Records what a condition means for the rest of the scan. "incomplete" concerns the scan as a
   whole and cloud_incomplete only its cloud part, while stop_delivering is set where the object is
   to get no further reports. */
static void condition_effects(KELDRO_INSTANCE *instance, unsigned int bit)
{
    keldro_scan_state *state = &instance->scan;
    switch (bit) {
    case KELDRO_CHECK_ABORT:
        /* The request is used up here; keldro_scan_check keeps the reason in stop_code, so the
           result is not lost with the flag. */
        atomic_store(&state->abort_requested, false);
        break;
    case KELDRO_CHECK_ABORT_CLOUD_WAIT:
        state->cloud_incomplete = true;
        atomic_store(&state->stop_delivering, true);
        atomic_store(&state->abort_requested, false);
        break;
    case KELDRO_CHECK_TIMEOUT:
        state->incomplete = true;
        break;
    case KELDRO_CHECK_CLOUD_TIMEOUT:
        state->cloud_incomplete = true;
        keldro_cloud_register_result(KELDRO_E_CLQ_TIMEOUT);
        /* Separates the two timers: if only the cloud timer ran out, the scan goes on with its
           cloud part marked incomplete. If the scan timer itself ran out, the whole scan is
           incomplete as well. */
        if (ktimer_expired(instance->scan_timer, 0)) {
            state->incomplete = true;
            atomic_store(&state->stop_delivering, true);
        }
        break;
    case KELDRO_CHECK_CLOUD_INCOMPLETE:
        break;
    case KELDRO_CHECK_CLOUD_CONNECTION_TIMEOUT:
    case KELDRO_CHECK_CLOUD_CONNECTION:
    case KELDRO_CHECK_CLOUD_AUTH_RETRY:
        state->cloud_incomplete = true;
        keldro_cloud_register_result(KELDRO_E_CLQ_CONNECTION);
        break;
    case KELDRO_CHECK_CLOUD_AUTH:
    case KELDRO_CHECK_CLOUD_PROTOCOL:
        state->cloud_incomplete = true;
        keldro_cloud_instance_disable(instance);
        break;
    /* Temporarily or permanently disabled, processing error, unknown category and quota: the cloud
       part is incomplete, with no further effect here. */
    default:
        state->cloud_incomplete = true;
        break;
    }
}

/* Tests the requested conditions row by row; for each one that holds it logs, reports the error
   and applies the effects. The effects of a row are in place before the next row is tested: asking
   for the cloud timeout together with KELDRO_CHECK_CLOUD_INCOMPLETE reports both once the timeout
   holds, since it sets cloud_incomplete. Returns whether at least one condition held. */
bool keldro_scan_check(KELDRO_INSTANCE *instance, unsigned int conditions, int64_t extra_us)
{
    bool any = false;
    for (size_t i = 0; i < sizeof kConditions / sizeof kConditions[0]; ++i) {
        const condition *c = &kConditions[i];
        if ((conditions & c->bit) == 0 || !condition_holds(instance, c->bit, extra_us)) {
            continue;
        }
        any = true;
        if (c->text != NULL) {
            keldro_log(c->level, "%s", c->text);
        }
        keldro_report_current_error(instance, 1, KELDRO_ERROR_SOURCE_RESULT, c->code);
        condition_effects(instance, c->bit);
        /* Only abort and timeout stop the scan as a whole, and the first of them stays: a timeout
           noticed after an abort does not replace the code. Cloud errors are reported but leave
           the stop code alone. */
        if (instance->scan.stop_code == 0 && (c->code == KELDRO_E_ABORTED || c->code == KELDRO_E_TIMEOUT)) {
            instance->scan.stop_code = (unsigned int)c->code;
        }
    }
    return any;
}

/* Plain query: unlike keldro_scan_check it polls no callback, reports nothing and leaves the abort
   request set, so it can be asked repeatedly during long work such as a digest. */
unsigned int keldro_scan_stop_code(KELDRO_INSTANCE *instance)
{
    if (atomic_load(&instance->scan.abort_requested)) {
        return KELDRO_E_ABORTED;
    }
    return ktimer_expired(instance->scan_timer, 0) ? KELDRO_E_TIMEOUT : KELDRO_S_OK;
}

/* Closes a scan that was cut short. The check runs first so that an abort or timeout that still
   holds is reported and gives the stop code; the caller's code is used only when none has been
   recorded. */
void keldro_scan_end_stopped(KELDRO_INSTANCE *instance, unsigned int code)
{
    keldro_scan_state *state = &instance->scan;
    (void)keldro_scan_check(instance, KELDRO_CHECK_ABORT | KELDRO_CHECK_TIMEOUT, 0);
    if (state->stop_code == 0) {
        state->stop_code = code;
    }
    state->incomplete = true;
    atomic_store(&state->stop_delivering, true);
}

/* Adapter for the stop callback of keldro_file_reader; the argument is the instance that
   keldro_scan_target_digest stores in the reader. */
static unsigned int digest_stop(void *argument)
{
    return keldro_scan_stop_code(argument);
}

/* ---- scan state ---- */

static apr_status_t scan_state_cleanup(void *data)
{
    KELDRO_INSTANCE *instance = data;
    keldro_slots_free(instance);
    /* The scan pool is a child of the instance pool, and APR destroys children before it runs the
       ordinary cleanups. The pointer is already dead at this point and must not be used again. */
    instance->scan.pool = NULL;
    return APR_SUCCESS;
}

/* Innermost scan of this thread. The entries live on the stacks of the scanning functions and are
   linked through outer, so a scan of another instance started from a callback nests here. */
static _Thread_local keldro_scan_activity *t_activities;

/* The exchange tests and sets the flag in one step, so of two threads calling at once only one
   gets the instance. A nested call for the same instance is refused too. On success the activity
   must stay alive until keldro_scan_leave; on KELDRO_E_BUSY it is not touched and must not be
   left. */
unsigned int keldro_scan_enter(KELDRO_INSTANCE *instance, keldro_scan_activity *activity)
{
    if (atomic_exchange(&instance->scan.active, true)) {
        return KELDRO_E_BUSY;
    }
    activity->instance = instance;
    activity->outer = t_activities;
    t_activities = activity;
    return KELDRO_S_OK;
}

void keldro_scan_leave(keldro_scan_activity *activity)
{
    /* Assumes that the activity is the innermost one of this thread: leaving out of order would
       drop entries still in use. It must also run on the thread that entered, as the list is
       thread-local. */
    t_activities = activity->outer;
    atomic_store(&activity->instance->scan.active, false);
}

/* Tells a call made from within a scan on this thread from one made by another thread, which the
   active flag alone cannot do. The whole chain is searched because the instance may belong to an
   outer scan. */
bool keldro_scan_running_here(const KELDRO_INSTANCE *instance)
{
    for (const keldro_scan_activity *a = t_activities; a != NULL; a = a->outer) {
        if (a->instance == instance) {
            return true;
        }
    }
    return false;
}

void keldro_scan_release(KELDRO_INSTANCE *instance)
{
    keldro_slots_free(instance);
}

/* Prepares the state for a new scan. The first scan creates the pool and registers the cleanup;
   later ones only clear the pool, so whatever the previous scan allocated from it becomes invalid
   here and the cleanup is registered once. */
static unsigned int scan_reset(KELDRO_INSTANCE *instance)
{
    keldro_scan_state *state = &instance->scan;
    if (state->pool == NULL) {
        if (apr_pool_create(&state->pool, instance->pool) != APR_SUCCESS) {
            /* Makes sure that the next scan takes the creating branch again instead of clearing a
               pool that does not exist. */
            state->pool = NULL;
            return KELDRO_E_NO_MEMORY;
        }
        /* Slots live outside the pools; free them when the instance goes. */
        apr_pool_cleanup_register(instance->pool, instance, scan_state_cleanup, apr_pool_cleanup_null);
    } else {
        apr_pool_clear(state->pool);
    }
    /* abort_requested is not among the members reset here, so a request made before the scan is
       still pending when the engine starts; keldro_scan_target clears it on its way out. */
    atomic_store(&state->stop_delivering, false);
    atomic_store(&state->in_callback, false);
    state->forced_delivery = false;
    state->incomplete = false;
    state->top_level_failure = false;
    state->object_started = false;
    state->tracking_failure = false;
    state->cloud_incomplete = false;
    state->detection_seen = false;
    state->stopped = false;
    state->stop_code = 0;
    state->top_level_code = 0;
    state->cloud_decision = 0;
    state->error_bits = 0;
    state->object_count = 0;
    state->temp_counter = 0;
    state->last_progress = 0;
    state->names_lost_here = false;
    state->request = NULL;
    state->hex_target = NULL;
    /* While this is NULL, keldro_scan_target_digest refuses to work, which covers the time before
       target_fd has been set for the new scan. */
    state->target_name = NULL;
    /* Comes after the pool was cleared and the counters were reset, so that slot setup starts from
       the fresh state. Its failure ends the scan before the target is parsed. */
    unsigned int code = keldro_slots_reset(instance);
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_DEBUG, "Could not obtain slot for saving current scan data: %s", keldro_error_text(code));
    }
    return code;
}

/* The report name of the target text: the text after "hex_enc://" for hex targets. */
static unsigned int report_target_error(KELDRO_INSTANCE *instance, const char *target, keldro_target_kind kind,
                                        uint32_t file_type, int32_t error_class, unsigned int code)
{
    const char *name = kind == KELDRO_TARGET_HEX && starts_with(target, "hex_enc://") ? target + 10 : target;
    /* Delivery is forced for this one report, so that the failure of the target itself gets
       through; the old value is put back because final_reports manages the same flag. */
    bool forced = instance->scan.forced_delivery;
    instance->scan.forced_delivery = true;
    unsigned int answer = keldro_report_error(instance, name, file_type, 0, error_class, KELDRO_ERROR_SOURCE_RESULT,
                                              (int32_t)code);
    instance->scan.forced_delivery = forced;
    return answer;
}

static const char kNamesLost[] = "The engine is unable to find the malware name";
static const char kNamesFix[] =
    "Release the instance, reload the engine or perform a new library initialization to fix the problem";

/* Sends the closing report and settles the result. Once an object was started, the report concerns
   the current object; otherwise the target text is all there is to name. The result is the host's
   answer if that is not KELDRO_S_OK, else the translated engine result; a stop code overrides
   both, and the top-level object's own failure replaces only the engine result. */
static void final_reports(KELDRO_INSTANCE *instance, const char *target, int engine_result, unsigned int *result)
{
    keldro_scan_state *state = &instance->scan;
    unsigned int answer;
    if (state->object_started) {
        /* An earlier stop may have set stop_delivering; the closing reports are sent with delivery
           forced all the same. */
        state->forced_delivery = true;
        keldro_scan_check(instance, KELDRO_CHECK_CLOUD_INCOMPLETE, 0);
        /* An incomplete scan whose top-level object has failed closes with the finished status,
           not with a further error. Incomplete without such a failure gives the
           KELDRO_E_INCOMPLETE report, and so does incomplete with the failure when the engine has
           lost its names. */
        if (state->incomplete && !(state->top_level_failure && !atomic_load(&instance->engine->names_lost))) {
            answer = keldro_report_current_error(instance, keldro_error_class_engine(KELDRO_E_INCOMPLETE),
                                                 KELDRO_ERROR_SOURCE_RESULT, KELDRO_E_INCOMPLETE);
        } else {
            answer = keldro_report_current_status(instance, KELDRO_STATUS_FINISHED);
        }
    } else {
        /* The engine can return 0 without having started an object. An error report needs an error
           code, so the internal error stands in; the result computed below still uses the engine's
           own value. */
        int engine_code = engine_result != 0 ? engine_result : ZV_E_INTERNAL;
        answer = report_target_error(instance, target, state->target_kind, KELDRO_FILE_TYPE_PLAIN,
                                     keldro_error_class_engine(engine_code), keldro_engine_result(engine_code));
    }
    state->forced_delivery = false;
    *result = answer != KELDRO_S_OK ? answer : keldro_engine_result(engine_result);
    if (state->stop_code != 0) {
        /* A scan the library stopped did not complete, whatever the engine answered. */
        *result = state->stop_code;
    } else if (answer == KELDRO_S_OK && state->top_level_code != 0) {
        /* The engine only says it was asked to stop; the object's own failure is the reason. */
        *result = state->top_level_code;
    }
}

/* The scan target as the engine's own file operations open it: a regular file, no link followed.
 * -1 when it does not open so. */
static int open_target(const char *path, struct stat *identity)
{
    /* O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG test then
       turns such files away. O_NOFOLLOW concerns the last part of the path only. */
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    /* The same fstat fills the identity that the digest later compares, so it describes the file
       behind this descriptor and not whatever the path may name afterwards. */
    if (fd >= 0 && (fstat(fd, identity) != 0 || !S_ISREG(identity->st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

/* Device and inode tell whether it is the same file, size and change time whether it was altered.
   The change time is used since programs can set the modification time freely, whereas the system
   updates the change time on writes and attribute changes. */
static bool same_identity(const struct stat *a, const struct stat *b)
{
    return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
           a->st_ctim.tv_sec == b->st_ctim.tv_sec && a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

/* Keeps its own read position, so the shared target_fd is left at its offset and each digest can
   start from 0. */
typedef struct target_reader {
    int fd;
    int64_t offset;
} target_reader;

static int target_size(void *context, int64_t *size)
{
    struct stat info;
    if (fstat(((target_reader *)context)->fd, &info) != 0) {
        return -1;
    }
    *size = (int64_t)info.st_size;
    return 0;
}

/* Only stores the position; an unusable offset shows up as an error of the next pread. */
static int target_seek(void *context, int64_t offset)
{
    ((target_reader *)context)->offset = offset;
    return 0;
}

static int64_t target_read(void *context, void *buffer, size_t length)
{
    target_reader *reader = context;
    ssize_t got;
    /* A read interrupted by a signal before it got data is repeated. The offset advances only by
       the bytes really read, so a short read continues where it ended; 0 means end of file and -1
       an error. */
    do {
        got = pread(reader->fd, buffer, length, (off_t)reader->offset);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        reader->offset += got;
    }
    return got;
}

/* Reads through the file operations the host has set on the instance; fops must outlive the
   reader, as only a pointer to it is kept. */
typedef struct host_reader {
    const ZV_FOPS_RECORD *fops;
    void *file;
} host_reader;

static int host_size(void *context, int64_t *size)
{
    host_reader *reader = context;
    *size = reader->fops->table->size(reader->file, reader->fops->userData);
    /* A negative size from the host's function is its failure sign. */
    return *size < 0 ? -1 : 0;
}

static int host_seek(void *context, int64_t offset)
{
    host_reader *reader = context;
    return reader->fops->table->seek(reader->file, offset, SEEK_SET, reader->fops->userData);
}

static int64_t host_read(void *context, void *buffer, size_t length)
{
    host_reader *reader = context;
    return reader->fops->table->read(reader->file, buffer, length, reader->fops->userData);
}

/* Computes the digest of the file being scanned, for callers that run during the engine call:
   before and after it target_name is NULL and the answer is KELDRO_E_FILE_READ. With host file
   operations the file is opened a second time through them; otherwise the descriptor opened before
   the scan is read. keldro_scan_stop_code is the stop check, so an abort or timeout can end the
   work. */
unsigned int keldro_scan_target_digest(KELDRO_INSTANCE *instance, char *hex, size_t capacity, int64_t *size)
{
    keldro_scan_state *state = &instance->scan;
    if (state->target_name == NULL) {
        return KELDRO_E_FILE_READ;
    }
    /* With host file operations the name may mean nothing to the file system, so the engine is
       asked for the instance's operations and the target is opened through them. */
    if (instance->custom_fops) {
        ZV_FOPS_RECORD fops = {0};
        int result = instance->engine->proc(ZV_CMD_GET_INSTANCE_FOPS, &fops, instance->engine_instance,
                                            instance->engine->handle);
        if (result != ZV_OK || fops.table == NULL) {
            return KELDRO_E_FILE_READ;
        }
        host_reader source = {&fops, fops.table->open(state->target_name, fops.userData)};
        if (source.file == NULL) {
            return KELDRO_E_FILE_READ;
        }
        keldro_file_reader reader = {host_size, host_seek, host_read, &source, digest_stop, instance};
        unsigned int code = keldro_file_digest(&reader, hex, capacity, size);
        /* Reached whether or not the digest succeeded, so the host's file is closed once for each
           successful open. */
        fops.table->close(source.file, fops.userData);
        return code;
    }
    struct stat before, after;
    /* target_fd is negative when the target was not opened, or could not be. A file that differs
       from the identity taken before the engine started is refused before anything is read. */
    if (state->target_fd < 0 || fstat(state->target_fd, &before) != 0 ||
        !same_identity(&before, &state->target_identity)) {
        return KELDRO_E_FILE_READ;
    }
    target_reader source = {state->target_fd, 0};
    keldro_file_reader reader = {target_size, target_seek, target_read, &source, digest_stop, instance};
    unsigned int code = keldro_file_digest(&reader, hex, capacity, size);
    /* Compared once more after reading, so that a digest taken while the file was being changed is
       not returned as valid. */
    if (code == KELDRO_S_OK && (fstat(state->target_fd, &after) != 0 || !same_identity(&after, &before))) {
        code = KELDRO_E_FILE_READ;
    }
    return code;
}

/* engine_scanning is true exactly during the engine call; the abort condition and the check for
   nested scans depend on it. The timer is started here but not stopped, because the closing
   reports still belong to the scan. */
static int run_engine(KELDRO_INSTANCE *instance, ZV_SCAN_REQUEST *request)
{
    keldro_scan_state *state = &instance->scan;
    state->request = request;
    ktimer_start(instance->scan_timer);
    atomic_store(&state->engine_scanning, true);
    int result = instance->engine->proc(ZV_CMD_SCAN, request, instance->engine_instance, instance->engine->handle);
    atomic_store(&state->engine_scanning, false);
    /* The request lives on the caller's stack, so the pointer must not outlast the call. */
    state->request = NULL;
    return result;
}

/* Scans one target on an instance already claimed with keldro_scan_enter. Failures before the
   engine call are reported under the target's own name. Exits after a successful reset clear
   abort_requested, so that an abort meant for this scan does not hit the next one; the busy exit
   leaves it alone, since it belongs to the scan still running. */
unsigned int keldro_scan_target(KELDRO_INSTANCE *instance, const char *target)
{
    keldro_scan_state *state = &instance->scan;
    if (atomic_load(&state->engine_scanning) || atomic_load(&state->in_callback)) {
        /* A scan started from one of this instance's callbacks would wipe the running scan's state. */
        return KELDRO_E_BUSY;
    }
    unsigned int code = scan_reset(instance);
    if (code != KELDRO_S_OK) {
        return code;
    }
    keldro_target parsed;
    code = keldro_target_parse(target, scan_cloud_mode(instance), instance->options.memory_scan, &parsed);
    /* Stored before the result is looked at, because the error report below needs the kind too:
       keldro_target_parse has to fill it in even when it refuses the text. */
    state->target_kind = parsed.kind;
    if (code != KELDRO_S_OK) {
        report_target_error(instance, target, parsed.kind, 0, 1, code);
        atomic_store(&state->abort_requested, false);
        return code;
    }
    if (parsed.kind == KELDRO_TARGET_HEX) {
        state->hex_target = target + 10;
    }
    if (parsed.kind == KELDRO_TARGET_CLOUD_HASHES) {
        /* Looked up in the cloud only; the engine never sees a hash list. */
        ktimer_start(instance->scan_timer);
        /* No engine callback will set this for a hash list. Without it final_reports would treat
           the scan as one that never reached an object and report an internal error. */
        state->object_started = true;
        unsigned int cloud = keldro_cloud_scan_hashes(instance, &parsed);
        unsigned int result = KELDRO_S_OK;
        final_reports(instance, target, 0, &result);
        atomic_store(&state->abort_requested, false);
        ktimer_stop(instance->scan_timer);
        keldro_target_free(&parsed);
        state->cloud_incomplete = false;
        /* A failure of the closing reports or a stop code takes precedence; otherwise the outcome
           of the lookup is returned. */
        return result != KELDRO_S_OK ? result : cloud;
    }
    /* Once the engine cannot find its malware names, new scans are refused before they reach it;
       the lookup of hash lists above does not depend on it. */
    if (atomic_load(&instance->engine->names_lost)) {
        keldro_log(KELDRO_LOG_ERROR, "%s. %s. %s", "Scan aborted by KELDRO library", kNamesLost, kNamesFix);
        report_target_error(instance, target, parsed.kind, 0, 1, KELDRO_E_VDF_READ);
        keldro_target_free(&parsed);
        atomic_store(&state->abort_requested, false);
        return KELDRO_E_VDF_READ;
    }

    /* All zero, so that only the members of the chosen kind need filling. These objects stay on
       this stack frame while the engine works with pointers to them. */
    keldro_shm segment = {0};
    bool attached = false;
    ZV_FILE_OBJECT file = {0};
    ZV_MEMORY_OBJECT memory = {0};
    ZV_SCAN_REQUEST request = {0};
    switch (parsed.kind) {
    case KELDRO_TARGET_FILE:
    case KELDRO_TARGET_HEX:
        file.name = parsed.name;
        file.displayName = parsed.name;
        request.kind = ZV_SCAN_FILE;
        request.object = &file;
        break;
    case KELDRO_TARGET_MEMORY:
        memory.name = parsed.name;
        memory.displayName = parsed.name;
        memory.address = parsed.address;
        memory.length = (uint32_t)parsed.length;
        request.kind = ZV_SCAN_MEMORY;
        request.object = &memory;
        break;
    default: /* shared memory */
        if (keldro_shm_attach(parsed.segment, state->pool, &segment) != 0) {
            keldro_log(KELDRO_LOG_ERROR, "Cannot attach to the shared memory '%s'", parsed.segment);
            code = KELDRO_E_FILE_READ;
        } else if (segment.size >= ((size_t)1 << 32)) {
            keldro_shm_detach(&segment);
            code = KELDRO_E_HIT_MAX_REC;
        } else {
            attached = true;
            memory.name = parsed.name;
            memory.displayName = parsed.name;
            memory.address = (uint64_t)(uintptr_t)segment.base;
            memory.length = (uint32_t)segment.size;
            request.kind = ZV_SCAN_MEMORY;
            request.object = &memory;
        }
        break;
    }
    if (code != KELDRO_S_OK) {
        report_target_error(instance, target, parsed.kind, 0, 1, code);
        keldro_target_free(&parsed);
        atomic_store(&state->abort_requested, false);
        return code;
    }

    state->target_fd = -1;
    /* Borrowed from parsed, hence reset to NULL before keldro_target_free. Memory scans have no
       file to digest and leave it NULL. */
    state->target_name = request.kind == ZV_SCAN_FILE ? parsed.name : NULL;
    /* The cloud digest and the false-positive check read the target through this descriptor. */
    if (request.kind == ZV_SCAN_FILE && (instance->cloud != NULL || keldro_fpc_instance_checks(instance)) &&
        !instance->custom_fops) {
        /* Opened before the engine runs, so that the identity describes the file at the start of
           the scan. A failed open does not stop the scan; only the digest is then refused. */
        state->target_fd = open_target(parsed.name, &state->target_identity);
    }
    int engine_result = run_engine(instance, &request);
    if (state->target_fd >= 0) {
        close(state->target_fd);
        state->target_fd = -1;
    }
    state->target_name = NULL;
    unsigned int result = KELDRO_S_OK;
    /* Has to run before abort_requested is cleared and parsed is freed, as it still works on the
       state of this scan. */
    final_reports(instance, target, engine_result, &result);

    atomic_store(&state->abort_requested, false);
    ktimer_stop(instance->scan_timer);
    /* The engine may finish without an error although malware names could not be found during this
       scan; such a scan must not count as successful. */
    if (result == KELDRO_S_OK && state->names_lost_here) {
        result = KELDRO_E_VDF_READ;
    }
    /* Detached only after the engine and the closing reports are done, since memory.address points
       into the segment. */
    if (attached) {
        keldro_shm_detach(&segment);
    }
    keldro_target_free(&parsed);
    state->hex_target = NULL;
    state->cloud_incomplete = false;
    return result;
}

/* ---- exports ---- */

static unsigned int scan_export(KELDRO_INSTANCE *instance, const char *target)
{
    static const char kName[] = "KELDRO_scan";
    if (target != NULL) {
        keldro_log(KELDRO_LOG_DEBUG, "%s for '%s' was called", kName, target);
    }
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL || target == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* Lives on this stack frame, which is enough because enter and leave are paired here. When
       enter fails, leave must not run: the flag belongs to the other scan. */
    keldro_scan_activity activity;
    unsigned int code = keldro_scan_enter(instance, &activity);
    if (code == KELDRO_S_OK) {
        code = keldro_scan_target(instance, target);
        keldro_scan_leave(&activity);
    }
    if (code == KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_DEBUG, "%s for '%s' was successful", kName, target);
    } else {
        keldro_log(KELDRO_LOG_ERROR, "%s for '%s' failed with error code '%d': %s", kName, target, (int)code,
                   keldro_error_text(code));
    }
    return code;
}

unsigned int KELDRO_scan(KELDRO_INSTANCE *instance, const STCHAR *target)
{
    /* Tested here as well as in scan_export, because the conversion below already needs a valid
       target. */
    if (!keldro_is_initialized()) {
        return keldro_call_end("KELDRO_scan", KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL || target == NULL) {
        return keldro_call_end("KELDRO_scan", KELDRO_E_INVALID_PARAMETER);
    }
    char *text = NULL;
    unsigned int code = keldro_wcs_to_mbs(target, &text);
    if (code != KELDRO_S_OK) {
        return keldro_call_end("KELDRO_scan", code);
    }
    code = scan_export(instance, text);
    free(text);
    return code;
}

unsigned int KELDRO_scan_unix(KELDRO_INSTANCE *instance, const char *target)
{
    /* The path goes to the engine as given: a name the locale cannot convert is still scanned. */
    return scan_export(instance, target);
}

/* ---- simple scan ---- */

enum { kItemBlock = 204 };

/* Collects one simple scan; the callbacks reach it through the instance's user_data. The items sit
   in a pool of their own because growing the list replaces that block, while the strings have to
   stay where they are. status holds the verdict, and error a lack of memory. */
typedef struct simple_scan {
    KELDRO_INSTANCE *instance;
    apr_pool_t *items_pool;
    apr_pool_t *strings_pool;
    KELDRO_SIMPLE_SCAN_RESULT *result;
    size_t capacity;
    unsigned int status;
    unsigned int error;
    bool item_failed;
} simple_scan;

/* A NULL text gives NULL without being a failure. The flag is only ever set, so one flag can be
   passed through several calls and checked once at the end. */
static STCHAR *pool_wcsdup(apr_pool_t *pool, const STCHAR *text, bool *failed)
{
    if (text == NULL) {
        return NULL;
    }
    size_t bytes = (wcslen(text) + 1) * sizeof(STCHAR);
    STCHAR *copy = apr_palloc(pool, bytes);
    if (copy == NULL) {
        *failed = true;
        return NULL;
    }
    memcpy(copy, text, bytes);
    return copy;
}

/* Called from inside a callback, so it cannot end the scan itself: it notes the failure and
   signals an abort. item is NULL when not even the list entry could be made. */
static void simple_scan_fail(simple_scan *context, KELDRO_SIMPLE_SCAN_ITEM *item)
{
    if (item != NULL) {
        item->error_code = KELDRO_E_NO_MEMORY;
    }
    context->item_failed = true;
    context->error = KELDRO_E_NO_MEMORY;
    KELDRO_send_signal(context->instance, KELDRO_SIGNAL_ABORT);
}

/* Returns a zeroed entry at the end of the list, or NULL without memory, in which case the list is
   unchanged. Growing moves the whole list, so a pointer from an earlier call must not be used
   after the next one. */
static KELDRO_SIMPLE_SCAN_ITEM *simple_scan_append(simple_scan *context)
{
    KELDRO_SIMPLE_SCAN_RESULT *result = context->result;
    /* Capacity starts at 0, so the first item allocates the first block; it then grows by 204
       entries at a time: 204, 408, 612. */
    if (result->item_count == context->capacity) {
        apr_pool_t *pool = NULL;
        size_t capacity = context->capacity + kItemBlock;
        if (apr_pool_create(&pool, context->instance->pool) != APR_SUCCESS) {
            return NULL;
        }
        KELDRO_SIMPLE_SCAN_ITEM *items = apr_pcalloc(pool, capacity * sizeof *items);
        if (items == NULL) {
            apr_pool_destroy(pool);
            return NULL;
        }
        if (result->item_count > 0) {
            /* The old entries are copied before their pool is destroyed. The string pointers in
               them remain valid, because the texts live in strings_pool. */
            memcpy(items, result->items, result->item_count * sizeof *items);
        }
        if (context->items_pool != NULL) {
            apr_pool_destroy(context->items_pool);
        }
        context->items_pool = pool;
        context->capacity = capacity;
        result->items = items;
    }
    KELDRO_SIMPLE_SCAN_ITEM *item = &result->items[result->item_count++];
    memset(item, 0, sizeof *item);
    return item;
}

static int simple_scan_file_status(KELDRO_CALLBACK_DATA *data)
{
    simple_scan *context = data->user_data;
    const KELDRO_FILE_STATUS_DATA *report = data->callback_data;
    /* Clean and finished objects get no entry, so the list holds only those with something to
       tell. */
    if (report->status == KELDRO_STATUS_CLEAN || report->status == KELDRO_STATUS_FINISHED) {
        return 0;
    }
    KELDRO_SIMPLE_SCAN_ITEM *item = simple_scan_append(context);
    if (item == NULL) {
        simple_scan_fail(context, NULL);
        return 0;
    }
    bool failed = false;
    item->status = (uint32_t)report->status;
    item->object_name = pool_wcsdup(context->strings_pool, report->object.name, &failed);
    item->malware_name = pool_wcsdup(context->strings_pool, report->malware_name, &failed);
    item->malware_category = pool_wcsdup(context->strings_pool, report->malware_category, &failed);
    if (failed) {
        /* The entry stays in the list with the texts that could be copied, and the verdict below
           still counts: a detection is not lost for want of memory. */
        simple_scan_fail(context, item);
    }
    if (report->status == KELDRO_STATUS_INFECTED) {
        context->result->infected += 1;
        context->status = KELDRO_S_INFECTED;
    } else if (report->status == KELDRO_STATUS_SUSPICIOUS) {
        context->result->suspicious += 1;
        /* Infected outranks suspicious, whatever the order of the reports: a suspicious object
           after an infected one raises its counter but leaves the status. */
        if (context->status != KELDRO_S_INFECTED) {
            context->status = KELDRO_S_SUSPICIOUS;
        }
    }
    return 0;
}

static int simple_scan_error(KELDRO_CALLBACK_DATA *data)
{
    simple_scan *context = data->user_data;
    const KELDRO_ERROR_REPORT_DATA *report = data->callback_data;
    /* After a lack of memory the reports that follow, such as that of the abort just requested,
       are neither counted nor listed. */
    if (context->item_failed) {
        return 0;
    }
    /* Counted before the entry is made, so errors can be one higher than the listed ones when the
       append fails. */
    context->result->errors += 1;
    KELDRO_SIMPLE_SCAN_ITEM *item = simple_scan_append(context);
    if (item == NULL) {
        simple_scan_fail(context, NULL);
        return 0;
    }
    bool failed = false;
    item->status = 3;
    item->error_source = (uint32_t)report->error_source;
    item->error_code = (uint32_t)report->code;
    item->object_name = pool_wcsdup(context->strings_pool, report->object.name, &failed);
    if (failed) {
        simple_scan_fail(context, item);
    }
    /* A detection outranks an error, so the scan error is set only while there is none; a
       detection reported later still replaces it. */
    if (report->error_source == KELDRO_ERROR_SOURCE_RESULT && context->status != KELDRO_S_INFECTED &&
        context->status != KELDRO_S_SUSPICIOUS) {
        context->status = KELDRO_E_SCAN_ERROR;
    }
    return 0;
}

/* Counts an object for each prescan callback; returning 0 is what the other collecting callbacks
   do too. */
static int simple_scan_prescan(KELDRO_CALLBACK_DATA *data)
{
    simple_scan *context = data->user_data;
    context->result->objects += 1;
    return 0;
}

/* Keys under which the pools of the last result hang on the instance pool. apr_pool_userdata_setn
   keeps the key pointer without copying it, so the keys need static storage. */
static const char kItemsTag[] = "simple_scan_pool";
static const char kStringsTag[] = "simple_scan_strings_pool";

/* Destroys the pools of the previous simple scan on the instance. */
static void simple_scan_drop_previous(KELDRO_INSTANCE *instance)
{
    const char *tags[] = {kItemsTag, kStringsTag};
    for (size_t i = 0; i < 2; ++i) {
        void *pool = NULL;
        if (apr_pool_userdata_get(&pool, tags[i], instance->pool) == APR_SUCCESS && pool != NULL) {
            apr_pool_destroy(pool);
            /* The entry is emptied after the destroy, so a later call does not find the dead pool
               and destroy it twice. */
            apr_pool_userdata_setn(NULL, tags[i], NULL, instance->pool);
        }
    }
}

static unsigned int simple_scan_body(KELDRO_INSTANCE *instance, const char *target,
                                     KELDRO_SIMPLE_SCAN_RESULT *result);

static unsigned int simple_scan_run(KELDRO_INSTANCE *instance, const char *target, KELDRO_SIMPLE_SCAN_RESULT *result)
{
    keldro_scan_activity activity;
    if (keldro_scan_enter(instance, &activity) != KELDRO_S_OK) {
        return KELDRO_E_BUSY;
    }
    /* Runs only once the instance is claimed: the body first destroys the previous result, which
       must not happen to the pools of a scan still going on. */
    unsigned int status = simple_scan_body(instance, target, result);
    keldro_scan_leave(&activity);
    return status;
}

/* Swaps the instance's callbacks and user data for those of the collector, runs the scan and puts
   them back. Whatever an earlier simple scan returned for this instance becomes invalid at the
   first step, even if the new scan then fails. */
static unsigned int simple_scan_body(KELDRO_INSTANCE *instance, const char *target, KELDRO_SIMPLE_SCAN_RESULT *result)
{
    simple_scan_drop_previous(instance);
    keldro_callback_table saved = instance->scan.callbacks;
    void *saved_user_data = instance->user_data;
    simple_scan context = {.instance = instance, .result = result};
    memset(result, 0, sizeof *result);
    /* Still before anything on the instance is changed, so this early return has nothing to
       restore. */
    if (apr_pool_create(&context.strings_pool, instance->pool) != APR_SUCCESS) {
        return KELDRO_E_NO_MEMORY;
    }
    /* Emptied so that the callbacks registered by the host receive nothing from this scan. */
    memset(&instance->scan.callbacks, 0, sizeof instance->scan.callbacks);
    unsigned int code = KELDRO_register_callback(instance, KELDRO_CALLBACK_FILE_STATUS, simple_scan_file_status);
    if (code == KELDRO_S_OK) {
        code = KELDRO_register_callback(instance, KELDRO_CALLBACK_ERROR_REPORT, simple_scan_error);
    }
    if (code == KELDRO_S_OK) {
        code = KELDRO_register_callback(instance, KELDRO_CALLBACK_PRESCAN, simple_scan_prescan);
    }
    unsigned int status = code;
    if (code == KELDRO_S_OK) {
        /* Points to a local variable, so it has to be replaced by the saved value before this
           function returns. */
        instance->user_data = &context;
        unsigned int scan_result = keldro_scan_target(instance, target);
        status = context.status;
        /* A detection stands even if the scan then failed or ran out of memory. Otherwise lack of
           memory comes first, as it explains the abort the collector asked for, and then the
           scan's own code, which is more exact than KELDRO_E_SCAN_ERROR. */
        if (status == KELDRO_S_OK || status == KELDRO_E_SCAN_ERROR) {
            if (context.error != KELDRO_S_OK) {
                status = context.error;
            } else if (scan_result != KELDRO_S_OK) {
                status = scan_result;
            }
        }
    }
    instance->scan.callbacks = saved;
    instance->user_data = saved_user_data;
    /* The result stays valid until the next simple scan on the instance. */
    if (context.items_pool != NULL) {
        /* Hands the pools over to the instance pool, where the next simple scan finds and destroys
           them. They are children of that pool, so they go with the instance at the latest. */
        apr_pool_userdata_setn(context.items_pool, kItemsTag, NULL, instance->pool);
    }
    apr_pool_userdata_setn(context.strings_pool, kStringsTag, NULL, instance->pool);
    return status;
}

static unsigned int simple_scan_export(const char *name, KELDRO_INSTANCE *instance, const char *target,
                                       KELDRO_SIMPLE_SCAN_RESULT *result)
{
    keldro_call_begin(name);
    if (!keldro_is_initialized()) {
        return keldro_call_end(name, KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL || target == NULL || result == NULL) {
        return keldro_call_end(name, KELDRO_E_INVALID_PARAMETER);
    }
    unsigned int status = simple_scan_run(instance, target, result);
    /* Infected and suspicious are results and not failures, so they are logged as success and
       returned without passing through keldro_call_end. */
    if (status == KELDRO_S_OK || status == KELDRO_S_INFECTED || status == KELDRO_S_SUSPICIOUS) {
        keldro_log(KELDRO_LOG_DEBUG, "%s was successful", name);
        return status;
    }
    return keldro_call_end(name, status);
}

unsigned int KELDRO_simple_scan(KELDRO_INSTANCE *instance, const STCHAR *target, KELDRO_SIMPLE_SCAN_RESULT *result)
{
    static const char kName[] = "KELDRO_simple_scan";
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL || target == NULL || result == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    char *text = NULL;
    unsigned int code = keldro_wcs_to_mbs(target, &text);
    if (code != KELDRO_S_OK) {
        return keldro_call_end(kName, code);
    }
    code = simple_scan_export(kName, instance, text, result);
    free(text);
    return code;
}

/* Converts one item text into the strings pool (heap without the pool). */
static unsigned int convert_item_text(apr_pool_t *pool, const STCHAR *text, char **out)
{
    *out = NULL;
    char *converted = NULL;
    unsigned int code = keldro_wcs_to_mbs(text, &converted);
    if (code != KELDRO_S_OK || converted == NULL) {
        return code;
    }
    /* With a pool the text is copied into it and the heap copy freed, so that it lives as long as
       the result; without one the heap string itself is handed out. */
    if (pool == NULL) {
        *out = converted;
        return KELDRO_S_OK;
    }
    *out = apr_pstrdup(pool, converted);
    free(converted);
    return *out != NULL ? KELDRO_S_OK : KELDRO_E_NO_MEMORY;
}

/* Runs the simple scan with wide texts and converts the list afterwards. The converted strings go
   into the strings pool of that scan, so this result too lasts until the next simple scan on the
   instance. */
unsigned int KELDRO_simple_scan_unix(KELDRO_INSTANCE *instance, const char *target,
                                     KELDRO_SIMPLE_SCAN_RESULT_UNIX *result)
{
    static const char kName[] = "KELDRO_simple_scan_unix";
    if (!keldro_is_initialized()) {
        return keldro_call_end(kName, KELDRO_E_NOT_INITIALIZED);
    }
    if (instance == NULL || target == NULL || result == NULL) {
        return keldro_call_end(kName, KELDRO_E_INVALID_PARAMETER);
    }
    /* The target goes to the engine unconverted, so any path can be scanned. */
    KELDRO_SIMPLE_SCAN_RESULT wide = {0};
    unsigned int status = simple_scan_export("KELDRO_simple_scan", instance, target, &wide);
    /* Filled only now, and also after a failed scan, so the caller finds zeros and not leftovers.
       The counters are copied whatever the status is. */
    memset(result, 0, sizeof *result);
    result->objects = wide.objects;
    result->infected = wide.infected;
    result->suspicious = wide.suspicious;
    result->errors = wide.errors;
    if (wide.item_count == 0) {
        return status;
    }
    apr_pool_t *pool = NULL;
    void *found = NULL;
    /* simple_scan_body has stored the strings pool under this tag, so it is the pool that holds
       the wide texts of the same result. */
    if (apr_pool_userdata_get(&found, kStringsTag, instance->pool) == APR_SUCCESS) {
        pool = found;
    }
    /* The char items reuse the wide items' block: same size, converted in place. */
    _Static_assert(sizeof(KELDRO_SIMPLE_SCAN_ITEM) == sizeof(KELDRO_SIMPLE_SCAN_ITEM_UNIX), "item layouts differ");
    KELDRO_SIMPLE_SCAN_ITEM_UNIX *items = (KELDRO_SIMPLE_SCAN_ITEM_UNIX *)(void *)wide.items;
    unsigned int code = KELDRO_S_OK;
    for (uint32_t i = 0; i < wide.item_count && code == KELDRO_S_OK; ++i) {
        /* A copy is needed: the converted item is written over the same memory, and its texts are
           still read from the wide item until then. */
        KELDRO_SIMPLE_SCAN_ITEM item = wide.items[i];
        char *texts[3] = {0};
        code = convert_item_text(pool, item.object_name, &texts[0]);
        if (code == KELDRO_S_OK) {
            code = convert_item_text(pool, item.malware_name, &texts[1]);
        }
        if (code == KELDRO_S_OK) {
            code = convert_item_text(pool, item.malware_category, &texts[2]);
        }
        KELDRO_SIMPLE_SCAN_ITEM_UNIX converted = {texts[0], item.status, item.error_source, item.error_code, texts[1],
                                                  texts[2]};
        items[i] = converted;
        if (code != KELDRO_S_OK) {
            keldro_log(KELDRO_LOG_ERROR, "%s failed with error code '%d': %s", "simple_scan_convert_output", (int)code,
                       keldro_error_text(code));
        }
    }
    result->items = items;
    result->item_count = wide.item_count;
    /* The outcome of the scan takes precedence, so an infected status is not hidden by a failed
       conversion; that failure is returned only when the scan itself gave KELDRO_S_OK. */
    return status == KELDRO_S_OK ? code : status;
}
