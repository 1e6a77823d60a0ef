/*
 * Registers callbacks per instance and hands reports to them during a scan. A public id is mapped
 * to a slot in the instance's function table; registration fills or empties that slot, and
 * keldro_deliver looks it up, wraps the report in a callback record and turns the answer into a
 * result code. The report builders for errors and progress create their texts, deliver them and
 * free them again. Callers that want char texts are registered through an adapter: the adapter
 * takes the instance slot, the real function goes into a process-wide table, and the texts are
 * converted around each call. Slots may only change while the instance is neither scanning nor
 * inside a callback.
 */
#include "callbacks.h"

#include "dispatch.h"
#include "instance.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- ids ---- */

int keldro_callback_index(int id)
{
    /* Ids 3 to 10 move down by two so that the table has no holes: id 3 gives slot 1 and id 10
       gives slot 8. With the two special ids at 9 and 10, a table indexed by this result needs at
       least 11 entries. */
    if (id == 0 || (id >= 3 && id <= 10)) {
        return id == 0 ? 0 : id - 2; /* 0 -> 0, 3..10 -> 1..8 */
    }
    if (id == KELDRO_CALLBACK_ABORT_POLL) {
        return 9;
    }
    if (id == KELDRO_CALLBACK_SCAN_DETAILS_TEXT) {
        return 10;
    }
    return -1;
}

/* The abort poll and the scan-details text are left out of the registration log, for the call as
   well as for its outcome. */
static bool logged_id(int id)
{
    return id != KELDRO_CALLBACK_ABORT_POLL && id != KELDRO_CALLBACK_SCAN_DETAILS_TEXT;
}

/* ---- registration ---- */

static unsigned int registration_end(const char *name, int id, unsigned int code)
{
    /* The code is handed back unchanged, so change_callback can log and return in one statement at
       each exit. */
    if (logged_id(id)) {
        if (code == KELDRO_S_OK) {
            keldro_log(KELDRO_LOG_DEBUG, "%s for callback id '%d' was successful", name, id);
        } else {
            keldro_log(KELDRO_LOG_ERROR, "%s for callback id '%d' failed with error code '%d': %s", name, id, (int)code,
                       keldro_error_text(code));
        }
    }
    return code;
}

/* Common path of registering (add) and unregistering. The checks run in a fixed order, so an
   uninitialized library is reported before bad parameters, and bad parameters before a busy
   instance. */
static unsigned int change_callback(const char *name, KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback,
                                    bool add)
{
    if (logged_id(id)) {
        keldro_log(KELDRO_LOG_DEBUG, "%s for callback id '%d' was called", name, id);
    }
    if (!keldro_is_initialized()) {
        return registration_end(name, id, KELDRO_E_NOT_INITIALIZED);
    }
    int index = keldro_callback_index(id);
    /* On removal the callback must be non-NULL too, but it is not compared with the stored one.
       For a char-form registration the slot holds the adapter, which the caller does not know. */
    if (instance == NULL || callback == NULL || index < 0) {
        return registration_end(name, id, KELDRO_E_INVALID_PARAMETER);
    }
    /* The scan reads the slots without a lock, so they may not change while it runs or while a
       callback is on the stack. */
    if (atomic_load(&instance->scan.engine_scanning) || atomic_load(&instance->scan.in_callback)) {
        return registration_end(name, id, KELDRO_E_BUSY);
    }
    KELDRO_CALLBACK *slot = &instance->scan.callbacks.functions[index];
    /* Both misuse cases in one test: adding to a filled slot (true == true) and removing from an
       empty one (false == false). Replacing a callback therefore takes an unregister first. */
    if (add == (*slot != NULL)) {
        return registration_end(name, id, KELDRO_E_INVALID_PARAMETER);
    }
    *slot = add ? callback : NULL;
    return registration_end(name, id, KELDRO_S_OK);
}

unsigned int KELDRO_register_callback(KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback)
{
    return change_callback("KELDRO_register_callback", instance, id, callback, true);
}

unsigned int KELDRO_unregister_callback(KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback)
{
    return change_callback("KELDRO_unregister_callback", instance, id, callback, false);
}

/* The process-wide char-form function stays stored, because other instances may still use it
   through their own adapter slot. */
