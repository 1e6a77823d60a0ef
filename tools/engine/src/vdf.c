/* Reads a text file of signatures into a ZvVdf: a header line with tag, version, date and count,
   then one tab-separated line per signature. zv_vdf_read passes a single growing line buffer
   through next_line to parse_header and then read_body, which needs the header's count to check
   the number of lines. A failure at any step leaves the ZvVdf zeroed; after success the caller
   owns its memory and gives it back through zv_vdf_release. */
#define _POSIX_C_SOURCE 200809L
#include "vdf.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Digits only (no sign, no blanks), within max. */
static int parse_unsigned(const char *text, size_t length, unsigned long max, unsigned long *out)
{
    /* Twenty digits are enough for the largest 64-bit value; leading zeros count towards the
       limit. */
    if (length == 0 || length > 20) {
        return 0;
    }
    unsigned long value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
        unsigned long digit = (unsigned long)(text[i] - '0');
        /* Tests value * 10 + digit <= max without overflowing. With max 12, "13" reaches value 1
           and digit 3, and 1 > (12 - 3) / 10 = 0 refuses it, while "12" passes as 1 > 1 is false.
           The first test keeps max - digit from wrapping. */
        if (digit > max || value > (max - digit) / 10) {
            return 0;
        }
        value = value * 10 + digit;
    }
    *out = value;
    return 1;
}

static int parse_version(const char *text, size_t length, unsigned long version[4])
{
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        size_t end = start;
        while (end < length && text[end] != '.') {
            ++end;
        }
        /* The first three parts must stop at a dot and the fourth at the end, so "1.2.3" and
           "1.2.3.4.5" both fail. An empty part, as in "1..2.3", is left to parse_unsigned. */
        if ((part < 3) != (end < length)) {
            return 0;
        }
        if (!parse_unsigned(text + start, end - start, ULONG_MAX, &version[part])) {
            return 0;
        }
        start = end + 1;
    }
    return 1;
}

/* Needs a month from 1 to 12, as it indexes the table with month - 1. */
static int days_in_month(unsigned long year, unsigned long month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) {
        return 29;
    }
    return days[month - 1];
}

static int parse_date(const char *text, size_t length, ZV_DATE *date)
{
    unsigned long year, month, day;
    /* The order matters: the length is checked before any character is indexed, and month is known
       to be 1 to 12 before days_in_month uses it. "2023-02-29" fails at the end, as 29 > 28. */
    if (length != 10 || text[4] != '-' || text[7] != '-' || !parse_unsigned(text, 4, 9999, &year) ||
        !parse_unsigned(text + 5, 2, 12, &month) || !parse_unsigned(text + 8, 2, 31, &day) || year == 0 ||
        month == 0 || day == 0 || day > (unsigned long)days_in_month(year, month)) {
        return 0;
    }
    date->year = (uint16_t)year;
    date->month = (uint8_t)month;
    date->day = (uint8_t)day;
    return 1;
}

/* Fields separated by single blanks. */
static int parse_header(const char *line, ZvVdf *vdf)
{
    const char *fields[4];
    size_t lengths[4];
    const char *cursor = line;
    for (int i = 0; i < 4; ++i) {
        const char *end = strchr(cursor, ' ');
        /* Exactly three blanks must be present. A doubled blank yields an empty field, which none
           of the checks below accepts. */
        if ((i < 3) != (end != NULL)) {
            return 0;
        }
        if (end == NULL) {
            end = cursor + strlen(cursor);
        }
        fields[i] = cursor;
        lengths[i] = (size_t)(end - cursor);
        cursor = end + 1;
    }
    unsigned long count;
    if (lengths[0] != 4 || memcmp(fields[0], "ZVDF", 4) != 0 || !parse_version(fields[1], lengths[1], vdf->version) ||
        !parse_date(fields[2], lengths[2], &vdf->date) || !parse_unsigned(fields[3], lengths[3], UINT32_MAX, &count)) {
        return 0;
    }
    vdf->count = (uint32_t)count;
    return 1;
}

