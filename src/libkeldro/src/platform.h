/* The platform layer (the runtime of the supporting libraries), operating-system information,
 * character-set conversion and random texts. */
#ifndef KELDRO_PLATFORM_H
#define KELDRO_PLATFORM_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>

/* Starts the runtime once per process (a second start does nothing); errno or runtime status. */
KELDRO_HIDDEN int keldro_platform_start(unsigned int flags);
/* Undoes a start of keldro_platform_start; nothing when it is not running. */
KELDRO_HIDDEN void keldro_platform_stop(void);
KELDRO_HIDDEN bool keldro_platform_running(void);

#define KELDRO_OS_TEXT_MAX 256

typedef struct {
    char name[KELDRO_OS_TEXT_MAX];
    char release[KELDRO_OS_TEXT_MAX];
    char machine[KELDRO_OS_TEXT_MAX];
} keldro_os_info;

/* uname's name, release and machine; on Linux the release is the distribution's description
 * read below root ("/" normally; tests pass a folder). errno status. */
KELDRO_HIDDEN int keldro_os_info_read(const char *root, keldro_os_info *out);

/* Converts text in the named character set to the locale's code set ("US-ASCII" when it has
 * none) into a new string (free()). errno status; 120080 when the text does not convert. */
KELDRO_HIDDEN int keldro_charset_to_locale(const char *charset, const char *text, char **out);

/* length characters of [0-9A-Za-z] from the C library's generator into out (capacity > length);
 * seeded with the current time when seed is set. errno status. */
KELDRO_HIDDEN int keldro_random_text(char *out, size_t capacity, size_t length, bool seed);

#endif
