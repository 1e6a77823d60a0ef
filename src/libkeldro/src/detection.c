/* Detection records of the object slots and their conversion for reports. */
#include "detection.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Must stay a string literal: the code below takes its length with sizeof, which counts the
   terminator too. */
#define CLOUD_PREFIX "CLQ/"
#define CLOUD_INFORMATION "Detected by Olmex CLQ"

void keldro_detection_clear(keldro_detection_record *record)
{
    if (record == NULL) {
        return;
    }
    free(record->category);
    free(record->malware_name);
    free(record->raw);
    free(record->information);
    free(record->flag_letters);
    memset(record, 0, sizeof *record);
}

/* The old texts are freed before the name is formatted, so engine_name must not point into the
   record, and a later failure leaves the record empty instead of holding the previous detection. */
int keldro_detection_fill_engine(keldro_detection_record *record, keldro_detection_types *types,
                                 const char *engine_name, int16_t flags)
{
    if (record == NULL || types == NULL || engine_name == NULL) {
        return EINVAL;
    }
    keldro_detection_clear(record);
    keldro_name_texts texts;
    int status = keldro_names_format(types, engine_name, flags, &texts);
    if (status != 0) {
        keldro_name_texts_free(&texts);
        return status;
    }
    /* Converted before anything moves into the record: on failure texts still owns its strings and
       one call frees them. */
    STCHAR *letters = NULL;
    unsigned int code = keldro_mbs_to_wcs(texts.flag_letters, &letters);
    if (code != KELDRO_S_OK) {
        keldro_name_texts_free(&texts);
        return code == KELDRO_E_NO_MEMORY ? ENOMEM : EILSEQ;
    }
    /* From here the record owns these strings, so texts is not freed as a whole; only the narrow
       flag letters are, as the wide copy replaces them. */
    record->category = texts.category;
    record->category_capacity = texts.category != NULL ? strlen(texts.category) + 1 : 0;
    record->malware_name = texts.malware_name;
    record->name_capacity = texts.malware_name != NULL ? strlen(texts.malware_name) + 1 : 0;
    record->raw = texts.raw;
    record->information = texts.information;
    record->flag_letters = letters;
    free(texts.flag_letters);
    if (record->category == NULL) {
        free(record->information);
        record->information = NULL;
    }
    return 0;
}

/* Makes *buffer hold at least needed bytes, reusing it when it is long enough. */
static bool reserve(char **buffer, size_t *capacity, size_t needed)
{
    if (*buffer != NULL && *capacity >= needed) {
        return true;
    }
    /* A failed realloc leaves the old block alone, so pointer and capacity change only after
       success and the record keeps a valid text. */
    char *grown = realloc(*buffer, needed);
    if (grown == NULL) {
        return false;
    }
    *buffer = grown;
    *capacity = needed;
    return true;
}

/* Writes over the old texts instead of clearing the record first, which is what allows the reuse
   of buffers. The arguments must therefore not point into the record's own buffers. */
int keldro_detection_fill_cloud(keldro_detection_record *record, const char *category, size_t category_length,
                                const char *malware_name)
{
    if (record == NULL || category == NULL || malware_name == NULL) {
        return EINVAL;
    }
    /* The category text need not be terminated within category_length. */
    category_length = strnlen(category, category_length);
    size_t needed = category_length + sizeof CLOUD_PREFIX; /* prefix + text + terminator (length + 5) */
    if (!reserve(&record->category, &record->category_capacity, needed)) {
        return ENOMEM;
    }
    /* The category starts at offset 4, where the prefix's terminator would be. For "Worm", 4 + 4 +
       1 = 9 bytes are reserved and the terminator lands at index 8. */
    memcpy(record->category, CLOUD_PREFIX, sizeof CLOUD_PREFIX - 1);
    memcpy(record->category + sizeof CLOUD_PREFIX - 1, category, category_length);
    record->category[sizeof CLOUD_PREFIX - 1 + category_length] = '\0';

    size_t name_length = strlen(malware_name);
    if (!reserve(&record->malware_name, &record->name_capacity, name_length + 1)) {
        return ENOMEM;
    }
    memcpy(record->malware_name, malware_name, name_length + 1);

    char *information = realloc(record->information, sizeof CLOUD_INFORMATION);
    if (information == NULL) {
        return ENOMEM;
    }
    memcpy(information, CLOUD_INFORMATION, sizeof CLOUD_INFORMATION);
    record->information = information;

    /* Dropped last: after an ENOMEM above, the raw parts and flag letters of an earlier engine
       detection are still in the record. */
    free(record->raw);
    record->raw = NULL;
    free(record->flag_letters);
    record->flag_letters = NULL;
    return 0;
}

void keldro_detection_reset(keldro_detection_state *state, bool detected, const char *name)
{
    if (state == NULL) {
        return;
    }
    memset(state, 0, sizeof *state);
    state->detected = detected;
    if (detected && name != NULL) {
        /* The limit leaves the last byte of the array for the terminator: a 300-byte name keeps
           255 bytes and is terminated at index 255. */
        size_t length = strnlen(name, KELDRO_DETECTION_NAME_MAX);
        memcpy(state->name, name, length);
        state->name[length] = '\0';
    }
}

void keldro_detection_report_free(keldro_detection_report *report)
{
    if (report == NULL) {
        return;
    }
    free(report->malware_name);
    free(report->category);
    free(report->information);
    free(report->flag_letters);
    report->malware_name = NULL;
    report->category = NULL;
    report->information = NULL;
    report->flag_letters = NULL;
}

/* An absent text is no error: the result is 0 with *out NULL. */
static unsigned int duplicate_wide(const STCHAR *text, STCHAR **out)
{
    *out = NULL;
    if (text == NULL) {
        return KELDRO_S_OK;
    }
    size_t length = wcslen(text);
    *out = malloc((length + 1) * sizeof **out);
    if (*out == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    wmemcpy(*out, text, length + 1);
    return KELDRO_S_OK;
}

unsigned int keldro_detection_to_report(const keldro_detection_record *record, const keldro_detection_state *state,
                                        keldro_detection_report *out)
{
    if (record == NULL || out == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    /* Zeroed first so that the cleanup can free all four pointers whichever conversion failed.
       Texts of an earlier report in out are not freed here; the caller has to do that before. */
    memset(out, 0, sizeof *out);
    unsigned int code = keldro_mbs_to_wcs(record->malware_name, &out->malware_name);
    /* Each further conversion runs only while code is still 0, so the first failure's code is the
       one returned. */
    if (code == KELDRO_S_OK) {
        code = keldro_mbs_to_wcs(record->category, &out->category);
    }
    if (code == KELDRO_S_OK) {
        code = keldro_mbs_to_wcs(record->information, &out->information);
    }
    if (code == KELDRO_S_OK) {
        code = duplicate_wide(record->flag_letters, &out->flag_letters);
    }
    if (code != KELDRO_S_OK) {
        keldro_detection_report_free(out);
        return code;
    }
    if (state != NULL) {
        out->removable = state->removable;
        out->flags = state->flags;
    }
    return KELDRO_S_OK;
}
