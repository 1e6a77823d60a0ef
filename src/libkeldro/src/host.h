/* Lookups of the host: temporary directory, the library's private temporary files, certificate
 * bundle, network interfaces and the random identifier of the installation. */
#ifndef KELDRO_HOST_H
#define KELDRO_HOST_H

#include "frame.h"

#include <pthread.h>
#include <stddef.h>

/* Every path these helpers write fits in this many bytes, terminator included. */
#define KELDRO_PATH_MAX 1024

/* The first of TMPDIR, TMP, TEMP, "/tmp", "/usr/tmp", "/var/tmp", "/var/tmp/" that is an absolute,
 * readable, writable and searchable directory whose path fits in capacity; else "". Result 0,
 * 22 for a missing buffer. */
KELDRO_HIDDEN int keldro_temp_dir(char *out, size_t capacity);

/* A private directory (mode 0700, made with mkdtemp as "keldro-XXXXXX" below a parent folder) for
 * temporary files nobody else can name, plant or replace. It is made on first use, again when it
 * has gone or when the parent changes (the old one is removed then), and removed on request. */
typedef struct keldro_private_area {
    pthread_mutex_t lock;
    char parent[KELDRO_PATH_MAX];
    char path[KELDRO_PATH_MAX];
} keldro_private_area;
#define KELDRO_PRIVATE_AREA_INIT {PTHREAD_MUTEX_INITIALIZER, "", ""}

KELDRO_HIDDEN int keldro_private_area_init(keldro_private_area *area);
/* Removes the directory and destroys the lock. */
KELDRO_HIDDEN void keldro_private_area_destroy(keldro_private_area *area);
/* The directory below parent (NULL or empty: the temporary directory), into out. errno status;
 * ENOENT without a parent. */
KELDRO_HIDDEN int keldro_private_area_dir(keldro_private_area *area, const char *parent, char *out,
                                          size_t capacity);
/* Creates name (no "/", not "." or "..") in the directory below parent, O_EXCL|O_NOFOLLOW, mode
 * 0600; its path goes to path_out, the descriptor to fd_out. errno status (EEXIST when it exists). */
KELDRO_HIDDEN int keldro_private_area_create(keldro_private_area *area, const char *parent, const char *name,
                                             char *path_out, size_t capacity, int *fd_out);
/* Removes the directory and what was left in it. */
KELDRO_HIDDEN void keldro_private_area_remove(keldro_private_area *area);

/* The same on the process's own area below the temporary directory. */
KELDRO_HIDDEN int keldro_private_dir(char *out, size_t capacity);
KELDRO_HIDDEN int keldro_temp_file_create(const char *name, char *path_out, size_t capacity, int *fd_out);
KELDRO_HIDDEN void keldro_private_dir_remove(void);

/* The first readable system certificate bundle, searched once per process; "" when none. */
KELDRO_HIDDEN const char *keldro_cert_bundle(void);

typedef struct {
    char name[64];
    int up;       /* 1 yes, 2 no; 0 in a query: any */
    int loopback; /* 1 yes, 2 no; 0 in a query: any */
    char hardware[13];
    char ipv4[16];
} keldro_netif;

#define KELDRO_NETIF_MAX 64

/* Fills out with up to capacity interfaces in system order; *count gets how many. errno status. */
typedef int (*keldro_netif_source)(keldro_netif *out, size_t capacity, size_t *count);
KELDRO_HIDDEN int keldro_system_netifs(keldro_netif *out, size_t capacity, size_t *count);
/* Keeps the interfaces that match query (empty texts and 0 flags match anything). */
KELDRO_HIDDEN size_t keldro_netif_filter(const keldro_netif *query, keldro_netif *items, size_t count);

#define KELDRO_RANDOM_ID_LENGTH 40

/* The installation's random identifier into out (capacity > 40): ENV_CLQ_RANDOM_ID, the file
 * clq_random_id in work_dir (absolute; skipped when empty), else the SHA-1 of the first active
 * interface's hardware address, else the SHA-1 of the machine id (/etc/machine-id, then
 * /var/lib/dbus/machine-id). Result 0, 1 for a bad buffer, 95 when no id can be had. */
KELDRO_HIDDEN unsigned int keldro_random_id(const char *work_dir, char *out, size_t capacity);
/* The same with the interfaces and the machine id files (NULL-terminated; NULL: none) given. */
KELDRO_HIDDEN unsigned int keldro_random_id_with(const char *work_dir, keldro_netif_source interfaces,
                                                 const char *const *machine_id_files, char *out, size_t capacity);

#endif