unsigned int KELDRO_unregister_callback_unix(KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback)
{
    return KELDRO_unregister_callback(instance, id, callback);
}

/* ---- delivery ---- */

unsigned int keldro_deliver(KELDRO_INSTANCE *instance, int id, void *report)
{
    keldro_scan_state *state = &instance->scan;
    /* forced_delivery lets a report through even after delivery was stopped. */
    if (atomic_load(&state->stop_delivering) && !state->forced_delivery) {
        return KELDRO_S_OK;
    }
    int index = keldro_callback_index(id);
    KELDRO_CALLBACK callback = index < 0 ? NULL : state->callbacks.functions[index];
    if (callback == NULL) {
        return KELDRO_S_OK;
    }
    KELDRO_CALLBACK_DATA data = {.callback_id = id, .user_data = instance->user_data, .callback_data = report};
    /* The flag covers exactly the time of the call and makes change_callback answer KELDRO_E_BUSY
       if the callback tries to change registrations. */
    atomic_store(&state->in_callback, true);
    int answer = callback(&data);
    atomic_store(&state->in_callback, false);
    /* The cloud-scan answer is kept as it is instead of being read as an abort request. The 1 only
       tells that a function was called; without a function the return above gives 0. */
    if (id == KELDRO_CALLBACK_CLQ_SCAN) {
        state->clq_answer = answer;
        return 1;
    }
    return answer != 0 ? KELDRO_E_ABORTED : KELDRO_S_OK;
}

/* ---- error classes ---- */

int keldro_error_class_engine(int code)
{
    /* Codes outside 4 to 60 share class 3 with the listed exceptions. */
    if (code < 4 || code > 60) {
        return 3;
    }
    switch (code) {
    case 6: case 7: case 23: case 24: case 25: case 26: case 27: case 53: case 57: case 58: case 59:
        return 3;
    case 12: case 56:
        return 1;
    case 45:
        return 0;
    default:
        /* The remaining codes split at 28: code 10 gives 0 and code 30 gives 2. The cases above
           come first, so 45 gives 0 and 56 gives 1 although both lie in the upper range. */
        return code >= 28 && code <= 60 ? 2 : 0;
    }
}

/* The low four bits take precedence over 0x10: 0x11 gives 1, 0x10 gives 2, and 0 or only higher
   bits give 3. */
int keldro_error_class_actions(uint32_t bits)
{
    return (bits & 0xFu) ? 1 : (bits & 0x10u) ? 2 : 3;
}

/* Same scheme as for the actions with wider masks: 0x41 gives 1, 0x40 gives 2 and 0x80 gives 3. */
int keldro_error_class_notifications(uint32_t bits)
{
    return (bits & 0x3Fu) ? 1 : (bits & 0x40u) ? 2 : 3;
}

unsigned int keldro_report_error(KELDRO_INSTANCE *instance, const char *name, uint32_t file_type, int32_t level,
                                 int32_t error_class, int32_t source, int32_t code)
{
    KELDRO_ERROR_REPORT_DATA report = {.object = {.file_type = file_type, .level = level},
                                       .error_class = error_class,
                                       .error_source = source,
                                       .code = code};
    if (keldro_report_name(name, &report.object.name) != KELDRO_S_OK) {
        return KELDRO_S_OK;
    }
    unsigned int answer = keldro_deliver(instance, KELDRO_CALLBACK_ERROR_REPORT, &report);
    /* The converted name lives only for the delivery, so a callback that wants to keep it must
       copy it. */
    free(report.object.name);
    return answer;
}

/* ---- progress ---- */

char *keldro_progress_text(int64_t now, const char *message)
{
    const char *open = message != NULL ? " (" : "";
    const char *close = message != NULL ? ")" : "";
    const char *text = message != NULL ? message : "";
    /* The first snprintf only measures. At time 120 the message "a.zip" gives "120 scan in
       progress (a.zip)", and a NULL message gives "120 scan in progress" without the brackets. */
    int length = snprintf(NULL, 0, "%ld scan in progress%s%s%s", (long)now, open, text, close);
    char *out = length < 0 ? NULL : malloc((size_t)length + 1);
    if (out != NULL) {
        snprintf(out, (size_t)length + 1, "%ld scan in progress%s%s%s", (long)now, open, text, close);
    }
    return out;
}

