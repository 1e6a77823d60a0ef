/*
 * Gives the library its process-level services: starting and stopping APR, describing the
 * operating system, converting text to the locale's character set and producing random
 * alphanumeric text. Start, stop and the running query share one flag under one mutex; the other
 * functions use neither. The system description begins with uname and, on Linux, is refined from
 * release files, where the first usable one wins. Fallible public functions return 0 or an error
 * code and hand their results back through out parameters.
 */
#include "platform.h"

#include "status.h"

#include <apr_general.h>
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <time.h>

/* Held across apr_initialize and apr_terminate too, so a concurrent caller waits for a transition
   to finish instead of seeing it half done. */
static pthread_mutex_t g_platform_lock = PTHREAD_MUTEX_INITIALIZER;
static bool g_platform_running;

/* Starts are not counted: a second one returns 0 without calling APR, and a single stop ends them
   all. A failed start leaves the flag false, so a later call tries again. */
int keldro_platform_start(unsigned int flags)
{
    /* Bit 0 asked for a logging framework no operation uses; nothing to start for it. */
    (void)flags;
    pthread_mutex_lock(&g_platform_lock);
    int status = 0;
    if (!g_platform_running) {
        status = apr_initialize();
        g_platform_running = status == APR_SUCCESS;
    }
    pthread_mutex_unlock(&g_platform_lock);
    return status;
}

void keldro_platform_stop(void)
{
    pthread_mutex_lock(&g_platform_lock);
    if (g_platform_running) {
        apr_terminate();
        g_platform_running = false;
    }
    pthread_mutex_unlock(&g_platform_lock);
}

bool keldro_platform_running(void)
{
    pthread_mutex_lock(&g_platform_lock);
    bool running = g_platform_running;
    pthread_mutex_unlock(&g_platform_lock);
    return running;
}

static void trim_line(char *text)
{
    /* Without a line end, strcspn gives the full length and the write lands on the existing
       terminator. */
    size_t length = strcspn(text, "\r\n");
    text[length] = '\0';
}

/* The first line of root + path, or false. */
static bool first_line(const char *root, const char *path, char *out, size_t capacity)
{
    char full[1024];
    /* snprintf returns the length it wanted, so a cut path is rejected rather than opened; a
       negative error also fails here once cast to size_t. */
    if ((size_t)snprintf(full, sizeof full, "%s%s", root, path) >= sizeof full) {
        return false;
    }
    FILE *file = fopen(full, "re");
    if (file == NULL) {
        return false;
    }
    bool read = fgets(out, (int)capacity, file) != NULL;
    fclose(file);
    if (read) {
        trim_line(out);
    }
    return read && out[0] != '\0';
}

/* The value of key=value in a file of such lines, without surrounding quotes. */
static bool key_value(const char *root, const char *path, const char *key, char *out, size_t capacity)
{
    char full[1024];
    if ((size_t)snprintf(full, sizeof full, "%s%s", root, path) >= sizeof full) {
        return false;
    }
    FILE *file = fopen(full, "re");
    if (file == NULL) {
        return false;
    }
    bool found = false;
    char line[1024];
    size_t key_length = strlen(key);
    while (!found && fgets(line, sizeof line, file) != NULL) {
        trim_line(line);
        /* Requiring '=' right after the key keeps a longer key with the same prefix from matching. */
        if (strncmp(line, key, key_length) == 0 && line[key_length] == '=') {
            char *value = line + key_length + 1;
            size_t length = strlen(value);
            /* The minimum of 2 stops a lone quote from counting as both ends. For "Foo 9" in
               quotes, length is 7: index 6 is cleared and the pointer moves on one, leaving Foo 9. */
            if (length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0]) {
                value[length - 1] = '\0';
                ++value;
            }
            snprintf(out, capacity, "%s", value);
            found = out[0] != '\0';
        }
    }
    fclose(file);
    return found;
}

