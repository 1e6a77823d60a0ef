/* SHA-256 of a file read through the engine's file operations (cloud file check). */
#ifndef KELDRO_DIGEST_H
#define KELDRO_DIGEST_H

#include "frame.h"

#include <stddef.h>
#include <stdint.h>

/* The reading side of a file-operations table, bound to one open file. Each returns 0 on
 * success; read gives the bytes read (0 at the end) or a negative value on failure.
 * stop (NULL when nothing stops the digest) is asked with stop_argument before every block: 0 to
 * go on, else the result the digest ends with at once, so a scan told to stop is not held for as
 * long as a huge (even sparse) file takes to read. */
typedef struct {
    int (*size)(void *context, int64_t *size);
    int (*seek)(void *context, int64_t offset);
    int64_t (*read)(void *context, void *buffer, size_t length);
    void *context;
    unsigned int (*stop)(void *argument);
    void *stop_argument;
} keldro_file_reader;

#define KELDRO_SHA256_HEX_LENGTH 64

/* hex gets 64 lower-case digits and a terminator (capacity > 64). Result 0; 1 for bad
 * arguments; 34 when size, seek or read fail; 18 when the digest fails; stop's answer when it
 * stopped the digest. On failure hex is empty and size untouched: never a digest of part of
 * the file. */
KELDRO_HIDDEN unsigned int keldro_file_digest(const keldro_file_reader *reader, char *hex, size_t capacity,
                                              int64_t *size);

#endif
