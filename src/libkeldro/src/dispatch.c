/*
 * Turns the engine's scan events into callback reports for one instance and into the answers the
 * engine acts on. keldro_dispatch_event is the way in and hands each event to its handler. What is
 * known of an object is kept in a slot, one for each nesting level, from its begin event to its
 * finished result; the reports draw names, levels and detections from there. A begin event fills
 * the slot and decides whether the object is scanned, and a result event reports notifications,
 * errors and the detection, in that order. Once stop_delivering is set in the scan state, result
 * events are answered with a stop and report nothing.
 */
#include "dispatch.h"

#include "cloud_instance.h"
#include "callbacks.h"
#include "detection.h"
#include "fpc.h"
#include "instance.h"
#include "lifecycle.h"
#include "status.h"

#include <fnmatch.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The slot array is allocated in multiples of this, and keldro_slots_reset shrinks it back to one
   such block. */
enum { kSlotGrowth = 10 };

/* Engine codes after which nothing more of the scan is reported. */
static bool stops_delivery(int engine_code)
{
    /* report_engine_error sets stop_delivering for these codes whatever the object's level; for
       other codes only a plain top-level object has that effect. */
    switch (engine_code) {
    case 2: case 4: case 8: case 12: case 49: case 51: case 52: case 54: case 55: case 56:
        return true;
    default:
        return false;
    }
}

/* What is known of the object at one nesting level; level 0 is the scan target itself. The slot
   owns name, second_name, display, hash and texts, and slot_clear releases them. */
typedef struct keldro_slot {
    uint32_t name_kind;
    char *name;
    /* The original name when the engine gives one, else a copy of name; stays NULL for an unnamed
       object. Used only in prescan reports. */
    char *second_name;
    /* Bit 0x1 is set by name_slot when the engine gave no usable name. An object reported at its
       parent's level takes over the parent's flags. */
    int32_t object_flags;
    uint32_t object_kind;
    uint32_t level;
    uint32_t container_kind;
    uint32_t format;
    uint32_t attributes;
    keldro_detection_state detection;
    /* Copy of detection taken at each result event. fpc_drops resets both, while a successful
       repair resets only detection. */
    keldro_detection_state subtree_detection;
    /* Last non-zero code of a result event; a later event with error 0 does not wipe it. actions
       and notifications below are kept in the same way. */
    int32_t engine_error;
    uint32_t actions;
    uint32_t notifications;
    uint32_t notified; /* notification bits already reported for this object */
    /* Name used in reports: the chain of containers down to this object, as built by display_name. */
    char *display;
    uint32_t file_type;
    /* Level given in reports. Equals level unless the object lies below a transparent parent,
       whose reporting level it then takes. */
    int32_t reporting_level;
    bool prescanned;
    bool name_composed;
    /* Set for everything nested below a mailbox; container_allowed then lets MIME containers
       through whatever the mime_scan option says. */
    bool mime_carrier;
    /* Set when the engine was answered 1 for a repair. The next result event at this level clears
       it and is read as the outcome of that repair. */
    bool repair_pending;
    /* The detection of the current result event is not to be reported: filtered out by the options
       or known as a false positive. Reset at the start of each result event. */
    bool dropped;
    /* SHA-256 as 64 lower-case hex digits, or NULL when not computed; hash_size is then -1. */
    char *hash;
    int64_t hash_size;
    keldro_name_texts texts;
    uint64_t reported_errors; /* bit n: engine code n was reported for this object */
    /* Filled from the result event only while false-positive control runs for the instance. */
    uint8_t key[16];
} keldro_slot;

/* Slots indexed by nesting level. count is the number allocated, not the number in use, and
   current is the level last taken. Growing may move the array, so a slot pointer must not be kept
   across slot_take for another level. */
struct keldro_slot_table {
    keldro_slot *slots;
    size_t count;
    size_t current;
};

/* ---- slots ---- */

static void slot_clear(keldro_slot *slot)
{
    /* Frees what the slot owns and returns it to the empty state. The slot must have been
       initialised, since its pointers are passed to free as they are. */
    free(slot->name);
    free(slot->second_name);
    free(slot->display);
    free(slot->hash);
    keldro_name_texts_free(&slot->texts);
    memset(slot, 0, sizeof *slot);
    /* These two fields have an empty value other than zero, so the memset above is not enough. */
    slot->file_type = KELDRO_FILE_TYPE_PLAIN;
    slot->hash_size = -1;
}

/* Creates the empty table on first use; NULL only when that allocation fails. */
static struct keldro_slot_table *table_of(KELDRO_INSTANCE *instance)
{
    if (instance->scan.slots == NULL) {
        instance->scan.slots = calloc(1, sizeof *instance->scan.slots);
    }
    return instance->scan.slots;
}

/* Makes room for at least needed slots and never shrinks. On failure the old array and count stay
   valid, because realloc leaves the block alone when it fails. */
static bool slots_grow(struct keldro_slot_table *table, size_t needed)
{
    if (needed <= table->count) {
        return true;
    }
    /* Rounds up to a full block: needed 11 gives (11 + 9) / 10 * 10 = 20, and needed 10 stays 10. */
    size_t count = (needed + kSlotGrowth - 1) / kSlotGrowth * kSlotGrowth;
    keldro_slot *slots = realloc(table->slots, count * sizeof *slots);
    if (slots == NULL) {
        return false;
    }
    for (size_t i = table->count; i < count; ++i) {
        /* Fresh memory from realloc holds arbitrary bytes; without this memset slot_clear would
           free garbage pointers. */
        memset(&slots[i], 0, sizeof slots[i]);
        slot_clear(&slots[i]);
    }
    table->slots = slots;
    table->count = count;
    return true;
}

/* The slot of a level, made current; NULL marks a tracking failure. */
static keldro_slot *slot_take(KELDRO_INSTANCE *instance, uint32_t level)
{
    struct keldro_slot_table *table = table_of(instance);
    /* The level comes from the engine, so the cap keeps an absurd value from asking for a huge
       array. Level n needs n + 1 slots: level 9 fits the first block of ten, level 10 grows the
       table to 20. */
    if (table == NULL || level >= 100000u || !slots_grow(table, (size_t)level + 1)) {
        instance->scan.tracking_failure = true;
        keldro_log(KELDRO_LOG_DEBUG, "Could not obtain slot for saving current scan data: %s",
                   keldro_error_text(KELDRO_E_NO_MEMORY));
        return NULL;
    }
    table->current = level;
    return &table->slots[level];
}

/* Looks a level up without growing the table or changing the current one. A slot returned here may
   still be empty; NULL means the level was never allocated. */
static keldro_slot *slot_at(KELDRO_INSTANCE *instance, uint32_t level)
{
    struct keldro_slot_table *table = instance->scan.slots;
    return table != NULL && level < table->count ? &table->slots[level] : NULL;
}

