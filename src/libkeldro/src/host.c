/*
 * Looks up facts about the host and manages private temporary directories. Temporary files are
 * created through a keldro_private_area, whose lock guards the remembered directory and its
 * parent; ensure_private_dir makes or renews the directory under that lock, and the process-wide
 * functions apply the same steps to g_process_area. The random identifier is tried from the
 * environment, a file, the network interfaces and the machine id, in that order, and the first
 * usable source wins. The certificate bundle is searched once and then kept for the life of the
 * process.
 */
#include "host.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static bool usable_directory(const char *path, size_t capacity)
{
    /* The length test uses the caller's capacity, which is what makes the later strcpy into out
       fit, terminator included. */
    if (path == NULL || path[0] != '/' || strlen(path) >= capacity) {
        return false;
    }
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode) && access(path, R_OK | W_OK | X_OK) == 0;
}

int keldro_temp_dir(char *out, size_t capacity)
{
    if (out == NULL || capacity == 0) {
        return EINVAL;
    }
    out[0] = '\0';
    static const char *const kVariables[] = {"TMPDIR", "TMP", "TEMP"};
    static const char *const kFallbacks[] = {"/tmp", "/usr/tmp", "/var/tmp", "/var/tmp/"};
    for (size_t i = 0; i < sizeof kVariables / sizeof kVariables[0]; ++i) {
        const char *value = getenv(kVariables[i]);
        if (usable_directory(value, capacity)) {
            strcpy(out, value);
            return 0;
        }
    }
    for (size_t i = 0; i < sizeof kFallbacks / sizeof kFallbacks[0]; ++i) {
        if (usable_directory(kFallbacks[i], capacity)) {
            strcpy(out, kFallbacks[i]);
            return 0;
        }
    }
    /* Finding no directory is still status 0, so callers have to test for an empty string, as
       ensure_private_dir does. */
    return 0;
}

/* Tells whether the remembered directory can still be used. lstat does not follow a symbolic link
   put in its place, and the owner and the exact mode 0700 must match, so a directory that was
   replaced or had its permissions changed counts as gone. */
