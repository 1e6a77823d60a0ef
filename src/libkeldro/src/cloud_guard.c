/* The cloud code translation, the failure blackout guard and the override file. */
#include "cloud.h"

#include "signature.h"

#include <apr_errno.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- translation ---- */

unsigned int keldro_cloud_translate(int cloud_code)
{
    /* Index: -cloud_code. */
    static const unsigned char kTable[40] = {
        [0] = 0,   [1] = 86,  [2] = 18,  [3] = 7,   [4] = 87,  [5] = 96,  [6] = 97,  [7] = 68,
        [8] = 18,  [9] = 88,  [10] = 0,  [11] = 93, [12] = 93, [13] = 31, [14] = 94, [15] = 93,
        [16] = 93, [17] = 93, [18] = 86, [19] = 86, [20] = 86, [21] = 86, [22] = 86, [23] = 0,
        [24] = 86, [25] = 33, [26] = 34, [27] = 86, [28] = 86, [29] = 87, [30] = 18, [31] = 87,
        [32] = 87, [33] = 89, [34] = 93, [35] = 18, [36] = 86, [37] = 86, [38] = 86, [39] = 101,
    };
    /* Checked before the negation below, so the index stays within 0..39 and INT_MIN, which has no
       positive int counterpart, is never negated. */
    if (cloud_code > 0 || cloud_code < -39) {
        return KELDRO_E_CLQ_ERROR;
    }
    /* A code of -7 reads index 7 and gives 68. Codes -10 and -23 map to 0, so callers see them as
       success. */
    return kTable[-cloud_code];
}

/* ---- blackout guard ---- */

struct keldro_blackout {
    /* The mutex in use: the caller's or own_lock. The functions below take it themselves, so a
       caller sharing a non-recursive mutex must not hold it when calling them. */
    pthread_mutex_t *lock;
    pthread_mutex_t own_lock;
    bool owns_lock;
    ktimer *timer;
    int32_t retries;
    /* Failures still tolerated before the guard goes down; a success refills it from retries. */
    int32_t retries_left;
    int32_t seconds;
    /* Stays true while a single attempt is let through; only a registered success clears it. */
    bool down;
};

int keldro_blackout_create(pthread_mutex_t *lock, apr_pool_t *pool, keldro_blackout **out)
{
    if (pool == NULL || out == NULL) {
        return EINVAL;
    }
    if (*out != NULL) {
        return APR_EINIT;
    }
    /* Zeroed memory supplies the other defaults: no retries, not down, no lock of its own. */
    keldro_blackout *guard = apr_pcalloc(pool, sizeof *guard);
    if (guard == NULL || ktimer_create(pool, 1000000, &guard->timer) != 0) {
        return ENOMEM;
    }
    if (lock == NULL) {
        if (pthread_mutex_init(&guard->own_lock, NULL) != 0) {
            return ENOMEM;
        }
        guard->owns_lock = true;
        lock = &guard->own_lock;
    }
    guard->lock = lock;
    /* Matches the 1000000 microseconds the timer was created with. */
    guard->seconds = 1;
    *out = guard;
    return 0;
}

void keldro_blackout_destroy(keldro_blackout *guard)
{
    if (guard != NULL && guard->owns_lock) {
        pthread_mutex_destroy(&guard->own_lock);
        /* Makes a second call harmless while the pool still lives. */
        guard->owns_lock = false;
    }
}

int keldro_blackout_set_retries(keldro_blackout *guard, int32_t retries)
{
    if (guard == NULL || retries < 0 || retries > 32767) {
        return EINVAL;
    }
    pthread_mutex_lock(guard->lock);
    guard->retries = retries;
    /* Restarts the countdown but leaves a guard that is already down in that state. */
    guard->retries_left = retries;
    pthread_mutex_unlock(guard->lock);
    return 0;
}

int keldro_blackout_set_seconds(keldro_blackout *guard, int32_t seconds)
{
    if (guard == NULL || seconds < 1 || seconds > 86400) {
        return EINVAL;
    }
    pthread_mutex_lock(guard->lock);
    guard->seconds = seconds;
    /* Widened before multiplying, because 86400 seconds is 86400000000 microseconds, too large for
       32 bits. */
    ktimer_set_timeout(guard->timer, (int64_t)seconds * 1000000);
    pthread_mutex_unlock(guard->lock);
    return 0;
}

/* Unlike the setters, this needs a non-NULL guard. */
int32_t keldro_blackout_retries(keldro_blackout *guard)
{
    pthread_mutex_lock(guard->lock);
    int32_t retries = guard->retries;
    pthread_mutex_unlock(guard->lock);
    return retries;
}

int32_t keldro_blackout_seconds(keldro_blackout *guard)
{
    pthread_mutex_lock(guard->lock);
    int32_t seconds = guard->seconds;
    pthread_mutex_unlock(guard->lock);
    return seconds;
}

/* With 3 retries, consecutive failures take retries_left from 3 to 2, 1 and 0; the third marks the
   cloud down and returns true. Later failures find 0 and change nothing, so the transition is
   reported once per outage. */
bool keldro_blackout_register(keldro_blackout *guard, bool success)
{
    if (guard == NULL) {
        return false;
    }
    bool marked = false;
    pthread_mutex_lock(guard->lock);
    if (success) {
        guard->retries_left = guard->retries;
        if (guard->down) {
            guard->down = false;
            ktimer_stop(guard->timer);
        }
    } else if (guard->retries_left > 0) {
        /* With 0 configured retries nothing ever counts down. */
        if (--guard->retries_left == 0) {
            guard->down = true;
            ktimer_start(guard->timer);
            marked = true;
        }
    }
    pthread_mutex_unlock(guard->lock);
    return marked;
}