/* The next line without its "\n" or "\r\n"; 0 at the end, -1 on an error or an embedded NUL. */
static int next_line(FILE *file, char **line, size_t *capacity, size_t *length)
{
    /* getline returns -1 for end of file too, so a stale ENOMEM would make a normal end look like
       a failure. */
    errno = 0;
    ssize_t read = getline(line, capacity, file);
    if (read < 0) {
        return (ferror(file) || errno == ENOMEM) ? -1 : 0;
    }
    size_t size = (size_t)read;
    if (size > 0 && (*line)[size - 1] == '\n') {
        (*line)[--size] = '\0';
    }
    if (size > 0 && (*line)[size - 1] == '\r') {
        (*line)[--size] = '\0';
    }
    /* getline can return a line with NULs inside, which the string functions used by the parsers
       would cut short. EINVAL lets callers report it as malformed rather than as an I/O error. */
    if (strlen(*line) != size) {
        errno = EINVAL;
        return -1;
    }
    *length = size;
    return 1;
}

/* Entries may be half built, as long as their unset pointers are NULL, which free ignores. */
static void release_signatures(ZvSignature *signatures, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        free(signatures[i].name);
        free(signatures[i].pattern);
        free(signatures[i].bytes);
    }
    free(signatures);
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/* Fills bytes and length from the pattern text. */
static ZvVdfStatus decode_pattern(ZvSignature *signature)
{
    const char *text = signature->pattern;
    size_t length = strlen(text);
    if (length == 0) {
        return ZV_VDF_MALFORMED;
    }
    /* "hex:4d5A" gives the two bytes 4d 5a; text without this exact lower-case prefix is taken
       byte for byte. */
    int hex = strncmp(text, "hex:", 4) == 0;
    if (hex) {
        text += 4;
        length -= 4;
        if (length == 0 || length % 2 != 0) {
            return ZV_VDF_MALFORMED;
        }
        length /= 2;
    }
    /* length is at least 1 here, so NULL can only mean that memory ran out. */
    unsigned char *bytes = malloc(length);
    if (bytes == NULL) {
        return ZV_VDF_NO_MEMORY;
    }
    for (size_t i = 0; i < length; ++i) {
        if (!hex) {
            bytes[i] = (unsigned char)text[i];
            continue;
        }
        int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            /* The signature does not own the buffer yet, so release_signatures would not free it. */
            free(bytes);
            return ZV_VDF_MALFORMED;
        }
        bytes[i] = (unsigned char)(high << 4 | low);
    }
    signature->bytes = bytes;
    signature->length = length;
    return ZV_VDF_OK;
}

/* "key=value" or "key" items separated by commas; each key at most once. */
static int parse_options(const char *text, ZvSignature *signature)
{
    /* One bit per index in kKeys, so "slow=5,slow=6" is refused at the second item. */
    unsigned seen = 0;
    while (1) {
        const char *end = strchr(text, ',');
        size_t length = end ? (size_t)(end - text) : strlen(text);
        const char *equals = memchr(text, '=', length);
        size_t keyLength = equals ? (size_t)(equals - text) : length;
        const char *value = equals ? equals + 1 : NULL;
        size_t valueLength = equals ? length - keyLength - 1 : 0;
        unsigned long number = 0;
        /* A max of 0 marks a key that takes no value. The switch below goes by position, so both
           must change together, and each max must fit the field it is cast to. */
        static const struct {
            const char *key;
            unsigned long max;
        } kKeys[] = {{"heur", 3}, {"flags", 32767}, {"removable", 0}, {"error", 62}, {"slow", 600000}};
        size_t key = 0;
        while (key < sizeof kKeys / sizeof kKeys[0] &&
               (strlen(kKeys[key].key) != keyLength || memcmp(kKeys[key].key, text, keyLength) != 0)) {
            ++key;
        }
        /* Values run from 1 to max, so "heur=0" fails, and so does "removable=" because its value
           is present though empty. An empty item matches no key, which rules out a trailing comma. */
        if (key == sizeof kKeys / sizeof kKeys[0] || (seen & (1u << key)) || (kKeys[key].max == 0) != (value == NULL) ||
            (value != NULL && (!parse_unsigned(value, valueLength, kKeys[key].max, &number) || number == 0))) {
            return 0;
        }
        seen |= 1u << key;
        switch (key) {
        case 0: signature->heuristicLevel = (uint32_t)number; break;
        case 1: signature->flags = (int16_t)number; break;
        case 2: signature->removable = 1; break;
        case 3: signature->engineError = (int32_t)number; break;
        default: signature->slowMilliseconds = (uint32_t)number; break;
        }
        if (end == NULL) {
            return 1;
        }
        text = end + 1;
    }
}