void keldro_report_progress(KELDRO_INSTANCE *instance, const char *message)
{
    int64_t interval = instance->options.scan_progress;
    if (interval <= 0) {
        return;
    }
    int64_t now = keldro_scan_now();
    /* The comparison is strict: with an interval of 5 and the last report at 100, nothing is sent
       at 105 and the next report can go out at 106. */
    if (now <= instance->scan.last_progress + interval) {
        return;
    }
    /* Set before the text is built, so a report that fails to build uses up its interval as well
       and is not retried at once. */
    instance->scan.last_progress = now;
    char *text = keldro_progress_text(now, message);
    KELDRO_PROGRESS_DATA report = {0};
    /* The callback's answer is dropped here, so a progress report cannot abort the scan by itself. */
    if (text != NULL && keldro_mbs_to_wcs(text, &report.text) == KELDRO_S_OK) {
        keldro_deliver(instance, KELDRO_CALLBACK_PROGRESS_REPORT, &report);
    }
    free(report.text);
    free(text);
}

/* ---- texts ---- */

const char *keldro_scan_details_text(char *buffer, size_t capacity, int64_t detection_id, int16_t detection_flags,
                                     int32_t removable, uint32_t object_errors, uint32_t warnings, uint32_t information)
{
    /* The number groups are printed in any case and the words only when their bits are set, so the
       fields keep their places. Id 7 with non-zero flags and everything else 0 gives "7; ; 0x0000;
       0x00000000; 0x00000000;". A line longer than capacity is cut. */
    snprintf(buffer, capacity, "%ld; %s%s; 0x%04X%s%s%s; 0x%08lX%s%s; 0x%08lX%s%s;", (long)detection_id,
             detection_flags == 0 ? " !strict" : "", removable ? " removable" : "", (unsigned int)object_errors,
             (object_errors & 0x8u) ? " e_mem" : "", (object_errors & 0xFu) ? " e_file" : "",
             (object_errors & 0x13u) ? " e_temp" : "", (unsigned long)warnings, (warnings & 0x3u) ? " w_damage" : "",
             (warnings & 0x4u) ? " w_susp" : "", (unsigned long)information, (information & 0x2u) ? " i_tmpl" : "",
             (information & 0x4u) ? " i_macro" : "");
    return buffer;
}

char *keldro_alert_url(const char *base, const char *malware_name)
{
    size_t base_length = strlen(base);
    size_t name_length = malware_name != NULL ? strlen(malware_name) : 0;
    /* Worst case is three characters for each byte of the name. The final 1 also holds the
       terminator that sprintf writes after an escaped last byte. */
    char *out = malloc(base_length + name_length * 3 + 1);
    if (out == NULL) {
        return NULL;
    }
    memcpy(out, base, base_length);
    char *cursor = out + base_length;
    for (size_t i = 0; i < name_length; ++i) {
        unsigned char c = (unsigned char)malware_name[i];
        /* Plain ASCII ranges keep the result independent of the locale. "a b/" becomes "a+b%2F",
           and each byte of a multi-byte character is escaped separately. */
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            *cursor++ = (char)c;
        } else if (c == ' ') {
            *cursor++ = '+';
        } else {
            cursor += sprintf(cursor, "%%%02X", c);
        }
    }
    *cursor = '\0';
    return out;
}

/* ---- char-form adapters ---- */

enum { kMaxFields = 6 };

/* The char-form function of each id, shared by all instances (the last registration wins). */
static _Atomic(KELDRO_CALLBACK) g_unix_callbacks[KELDRO_CALLBACK_SLOTS];

/* Swaps every STCHAR text in fields for its char copy, calls the stored function and puts the
 * texts back. */