bool keldro_blackout_check(keldro_blackout *guard, bool *reconnect, int64_t *seconds_left)
{
    if (reconnect != NULL) {
        *reconnect = false;
    }
    if (seconds_left != NULL) {
        *seconds_left = 0;
    }
    if (guard == NULL) {
        return false;
    }
    bool down = false;
    pthread_mutex_lock(guard->lock);
    if (guard->down) {
        /* The guard remains down here. If the attempt fails, retries_left is already 0, so
           keldro_blackout_register leaves the restarted period running; a success ends the outage. */
        if (ktimer_expired(guard->timer, 0)) {
            /* One attempt per period: the next one waits for a new period unless this one succeeds. */
            ktimer_start(guard->timer);
            if (reconnect != NULL) {
                *reconnect = true;
            }
        } else {
            down = true;
            if (seconds_left != NULL) {
                int64_t left = ktimer_remaining_seconds(guard->timer);
                *seconds_left = left < 0 ? 0 : left;
            }
        }
    }
    pthread_mutex_unlock(guard->lock);
    return down;
}

/* ---- override file ---- */

#define OVERRIDE_DELIMITER "ZVSECENVDELIMITER\n"
#define OVERRIDE_IGNORED 20022

static int override_parse(FILE *file, keldro_cloud_override *out)
{
    char line[KELDRO_CLOUD_OVERRIDE_LINE];
    /* fgets keeps the newline, so the first line must equal the delimiter exactly, line end
       included. */
    if (fgets(line, sizeof line, file) == NULL || strcmp(line, OVERRIDE_DELIMITER) != 0) {
        return OVERRIDE_IGNORED;
    }
    while (fgets(line, sizeof line, file) != NULL) {
        size_t length = strlen(line);
        /* No newline means the line overflowed the buffer (more than 1024 characters before it) or
           the file ended mid-line; both reject the file. */
        if (length == 0 || line[length - 1] != '\n') {
            return OVERRIDE_IGNORED;
        }
        if (strcmp(line, OVERRIDE_DELIMITER) == 0) {
            break;
        }
        line[--length] = '\0';
        char *equals = strchr(line, '=');
        /* Without an equals sign the value is the empty string at the line's end, so a bare "SA"
           fails the length check below. */
        char *value = equals != NULL ? equals + 1 : line + length;
        if (equals != NULL) {
            *equals = '\0';
        }
        char *target = strcmp(line, "SA") == 0 ? out->sa : strcmp(line, "SB") == 0 ? out->sb : NULL;
        /* Lines with other names are skipped without checking their values. */
        if (target == NULL) {
            continue;
        }
        size_t value_length = strlen(value);
        /* Also drops the carriage return of a CRLF line end; leading blanks are kept. */
        while (value_length > 0 && isspace((unsigned char)value[value_length - 1])) {
            value[--value_length] = '\0';
        }
        if (value_length == 0 || strchr(value, '=') != NULL) {
            return OVERRIDE_IGNORED;
        }
        /* Always fits, since the value is part of a line buffer as large as the target. A repeated
           key overwrites the earlier value. */
        memcpy(target, value, value_length + 1);
    }
    /* fgets returns NULL at end of file and on a read error alike; only the error rejects the
       file. A closing delimiter is optional. */
    return ferror(file) ? OVERRIDE_IGNORED : 0;
}

int keldro_cloud_override_read(const char *path, keldro_cloud_override *out)
{
    if (out == NULL) {
        return EINVAL;
    }
    memset(out, 0, sizeof *out);
    if (path == NULL) {
        return 0;
    }
    /* One descriptor for the check and the read, so the file read is the file checked. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    /* O_NOFOLLOW makes a symbolic link as the last path component fail here, which counts as
       ignored, not absent. */
    if (fd < 0) {
        return errno == ENOENT ? 0 : OVERRIDE_IGNORED;
    }
    struct stat info;
    /* O_NONBLOCK lets the open of a FIFO return at once, and this test then turns it away. */
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return OVERRIDE_IGNORED;
    }
    unsigned int signature = keldro_signature_check_fd(fd, KELDRO_SIG_KIND_OLDER_2);
    if (!keldro_signature_accepted(signature)) {
        keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Ignoring override file '%s': %s", path, keldro_signature_text(signature));
        close(fd);
        return OVERRIDE_IGNORED;
    }
    /* Rewinds first, as the signature check shares this descriptor's offset. Once fdopen succeeds
       the stream owns the descriptor and fclose closes it; until then it must be closed directly. */
    FILE *file = lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : NULL;
    if (file == NULL) {
        close(fd);
        return OVERRIDE_IGNORED;
    }
    int status = override_parse(file, out);
    fclose(file);
    if (status != 0) {
        keldro_log(KELDRO_LOG_DEBUG, "[CLQ]Ignoring malformed override file '%s'", path);
        /* Parsing may have stored one name before meeting a bad line, so partial results are
           wiped. */
        memset(out, 0, sizeof *out);
    }
    return status;
}

const char *keldro_cloud_override_value(const keldro_cloud_override *table, const char *key)
{
    if (table == NULL || key == NULL) {
        return NULL;
    }
    const char *name = strcmp(key, "SA") == 0 ? table->sa : strcmp(key, "SB") == 0 ? table->sb : NULL;
    if (name == NULL || name[0] == '\0') {
        return NULL;
    }
    /* The table holds a variable's name, not its value: a line "SA=MY_ADDR" returns the content of
       MY_ADDR, or NULL if that is unset. The string belongs to the environment and must not be
       freed. */
    return getenv(name);
}