static ZvVdfStatus read_body(FILE *file, char **line, size_t *capacity, ZvVdf *vdf)
{
    ZvSignature *signatures = NULL;
    size_t used = 0, allocated = 0, length = 0;
    ZvVdfStatus status = ZV_VDF_OK;
    int more;
    while ((more = next_line(file, line, capacity, &length)) > 0) {
        char *tab = strchr(*line, '\t');
        /* Refuses a line beyond the header's count before storing it, and also a blank line, an
           empty name or nothing after the tab. */
        if (used == vdf->count || tab == NULL || tab == *line || tab[1] == '\0') {
            status = ZV_VDF_MALFORMED;
            break;
        }
        /* Grows 16, 32, 64 with the lines actually read instead of allocating the header's count
           up front. */
        if (used == allocated) {
            size_t grown = allocated ? allocated * 2 : 16;
            /* The old array stays in signatures if this fails, so the cleanup below can still free
               it. */
            ZvSignature *bigger = realloc(signatures, grown * sizeof *bigger);
            if (bigger == NULL) {
                status = ZV_VDF_NO_MEMORY;
                break;
            }
            signatures = bigger;
            allocated = grown;
        }
        *tab = '\0';
        char *options = strchr(tab + 1, '\t');
        if (options != NULL) {
            *options++ = '\0';
        }
        /* Counted and zeroed before anything can fail, so that release_signatures covers this
           entry and finds NULL in the pointers not yet set. */
        ZvSignature *signature = &signatures[used++];
        memset(signature, 0, sizeof *signature);
        /* Copies are needed because the next call to next_line overwrites the buffer. */
        signature->name = strdup(*line);
        signature->pattern = strdup(tab + 1);
        if (signature->name == NULL || signature->pattern == NULL) {
            status = ZV_VDF_NO_MEMORY;
            break;
        }
        if ((status = decode_pattern(signature)) != ZV_VDF_OK) {
            break;
        }
        if (options != NULL && !parse_options(options, signature)) {
            status = ZV_VDF_MALFORMED;
            break;
        }
    }
    if (status == ZV_VDF_OK && more < 0) {
        status = errno == ENOMEM ? ZV_VDF_NO_MEMORY : errno == EINVAL ? ZV_VDF_MALFORMED : ZV_VDF_IO_ERROR;
    }
    /* Too many lines were refused in the loop, so this catches too few. */
    if (status == ZV_VDF_OK && used != vdf->count) {
        status = ZV_VDF_MALFORMED;
    }
    if (status != ZV_VDF_OK) {
        /* vdf->signatures is still NULL here, so the later zv_vdf_release does not free the array
           again. */
        release_signatures(signatures, used);
        return status;
    }
    /* Ownership passes to vdf with used equal to vdf->count, the number zv_vdf_release frees by. */
    vdf->signatures = signatures;
    return ZV_VDF_OK;
}

ZvVdfStatus zv_vdf_read(const char *path, int withBody, ZvVdf *vdf)
{
    /* Old contents are overwritten, not freed, so a ZvVdf in use must be released before it is
       read into again. */
    memset(vdf, 0, sizeof *vdf);
    FILE *file = fopen(path, "rb");
    if (file == NULL) {
        return errno == ENOENT || errno == ENOTDIR ? ZV_VDF_MISSING : errno == ENOMEM ? ZV_VDF_NO_MEMORY : ZV_VDF_IO_ERROR;
    }
    char *line = NULL;
    size_t capacity = 0, length = 0;
    ZvVdfStatus status = ZV_VDF_OK;
    int got = next_line(file, &line, &capacity, &length);
    if (got < 0) {
        /* errno is read before free and fclose, which could change it. */
        status = errno == ENOMEM ? ZV_VDF_NO_MEMORY : errno == EINVAL ? ZV_VDF_MALFORMED : ZV_VDF_IO_ERROR;
    } else if (got == 0 || !parse_header(line, vdf)) {
        status = ZV_VDF_MALFORMED;
    } else if (withBody) {
        status = read_body(file, &line, &capacity, vdf);
    }
    free(line);
    fclose(file);
    /* The path is set last, so it is non-NULL only after a successful read. */
    if (status == ZV_VDF_OK && (vdf->path = strdup(path)) == NULL) {
        status = ZV_VDF_NO_MEMORY;
    }
    if (status != ZV_VDF_OK) {
        zv_vdf_release(vdf);
    }
    return status;
}

void zv_vdf_release(ZvVdf *vdf)
{
    /* A read without the body leaves count set but no array, so count alone must not drive the
       loop. */
    if (vdf->signatures != NULL) {
        release_signatures(vdf->signatures, vdf->count);
    }
    free(vdf->path);
    /* Zeroing the pointers makes a second release harmless. */
    memset(vdf, 0, sizeof *vdf);
}