static bool private_dir_alive(const keldro_private_area *area)
{
    struct stat info;
    return area->path[0] != '\0' && lstat(area->path, &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == geteuid() && (info.st_mode & 0777) == 0700;
}

/* Caller holds the lock. Removes the files of the directory (it has no subdirectories) and it. */
static void private_dir_remove_locked(keldro_private_area *area)
{
    /* A path that fails the check is only forgotten, and nothing is deleted on disk, because it
       may now belong to someone else. */
    if (private_dir_alive(area)) {
        int dir_fd = open(area->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        /* After fdopendir succeeds the stream owns dir_fd and closedir closes it; only when
           fdopendir fails does the descriptor have to be closed separately. */
        DIR *dir = dir_fd < 0 ? NULL : fdopendir(dir_fd);
        if (dir != NULL) {
            for (struct dirent *e = readdir(dir); e != NULL; e = readdir(dir)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                    /* Deleting relative to the open descriptor keeps the removal inside this
                       directory even if its path is renamed meanwhile. */
                    unlinkat(dir_fd, e->d_name, 0);
                }
            }
            closedir(dir);
        } else if (dir_fd >= 0) {
            close(dir_fd);
        }
        rmdir(area->path);
    }
    /* Both strings are cleared whether or not the removal worked, so the next use makes a new
       directory. */
    area->path[0] = '\0';
    area->parent[0] = '\0';
}

/* Caller holds the lock. */
static int ensure_private_dir(keldro_private_area *area, const char *parent)
{
    char base[KELDRO_PATH_MAX];
    if (parent != NULL && parent[0] != '\0') {
        if ((size_t)snprintf(base, sizeof base, "%s", parent) >= sizeof base) {
            return ENAMETOOLONG;
        }
    } else {
        /* The status is not needed here, since an absent temporary directory shows as an empty
           base and becomes ENOENT below. */
        keldro_temp_dir(base, sizeof base);
    }
    if (base[0] == '\0') {
        return ENOENT;
    }
    /* Parents are compared as text, so "/tmp" and "/tmp/" count as different and switching between
       them replaces the directory. */
    if (strcmp(base, area->parent) == 0 && private_dir_alive(area)) {
        return 0;
    }
    /* The old directory goes before the new one is made, so if a later step fails the area is left
       empty and the next call starts again. */
    private_dir_remove_locked(area);
    size_t length = strlen(base);
    /* The separator is left out when the parent already ends in a slash: "/var/tmp/" gives
       "/var/tmp/keldro-XXXXXX". base is not empty here, so length - 1 is a valid index. */
    const char *separator = base[length - 1] == '/' ? "" : "/";
    char candidate[KELDRO_PATH_MAX];
    if ((size_t)snprintf(candidate, sizeof candidate, "%s%skeldro-XXXXXX", base, separator) >= sizeof candidate) {
        return ENAMETOOLONG;
    }
    /* mkdtemp replaces the six X characters in candidate with a unique suffix and creates the
       directory with mode 0700, which private_dir_alive later expects. */
    if (mkdtemp(candidate) == NULL) {
        return errno;
    }
    /* The area is updated only after the directory exists, and both buffers have the same size as
       their sources. */
    strcpy(area->path, candidate);
    strcpy(area->parent, base);
    return 0;
}

int keldro_private_area_init(keldro_private_area *area)
{
    area->path[0] = '\0';
    area->parent[0] = '\0';
    return pthread_mutex_init(&area->lock, NULL);
}

/* No other thread may still be using the area, because its lock is destroyed right after the
   directory is removed. */
void keldro_private_area_destroy(keldro_private_area *area)
{
    keldro_private_area_remove(area);
    pthread_mutex_destroy(&area->lock);
}

int keldro_private_area_dir(keldro_private_area *area, const char *parent, char *out, size_t capacity)
{
    if (out == NULL || capacity == 0) {
        return EINVAL;
    }
    out[0] = '\0';
    pthread_mutex_lock(&area->lock);
    int status = ensure_private_dir(area, parent);
    if (status == 0) {
        /* The path is copied while the lock is held, since another thread could replace or clear
           it. If out is too small the directory stays in place and only this call fails. */
        if (strlen(area->path) < capacity) {
            strcpy(out, area->path);
        } else {
            status = ENAMETOOLONG;
        }
    }
    pthread_mutex_unlock(&area->lock);
    return status;
}

int keldro_private_area_create(keldro_private_area *area, const char *parent, const char *name, char *path_out,
                               size_t capacity, int *fd_out)
{
    /* The name must be a single path component, so the file cannot land outside the private
       directory. */
    if (name == NULL || path_out == NULL || capacity == 0 || fd_out == NULL || name[0] == '\0' ||
        strchr(name, '/') != NULL || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return EINVAL;
    }
    /* Both outputs are reset before any step that can fail, so after such a failure the caller
       sees an empty path and -1 rather than a stale descriptor. */
    path_out[0] = '\0';
    *fd_out = -1;
    pthread_mutex_lock(&area->lock);
    int status = ensure_private_dir(area, parent);
    char path[KELDRO_PATH_MAX];
    if (status == 0 && (size_t)snprintf(path, sizeof path, "%s/%s", area->path, name) >= sizeof path) {
        status = ENAMETOOLONG;
    }
    /* Checking the caller's capacity before open means that no file is left behind when its path
       could not be returned. */
    if (status == 0 && strlen(path) >= capacity) {
        status = ENAMETOOLONG;
    }
    int fd = -1;
    /* The lock is still held here, so another thread using this area cannot remove the directory
       between the check and the creation. O_EXCL makes an existing name fail with EEXIST instead
       of being reused. */
    if (status == 0 && (fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) < 0) {
        status = errno;
    }
    pthread_mutex_unlock(&area->lock);
    if (status != 0) {
        return status;
    }
    /* From here the descriptor belongs to the caller, who must close it. */
    strcpy(path_out, path);
    *fd_out = fd;
    return 0;
}

void keldro_private_area_remove(keldro_private_area *area)
{
    pthread_mutex_lock(&area->lock);
    private_dir_remove_locked(area);
    pthread_mutex_unlock(&area->lock);
}

/* The static initializer makes this area usable without a call to keldro_private_area_init. */
static keldro_private_area g_process_area = KELDRO_PRIVATE_AREA_INIT;

int keldro_private_dir(char *out, size_t capacity)
{
    return keldro_private_area_dir(&g_process_area, NULL, out, capacity);
}

int keldro_temp_file_create(const char *name, char *path_out, size_t capacity, int *fd_out)
{
    return keldro_private_area_create(&g_process_area, NULL, name, path_out, capacity, fd_out);
}

void keldro_private_dir_remove(void)
{
    keldro_private_area_remove(&g_process_area);
}

static pthread_once_t g_bundle_once = PTHREAD_ONCE_INIT;
/* Zero-initialised static storage, so it stays an empty string when find_bundle finds nothing. */
static char g_bundle[KELDRO_PATH_MAX];

/* Runs through pthread_once, so g_bundle is written by one thread and is complete before
   keldro_cert_bundle returns it. A bundle installed later is not noticed. */
static void find_bundle(void)
{
    static const char *const kBundles[] = {
        "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem",             "/etc/pki/tls/cacert.pem",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem",
    };
    for (size_t i = 0; i < sizeof kBundles / sizeof kBundles[0]; ++i) {
        struct stat info;
        if (stat(kBundles[i], &info) == 0 && S_ISREG(info.st_mode) && access(kBundles[i], R_OK) == 0) {
            strcpy(g_bundle, kBundles[i]);
            return;
        }
    }
}

const char *keldro_cert_bundle(void)
{
    pthread_once(&g_bundle_once, find_bundle);
    /* The result points to static storage and must not be freed or changed. */
    return g_bundle;
}

int keldro_system_netifs(keldro_netif *out, size_t capacity, size_t *count)
{
    if (out == NULL || count == NULL) {
        return EINVAL;
    }
    *count = 0;
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0) {
        return errno;
    }
    size_t n = 0;
    keldro_netif *current = NULL;
    for (struct ifaddrs *a = list; a != NULL; a = a->ifa_next) {
        if (a->ifa_name == NULL) {
            continue;
        }
        /* Consecutive entries of one name form one interface. */
        if (current == NULL || strcmp(current->name, a->ifa_name) != 0) {
            /* A full array ends the walk without an error, so *count equals capacity and further
               interfaces are left out. */
            if (n == capacity) {
                break;
            }
            current = &out[n++];
            memset(current, 0, sizeof *current);
            snprintf(current->name, sizeof current->name, "%s", a->ifa_name);
        }
        /* The flags become 1 for yes and 2 for no, because 0 is kept for "any" in a query. */
        current->up = (a->ifa_flags & IFF_UP) ? 1 : 2;
        current->loopback = (a->ifa_flags & IFF_LOOPBACK) ? 1 : 2;
        if (a->ifa_addr == NULL) {
            continue;
        }
        if (a->ifa_addr->sa_family == AF_PACKET) {
            const struct sockaddr_ll *link = (const struct sockaddr_ll *)(const void *)a->ifa_addr;
            static const unsigned char kZero[6] = {0};
            /* Only six-byte hardware addresses that are not all zero are kept; otherwise the text
               stays empty. The bytes 02 42 ac 11 00 02 become "0242AC110002", and since
               id_from_interfaces hashes this text, changing its case or adding separators would
               change the identifiers. */
            if (link->sll_halen == 6 && memcmp(link->sll_addr, kZero, 6) != 0) {
                snprintf(current->hardware, sizeof current->hardware, "%02X%02X%02X%02X%02X%02X", link->sll_addr[0],
                         link->sll_addr[1], link->sll_addr[2], link->sll_addr[3], link->sll_addr[4], link->sll_addr[5]);
            }
        } else if (a->ifa_addr->sa_family == AF_INET) {
            const struct sockaddr_in *inet = (const struct sockaddr_in *)(const void *)a->ifa_addr;
            /* A later IPv4 entry of the same interface overwrites an earlier one. */
            inet_ntop(AF_INET, &inet->sin_addr, current->ipv4, sizeof current->ipv4);
        }
    }
    freeifaddrs(list);
    *count = n;
    return 0;
}

