/*
 * Decodes one 512-byte tar header block and keeps no state between calls. zv_ustar_header checks
 * the magic, the checksum and the size before it writes to the entry, so the entry is filled only
 * when it returns ZV_USTAR_ENTRY. zv_ustar_is_archive runs the same decode on the first block and
 * drops the entry.
 */
#include "ustar.h"

#include <string.h>

/* An octal field: optional leading blanks, digits, then NUL or blanks to the end. */
static int octal_field(const unsigned char *field, size_t length, uint64_t *value)
{
    size_t i = 0;
    while (i < length && field[i] == ' ') {
        ++i;
    }
    uint64_t result = 0;
    size_t digits = 0;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        if (result >> 60) {
            return 0;
        }
        result = result << 3 | (uint64_t)(field[i] - '0');
    }
    for (; i < length; ++i) {
        if (field[i] != ' ' && field[i] != '\0') {
            return 0;
        }
    }
    *value = result;
    /* A field of blanks or NULs alone stores 0 but still fails here. */
    return digits > 0;
}

/* GNU base-256 size: high bit of the first byte set, big-endian after it; negative refused. */
static int size_field(const unsigned char *field, uint64_t *value)
{
    if (!(field[0] & 0x80)) {
        return octal_field(field, 12, value);
    }
    if (field[0] & 0x40) {
        return 0;
    }
    uint64_t result = field[0] & 0x3f;
    for (size_t i = 1; i < 12; ++i) {
        /* Stopping at 2^55 keeps the shift from losing bits and the final size below 2^63. */
        if (result >> 55) {
            return 0;
        }
        result = result << 8 | field[i];
    }
    *value = result;
    return 1;
}

/* A field that fills its whole width has no NUL, so strlen would run into the next field. */
static size_t bounded_length(const unsigned char *text, size_t max)
{
    const unsigned char *end = memchr(text, '\0', max);
    return end ? (size_t)(end - text) : max;
}

ZvUstarHeader zv_ustar_header(const unsigned char block[ZV_USTAR_BLOCK], ZvUstarEntry *entry)
{
    /* The magic first: every file scanned is asked whether it is an archive, and most are not. */
    if (memcmp(block + 257, "ustar", 5) != 0) {
        for (size_t i = 0; i < ZV_USTAR_BLOCK; ++i) {
            if (block[i] != 0) {
                return ZV_USTAR_BAD;
            }
        }
        return ZV_USTAR_END;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < ZV_USTAR_BLOCK; ++i) {
        /* The checksum's own eight bytes count as blanks in the sum. */
        sum += (i >= 148 && i < 156) ? ' ' : block[i];
    }
    uint64_t stored, size;
    if (!octal_field(block + 148, 8, &stored) || stored != sum || !size_field(block + 124, &size)) {
        return ZV_USTAR_BAD;
    }
    /* At their longest, 155 + 1 + 100 bytes and the NUL exactly fill entry->name. */
    size_t prefix = bounded_length(block + 345, 155), name = bounded_length(block, 100);
    size_t at = 0;
    if (prefix > 0) {
        memcpy(entry->name, block + 345, prefix);
        entry->name[prefix] = '/';
        at = prefix + 1;
    }
    memcpy(entry->name + at, block, name);
    entry->name[at + name] = '\0';
    entry->type = (char)block[156];
    entry->size = size;
    return ZV_USTAR_ENTRY;
}

int zv_ustar_is_archive(const unsigned char *data, size_t size)
{
    ZvUstarEntry entry;
    return size >= ZV_USTAR_BLOCK && zv_ustar_header(data, &entry) == ZV_USTAR_ENTRY;
}
