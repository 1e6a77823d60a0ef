#include "clqhash.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_info.h"

enum {
    readBufferSize = 65535,
    digestTextSize = 65,
};

/* A file descriptor for reading the regular file at `path`, or -(errno). Opened without blocking,
 * so a FIFO without a writer cannot stop us before fstat tells what the path is, and without
 * following a link in its last component (ELOOP), which could name any file the caller may read. */
static int openRegularFile(const char* path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -errno;
    }
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        return -error;
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return S_ISDIR(status.st_mode) ? -EISDIR : -EINVAL;
    }
    return fd;
}

/* Feeds the whole file to `context`: 0, -1 for a digest failure, or the errno of a read error. */
static int32_t digestFile(int fd, EVP_MD_CTX* context, unsigned char* buffer)
{
    for (;;) {
        const ssize_t count = read(fd, buffer, readBufferSize);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (count == 0) {
            return 0;
        }
        if (EVP_DigestUpdate(context, buffer, (size_t)count) != 1) {
            return -1;
        }
    }
}

int32_t CLQ_hash_file_compute(const char* path, char** digest)
{
    if (path == NULL || digest == NULL) {
        return -1;
    }
    char* text = calloc(digestTextSize, 1);
    if (text == NULL) {
        return -1;
    }
    /* On the heap: callers may run on threads with small stacks. */
    unsigned char* buffer = malloc(readBufferSize);
    if (buffer == NULL) {
        free(text);
        return -1;
    }
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == NULL) {
        free(buffer);
        free(text);
        return -1;
    }
    if (EVP_DigestInit_ex(context, EVP_sha256(), NULL) != 1) {
        EVP_MD_CTX_free(context);
        free(buffer);
        free(text);
        return -1;
    }
    const int fd = openRegularFile(path);
    if (fd < 0) {
        EVP_MD_CTX_free(context);
        free(buffer);
        free(text);
        return -fd;
    }
    int32_t result = digestFile(fd, context, buffer);
    if (result == 0) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context, value, &length) != 1 || length != 32) {
            result = -1;
        }
        for (unsigned int i = 0; result == 0 && i < length; ++i) {
            const int written = snprintf(text + 2 * i, 3, "%02x", value[i]);
            if (written < 0) {
                result = written;
            }
        }
    }
    close(fd);
    EVP_MD_CTX_free(context);
    free(buffer);
    if (result != 0) {
        free(text);
        return result;
    }
    *digest = text;
    return 0;
}

void CLQ_hash_free(char** digest)
{
    if (digest != NULL && *digest != NULL) {
        free(*digest);
        *digest = NULL;
    }
}