static bool netif_matches(const keldro_netif *query, const keldro_netif *item)
{
    return (query->name[0] == '\0' || strcmp(query->name, item->name) == 0) &&
           (query->up == 0 || query->up == item->up) && (query->loopback == 0 || query->loopback == item->loopback) &&
           (query->hardware[0] == '\0' || strcmp(query->hardware, item->hardware) == 0) &&
           (query->ipv4[0] == '\0' || strcmp(query->ipv4, item->ipv4) == 0);
}

/* Compacts items in place and keeps their order, so the first match stays first. A NULL query
   keeps everything, and entries from the returned count onwards are leftovers to ignore. */
size_t keldro_netif_filter(const keldro_netif *query, keldro_netif *items, size_t count)
{
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (query == NULL || netif_matches(query, &items[i])) {
            if (kept != i) {
                items[kept] = items[i];
            }
            ++kept;
        }
    }
    return kept;
}

/* Accepts 0x20 to 0x7e only, so control characters, line breaks and bytes outside ASCII make an
   identifier unusable. */
static bool printable(const char *text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

static bool id_from_environment(char *out)
{
    const char *value = getenv("ENV_CLQ_RANDOM_ID");
    if (value == NULL) {
        return false;
    }
    /* Counting stops at 41, enough to tell that the value is too long. Values of 10 to 40
       characters are used whole, longer ones are cut to 40, and 9 or fewer are refused. */
    size_t length = strnlen(value, KELDRO_RANDOM_ID_LENGTH + 1);
    if (length <= 9) {
        return false;
    }
    if (length > KELDRO_RANDOM_ID_LENGTH) {
        length = KELDRO_RANDOM_ID_LENGTH;
    }
    if (!printable(value, length)) {
        return false;
    }
    memcpy(out, value, length);
    out[length] = '\0';
    return true;
}

static bool id_from_file(const char *work_dir, char *out)
{
    /* Besides requiring an absolute path, this rules out an empty string, so work_dir[length - 1]
       below is valid. */
    if (work_dir == NULL || work_dir[0] != '/') {
        return false;
    }
    size_t length = strlen(work_dir);
    char path[KELDRO_PATH_MAX];
    const char *separator = work_dir[length - 1] == '/' ? "" : "/";
    if ((size_t)snprintf(path, sizeof path, "%s%sclq_random_id", work_dir, separator) >= sizeof path) {
        return false;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[KELDRO_RANDOM_ID_LENGTH];
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    /* The file must supply at least 40 printable characters. Anything after them, such as a
       closing line break, is never read. */
    if (got != KELDRO_RANDOM_ID_LENGTH || memchr(buffer, '\0', sizeof buffer) != NULL ||
        !printable(buffer, sizeof buffer)) {
        return false;
    }
    memcpy(out, buffer, sizeof buffer);
    out[KELDRO_RANDOM_ID_LENGTH] = '\0';
    return true;
}

/* Writes 40 lowercase digits and a terminator, so out needs 41 bytes. The size check ties the
   20-byte digest to KELDRO_RANDOM_ID_LENGTH and keeps the loop within that buffer. */
static void sha1_hex(const char *text, size_t length, char *out, bool *ok)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text, length, digest, &size, EVP_sha1(), NULL) != 1 || size * 2 != KELDRO_RANDOM_ID_LENGTH) {
        *ok = false;
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    for (unsigned int b = 0; b < size; ++b) {
        out[2 * b] = kDigits[digest[b] >> 4];
        out[2 * b + 1] = kDigits[digest[b] & 0x0f];
    }
    out[KELDRO_RANDOM_ID_LENGTH] = '\0';
    *ok = true;
}