int keldro_os_info_read(const char *root, keldro_os_info *out)
{
    if (out == NULL) {
        return EINVAL;
    }
    memset(out, 0, sizeof *out);
    struct utsname system;
    if (uname(&system) != 0) {
        return errno;
    }
    snprintf(out->name, sizeof out->name, "%s", system.sysname);
    snprintf(out->release, sizeof out->release, "%s", system.release);
    snprintf(out->machine, sizeof out->machine, "%s", system.machine);
    if (strcmp(system.sysname, "Linux") != 0) {
        return 0;
    }
    if (root == NULL) {
        root = "";
    }
    /* "Debian " takes 7 characters and the terminator 1, so the prefixed line still fits in
       KELDRO_OS_TEXT_MAX bytes. */
    char line[KELDRO_OS_TEXT_MAX - 8];
    if (key_value(root, "/etc/os-release", "PRETTY_NAME", out->release, sizeof out->release) ||
        key_value(root, "/etc/lsb-release", "DISTRIB_DESCRIPTION", out->release, sizeof out->release)) {
        return 0;
    }
    if (first_line(root, "/etc/debian_version", line, sizeof line) ||
        first_line(root, "/etc/debian_release", line, sizeof line)) {
        snprintf(out->release, sizeof out->release, "Debian %s", line);
        return 0;
    }
    static const char *const kOthers[] = {"/etc/redhat-release", "/etc/redhat_version", "/etc/SuSE-release",
                                          "/etc/novell-release", "/etc/sles-release",   "/etc/pclinuxos-release"};
    for (size_t i = 0; i < sizeof kOthers / sizeof kOthers[0]; ++i) {
        if (first_line(root, kOthers[i], line, sizeof line)) {
            snprintf(out->release, sizeof out->release, "%s", line);
            return 0;
        }
    }
    /* With none of these files present, release keeps the value from uname. */
    return 0;
}

/* On success the caller owns *out and must free it; on failure past the argument check it is NULL. */
int keldro_charset_to_locale(const char *charset, const char *text, char **out)
{
    if (charset == NULL || text == NULL || out == NULL) {
        return EINVAL;
    }
    *out = NULL;
    const char *target = nl_langinfo(CODESET);
    if (target == NULL || target[0] == '\0') {
        target = "US-ASCII";
    }
    size_t length = strlen(text);
    if (strcmp(charset, target) == 0) {
        *out = strdup(text);
        return *out == NULL ? ENOMEM : 0;
    }
    iconv_t converter = iconv_open(target, charset);
    if (converter == (iconv_t)-1) {
        /* An unsupported conversion gets its own code, so EINVAL from this function means a bad
           argument. */
        return errno == EINVAL ? KST_CONVERSION : errno;
    }
    /* Room for the worst expansion into a multibyte code set. */
    if (length > (SIZE_MAX - 1) / 4) {
        iconv_close(converter);
        return ENOMEM;
    }
    size_t capacity = 4 * length + 1;
    char *buffer = malloc(capacity);
    if (buffer == NULL) {
        iconv_close(converter);
        return ENOMEM;
    }
    char *in = (char *)text;
    char *cursor = buffer;
    size_t in_left = length;
    size_t out_left = capacity - 1;
    size_t converted = iconv(converter, &in, &in_left, &cursor, &out_left);
    if (converted != (size_t)-1) {
        /* A call without input writes any closing shift sequence a stateful code set needs, hence
           the same cursor and remaining space. */
        converted = iconv(converter, NULL, NULL, &cursor, &out_left);
    }
    iconv_close(converter);
    if (converted == (size_t)-1) {
        free(buffer);
        return KST_CONVERSION;
    }
    *cursor = '\0';
    *out = buffer;
    return 0;
}

int keldro_random_text(char *out, size_t capacity, size_t length, bool seed)
{
    if (out == NULL || capacity <= length) {
        return EINVAL;
    }
    if (seed) {
        srand((unsigned int)time(NULL));
    }
    for (size_t i = 0; i < length;) {
        /* Values outside the 62 letters and digits are drawn again, and i advances only on a hit. */
        int c = rand() % 128;
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out[i++] = (char)c;
        }
    }
    out[length] = '\0';
    return 0;
}
