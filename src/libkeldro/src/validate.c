/*
 * Checks module files and loads them. keldro_module_load opens the file once, has its owner,
 * folders and signature checked on that descriptor, and passes the same descriptor to dlopen, so
 * replacing the name in between does not change which file is loaded. keldro_validate_module_text
 * is a separate, lighter check by path that looks at existence, readability and type. Message
 * buffers are optional throughout, since put_text writes nothing without one.
 */
#include "validate.h"

#include "signature.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The format must contain exactly two "%s", which is why callers with a single text pass "" as the
   second. Longer messages are cut to the capacity. */
static void put_text(char *buffer, size_t capacity, const char *format, const char *a, const char *b)
{
    if (buffer != NULL && capacity > 0) {
        snprintf(buffer, capacity, format, a, b);
    }
}

unsigned int keldro_validate_module_text(const char *path, char *failure, size_t capacity)
{
    if (failure != NULL && capacity > 0) {
        failure[0] = '\0';
    }
    if (path == NULL || path[0] == '\0') {
        put_text(failure, capacity, "%s: %s", "File not found", "");
        keldro_log(KELDRO_LOG_ERROR, "Failed to validate file '%s': %s", "", keldro_error_text(KELDRO_E_FILE_OPEN));
        return KELDRO_E_FILE_OPEN;
    }
    const char *reason = NULL;
    unsigned int code = KELDRO_S_OK;
    int error = 0;
    struct stat info;
    if (stat(path, &info) != 0) {
        error = errno;
        reason = "File not found";
        code = KELDRO_E_FILE_OPEN;
    } else if (access(path, R_OK) != 0) {
        /* errno is copied at once, because the logging calls further down may change it. */
        error = errno;
        reason = "File cannot be read";
        code = KELDRO_E_FILE_READ;
    } else if (!S_ISREG(info.st_mode)) {
        reason = "Not a regular file";
        code = KELDRO_E_FILE_READ;
    }
    if (code != KELDRO_S_OK) {
        put_text(failure, capacity, "%s: %s", reason, path);
        /* A wrong file type comes with no errno; error is then still 0 and the log line leaves out
           the system part. */
        if (error != 0) {
            keldro_log(KELDRO_LOG_ERROR, "Failed to validate file '%s': %s. System error %d: %s", path,
                       keldro_error_text(code), error, strerror(error));
        } else {
            keldro_log(KELDRO_LOG_ERROR, "Failed to validate file '%s': %s", path, keldro_error_text(code));
        }
        return code;
    }
    /* Success here means a readable regular file and nothing more. The signature is checked in
       keldro_module_open_trusted. */
    keldro_log(KELDRO_LOG_INFO, "Skipping signature check of module '%s'", path);
    return KELDRO_S_OK;
}

unsigned int keldro_validate_module(const char *path)
{
    return keldro_validate_module_text(path, NULL, 0);
}

/* Owned by root or by the user the process runs as, and not writable by group or others. */
static bool safely_owned(const struct stat *info)
{
    /* Mode 0755 passes and 0775 does not. The sticky bit makes no exception, so a folder with mode
       1777 is refused even when root owns it. */
    return (info->st_uid == 0 || info->st_uid == geteuid()) && (info->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* The folder part of path ("." when it has none). */
static char *folder_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        return strdup(".");
    }
    /* A file directly under the root keeps its slash: "/a.so" gives "/", while "/opt/x/a.so" gives
       "/opt/x". The caller frees the result. */
    size_t length = slash == path ? 1 : (size_t)(slash - path);
    char *folder = malloc(length + 1);
    if (folder != NULL) {
        memcpy(folder, path, length);
        folder[length] = '\0';
    }
    return folder;
}