static unsigned int id_from_interfaces(keldro_netif_source interfaces, char *out)
{
    keldro_netif items[KELDRO_NETIF_MAX];
    size_t count = 0;
    if (interfaces(items, KELDRO_NETIF_MAX, &count) != 0) {
        /* A failing source is treated as one that found no interfaces. */
        count = 0;
    }
    keldro_netif query;
    memset(&query, 0, sizeof query);
    /* The query asks for interfaces that are up and not loopback; its empty texts match anything. */
    query.up = 1;
    query.loopback = 2;
    count = keldro_netif_filter(&query, items, count);
    if (count == 0) {
        keldro_log(KELDRO_LOG_INFO, "No active network interface found needed by online services (CLQ, FPC, etc)");
        return KELDRO_E_CLQ_RANDOM_ID;
    }
    /* The first match with a full 12-digit address decides, so the identifier depends on the order
       in which the system lists interfaces. A hash failure ends the search instead of trying the
       next one. */
    for (size_t i = 0; i < count; ++i) {
        if (strlen(items[i].hardware) != 12) {
            continue;
        }
        bool ok = false;
        sha1_hex(items[i].hardware, 12, out, &ok);
        return ok ? KELDRO_S_OK : KELDRO_E_CLQ_RANDOM_ID;
    }
    return KELDRO_E_CLQ_RANDOM_ID;
}