static int call_converted(KELDRO_CALLBACK_DATA *data, const char *adapter, STCHAR **fields[], size_t count)
{
    /* The index cannot be -1 here: adapters are registered only for ids that have a slot. */
    KELDRO_CALLBACK function = atomic_load(&g_unix_callbacks[keldro_callback_index(data->callback_id)]);
    STCHAR *originals[kMaxFields];
    char *copies[kMaxFields] = {0};
    unsigned int code = KELDRO_S_OK;
    /* All originals are recorded even after a failed conversion, but converting stops at the first
       error and the remaining copies stay NULL. */
    for (size_t i = 0; i < count; ++i) {
        originals[i] = *fields[i];
        if (code == KELDRO_S_OK) {
            code = keldro_wcs_to_mbs(originals[i], &copies[i]);
        }
    }
    int answer = (int)code;
    /* On failure the function is not called and the fields were not touched yet. The non-zero code
       goes back as the answer, which keldro_deliver reads as an abort for every id except the
       cloud scan. */
    if (code != KELDRO_S_OK) {
        keldro_log(KELDRO_LOG_ERROR, "%s failed with error code '%d': %s", adapter, (int)code, keldro_error_text(code));
    } else {
        /* The fields keep their STCHAR type but point at char texts during the call. They must be
           restored before the copies are freed, because the report's owner still uses and frees
           the originals. */
        for (size_t i = 0; i < count; ++i) {
            *fields[i] = (STCHAR *)(void *)copies[i];
        }
        answer = function != NULL ? function(data) : 0;
        for (size_t i = 0; i < count; ++i) {
            *fields[i] = originals[i];
        }
    }
    for (size_t i = 0; i < count; ++i) {
        free(copies[i]);
    }
    return answer;
}

/* Lists the addresses of the text fields for call_converted, as the other adapters do. The count
   must match the list and may not exceed kMaxFields, which sizes the arrays there. */
static int file_status_callback_wrapper(KELDRO_CALLBACK_DATA *data)
{
    KELDRO_FILE_STATUS_DATA *r = data->callback_data;
    STCHAR **fields[] = {&r->object.name, &r->malware_name, &r->malware_category, &r->malware_info, &r->flag_letters};
    return call_converted(data, "file_status_callback_wrapper", fields, 5);
}

static int error_report_callback_wrapper(KELDRO_CALLBACK_DATA *data)
{
    KELDRO_ERROR_REPORT_DATA *r = data->callback_data;
    STCHAR **fields[] = {&r->object.name};
    return call_converted(data, "error_report_callback_wrapper", fields, 1);
}

static int prescan_callback_wrapper(KELDRO_CALLBACK_DATA *data)
{
    KELDRO_PRESCAN_DATA *r = data->callback_data;
    STCHAR **fields[] = {&r->object.name, &r->second_name};
    return call_converted(data, "prescan_callback_wrapper", fields, 2);
}

static int archive_open_callback_wrapper(KELDRO_CALLBACK_DATA *data)
{
    KELDRO_ARCHIVE_OPEN_DATA *r = data->callback_data;
    STCHAR **fields[] = {&r->object.name};
    return call_converted(data, "archive_open_callback_wrapper", fields, 1);
}

static int progress_report_callback_wrapper(KELDRO_CALLBACK_DATA *data)
{
    KELDRO_PROGRESS_DATA *r = data->callback_data;
    STCHAR **fields[] = {&r->text};
    return call_converted(data, "progress_report_callback_wrapper", fields, 1);
}

static int content_report_callback_wrapper(KELDRO_CALLBACK_DATA *data)
{
    KELDRO_CONTENT_DATA *r = data->callback_data;
    STCHAR *none = NULL;
    /* A report without an item points the second entry at a local NULL, so the list keeps its
       fixed length and no NULL item is followed. */
    STCHAR **fields[] = {&r->object.name, r->item != NULL ? &r->item->text : &none};
    return call_converted(data, "content_report_callback_wrapper", fields, 2);
}

static int scan_details_report_callback_wrapper(KELDRO_CALLBACK_DATA *data)
{
    KELDRO_SCAN_DETAILS_DATA *r = data->callback_data;
    /* The kind decides the type behind r->data. Every kind other than the alert URL is read as
       KELDRO_REPAIRABLE_DATA. */
    if (r->kind == KELDRO_SCAN_DETAILS_ALERT_URL) {
        KELDRO_ALERT_URL_DATA *d = r->data;
        STCHAR **fields[] = {&d->url, &d->object.name};
        return call_converted(data, "scan_details_report_callback_wrapper", fields, 2);
    }
    KELDRO_REPAIRABLE_DATA *d = r->data;
    STCHAR **fields[] = {&d->object.name, &d->malware_name, &d->malware_category, &d->malware_info, &d->flag_letters};
    return call_converted(data, "scan_details_report_callback_wrapper", fields, 5);
}

