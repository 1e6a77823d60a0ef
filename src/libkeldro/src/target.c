/*
 * Sorts the text of a scan target by its prefix into a keldro_target, and prepares names and times
 * for reports. keldro_target_parse clears the output, sets the kind and hands the text to one
 * parser per prefix; text without a known prefix is a file path. The parsers may return with the
 * struct half filled, because keldro_target_parse frees the parts on any failure. The name
 * functions and the clock do not depend on the parsing, and the clock hook is the one piece of
 * state kept between calls.
 */
#include "target.h"

#include <ctype.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wchar.h>

/* ---- clock ---- */

static _Atomic(keldro_scan_clock_fn) g_scan_clock;

void keldro_scan_set_clock(keldro_scan_clock_fn clock)
{
    atomic_store(&g_scan_clock, clock);
}

int64_t keldro_scan_now(void)
{
    /* Loaded once into a local, so a reset to NULL by another thread cannot fall between the test
       and the call. */
    keldro_scan_clock_fn clock = atomic_load(&g_scan_clock);
    return clock != NULL ? clock() : (int64_t)time(NULL);
}

/* ---- names ---- */

static const char kHexDigits[] = "0123456789abcdef";

/* Walks the text one multibyte character at a time in the current locale; the caller frees the
   result. In a UTF-8 locale the bytes 61 ff 5c become "a\xff\x5c". A NULL text also gives NULL. */
char *keldro_escape_name(const char *text)
{
    if (text == NULL) {
        return NULL;
    }
    size_t length = strlen(text);
    /* In the worst case each byte turns into four characters, so a 3-byte name needs at most 13
       bytes with the terminator. */
    char *out = malloc(length * 4 + 1);
    if (out == NULL) {
        return NULL;
    }
    char *cursor = out;
    mbstate_t state;
    memset(&state, 0, sizeof state);
    size_t i = 0;
    while (i < length) {
        /* The backslash is escaped although it converts, so a name that literally holds "\x41"
           comes out as "\x5cx41" and cannot be mistaken for an escaped byte. The result -2 means
           the text ends inside a character. */
        size_t step = text[i] == '\\' ? (size_t)-1 : mbrtowc(NULL, text + i, length - i, &state);
        if (step == (size_t)-1 || step == (size_t)-2 || step == 0) {
            unsigned char c = (unsigned char)text[i];
            *cursor++ = '\\';
            *cursor++ = 'x';
            *cursor++ = kHexDigits[c >> 4];
            *cursor++ = kHexDigits[c & 0xF];
            /* The conversion state is undefined after an error and must be cleared. Only one byte
               is consumed, so a valid character right behind a bad byte is still kept whole. */
            memset(&state, 0, sizeof state);
            i += 1;
        } else {
            memcpy(cursor, text + i, step);
            cursor += step;
            i += step;
        }
    }
    *cursor = '\0';
    return out;
}

