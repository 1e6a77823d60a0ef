/* The detection record of an object slot: the texts the file-status and scan-details reports
 * show for a detection found by the engine or by the cloud lookup. */
#ifndef KELDRO_DETECTION_H
#define KELDRO_DETECTION_H

#include "names.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Texts owned by the record; a zeroed record is empty. */
typedef struct keldro_detection_record {
    char *category;          /* category word, or "CLQ/" + the cloud category */
    char *malware_name;
    keldro_name_parts *raw;  /* taken over from the name formatting */
    char *information;
    STCHAR *flag_letters;
    size_t category_capacity; /* bytes behind category / malware_name, for reuse */
    size_t name_capacity;
} keldro_detection_record;

/* Longest engine detection name a slot keeps (longer ones are cut). */
#define KELDRO_DETECTION_NAME_MAX 255

/* Detection state of a slot, reset before each object. Plain data: copy by assignment. */
typedef struct keldro_detection_state {
    bool detected;
    char name[KELDRO_DETECTION_NAME_MAX + 1];
    int64_t id;
    int32_t kind;
    int32_t removable;
    int16_t flags;
    int32_t suspicion;
    uint32_t attributes;
} keldro_detection_state;

/* Fills from an engine detection through the name formatting of the instance's selection.
 * 0, ENOMEM (12), EILSEQ when the flag letters cannot be converted, EINVAL for NULL arguments.
 * Without a category word the information is released too. */
KELDRO_HIDDEN int keldro_detection_fill_engine(keldro_detection_record *record, keldro_detection_types *types,
                                               const char *engine_name, int16_t flags);
/* Fills from a cloud detection: "CLQ/" + category (length bytes of it), the name unchanged,
 * "Detected by Olmex CLQ", no raw data and no flag letters. Buffers long enough are reused.
 * 0, ENOMEM (texts filled so far stay), EINVAL for NULL arguments. */
KELDRO_HIDDEN int keldro_detection_fill_cloud(keldro_detection_record *record, const char *category,
                                              size_t category_length, const char *malware_name);
/* Frees the texts and empties the record (NULL-safe). */
KELDRO_HIDDEN void keldro_detection_clear(keldro_detection_record *record);

/* Per-object reset: with detected, sets the flag and (when not NULL) the name; otherwise clears
 * both. The numbers are zeroed in both cases. */
KELDRO_HIDDEN void keldro_detection_reset(keldro_detection_state *state, bool detected, const char *name);

/* The group of detection texts a report carries, as new STCHAR strings (malloc'd: KELDRO_free). */
typedef struct keldro_detection_report {
    STCHAR *malware_name;
    STCHAR *category;
    STCHAR *information;
    STCHAR *flag_letters;
    int32_t removable;
    int16_t flags;
} keldro_detection_report;

/* Converts malware name, category, information and flag letters in this order (absent texts stay
 * NULL) and copies removable and flags from state (a NULL state gives 0). 0, or the first
 * failing conversion's 41 / 7 with nothing left allocated in out; 1 for a NULL record or out. */
KELDRO_HIDDEN unsigned int keldro_detection_to_report(const keldro_detection_record *record,
                                                      const keldro_detection_state *state,
                                                      keldro_detection_report *out);
/* Frees the four texts of a report group and sets them to NULL. */
KELDRO_HIDDEN void keldro_detection_report_free(keldro_detection_report *report);

#endif
