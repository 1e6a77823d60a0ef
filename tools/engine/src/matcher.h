/* Multi-pattern search over the signatures of the loaded VDF set. Built once per engine, then
 * only read, so any number of scans may share it. */
#ifndef ZVCORE_MATCHER_H
#define ZVCORE_MATCHER_H

#include "vdf.h"

#include <stddef.h>

typedef struct ZvMatcher ZvMatcher;

/* Says whether a signature counts for the running scan (e.g. its heuristic level). */
typedef int (*ZvMatchFilter)(const ZvSignature *signature, void *context);

/* NULL when memory runs out. The signatures must outlive the matcher. */
__attribute__((visibility("hidden"))) ZvMatcher *zv_matcher_create(const ZvSignature *const *signatures,
                                                                   size_t count);
__attribute__((visibility("hidden"))) void zv_matcher_free(ZvMatcher *matcher);

/* Length of the longest signature (0 without signatures). */
__attribute__((visibility("hidden"))) size_t zv_matcher_longest(const ZvMatcher *matcher);

/* The signature of the first occurrence in data (earliest start, then signature order) that lies
 * wholly inside data and passes filter (NULL: all); NULL when there is none. */
__attribute__((visibility("hidden"))) const ZvSignature *zv_matcher_find(const ZvMatcher *matcher,
                                                                         const unsigned char *data, size_t size,
                                                                         ZvMatchFilter filter, void *context,
                                                                         size_t *offset);

#endif
