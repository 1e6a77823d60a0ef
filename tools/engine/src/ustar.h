/* POSIX ustar (and GNU tar) header blocks. */
#ifndef ZVCORE_USTAR_H
#define ZVCORE_USTAR_H

#include <stddef.h>
#include <stdint.h>

enum { ZV_USTAR_BLOCK = 512, ZV_USTAR_NAME_MAX = 155 + 1 + 100 };

typedef struct ZvUstarEntry {
    char name[ZV_USTAR_NAME_MAX + 1]; /* prefix "/" name */
    char type;                        /* the type flag; '0', '\0' and '7' are regular files */
    uint64_t size;                    /* bytes of data after the header */
} ZvUstarEntry;

typedef enum ZvUstarHeader {
    ZV_USTAR_ENTRY = 1,
    ZV_USTAR_END = 0,  /* an all-zero block */
    ZV_USTAR_BAD = -1  /* not a ustar header, or its checksum or numbers are wrong */
} ZvUstarHeader;

__attribute__((visibility("hidden"))) ZvUstarHeader zv_ustar_header(const unsigned char block[ZV_USTAR_BLOCK],
                                                                    ZvUstarEntry *entry);

/* Whether data begins with a valid ustar header. */
__attribute__((visibility("hidden"))) int zv_ustar_is_archive(const unsigned char *data, size_t size);

static inline int zv_ustar_is_regular(const ZvUstarEntry *entry)
{
    return entry->type == '0' || entry->type == '\0' || entry->type == '7';
}

/* Bytes from one header to the next. */
static inline uint64_t zv_ustar_padded(uint64_t size)
{
    return (size + ZV_USTAR_BLOCK - 1) / ZV_USTAR_BLOCK * ZV_USTAR_BLOCK;
}

#endif