static unsigned int check_folder(const char *folder, char *message, size_t capacity)
{
    struct stat info;
    if (stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
        put_text(message, capacity, "%s%s", "folder cannot be examined: ", folder);
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    if (!safely_owned(&info)) {
        put_text(message, capacity, "%s%s",
                 "folder is not owned by root or this user, or is writable by group or others: ", folder);
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    return KELDRO_S_OK;
}

/* The folder named in path and the folder that really holds the open file (they differ when
 * the name is a symbolic link) must both be safe. */
static unsigned int check_folders(const char *path, int fd, char *message, size_t capacity)
{
    char *named = folder_of(path);
    if (named == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    unsigned int code = check_folder(named, message, capacity);
    free(named);
    if (code != KELDRO_S_OK) {
        return code;
    }
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char *real = malloc(PATH_MAX);
    if (real == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    /* readlink does not terminate its result, so one byte is held back for the zero written below. */
    ssize_t length = readlink(link, real, PATH_MAX - 1);
    if (length <= 0) {
        free(real);
        put_text(message, capacity, "%s%s", "cannot resolve the opened file through ", link);
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    real[length] = '\0';
    char *holder = folder_of(real);
    free(real);
    if (holder == NULL) {
        return KELDRO_E_NO_MEMORY;
    }
    code = check_folder(holder, message, capacity);
    free(holder);
    return code;
}

bool keldro_module_keys_configured(void)
{
    /* Developer keys count only in a build that accepts result 11. The older keys are left out
       because modules are checked with kind 0, which does not take the older form. */
    return keldro_trusted_key_count(KELDRO_KEY_PRODUCTION) > 0 ||
           (keldro_signature_accepted(KELDRO_SIG_DEVELOPER_KEY) && keldro_trusted_key_count(KELDRO_KEY_DEVELOPER) > 0);
}

/* On success the caller owns the descriptor in *fd_out and must close it; on failure it is -1 and
   nothing stays open. Refusals share one result code and differ in the message, except lack of
   memory, which has its own code and leaves the message empty. */
unsigned int keldro_module_open_trusted(const char *path, int *fd_out, char *message, size_t capacity)
{
    if (message != NULL && capacity > 0) {
        message[0] = '\0';
    }
    *fd_out = -1;
    if (path == NULL || path[0] == '\0') {
        put_text(message, capacity, "%s%s", "no path", "");
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    /* Tested before the file is opened, so a build without keys names that cause instead of
       reporting a bad signature. */
    if (!keldro_module_keys_configured()) {
        put_text(message, capacity, "%s%s", "the module's signature is not trusted by this build: ",
                 "it trusts no module signing key (none was configured with KELDRO_PRODUCTION_KEY_FILE)");
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    /* O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type test
       below then refuses it. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        put_text(message, capacity, "%s%s", "cannot open the file: ", strerror(errno));
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    struct stat info;
    unsigned int code = KELDRO_S_OK;
    /* fstat looks at the opened file itself, where a stat of the path could see another one. */
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        put_text(message, capacity, "%s%s", "not a regular file", "");
        code = KELDRO_E_ENGINE_NOT_FOUND;
    } else if (!safely_owned(&info)) {
        put_text(message, capacity, "%s%s", "file is not owned by root or this user, or is writable by group or others",
                 "");
        code = KELDRO_E_ENGINE_NOT_FOUND;
    } else {
        code = check_folders(path, fd, message, capacity);
    }
    if (code == KELDRO_S_OK) {
        unsigned int signature = keldro_signature_check_fd(fd, 0);
        if (!keldro_signature_accepted(signature)) {
            /* Signed, but with a key this build does not trust (a test build's module in a plain
             * one): said in so many words, the signature text alone reads like a damaged file. */
            const bool untrusted = signature == KELDRO_SIG_NOT_DECRYPTED || signature == KELDRO_SIG_DEVELOPER_KEY;
            char text[256];
            snprintf(text, sizeof text, "%s%s", keldro_signature_text(signature),
                     untrusted ? " (the module's signature is not trusted by this build)" : "");
            put_text(message, capacity, "%s%s", "signature check failed: ", text);
            code = KELDRO_E_ENGINE_NOT_FOUND;
        }
    }
    if (code != KELDRO_S_OK) {
        close(fd);
        return code;
    }
    *fd_out = fd;
    return KELDRO_S_OK;
}

/* The descriptor stays with the caller, who may close it once this returns, because dlopen opens
   the file again through the link. */
unsigned int keldro_module_load_fd(int fd, int flags, void **handle, char *message, size_t capacity)
{
    /* The loader knows a loaded object by the name it was opened with and would hand back the
     * engine for the cloud library when both came through the same descriptor number; every load
     * therefore gets a spelling of its own (extra slashes, which the kernel ignores). */
    static atomic_uint loads;
    /* With extra 3 and descriptor 5 the name is "/proc/self/fd////5". The remainder bounds the
       length: 14 prefix characters, at most 2047 slashes, 10 digits and the terminator fit into
       2112 bytes. */
    unsigned int extra = atomic_fetch_add(&loads, 1) % 2048;
    char link[2112];
    int prefix = snprintf(link, sizeof link, "/proc/self/fd/");
    /* This overwrites the terminator of the prefix; the snprintf that follows writes the number
       and a new one. */
    memset(link + prefix, '/', extra);
    snprintf(link + prefix + extra, sizeof link - (size_t)prefix - extra, "%d", fd);
    *handle = dlopen(link, flags);
    if (*handle == NULL) {
        /* dlerror clears its state when read, so its text is fetched once and kept. */
        const char *error = dlerror();
        put_text(message, capacity, "%s%s", error != NULL ? error : "cannot load the file", "");
        return KELDRO_E_ENGINE_NOT_FOUND;
    }
    return KELDRO_S_OK;
}

unsigned int keldro_module_load(const char *path, int flags, void **handle, char *message, size_t capacity)
{
    *handle = NULL;
    int fd;
    unsigned int code = keldro_module_open_trusted(path, &fd, message, capacity);
    if (code == KELDRO_S_OK) {
        code = keldro_module_load_fd(fd, flags, handle, message, capacity);
        close(fd);
    }
    return code;
}