/* Slot of the level last taken, or of the parent after a finished nested object. NULL only while
   no slot exists. */
static keldro_slot *slot_current(KELDRO_INSTANCE *instance)
{
    struct keldro_slot_table *table = instance->scan.slots;
    return table != NULL && table->current < table->count ? &table->slots[table->current] : NULL;
}

/* Empties the slots and goes back to level 0. At least one slot exists after success, so
   slot_current finds one even before the first object event. */
unsigned int keldro_slots_reset(KELDRO_INSTANCE *instance)
{
    struct keldro_slot_table *table = table_of(instance);
    if (table == NULL || !slots_grow(table, 1)) {
        return KELDRO_E_NO_MEMORY;
    }
    /* Clear before shrinking: slots cut off by the realloc below would take their strings with
       them unfreed. */
    for (size_t i = 0; i < table->count; ++i) {
        slot_clear(&table->slots[i]);
    }
    if (table->count > kSlotGrowth) {
        keldro_slot *slots = realloc(table->slots, kSlotGrowth * sizeof *slots);
        /* A failed shrink is no error; the larger, already emptied array simply stays in use. */
        if (slots != NULL) {
            table->slots = slots;
            table->count = kSlotGrowth;
        }
    }
    table->current = 0;
    return KELDRO_S_OK;
}

/* Releases the table with what its slots own. The pointer is set to NULL so that a second call
   does nothing and table_of can start a new table. */
void keldro_slots_free(KELDRO_INSTANCE *instance)
{
    struct keldro_slot_table *table = instance->scan.slots;
    if (table == NULL) {
        return;
    }
    for (size_t i = 0; i < table->count; ++i) {
        slot_clear(&table->slots[i]);
    }
    free(table->slots);
    free(table);
    instance->scan.slots = NULL;
}

/* Names level 0 before the engine announces anything, so early reports already have a name. A
   begin event for a level 0 object that is not a container clears the slot and names it anew. name
   must not be NULL. */