/* The machine's own identifier (32 hexadecimal digits, as systemd and D-Bus keep it): stable across
 * boots where no interface has a hardware address (containers, a network namespace of loopback only). */
static bool id_from_machine(const char *const *machine_id_files, char *out)
{
    for (size_t f = 0; machine_id_files != NULL && machine_id_files[f] != NULL; ++f) {
        /* O_NONBLOCK keeps the open from waiting if the path is a FIFO; the fstat check then turns
           away anything but a regular file. O_NOFOLLOW skips a path that is itself a symbolic
           link. */
        int fd = open(machine_id_files[f], O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat info;
        /* The 33rd byte shows whether the line goes on: 32 digits alone or followed by a line
           break are accepted, while 33 digits are not. */
        char buffer[33];
        ssize_t got = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? read(fd, buffer, sizeof buffer) : -1;
        close(fd);
        if (got < 32 || (got == 33 && buffer[32] != '\n')) {
            continue;
        }
        bool hex = true;
        for (size_t i = 0; i < 32; ++i) {
            hex = hex && isxdigit((unsigned char)buffer[i]);
        }
        if (!hex) {
            continue;
        }
        bool ok = false;
        /* Only the 32 digits are hashed, so the identifier is the same with or without the closing
           line break. */
        sha1_hex(buffer, 32, out, &ok);
        if (ok) {
            keldro_log(KELDRO_LOG_INFO, "No network interface with a hardware address: the random id is computed from the machine id");
            return true;
        }
    }
    return false;
}

unsigned int keldro_random_id_with(const char *work_dir, keldro_netif_source interfaces,
                                   const char *const *machine_id_files, char *out, size_t capacity)
{
    if (out == NULL || capacity <= KELDRO_RANDOM_ID_LENGTH || interfaces == NULL) {
        return KELDRO_E_INVALID_PARAMETER;
    }
    out[0] = '\0';
    if (id_from_environment(out) || id_from_file(work_dir, out)) {
        return KELDRO_S_OK;
    }
    keldro_log(KELDRO_LOG_INFO, "Reading random id from file failed. File cannot be accessed or the random id is "
                                "invalid. Random id will be calculated for this session");
    const unsigned int code = id_from_interfaces(interfaces, out);
    /* The machine id is tried after any interface failure, including a failed hash. */
    if (code != KELDRO_S_OK && id_from_machine(machine_id_files, out)) {
        return KELDRO_S_OK;
    }
    if (code != KELDRO_S_OK) {
        /* On failure out is emptied again, so no partial identifier reaches the caller. */
        out[0] = '\0';
    }
    return code;
}

unsigned int keldro_random_id(const char *work_dir, char *out, size_t capacity)
{
    static const char *const kMachineIds[] = {"/etc/machine-id", "/var/lib/dbus/machine-id", NULL};
    return keldro_random_id_with(work_dir, keldro_system_netifs, kMachineIds, out, capacity);
}
