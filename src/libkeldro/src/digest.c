/*
 * Computes the SHA-256 of a file through caller-supplied reader callbacks and returns it as
 * lowercase hex together with the file size. A call asks for the size, seeks to the start, then
 * repeats stop check, read and digest update before it converts the result. The fetched algorithm
 * object is shared by the whole process, while the digest context belongs to one call and is freed
 * on each way out.
 */
#include "digest.h"

#include <openssl/evp.h>

#include <pthread.h>

enum { kBlock = 32768 };

static pthread_once_t g_sha256_once = PTHREAD_ONCE_INIT;
static EVP_MD *g_sha256;

/* Runs once per process. A failed fetch leaves NULL and is not retried; sha256() then falls back
   to EVP_sha256(). */
static void fetch_sha256(void)
{
    g_sha256 = EVP_MD_fetch(NULL, "SHA256", NULL);
}

/* Fetched once: the implicit fetch behind EVP_sha256() searches the providers under a lock on
 * every digest, which every scanned file paid for. */
static const EVP_MD *sha256(void)
{
    pthread_once(&g_sha256_once, fetch_sha256);
    return g_sha256 != NULL ? g_sha256 : EVP_sha256();
}

/* Takes over the context and frees it, so callers return its result directly; NULL is fine before
   one exists. */
static unsigned int fail(const char *reason, unsigned int result, EVP_MD_CTX *context)
{
    keldro_log(KELDRO_LOG_ERROR, "Could not compute hash: %s", reason);
    EVP_MD_CTX_free(context);
    return result;
}

/* The capacity must exceed the hex length to hold the terminator. After the argument check, a
   failure leaves hex empty and *size unwritten. */
unsigned int keldro_file_digest(const keldro_file_reader *reader, char *hex, size_t capacity, int64_t *size)
{
    if (reader == NULL || reader->size == NULL || reader->seek == NULL || reader->read == NULL || hex == NULL ||
        capacity <= KELDRO_SHA256_HEX_LENGTH || size == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    hex[0] = '\0';
    keldro_log(KELDRO_LOG_INFO, "Calculating file hash");
    int64_t total = 0;
    if (reader->size(reader->context, &total) != 0) {
        return fail("encountered error while getting file size", KELDRO_E_FILE_READ, NULL);
    }
    if (total < 0) {
        return fail("retrieved file size is negative", KELDRO_E_FILE_READ, NULL);
    }
    if (reader->seek(reader->context, 0) != 0) {
        return fail("failed to seek to the start of the file", KELDRO_E_FILE_READ, NULL);
    }
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    if (context == NULL || EVP_DigestInit_ex(context, sha256(), NULL) != 1) {
        return fail("unable to initialize the digest", KELDRO_E_INTERNAL, context);
    }
    unsigned char block[kBlock];
    int64_t done = 0;
    while (done < total) {
        unsigned int stopped = reader->stop != NULL ? reader->stop(reader->stop_argument) : KELDRO_S_OK;
        if (stopped != KELDRO_S_OK) {
            keldro_log(KELDRO_LOG_DEBUG, "Hash computation stopped: %s", keldro_error_text(stopped));
            EVP_MD_CTX_free(context);
            return stopped;
        }
        /* A 40000-byte file is read as 32768 and then 7232 bytes. */
        size_t wanted = total - done < kBlock ? (size_t)(total - done) : kBlock;
        int64_t got = reader->read(reader->context, block, wanted);
        if (got < 0) {
            return fail("failed to read from file", KELDRO_E_FILE_READ, context);
        }
        /* A count above wanted could make the digest update read past the end of block. */
        if ((uint64_t)got > wanted) {
            return fail("read more bytes than requested", KELDRO_E_FILE_READ, context);
        }
        if (got == 0) {
            break;
        }
        if (EVP_DigestUpdate(context, block, (size_t)got) != 1) {
            return fail("failed to update the digest", KELDRO_E_INTERNAL, context);
        }
        done += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1 || length * 2 != KELDRO_SHA256_HEX_LENGTH) {
        return fail("failed to retrieve the digest result", KELDRO_E_INTERNAL, context);
    }
    EVP_MD_CTX_free(context);
    static const char kDigits[] = "0123456789abcdef";
    /* High half first: the byte 0xa5 becomes "a5". */
    for (unsigned int i = 0; i < length; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    hex[KELDRO_SHA256_HEX_LENGTH] = '\0';
    *size = total;
    return KELDRO_S_OK;
}
