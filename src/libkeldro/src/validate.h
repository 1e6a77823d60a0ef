/* Module files (the engine core module, the cloud-file library): the plain validation before a
 * load, and the trusted load itself, which checks and loads one open descriptor so that nothing
 * can change between the check and the load. */
#ifndef KELDRO_VALIDATE_H
#define KELDRO_VALIDATE_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>

/* The file must exist (33 "File not found"), be readable and be a regular file (34 "File cannot
 * be read" / "Not a regular file"); 0 otherwise. failure (may be NULL) gets "<reason>: <path>",
 * cut to capacity. Failures are logged as "Failed to validate file '%s': %s". */
KELDRO_HIDDEN unsigned int keldro_validate_module_text(const char *path, char *failure, size_t capacity);
KELDRO_HIDDEN unsigned int keldro_validate_module(const char *path);

/* Opens path once and loads it with dlopen(flags) through that descriptor, only when the file and
 * the folders holding it are owned by root or by the process's user and not writable by group or
 * others, and its signature trailer is accepted (production key; developer key only in a build
 * with KELDRO_DEVELOPER_KEYS). 0 with *handle set; 7 without memory; 13 otherwise, with the reason
 * in message (may be NULL; cut to capacity). */
KELDRO_HIDDEN unsigned int keldro_module_load(const char *path, int flags, void **handle, char *message,
                                              size_t capacity);

/* The descriptor half of keldro_module_load, for callers that check before they load: opens and
 * checks path; *fd_out gets the descriptor (close it). Same results. */
KELDRO_HIDDEN unsigned int keldro_module_open_trusted(const char *path, int *fd_out, char *message,
                                                      size_t capacity);
/* Whether this build trusts any key a module may be signed with; without one no module loads. */
KELDRO_HIDDEN bool keldro_module_keys_configured(void);
/* Loads an already checked descriptor through /proc/self/fd. 0, or 13 with dlerror's text. */
KELDRO_HIDDEN unsigned int keldro_module_load_fd(int fd, int flags, void **handle, char *message,
                                                 size_t capacity);

#endif
