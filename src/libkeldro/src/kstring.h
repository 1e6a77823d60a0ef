/* The library's reference-counted string (KELDRO_STRING). Copies share the text until one of
 * them changes; a NULL rep is the shared empty string. Status results: 0, 12 (no memory),
 * 22 (invalid argument), as errno values. */
#ifndef KELDRO_KSTRING_H
#define KELDRO_KSTRING_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>

#define KS_NPOS ((size_t)-1)

KELDRO_HIDDEN size_t ks_length(const KELDRO_STRING *s);
KELDRO_HIDDEN const char *ks_text(const KELDRO_STRING *s);
KELDRO_HIDDEN bool ks_empty(const KELDRO_STRING *s);
/* Releases what s holds; s becomes empty. */
KELDRO_HIDDEN void ks_release(KELDRO_STRING *s);
/* dst shares src's text. */
KELDRO_HIDDEN void ks_copy(KELDRO_STRING *dst, const KELDRO_STRING *src);
KELDRO_HIDDEN int ks_assign(KELDRO_STRING *s, const char *text);
KELDRO_HIDDEN int ks_assign_n(KELDRO_STRING *s, const char *text, size_t length);
KELDRO_HIDDEN int ks_append(KELDRO_STRING *s, const char *text);
KELDRO_HIDDEN int ks_append_char(KELDRO_STRING *s, char c);
KELDRO_HIDDEN int ks_append_string(KELDRO_STRING *s, const KELDRO_STRING *other);
KELDRO_HIDDEN int ks_insert(KELDRO_STRING *s, size_t position, const char *text);
/* Replaces up to count characters at position (cut at the end) with text. */
KELDRO_HIDDEN int ks_replace(KELDRO_STRING *s, size_t position, size_t count, const char *text);
KELDRO_HIDDEN int ks_erase(KELDRO_STRING *s, size_t position, size_t count);
KELDRO_HIDDEN int ks_truncate(KELDRO_STRING *s, size_t position);
KELDRO_HIDDEN size_t ks_find_char(const KELDRO_STRING *s, char c, size_t from);
/* Searches backwards from position from (KS_NPOS: from the end). */
KELDRO_HIDDEN size_t ks_rfind_char(const KELDRO_STRING *s, char c, size_t from);
/* The last "/" before position before (KS_NPOS: anywhere). */
KELDRO_HIDDEN size_t ks_find_last_slash(const KELDRO_STRING *s, size_t before);
/* Non-overlapping occurrences of needle; 0 for an empty needle. */
KELDRO_HIDDEN size_t ks_count(const KELDRO_STRING *s, const char *needle);
KELDRO_HIDDEN int ks_substr(KELDRO_STRING *dst, const KELDRO_STRING *s, size_t position, size_t count);
KELDRO_HIDDEN int ks_trim(KELDRO_STRING *s);
KELDRO_HIDDEN int ks_upper(KELDRO_STRING *s);
KELDRO_HIDDEN int ks_compare(const KELDRO_STRING *a, const KELDRO_STRING *b);
KELDRO_HIDDEN int ks_compare_text(const KELDRO_STRING *a, const char *b);
KELDRO_HIDDEN int ks_format(KELDRO_STRING *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Leading white space allowed, only white space after the digits: 22 for an empty text or
 * trailing garbage, ERANGE on overflow. */
KELDRO_HIDDEN int ks_to_long(const KELDRO_STRING *s, int base, long *out);

#endif
