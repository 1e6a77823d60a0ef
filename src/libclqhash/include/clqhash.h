/* The file-hash library: the SHA-256 digest of a whole file as 64 lower-case hexadecimal digits. */
#ifndef CLQHASH_H
#define CLQHASH_H

#include <stdint.h>

#define CLQHASH_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* Hashes the regular file at `path` (a NUL-terminated text in the process's multibyte encoding)
 * and stores in `*digest` a new 65-byte text: 64 lower-case hexadecimal digits and a NUL, to be
 * released with CLQ_hash_free.
 * Result:
 *   0        success;
 *   -1       `path` or `digest` is NULL, or memory or the digest computation failed;
 *   > 0      the errno value of the failure: opening or reading the file failed, EISDIR for a
 *            directory, EINVAL for anything else that is not a regular file (a FIFO, a device,
 *            a socket), which is never opened for reading and so can never block the caller.
 * On any result but 0, `*digest` is left as the caller set it. Reentrant. */
CLQHASH_EXPORT int32_t CLQ_hash_file_compute(const char* path, char** digest);

/* Releases a text of CLQ_hash_file_compute and sets `*digest` to NULL; does nothing when `digest`
 * or `*digest` is NULL. */
CLQHASH_EXPORT void CLQ_hash_free(char** digest);

#ifdef __cplusplus
}
#endif

#endif