unsigned int keldro_slots_set_first_name(KELDRO_INSTANCE *instance, const char *name)
{
    keldro_slot *slot = slot_take(instance, 0);
    if (slot == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    char *copy = strdup(name);
    char *display = strdup(name);
    /* Both copies are made before the old strings go, so on failure the slot keeps its former
       names. */
    if (copy == NULL || display == NULL) {
        free(copy);
        free(display);
        return KELDRO_E_NO_MEMORY;
    }
    free(slot->name);
    free(slot->display);
    slot->name = copy;
    slot->display = display;
    return KELDRO_S_OK;
}

/* True only for exactly 64 lower-case hex digits. Length and strspn are both needed: strspn alone
   would accept 64 digits followed by other text. */
static bool digest_text(const char *text)
{
    return text != NULL && strlen(text) == 64 && strspn(text, "0123456789abcdef") == 64;
}

/* Hands out the digest stored for a level. On false, hex and size are left untouched. */
bool keldro_slot_digest(KELDRO_INSTANCE *instance, uint32_t level, char *hex, size_t capacity, int64_t *size)
{
    const keldro_slot *slot = slot_at(instance, level);
    if (slot == NULL || capacity <= 64 || !digest_text(slot->hash) || slot->hash_size < 0) {
        return false;
    }
    /* 64 digits and the terminator; the check above asks for a capacity of at least 65. */
    memcpy(hex, slot->hash, 65);
    *size = slot->hash_size;
    return true;
}

/* Remembers a digest computed elsewhere so the file need not be hashed twice. Text that is no
   digest, a level without a slot and a failed copy leave the slot as it was, without telling the
   caller. */
void keldro_slot_set_digest(KELDRO_INSTANCE *instance, uint32_t level, const char *hex, int64_t size)
{
    keldro_slot *slot = slot_at(instance, level);
    char *copy = digest_text(hex) ? strdup(hex) : NULL;
    if (slot == NULL || copy == NULL) {
        free(copy);
        return;
    }
    free(slot->hash);
    slot->hash = copy;
    slot->hash_size = size;
}

/* The name handed out still belongs to the slot: it must not be freed and is gone once the slot is
   cleared or renamed. Without a slot the answers are NULL, plain and level 0. */
void keldro_current_object(KELDRO_INSTANCE *instance, const char **name, uint32_t *file_type, int32_t *level)
{
    keldro_slot *slot = slot_current(instance);
    *name = slot != NULL ? slot->display : NULL;
    *file_type = slot != NULL ? slot->file_type : KELDRO_FILE_TYPE_PLAIN;
    *level = slot != NULL ? slot->reporting_level : 0;
}

/* Returns a string the caller frees, or NULL for a NULL name or when memory runs out. For hex
   targets every byte becomes two digits, so a name of 5 bytes needs 10 characters and a
   terminator. */
char *keldro_object_report_name(KELDRO_INSTANCE *instance, const char *name)
{
    if (name == NULL) {
        return NULL;
    }
    if (instance->scan.target_kind != KELDRO_TARGET_HEX) {
        return strdup(name);
    }
    size_t length = strlen(name);
    size_t capacity = length * 2;
    char *out = malloc(capacity + 1);
    if (out != NULL && bin2hex((const unsigned char *)name, length, out, &capacity) != KELDRO_S_OK) {
        /* A failed conversion ends as an empty string instead of half-filled memory. */
        capacity = 0;
    }
    if (out != NULL) {
        out[capacity] = '\0';
    }
    return out;
}

/* Logs a line about an object under its report name (hex-encoded again for hex targets). */
static void log_object(KELDRO_INSTANCE *instance, int level, const char *format, const keldro_slot *slot)
{
    /* Checked first so that the name is not copied or encoded for a line nobody wants. */
    if (!keldro_log_wants(level)) {
        return;
    }
    char *name = keldro_object_report_name(instance, slot->display != NULL ? slot->display : "");
    keldro_log(level, format, name != NULL ? name : "");
    free(name);
}

/* The STCHAR display name of an object for a report. */
static unsigned int object_info(KELDRO_INSTANCE *instance, const keldro_slot *slot, KELDRO_OBJECT_INFO *out)
{
    out->file_type = slot->file_type;
    out->level = slot->reporting_level;
    out->name = NULL;
    /* An object without a display name is still reported, with a NULL name. On success the caller
       frees out->name. */
    if (slot->display == NULL) {
        return KELDRO_S_OK;
    }
    char *name = keldro_object_report_name(instance, slot->display);
    if (name == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    unsigned int code = keldro_report_name(name, &out->name);
    free(name);
    return code;
}

/* ---- reports ---- */

typedef struct detection_texts {
    STCHAR *malware_name;
    STCHAR *category;
    STCHAR *information;
    STCHAR *flag_letters;
} detection_texts;

static void detection_texts_free(detection_texts *texts)
{
    free(texts->malware_name);
    free(texts->category);
    free(texts->information);
    free(texts->flag_letters);
    memset(texts, 0, sizeof *texts);
}

/* Converts all four texts or none: when one fails, those already converted are freed and out is
   zeroed again. */
static unsigned int detection_texts_of(const keldro_slot *slot, detection_texts *out)
{
    memset(out, 0, sizeof *out);
    const char *sources[4] = {slot->texts.malware_name, slot->texts.category, slot->texts.information,
                              slot->texts.flag_letters};
    STCHAR **targets[4] = {&out->malware_name, &out->category, &out->information, &out->flag_letters};
    for (size_t i = 0; i < 4; ++i) {
        unsigned int code = keldro_report_name(sources[i], targets[i]);
        if (code != KELDRO_S_OK) {
            detection_texts_free(out);
            return code;
        }
    }
    return KELDRO_S_OK;
}

/* Delivers one file status and returns the callback's answer. Detection fields are filled only for
   infected and suspicious; other states, such as finished, leave them zero. When a text cannot be
   converted nothing is delivered and the answer is KELDRO_S_OK. */
static unsigned int report_file_status(KELDRO_INSTANCE *instance, const keldro_slot *slot, int32_t status)
{
    KELDRO_FILE_STATUS_DATA report = {.object_flags = slot->object_flags, .status = status};
    detection_texts texts = {0};
    unsigned int answer = KELDRO_S_OK;
    bool with_detection = status == KELDRO_STATUS_INFECTED || status == KELDRO_STATUS_SUSPICIOUS;
    if (object_info(instance, slot, &report.object) == KELDRO_S_OK &&
        (!with_detection || detection_texts_of(slot, &texts) == KELDRO_S_OK)) {
        if (with_detection) {
            report.malware_name = texts.malware_name;
            report.malware_category = texts.category;
            report.malware_info = texts.information;
            report.flag_letters = texts.flag_letters;
            report.removable = slot->detection.removable;
            report.detection_flags = slot->detection.flags;
            report.suspicion = slot->detection.suspicion;
            uint32_t bits = slot->detection.attributes;
            /* Keeps the low seven bits and moves bit 0x100 down to 0x80; bit 0x80 of the engine's
               value is not passed on. 0x103 is reported as 0x83 and 0x82 as 0x02. */
            report.attributes = (int32_t)((bits & 0x7Fu) | ((bits & 0x100u) ? 0x80u : 0u));
        }
        answer = keldro_deliver(instance, KELDRO_CALLBACK_FILE_STATUS, &report);
    }
    /* Reached on every path; texts starts zeroed, so freeing is harmless when no text was
       converted. */
    detection_texts_free(&texts);
    free(report.object.name);
    return answer;
}

unsigned int keldro_report_current_status(KELDRO_INSTANCE *instance, int32_t status)
{
    keldro_slot *slot = slot_current(instance);
    return slot != NULL ? report_file_status(instance, slot, status) : KELDRO_S_OK;
}

/* Reports an error under the slot's name, file type and reporting level. A slot without a display
   name is reported with a NULL name, but when memory for an existing name runs out the report is
   dropped and the answer is KELDRO_S_OK. */
static unsigned int report_slot_error(KELDRO_INSTANCE *instance, const keldro_slot *slot, int32_t error_class,
                                      int32_t source, int32_t code)
{
    char *name = keldro_object_report_name(instance, slot->display);
    if (slot->display != NULL && name == NULL) {
        return KELDRO_S_OK;
    }
    unsigned int answer =
        keldro_report_error(instance, name, slot->file_type, slot->reporting_level, error_class, source, code);
    free(name);
    return answer;
}

unsigned int keldro_report_current_error(KELDRO_INSTANCE *instance, int32_t error_class, int32_t source, int32_t code)
{
    keldro_slot *slot = slot_current(instance);
    /* Without a slot the error is still reported, just without a name, as a plain file at level 0. */
    if (slot == NULL) {
        return keldro_report_error(instance, NULL, KELDRO_FILE_TYPE_PLAIN, 0, error_class, source, code);
    }
    return report_slot_error(instance, slot, error_class, source, code);
}

/* Asks the callback about an object before it is scanned; on_object_begin skips the object on any
   answer but KELDRO_S_OK. An object whose names cannot be converted is not asked about and counts
   as accepted. */
static unsigned int report_prescan(KELDRO_INSTANCE *instance, const keldro_slot *slot)
{
    KELDRO_PRESCAN_DATA report = {.object_flags = slot->object_flags};
    unsigned int answer = KELDRO_S_OK;
    /* The second name is converted only when bit 0x1 of the instance flags is set; otherwise it
       stays NULL in the report. */
    if (object_info(instance, slot, &report.object) == KELDRO_S_OK &&
        (!(instance->flags & 1u) || keldro_report_name(slot->second_name, &report.second_name) == KELDRO_S_OK)) {
        answer = keldro_deliver(instance, KELDRO_CALLBACK_PRESCAN, &report);
    }
    free(report.object.name);
    free(report.second_name);
    return answer;
}

/* Asks the callback before a container is opened; as with the prescan, any answer but KELDRO_S_OK
   keeps it shut. */
static unsigned int report_archive_open(KELDRO_INSTANCE *instance, const keldro_slot *slot)
{
    KELDRO_ARCHIVE_OPEN_DATA report = {.object_flags = slot->object_flags};
    unsigned int answer = KELDRO_S_OK;
    if (object_info(instance, slot, &report.object) == KELDRO_S_OK) {
        answer = keldro_deliver(instance, KELDRO_CALLBACK_ARCHIVE_OPEN, &report);
    }
    free(report.object.name);
    return answer;
}

/* Sends one text line on the result, combining the slot's detection with the counts and codes of
   the event. It has to run before a repair resets the slot's detection. The callback's answer is
   ignored. */
static void report_details_text(KELDRO_INSTANCE *instance, const keldro_slot *slot,
                                const ZV_OBJECT_RESULT_EVENT *record)
{
    char line[256];
    keldro_scan_details_text(line, sizeof line, slot->detection.id, slot->detection.flags, slot->detection.removable,
                             record->objectErrors, record->warnings, record->information);
    KELDRO_SCAN_DETAILS_TEXT_DATA report = {0};
    if (keldro_mbs_to_wcs(line, &report.text) == KELDRO_S_OK && object_info(instance, slot, &report.object) == 0) {
        keldro_deliver(instance, KELDRO_CALLBACK_SCAN_DETAILS_TEXT, &report);
    }
    free(report.text);
    free(report.object.name);
}

/* Builds the address from the configured base and the formatted malware name, so slot->texts must
   be set first; on_object_result does that before calling report_detection. The callback's answer
   is ignored. */
static void report_alert_url(KELDRO_INSTANCE *instance, const keldro_slot *slot)
{
    const char *base = instance->options.alert_url != NULL ? instance->options.alert_url : "";
    char *url = keldro_alert_url(base, slot->texts.malware_name);
    KELDRO_ALERT_URL_DATA data = {0};
    if (url != NULL && keldro_mbs_to_wcs(url, &data.url) == KELDRO_S_OK &&
        object_info(instance, slot, &data.object) == KELDRO_S_OK) {
        KELDRO_SCAN_DETAILS_DATA report = {.kind = KELDRO_SCAN_DETAILS_ALERT_URL, .data = &data};
        keldro_deliver(instance, KELDRO_CALLBACK_SCAN_DETAILS_REPORT, &report);
    }
    free(url);
    free(data.url);
    free(data.object.name);
}

/* Tells the callback that the detected object can be repaired, before report_detection decides
   whether a repair is asked for. The texts stay owned here and are freed after delivery. */
static void report_repairable(KELDRO_INSTANCE *instance, const keldro_slot *slot)
{
    KELDRO_REPAIRABLE_DATA data = {.removable = slot->detection.removable, .detection_flags = slot->detection.flags};
    detection_texts texts = {0};
    if (object_info(instance, slot, &data.object) == KELDRO_S_OK && detection_texts_of(slot, &texts) == 0) {
        data.malware_name = texts.malware_name;
        data.malware_category = texts.category;
        data.malware_info = texts.information;
        data.flag_letters = texts.flag_letters;
        KELDRO_SCAN_DETAILS_DATA report = {.kind = KELDRO_SCAN_DETAILS_REPAIRABLE, .data = &data};
        keldro_deliver(instance, KELDRO_CALLBACK_SCAN_DETAILS_REPORT, &report);
    }
    detection_texts_free(&texts);
    free(data.object.name);
}

/* ---- false-positive control and cloud lookup (not running yet) ---- */

/* Whether false-positive control checks this instance's detections before they are reported. */
static bool fpc_running(KELDRO_INSTANCE *instance)
{
    return keldro_fpc_instance_checks(instance);
}

/* Asks false-positive control about the engine's detection of the object; a known false positive
 * is removed from it (true). Asked at the result itself rather than after the cloud events, so the
 * detection is still reported when the engine sends no cloud events for the object. A scan told to
 * stop while the file is hashed asks nothing: *stopped gets the stop's code and the detection stays. */
static bool fpc_drops(KELDRO_INSTANCE *instance, keldro_slot *slot, unsigned int *stopped)
{
    keldro_target_kind kind = instance->scan.target_kind;
    /* Only the scanned file itself can be hashed here. Members of containers and memory objects
       are checked without a checksum unless the slot already has one. */
    bool scanned_file = slot->level == 0 && (kind == KELDRO_TARGET_FILE || kind == KELDRO_TARGET_HEX);
    /* The digest comes from this scan: computed by the cloud lookup or here, through the file the
     * scan holds, never by opening the detection's name again. */
    char hex[65];
    int64_t size = 0;
    bool hashed = digest_text(slot->hash) && slot->hash_size >= 0;
    if (hashed) {
        memcpy(hex, slot->hash, sizeof hex);
        size = slot->hash_size;
    } else if (scanned_file) {
        unsigned int code = keldro_scan_target_digest(instance, hex, sizeof hex, &size);
        /* Only a stop ends the check. After any other failure the question is still asked, with a
           NULL checksum and size 0. */
        if (code == KELDRO_E_ABORTED || code == KELDRO_E_TIMEOUT) {
            *stopped = code;
            return false;
        }
        if (code == KELDRO_S_OK) {
            /* Level 0 is this very slot, as scanned_file holds only there. Storing the digest
               spares a second hashing for a later detection in the same slot. */
            keldro_slot_set_digest(instance, 0, hex, size);
            hashed = true;
        }
    }
    keldro_fpc_detection detection = {
        .object_name = slot->display != NULL ? slot->display : slot->name,
        .file_name = scanned_file ? slot->name : NULL,
        .malware_name = slot->detection.name,
        .checksum = hashed ? hex : NULL,
        .size = hashed && size > 0 ? size : 0,
        .source = "engine",
    };
    if (!keldro_fpc_check(instance, &detection)) {
        return false;
    }
    /* Comes after the check, which reads the name out of this detection. */
    keldro_detection_reset(&slot->detection, false, NULL);
    slot->subtree_detection = slot->detection;
    /* Keeps report_detection quiet about this object until the next result event resets the flag. */
    slot->dropped = true;
    return true;
}

/* Cloud decision of an object (event 12): candidate or not, and the decision bits. */
static int cloud_decision(KELDRO_INSTANCE *instance, const ZV_CLOUD_DECISION_EVENT *record)
{
    return keldro_cloud_decision(instance, record);
}

/* Cloud file check of the current object (event 13). */
static int cloud_file_check(KELDRO_INSTANCE *instance, const ZV_CLOUD_CHECK_EVENT *record)
{
    return keldro_cloud_file_check(instance, record);
}

/* ---- events ---- */

static char *join3(const char *a, const char *separator, const char *b)
{
    size_t length = strlen(a) + strlen(separator) + strlen(b);
    char *out = malloc(length + 1);
    if (out != NULL) {
        snprintf(out, length + 1, "%s%s%s", a, separator, b);
    }
    return out;
}

/* Names a file in the instance's private folder, which nobody else can write: a name planted
 * in the temporary directory can neither take the engine's file nor be followed. */
static int on_temp_file_name(KELDRO_INSTANCE *instance, ZV_TEMP_FILE_EVENT *record)
{
    if (record == NULL) {
        return 2;
    }
    char name[96];
    /* Process, instance and counter keep the names apart: process 4321, instance 2 and counter 7
       give "AV-4321-2-7". The counter moves on even when a later step fails, so a name is not
       handed out again. */
    int length = snprintf(name, sizeof name, "AV-%d-%lu-%lu", (int)getpid(), keldro_instance_number(instance),
                          instance->scan.temp_counter++);
    /* snprintf returns the length it wanted to write, so a value of sizeof name or more means the
       name was cut. */
    if (length < 0 || (size_t)length >= sizeof name) {
        return 8;
    }
    char directory[KELDRO_PATH_MAX];
    char path[KELDRO_PATH_MAX];
    int status = keldro_instance_temp_path(instance, name, directory, sizeof directory, path, sizeof path);
    if (status != 0) {
        keldro_log_system_error(KELDRO_LOG_ERROR, "Cannot prepare the private temporary folder", status);
        return 8;
    }
    char *dir_copy = strdup(directory);
    char *path_copy = strdup(path);
    char *name_copy = strdup(name);
    /* The record gets all three strings or none, so the engine never sees a half-filled one. They
       are freed in on_temp_file_release. */
    if (dir_copy == NULL || path_copy == NULL || name_copy == NULL) {
        free(dir_copy);
        free(path_copy);
        free(name_copy);
        return 2;
    }
    record->directory = dir_copy;
    record->path = path_copy;
    record->fileName = name_copy;
    return 0;
}

/* Frees the three strings set by on_temp_file_name. Zeroing the record makes a second release
   harmless. It does not remove the file from disk. */
static int on_temp_file_release(ZV_TEMP_FILE_EVENT *record)
{
    if (record != NULL) {
        free(record->directory);
        free(record->path);
        free(record->fileName);
        memset(record, 0, sizeof *record);
    }
    return 0;
}

/* True for an object marked transparent and also for one reported at another level than its own,
   which passes the property down. With level 1 transparent, level 2 is reported at 1; as 1 differs
   from 2, level 2 counts as transparent too and level 3 is also reported at 1. */
static bool transparent(const keldro_slot *slot)
{
    return (slot->attributes & ZV_ATTR_TRANSPARENT) || slot->reporting_level != (int32_t)slot->level;
}

static bool is_container(const keldro_slot *slot)
{
    return slot->container_kind == ZV_CONTAINER_ARCHIVE || slot->container_kind == ZV_CONTAINER_MAILBOX;
}

/* Option gate of a container about to be opened: true when it may be opened. */
static bool container_allowed(KELDRO_INSTANCE *instance, const ZV_OBJECT_BEGIN_EVENT *record, const keldro_slot *parent)
{
    /* What lies inside a transparent parent, and MIME parts within a mailbox, follow the decision
       already made for the outer object; the options are not asked again. */
    if (parent != NULL && (transparent(parent) || (record->format == ZV_FORMAT_MIME &&
                                                   (parent->container_kind == ZV_CONTAINER_MAILBOX ||
                                                    parent->mime_carrier)))) {
        return true;
    }
    const keldro_options *options = &instance->options;
    /* The order decides: a container of MIME format follows mime_scan even when its kind is
       mailbox. archive_scan covers whatever none of the tests above claims. */
    if (record->format == ZV_FORMAT_MIME) {
        return options->mime_scan;
    }
    if (record->containerKind == ZV_CONTAINER_MAILBOX) {
        return options->mailbox_scan;
    }
    if (record->format == ZV_FORMAT_PGP) {
        return options->pgp_scan;
    }
    return options->archive_scan;
}

/* Takes path and member names; any other kind or an empty name becomes "object" with flag 0x1 set.
   Expects a slot without a name, since old strings are not freed here. False means only that
   memory ran out. */
static bool name_slot(keldro_slot *slot, const ZV_OBJECT_NAME *info)
{
    bool named = (info->kind == ZV_NAME_PATH || info->kind == ZV_NAME_MEMBER) && info->name != NULL &&
                 info->name[0] != '\0';
    slot->name_kind = info->kind;
    slot->name = strdup(named ? info->name : "object");
    if (!named) {
        slot->object_flags |= 1;
    }
    if (named) {
        slot->second_name = strdup(info->originalName != NULL ? info->originalName : info->name);
    }
    return slot->name != NULL && (!named || slot->second_name != NULL);
}

/* Needs slot->reporting_level in its final state, as it decides between the parent's name and a
   name of its own. The caller frees the result. */
static char *display_name(const keldro_slot *slot, const keldro_slot *parent)
{
    if (slot->level == 0 || parent == NULL || parent->display == NULL) {
        return strdup(slot->name);
    }
    /* Reported at the parent's level, the object appears as the parent itself, so its own name is
       left out. */
    if (slot->reporting_level == parent->reporting_level) {
        return strdup(parent->display);
    }
    /* Every member names its container: "archive --> member", nested ones chained. */
    return join3(parent->display, is_container(parent) ? " --> " : "/", slot->name);
}

/* Compares the text after the last dot of the last path part with the engine's patterns, ignoring
   case. "/data.d/x.tar.GZ" is matched as "GZ". In "/data.d/readme" the dot belongs to the folder,
   so the extension is empty. */
static bool extension_listed(KELDRO_INSTANCE *instance, const char *name)
{
    const char *base = strrchr(name, '/');
    base = base != NULL ? base + 1 : name;
    const char *dot = strrchr(base, '.');
    const char *extension = dot != NULL ? dot + 1 : "";
    keldro_engine *engine = instance->engine;
    for (size_t i = 0; i < engine->extension_count; ++i) {
        if (fnmatch(engine->extensions[i], extension, FNM_CASEFOLD) == 0) {
            return true;
        }
    }
    return false;
}

/* Steps chosen for an object in on_object_begin. They are collected first and then run in a fixed
   order, so one that refuses the object spares the ones after it. */
enum { kActionExtension = 0x1, kActionRules = 0x2, kActionPrescan = 0x200, kActionArchiveOpen = 0x400 };

/* Answers 1 to have the object scanned and 0 to pass it over. A file or memory object starts its
   slot afresh; a container event for the same level adds to what the slot already holds. */
static int on_object_begin(KELDRO_INSTANCE *instance, const ZV_OBJECT_BEGIN_EVENT *record)
{
    keldro_scan_state *state = &instance->scan;
    if (record == NULL) {
        return 0;
    }
    state->object_started = true;
    const keldro_slot *parent = record->level > 0 ? slot_at(instance, record->level - 1) : NULL;
    /* Decided before slot_take, so a refused container changes neither its slot nor the current
       level. Forced and transparent containers skip the option gate. */
    if (record->objectKind == ZV_OBJECT_CONTAINER &&
        (record->attributes & (ZV_ATTR_FORCED | ZV_ATTR_TRANSPARENT)) == 0 &&
        !container_allowed(instance, record, parent)) {
        return 0;
    }
    keldro_slot *slot = slot_take(instance, record->level);
    if (slot == NULL) {
        return 0;
    }
    if (record->objectKind != ZV_OBJECT_CONTAINER) {
        slot_clear(slot); /* a new object; a container announcement keeps the object's slot */
    }
    parent = record->level > 0 ? slot_at(instance, record->level - 1) : NULL; /* the array may have moved */
    slot->object_kind = record->objectKind;
    slot->level = record->level;
    slot->container_kind = record->containerKind;
    slot->format = record->format;
    slot->attributes = record->attributes;
    /* A container announcement finds the name from the object's own begin event here and keeps it;
       only a slot without a name needs nameInfo. */
    if (slot->name == NULL) {
        if (record->nameInfo == NULL) {
            return 0;
        }
        if (!name_slot(slot, record->nameInfo)) {
            state->tracking_failure = true;
            return 0;
        }
    }

    /* Starts from the object's own level; the transparent case below may replace it. A container
       event goes through this again for the same slot. */
    slot->reporting_level = (int32_t)record->level;
    if (is_container(slot)) {
        slot->file_type = (slot->file_type | KELDRO_FILE_TYPE_CONTAINER) & ~(uint32_t)KELDRO_FILE_TYPE_PLAIN;
    }
    if (record->level > 0 && parent != NULL) {
        /* Membership is inherited through file_type, so an object stays marked as inside a
           container even when its direct parent is not one. */
        if (is_container(parent) || (parent->file_type & KELDRO_FILE_TYPE_IN_CONTAINER)) {
            slot->file_type = (slot->file_type | KELDRO_FILE_TYPE_IN_CONTAINER) & ~(uint32_t)KELDRO_FILE_TYPE_PLAIN;
            slot->name_composed = true;
        }
        if (parent->container_kind == ZV_CONTAINER_MAILBOX || parent->mime_carrier) {
            slot->mime_carrier = true;
        }
        /* Overrides the file type worked out above: whatever lies under a transparent parent is
           reported as if it were that parent. */
        if (transparent(parent) && parent->reporting_level != slot->reporting_level) {
            slot->reporting_level = parent->reporting_level;
            slot->file_type = parent->file_type;
        }
    }
    /* Comes after the reporting level is settled, because display_name depends on it. The old
       display is freed only once the new one exists. */
    char *display = display_name(slot, parent);
    if (display == NULL) {
        state->tracking_failure = true;
        return 0;
    }
    free(slot->display);
    slot->display = display;
    if (record->level > 0 && parent != NULL && slot->reporting_level == parent->reporting_level) {
        slot->object_flags = parent->object_flags;
    }
    log_object(instance, KELDRO_LOG_DEBUG, "Object '%s' begins", slot);

    uint32_t actions = 0;
    /* The extension list applies to the scanned file only; members of an archive are not filtered
       by their extension. */
    if (instance->options.scan_mode == KELDRO_SCAN_MODE_EXTLIST && record->objectKind == ZV_OBJECT_FILE &&
        record->level == 0) {
        actions |= kActionExtension;
    }
    if (record->objectKind == ZV_OBJECT_CONTAINER) {
        actions |= kActionArchiveOpen;
    }
    /* Memory objects and files not yet asked about get a prescan report, provided they are
       reported at their own level. With bit 0x1 of the instance flags set, only objects marked as
       entries do. */
    if ((record->objectKind == ZV_OBJECT_MEMORY || (record->objectKind == ZV_OBJECT_FILE && !slot->prescanned)) &&
        slot->reporting_level == (int32_t)slot->level &&
        !((instance->flags & 1u) && !(record->attributes & ZV_ATTR_ENTRY))) {
        actions |= kActionPrescan;
        slot->prescanned = true;
    }
    if (keldro_rules_have_rules(&instance->rules)) {
        actions |= kActionRules;
    }
    bool skip = false;
    /* The extension filter runs first, so a filtered file never reaches the prescan callback. */
    if ((actions & kActionExtension) && !extension_listed(instance, slot->display)) {
        log_object(instance, KELDRO_LOG_DEBUG, "Extension of file '%s' is filtered from scanning", slot);
        skip = true;
    }
    if (!skip && (actions & kActionPrescan)) {
        skip = report_prescan(instance, slot) != KELDRO_S_OK;
    }
    if (!skip && (actions & kActionArchiveOpen)) {
        skip = report_archive_open(instance, slot) != KELDRO_S_OK;
    }
    if (skip) {
        log_object(instance, KELDRO_LOG_DEBUG,
                   "File '%s' will not be scanned as requested in the pre scan actions (filters, exclusions)", slot);
        /* Empties the slot so that a later report does not name an object that was passed over.
           The log line above still needs its display name. */
        slot_clear(slot);
        return 0;
    }

    if (record->attributes & ZV_ATTR_ENTRY) {
        if (record->level >= 1) {
            /* Counts entries below level 0 over the whole scan, not for each archive. */
            state->object_count += 1;
            int64_t limit = instance->options.archive_max_count;
            /* With a limit of 100 the 101st entry is refused here. The error for the limit is
               reported by on_periodic, which acts from a count of 100 on. */
            if (limit > 0 && state->object_count > (uint64_t)limit) {
                return 0;
            }
        }
        if ((actions & kActionRules) && slot->reporting_level == (int32_t)slot->level) {
            /* Rules look at entries reported at their own level and match the full display name,
               container chain included. A match is reported as an error and the object is not
               scanned. */
            if (keldro_rules_evaluate_object(&instance->rules, slot->display) == KELDRO_MATCH_BLACK) {
                report_slot_error(instance, slot, keldro_error_class_engine(KELDRO_E_MATCHED),
                                  KELDRO_ERROR_SOURCE_RESULT, KELDRO_E_MATCHED);
                return 0;
            }
        }
    }
    return 1;
}

/* Reports progress and decides whether the scan goes on. Abort and timeout are checked before the
   entry limit, so a scan told to stop does not also report the limit. */
static int on_periodic(KELDRO_INSTANCE *instance)
{
    keldro_scan_state *state = &instance->scan;
    keldro_report_progress(instance, NULL);
    if (keldro_scan_check(instance, KELDRO_CHECK_ABORT | KELDRO_CHECK_TIMEOUT, 0)) {
        state->stopped = true;
        return ZV_ANSWER_STOP;
    }
    int64_t limit = instance->options.archive_max_count;
    if (limit > 0 && state->object_count >= (uint64_t)limit) {
        keldro_report_current_error(instance, keldro_error_class_engine(KELDRO_E_HIT_MAX_COUNT),
                                    KELDRO_ERROR_SOURCE_RESULT, KELDRO_E_HIT_MAX_COUNT);
        keldro_log(KELDRO_LOG_DEBUG, "ArchiveMaxCount reached -> aborting");
        /* Starting again from zero keeps a further periodic event from reporting the limit a
           second time. */
        state->object_count = 0;
        state->stopped = true;
        /* The first stop code stays; reaching the limit does not hide an earlier reason. */
        if (state->stop_code == 0) {
            state->stop_code = KELDRO_E_HIT_MAX_COUNT;
        }
        return ZV_ANSWER_STOP;
    }
    return 0;
}

/* Reports the notification bits the options ask for, each once per object. With only notify_office
   on, bits 0x5 are cut to 0x1; when the same bits come again, nothing is sent. */
static void report_notifications(KELDRO_INSTANCE *instance, keldro_slot *slot, uint32_t bits)
{
    const keldro_options *options = &instance->options;
    uint32_t wanted = 0;
    if (options->notify_office) {
        wanted |= bits & (0x1u | 0x2u | 0x10u);
    }
    if (options->notify_office_macro) {
        wanted |= bits & (0x4u | 0x8u);
    }
    if (options->notify_active_content) {
        wanted |= bits & 0x20u;
    }
    if (options->mailbox_scan) {
        wanted |= bits & 0x40u;
    }
    if (options->notify_office_macro_autostart && (bits & 0x100u)) {
        /* Bit 0x100 of the engine is reported as 0x80, and slot->notified keeps it in that form
           too. */
        wanted |= 0x80u;
    }
    uint32_t fresh = wanted & ~slot->notified;
    if (fresh != 0) {
        slot->notified |= fresh;
        report_slot_error(instance, slot, keldro_error_class_notifications(fresh), KELDRO_ERROR_SOURCE_NOTIFICATION,
                          (int32_t)fresh);
    }
}

static const char kNamesLost[] = "The engine is unable to find the malware name";
static const char kNamesFix[] =
    "Release the instance, reload the engine or perform a new library initialization to fix the problem";

/* Reports an engine code once per object and records what it means for the scan: marked
   incomplete, and possibly ended. */
static void report_engine_error(KELDRO_INSTANCE *instance, keldro_slot *slot, int engine_code)
{
    keldro_scan_state *state = &instance->scan;
    /* reported_errors has 64 bits, so the range check must come before the shift, which is
       undefined for negative counts and for 64 or more. */
    if (engine_code <= 0 || engine_code > 63 || (slot->reported_errors & (1ull << engine_code))) {
        return;
    }
    unsigned int code = keldro_engine_result(engine_code);
    /* The same engine code gets a result of its own when the object is a MIME container. */
    if (engine_code == 25 && slot->format == ZV_FORMAT_MIME) {
        code = KELDRO_E_ENCRYPTED_MIME;
    }
    report_slot_error(instance, slot, keldro_error_class_engine(engine_code), KELDRO_ERROR_SOURCE_RESULT,
                      (int32_t)code);
    state->incomplete = true;
    /* A plain file at level 0 is the whole scan, so any error on it ends the reports. An error
       inside a container leaves the other members to be reported, unless stops_delivery lists the
       code. */
    bool top_level =
        slot->level == 0 && (slot->file_type & (KELDRO_FILE_TYPE_CONTAINER | KELDRO_FILE_TYPE_IN_CONTAINER)) == 0;
    if (top_level || stops_delivery(engine_code)) {
        atomic_store(&state->stop_delivering, true);
    }
    if (top_level) {
        state->top_level_failure = true;
        /* The first failure of the target decides the code; later ones do not replace it. */
        if (state->top_level_code == 0) {
            state->top_level_code = code;
        }
    }
    if (engine_code == ZV_E_VDF_READ) {
        keldro_log(KELDRO_LOG_ERROR, "%s. %s. %s", kNamesLost, "Subsequent scan requests will not be performed",
                   kNamesFix);
        /* Set on the engine, not on this scan, so it reaches beyond this instance; names_lost_here
           marks the scan that met the error. */
        atomic_store(&instance->engine->names_lost, true);
        state->names_lost_here = true;
    }
    slot->reported_errors |= 1ull << engine_code;
}

/* Steps of a result event that report the object's detection; the answer to the engine. */
static int report_detection(KELDRO_INSTANCE *instance, keldro_slot *slot, bool detected, bool repair_was_pending,
                            uint32_t actions)
{
    const keldro_options *options = &instance->options;
    if (slot->dropped || !detected) {
        return repair_was_pending && detected ? -1 : 0;
    }
    if (options->notify_alerturl) {
        report_alert_url(instance, slot);
    }
    /* Any non-zero suspicion value turns the status from infected into suspicious. */
    int32_t status = slot->detection.suspicion != 0 ? KELDRO_STATUS_SUSPICIOUS : KELDRO_STATUS_INFECTED;
    if (slot->detection.removable) {
        if (options->notify_repair) {
            report_repairable(instance, slot);
        }
        /* Answer 1 asks the engine for a repair. The status is reported beforehand, since a
           successful repair removes the detection from the slot; repair_pending tells the next
           result event how to read its error code. */
        if (options->repair && !(actions & 0x4u)) {
            report_file_status(instance, slot, status);
            slot->repair_pending = true;
            return 1;
        }
    }
    unsigned int stopped = KELDRO_S_OK;
    if (fpc_running(instance) && fpc_drops(instance, slot, &stopped)) {
        return 0;
    }
    report_file_status(instance, slot, status);
    if (stopped != KELDRO_S_OK) {
        /* Reported unchecked (fail safe); the scan then ends as it was told to. */
        keldro_scan_end_stopped(instance, stopped);
    }
    return -1;
}

/* The order of the steps matters: details show the detection as the engine sent it, the repair
   outcome may then remove it, the filter may drop it, and only what is left reaches
   report_detection. The slot is given up when the event is marked finished. */
static int on_object_result(KELDRO_INSTANCE *instance, const ZV_OBJECT_RESULT_EVENT *record)
{
    keldro_scan_state *state = &instance->scan;
    if (atomic_load(&state->stop_delivering) || record == NULL) {
        return ZV_RESULT_ANSWER_STOP;
    }
    keldro_slot *slot = slot_take(instance, record->level);
    if (slot == NULL) {
        return ZV_RESULT_ANSWER_STOP;
    }
    /* An empty name counts as no detection, just like NULL. */
    bool detected = record->detection.name != NULL && record->detection.name[0] != '\0';
    keldro_detection_reset(&slot->detection, detected, record->detection.name);
    slot->detection.id = record->detection.id;
    slot->detection.kind = (int32_t)record->detection.kind;
    slot->detection.removable = (int32_t)record->detection.removable;
    slot->detection.flags = record->detection.flags;
    slot->detection.suspicion = record->detection.suspicion;
    slot->detection.attributes = record->detection.attributes;
    slot->dropped = false;
    /* Zero values do not overwrite, so codes from earlier events of the same object stay in the
       slot. */
    if (record->error != 0) {
        slot->engine_error = record->error;
    }
    if (record->actions != 0) {
        slot->actions = record->actions;
    }
    if (record->notifications != 0) {
        slot->notifications = record->notifications;
    }
    slot->subtree_detection = slot->detection;
    if (fpc_running(instance)) {
        memcpy(slot->key, record->detectionKey, sizeof slot->key);
    }
    const keldro_options *options = &instance->options;
    if (options->scan_details_always || (options->scan_details && detected)) {
        report_details_text(instance, slot, record);
    }
    /* Remembered in a local because the flag is cleared next, while the steps below still need to
       know that this event answers a repair. */
    bool repair_was_pending = slot->repair_pending;
    if (slot->repair_pending) {
        slot->repair_pending = false;
        if (record->error != 0) {
            log_object(instance, KELDRO_LOG_INFO, "Failed to repair file '%s'", slot);
        } else {
            log_object(instance, KELDRO_LOG_INFO, "File '%s' was repaired", slot);
            keldro_detection_reset(&slot->detection, false, NULL);
            detected = false;
        }
    }
    report_notifications(instance, slot, record->notifications);
    /* After the finished event the slot may serve another object, whose notifications must be
       reported afresh. */
    if (record->flags & ZV_RESULT_FINISHED) {
        slot->notified = 0;
    }
    uint32_t actions = record->actions;
    /* After a failed repair the texts formatted for the first event are kept and the filter is not
       asked again. */
    if (detected && !repair_was_pending) {
        keldro_name_texts_free(&slot->texts);
        if (keldro_names_format(&instance->detection, record->detection.name, record->detection.flags, &slot->texts) !=
            0) {
            memset(&slot->texts, 0, sizeof slot->texts);
        }
        if (!keldro_detection_wanted(&instance->detection, record->detection.name)) {
            slot->dropped = true;
            /* The action bit 0x4 goes along with the dropped detection, so no action error is
               reported for it. Only the local copy changes. */
            actions &= ~0x4u;
        } else {
            state->detection_seen = true;
        }
    }
    if (actions != 0) {
        report_slot_error(instance, slot, keldro_error_class_actions(actions), KELDRO_ERROR_SOURCE_ACTION,
                          (int32_t)actions);
        /* These actions end all further reports. Other actions only mark the scan incomplete,
           except ZV_ACTION_NOT_SCANNED on its own, which leaves it complete. */
        if (actions & (ZV_ACTION_MAX_RECURSION | ZV_ACTION_MAX_RATIO | ZV_ACTION_MAX_COUNT | ZV_ACTION_UNSUPPORTED)) {
            atomic_store(&state->stop_delivering, true);
            state->incomplete = true;
        } else if (actions != ZV_ACTION_NOT_SCANNED) {
            state->incomplete = true;
        }
    }
    if (record->error != 0) {
        report_engine_error(instance, slot, record->error);
    }
    if (keldro_scan_check(instance, KELDRO_CHECK_ABORT, 0)) {
        atomic_store(&state->stop_delivering, true);
        state->incomplete = true;
        return ZV_RESULT_ANSWER_STOP;
    }
    /* The action and error steps above may have set this for the same event; the detection is then
       not reported as a file status. */
    if (atomic_load(&state->stop_delivering)) {
        return ZV_RESULT_ANSWER_STOP;
    }
    int answer = report_detection(instance, slot, detected, repair_was_pending, actions);
    if (record->flags & ZV_RESULT_FINISHED) {
        /* Asked again because report_detection runs callbacks and may end the scan in the
           meantime. */
        if (atomic_load(&state->stop_delivering)) {
            return ZV_RESULT_ANSWER_STOP;
        }
        if (answer == 1) {
            return answer; /* the repair's result event finishes the object */
        }
        /* Only nested objects reported at their own level get a finished status. Level 0 and
           objects folded into a transparent parent get none here. */
        if (record->level >= 1 && (int32_t)record->level == slot->reporting_level) {
            report_file_status(instance, slot, KELDRO_STATUS_FINISHED);
        }
        struct keldro_slot_table *table = instance->scan.slots;
        /* Going back to the parent makes slot_current name the enclosing container until the next
           object begins. Level 0 is not cleared, so its digest and name outlast the result. */
        if (table->current > 0) {
            slot_clear(slot);
            table->current -= 1;
        }
    }
    return answer;
}

/* Reports the items of kind 1 one by one under the name of the object at that level and passes
   over the others. slot_take also makes this level the current one. */
static int on_content(KELDRO_INSTANCE *instance, const ZV_CONTENT_EVENT *record)
{
    if (record == NULL) {
        return 0;
    }
    keldro_slot *slot = slot_take(instance, record->level);
    if (slot == NULL) {
        return 0;
    }
    unsigned int answer = KELDRO_S_OK;
    for (const ZV_CONTENT_ITEM *item = record->items; item != NULL; item = item->next) {
        if (item->kind != 1) {
            continue;
        }
        KELDRO_CONTENT_ITEM content = {.tag = item->tag};
        KELDRO_CONTENT_DATA report = {.item = &content};
        answer = KELDRO_S_OK;
        if (keldro_report_name(item->text, &content.text) == KELDRO_S_OK &&
            object_info(instance, slot, &report.object) == KELDRO_S_OK) {
            answer = keldro_deliver(instance, KELDRO_CALLBACK_CONTENT_REPORT, &report);
        }
        /* Each round owns its own text and name, both NULL if never filled, so they are freed
           before the next item. */
        free(content.text);
        free(report.object.name);
    }
    return answer != KELDRO_S_OK ? 1 : 0;
}

/* Gives the engine POSIX mutexes through the record. Answers 0 on success and 50 on failure,
   including a missing record or a mutex that was not created. */
static int on_mutex(int event, ZV_MUTEX_EVENT *record)
{
    if (record == NULL) {
        return 50;
    }
    if (event == ZV_EVENT_MUTEX_CREATE) {
        pthread_mutex_t *mutex = malloc(sizeof *mutex);
        if (mutex == NULL || pthread_mutex_init(mutex, NULL) != 0) {
            /* Serves both failures: mutex is NULL when malloc failed, which free accepts. */
            free(mutex);
            return 50;
        }
        record->mutex = mutex;
        return 0;
    }
    pthread_mutex_t *mutex = record->mutex;
    if (mutex == NULL) {
        return 50;
    }
    switch (event) {
    case ZV_EVENT_MUTEX_DESTROY:
        pthread_mutex_destroy(mutex);
        free(mutex);
        /* A later lock, unlock or destroy through this record then answers 50 instead of touching
           freed memory. */
        record->mutex = NULL;
        return 0;
    case ZV_EVENT_MUTEX_LOCK:
        return pthread_mutex_lock(mutex) == 0 ? 0 : 50;
    default:
        return pthread_mutex_unlock(mutex) == 0 ? 0 : 50;
    }
}

/* Mutex events are handled first because they work without an instance. Any other event without an
   instance, and any event not listed, is answered 0. */
int keldro_dispatch_event(KELDRO_INSTANCE *instance, int event, void *record)
{
    if (event >= ZV_EVENT_MUTEX_CREATE && event <= ZV_EVENT_MUTEX_UNLOCK) {
        /* The engine's own locks between its threads: no instance state involved. */
        return on_mutex(event, record);
    }
    if (instance == NULL) {
        return 0;
    }
    switch (event) {
    case ZV_EVENT_TEMP_FILE_NAME:
        return on_temp_file_name(instance, record);
    case ZV_EVENT_TEMP_FILE_RELEASE:
        return on_temp_file_release(record);
    case ZV_EVENT_OBJECT_BEGIN:
        return on_object_begin(instance, record);
    case ZV_EVENT_PERIODIC_CHECK:
        return on_periodic(instance);
    case ZV_EVENT_OBJECT_RESULT:
        return on_object_result(instance, record);
    case ZV_EVENT_CONTENT_ITEMS:
        return on_content(instance, record);
    case ZV_EVENT_VERDICT_MARK:
        /* With verdict marks enabled the decision is set here directly, without going through
           cloud_decision. */
        if (instance->options.verdict_marks) {
            instance->scan.cloud_decision = 2;
            return 1;
        }
        return 0;
    case ZV_EVENT_CLOUD_DECISION:
        return cloud_decision(instance, record);
    case ZV_EVENT_CLOUD_FILE_CHECK:
        return cloud_file_check(instance, record);
    default:
        return 0;
    }
}