unsigned int keldro_report_name(const char *text, STCHAR **out)
{
    unsigned int code = keldro_mbs_to_wcs(text, out);
    if (code != KELDRO_E_CONVERSION_FAILED) {
        return code;
    }
    /* A name the locale cannot show must not cost the verdict: report it escaped. */
    char *escaped = keldro_escape_name(text);
    if (escaped == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    /* The bytes that failed are plain ASCII by now, which is why a second attempt is worthwhile. */
    code = keldro_mbs_to_wcs(escaped, out);
    free(escaped);
    return code;
}

/* ---- targets ---- */

void keldro_target_free(keldro_target *target)
{
    free(target->name);
    free(target->segment);
    free(target->hashes);
    free(target->hash_texts);
    free(target->display);
    /* Clearing the pointers makes a second call harmless. It also sets the kind back to 0, the
       file kind. */
    memset(target, 0, sizeof *target);
}

static bool starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

static char *copy_range(const char *start, size_t length)
{
    char *out = malloc(length + 1);
    if (out != NULL) {
        memcpy(out, start, length);
        out[length] = '\0';
    }
    return out;
}

/* Whole text a number of the base, optionally followed by white space only. */
static bool parse_unsigned(const char *text, int base, unsigned long long *out)
{
    /* strtoull would skip leading white space and accept a sign, turning "-1" into the largest
       value, so both are refused beforehand. */
    if (text[0] == '\0' || isspace((unsigned char)text[0]) || text[0] == '-' || text[0] == '+') {
        return false;
    }
    char *end = NULL;
    /* strtoull reports overflow through errno but does not clear it on success, so an old value
       would look like a failure. */
    errno = 0;
    unsigned long long value = strtoull(text, &end, base);
    if (errno != 0 || end == text) {
        return false;
    }
    while (*end != '\0' && isspace((unsigned char)*end)) {
        ++end;
    }
    if (*end != '\0') {
        return false;
    }
    *out = value;
    return true;
}

static unsigned int parse_memory(const char *text, keldro_target *out)
{
    static const char kPattern[] =
        "Incorrect memory scan parameter. The right pattern is: 'mem://address(0xabcdef),size,filename'";
    const char *address = text + 6;
    const char *comma1 = strlen(text) >= 7 ? strchr(address, ',') : NULL;
    const char *comma2 = comma1 != NULL ? strchr(comma1 + 1, ',') : NULL;
    if (comma2 == NULL || comma1 == address || comma2 == comma1 + 1 || comma2[1] == '\0') {
        keldro_log(KELDRO_LOG_ERROR, "%s", kPattern);
        return KELDRO_E_INVALID_PARAMETER;
    }
    char *address_text = copy_range(address, (size_t)(comma1 - address));
    char *size_text = copy_range(comma1 + 1, (size_t)(comma2 - comma1 - 1));
    unsigned int code = KELDRO_S_OK;
    unsigned long long start = 0;
    unsigned long long size = 0;
    if (address_text == NULL || size_text == NULL) {
        code = KELDRO_E_NO_MEMORY;
    } else if (!parse_unsigned(address_text, 16, &start)) {
        keldro_log(KELDRO_LOG_DEBUG, "Scan in memory received wrong address: '%s'", address_text);
        code = KELDRO_E_INVALID_PARAMETER;
    } else if (!parse_unsigned(size_text, 10, &size) || size == 0) {
        keldro_log(KELDRO_LOG_DEBUG, "Scan in memory received wrong size: '%s'", size_text);
        code = KELDRO_E_INVALID_PARAMETER;
    } else if (start >= (unsigned long long)INT64_MAX || size > 4294967295ull ||
               size >= (unsigned long long)INT64_MAX - start) {
        /* The end of the area must stay below INT64_MAX. The test subtracts instead of adding, so
           it cannot wrap: a start of INT64_MAX - 10 allows sizes up to 9. The first condition
           keeps that subtraction from going below zero. */
        keldro_log(KELDRO_LOG_DEBUG, "Memory area starting at address '%llx' with length '%llu' is not addressable",
                   start, size);
        code = KELDRO_E_NON_ADDRESSABLE;
    }
    free(address_text);
    free(size_text);
    if (code == KELDRO_S_OK) {
        out->address = start;
        out->length = size;
        out->name = strdup(comma2 + 1);
        code = out->name != NULL ? KELDRO_S_OK : KELDRO_E_NO_MEMORY;
    }
    return code;
}

static unsigned int parse_shared_memory(const char *text, keldro_target *out)
{
    size_t length = strlen(text);
    const char *comma = length > 8 ? strchr(text + 8, ',') : NULL;
    if (comma == NULL || comma == text + 8 || comma[1] == '\0') {
        keldro_log(KELDRO_LOG_ERROR,
                   "Incorrect shared memory scan parameter. The right pattern is: 'shmem://shmem_name,filename'");
        return KELDRO_E_INVALID_PARAMETER;
    }
    /* Both copies are attempted before either is tested; if just one succeeds, keldro_target_parse
       frees it. */
    out->segment = copy_range(text + 8, (size_t)(comma - text - 8));
    out->name = strdup(comma + 1);
    return out->segment != NULL && out->name != NULL ? KELDRO_S_OK : KELDRO_E_NO_MEMORY;
}

static unsigned int parse_hex(const char *text, keldro_target *out)
{
    size_t length = strlen(text);
    if (length < 11) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    const char *hex = text + 10;
    size_t digits = length - 10;
    if (digits % 2 != 0) {
        return KELDRO_E_CONVERSION_FAILED;
    }
    size_t bytes = digits / 2;
    unsigned char *path = malloc(bytes + 1);
    if (path == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    size_t capacity = bytes;
    unsigned int code = hex2bin(hex, digits, path, &capacity);
    /* A decoded zero byte is refused because it would cut the path short: "2f610062" would be read
       as "/a". Failures other than lack of memory are reported as one conversion error. */
    if (code != KELDRO_S_OK || capacity != bytes || memchr(path, '\0', bytes) != NULL) {
        free(path);
        return code == KELDRO_E_NO_MEMORY ? code : KELDRO_E_CONVERSION_FAILED;
    }
    path[bytes] = '\0';
    if (path[0] != '/') {
        free(path);
        return KELDRO_E_NOT_ABSOLUTE_PATH;
    }
    out->name = (char *)path;
    return KELDRO_S_OK;
}

static bool is_hex_text(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (!isxdigit((unsigned char)text[i])) {
            return false;
        }
    }
    return true;
}

static unsigned int parse_cloud_hashes(const char *text, keldro_target *out)
{
    const char *list = text + 10;
    size_t commas = 0;
    for (const char *c = list; *c != '\0'; ++c) {
        commas += *c == ',';
    }
    /* The arrays hold one entry more than there are commas, the largest possible number of pieces,
       so hash_count cannot run past them. */
    out->display = strdup(list);
    out->hashes = calloc(commas + 1, sizeof *out->hashes);
    out->hash_texts = calloc(commas + 1, sizeof *out->hash_texts);
    if (out->display == NULL || out->hashes == NULL || out->hash_texts == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    const char *piece = list;
    while (true) {
        const char *end = strchr(piece, ',');
        size_t length = end != NULL ? (size_t)(end - piece) : strlen(piece);
        if (length > 0) {
            if (length != 64) {
                keldro_log(KELDRO_LOG_ERROR, "CLQ hash '%.*s' length is invalid", (int)length, piece);
                return KELDRO_E_INVALID_PARAMETER;
            }
            if (!is_hex_text(piece, length)) {
                keldro_log(KELDRO_LOG_ERROR, "CLQ hash '%.*s' is not a valid hexadecimal string", (int)length, piece);
                return KELDRO_E_INVALID_PARAMETER;
            }
            /* calloc has already zeroed both arrays, which supplies the terminator behind the 64
               digits and the 16 zero bytes behind the 32-byte value. */
            memcpy(out->hash_texts[out->hash_count], piece, 64);
            size_t capacity = 32;
            if (hex2bin(piece, 64, out->hashes[out->hash_count], &capacity) != KELDRO_S_OK) {
                return KELDRO_E_INVALID_PARAMETER;
            }
            out->hash_count += 1;
        }
        if (end == NULL) {
            break;
        }
        piece = end + 1;
    }
    /* Empty pieces are skipped in the loop and caught here: two hashes written with a double comma
       between them count 2 where 3 are expected. An empty list fails as well, with 0 against 1. */
    return out->hash_count == commas + 1 ? KELDRO_S_OK : KELDRO_E_INVALID_PARAMETER;
}

/* The text must not be NULL. Whatever out held is overwritten, not freed, so a target used before
   must go through keldro_target_free first. */
unsigned int keldro_target_parse(const char *text, int cloud_mode, bool memory_allowed, keldro_target *out)
{
    memset(out, 0, sizeof *out);
    unsigned int code;
    if (starts_with(text, "mem://")) {
        out->kind = KELDRO_TARGET_MEMORY;
        keldro_log(KELDRO_LOG_DEBUG, "Processing memory scan");
        if (!memory_allowed) {
            /* Scanning an address the caller names is only for hosts that asked for it. */
            keldro_log(KELDRO_LOG_ERROR, "Memory scans are not enabled for this instance");
            code = KELDRO_E_NOT_SUPPORTED;
        } else {
            code = parse_memory(text, out);
        }
    } else if (starts_with(text, "hex_enc://")) {
        out->kind = KELDRO_TARGET_HEX;
        keldro_log(KELDRO_LOG_DEBUG, "Processing hex scan");
        code = parse_hex(text, out);
    } else if (starts_with(text, "shmem://")) {
        out->kind = KELDRO_TARGET_SHARED_MEMORY;
        keldro_log(KELDRO_LOG_DEBUG, "Processing memory scan");
        code = parse_shared_memory(text, out);
    } else if (starts_with(text, "clqhash://")) {
        out->kind = KELDRO_TARGET_CLOUD_HASHES;
        if (cloud_mode != 1 && cloud_mode != 2) {
            code = KELDRO_E_CLQ_DISABLED;
        } else {
            keldro_log(KELDRO_LOG_DEBUG, "Processing CLQ hash scan");
            code = parse_cloud_hashes(text, out);
        }
    } else {
        out->kind = KELDRO_TARGET_FILE;
        keldro_log(KELDRO_LOG_DEBUG, "Processing file scan");
        out->name = strdup(text);
        code = out->name != NULL ? KELDRO_S_OK : KELDRO_E_NO_MEMORY;
    }
    if (code != KELDRO_S_OK) {
        /* The kind is saved across the release, so the caller can still tell which form of target
           was refused. */
        keldro_target_kind kind = out->kind;
        keldro_target_free(out);
        out->kind = kind;
    }
    return code;
}