/* The cloud-scan callback's verdict comes back as char texts and is handed on as STCHAR. */
typedef struct clq_forward {
    /* The receiver and context that were in the report before the adapter replaced them. */
    int (*set_report_info)(void *context, const KELDRO_CLQ_VERDICT *verdict);
    void *context;
} clq_forward;

static int clq_set_report_info_wrapper(void *context, const KELDRO_CLQ_VERDICT *verdict)
{
    clq_forward *forward = context;
    if (verdict == NULL) {
        return forward->set_report_info(forward->context, NULL);
    }
    /* Starts as a full copy so that the fields without text pass through unchanged; the caller's
       verdict is not modified. */
    KELDRO_CLQ_VERDICT wide = *verdict;
    STCHAR *texts[4] = {0};
    /* Untyped pointers, because the fields are declared as STCHAR texts but hold char texts at
       this point. */
    const void *sources[4] = {verdict->malware_name, verdict->malware_category, verdict->malware_info,
                              verdict->flag_letters};
    unsigned int code = KELDRO_S_OK;
    for (size_t i = 0; i < 4 && code == KELDRO_S_OK; ++i) {
        code = keldro_mbs_to_wcs(sources[i], &texts[i]);
    }
    int answer = (int)code;
    if (code == KELDRO_S_OK) {
        wide.malware_name = texts[0];
        wide.malware_category = texts[1];
        wide.malware_info = texts[2];
        wide.flag_letters = texts[3];
        /* The converted texts are freed right after this call, so they are valid for the receiver
           only while it runs. If a conversion failed, the receiver is not called and the code is
           returned instead. */
        answer = forward->set_report_info(forward->context, &wide);
    }
    for (size_t i = 0; i < 4; ++i) {
        free(texts[i]);
    }
    return answer;
}

static int clq_scan_callback_wrapper(KELDRO_CALLBACK_DATA *data)
{
    KELDRO_CLQ_SCAN_DATA *r = data->callback_data;
    /* The forward record is on this stack frame and the report is restored below, so the callback
       has to deliver its verdict before it returns. */
    clq_forward forward = {r->set_report_info, r->context};
    r->set_report_info = clq_set_report_info_wrapper;
    r->context = &forward;
    STCHAR **fields[] = {&r->object.name};
    int answer = call_converted(data, "clq_scan_callback_wrapper", fields, 1);
    r->set_report_info = forward.set_report_info;
    r->context = forward.context;
    return answer;
}

/* NULL means that the id has no char-form adapter. Such a callback is registered directly. */
static KELDRO_CALLBACK adapter_of(int id)
{
    switch (id) {
    case KELDRO_CALLBACK_FILE_STATUS:
        return file_status_callback_wrapper;
    case KELDRO_CALLBACK_ERROR_REPORT:
        return error_report_callback_wrapper;
    case KELDRO_CALLBACK_PRESCAN:
        return prescan_callback_wrapper;
    case KELDRO_CALLBACK_ARCHIVE_OPEN:
        return archive_open_callback_wrapper;
    case KELDRO_CALLBACK_PROGRESS_REPORT:
        return progress_report_callback_wrapper;
    case KELDRO_CALLBACK_CONTENT_REPORT:
        return content_report_callback_wrapper;
    case KELDRO_CALLBACK_SCAN_DETAILS_REPORT:
        return scan_details_report_callback_wrapper;
    case KELDRO_CALLBACK_CLQ_SCAN:
        return clq_scan_callback_wrapper;
    default:
        return NULL;
    }
}

unsigned int KELDRO_register_callback_unix(KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback)
{
    KELDRO_CALLBACK adapter = adapter_of(id);
    /* A NULL callback also takes the direct path, where it is logged and refused, instead of being
       hidden behind a non-NULL adapter. */
    if (adapter == NULL || callback == NULL) {
        return KELDRO_register_callback(instance, id, callback);
    }
    /* The char-form slot is process-wide: only a registration that took effect may change it. */
    unsigned int code = KELDRO_register_callback(instance, id, adapter);
    if (code == KELDRO_S_OK) {
        atomic_store(&g_unix_callbacks[keldro_callback_index(id)], callback);
    }
    return code;
}
