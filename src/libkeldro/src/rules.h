/* File-name match rules of an instance: white and black lists of PCRE2 patterns, the order in which
 * they are tried and the verdict when none matches. */
#ifndef KELDRO_RULES_H
#define KELDRO_RULES_H

#include "frame.h"

#include <stdbool.h>
#include <stdint.h>

/* Verdicts. */
enum { KELDRO_MATCH_NONE = 0, KELDRO_MATCH_WHITE = 1, KELDRO_MATCH_BLACK = 2, KELDRO_MATCH_ERROR = 3 };
/* Orders. */
enum { KELDRO_ORDER_NONE = 0, KELDRO_ORDER_WHITE_BLACK = 1, KELDRO_ORDER_BLACK_WHITE = 2 };
/* Lists. */
enum { KELDRO_LIST_WHITE = 1, KELDRO_LIST_BLACK = 2 };

/* Bounds on one match, so that a pathological pattern ends in the error verdict instead of
 * holding the scan. */
#define KELDRO_MATCH_LIMIT 1000000u
#define KELDRO_MATCH_DEPTH_LIMIT 10000u

struct keldro_rule;

/* One per instance, embedded zeroed in it (order none, default none, no rules). */
typedef struct keldro_match_rules {
    int order;
    int default_verdict;
    struct keldro_rule *white;
    struct keldro_rule *black;
    void *match_context; /* pcre2_match_context with the limits, created with the first rule */
} keldro_match_rules;

/* Adds a rule "/pattern/flags" (flags from i, s, x, m) or a bare pattern to list 1 (white) or 2
 * (black). 0; 1 for a missing set, a bad list, an empty or malformed rule, or a pattern that does
 * not compile (logged); 7 without memory. A refused rule leaves the lists unchanged. */
KELDRO_HIDDEN unsigned int keldro_rules_add(keldro_match_rules *rules, int list, const char *text);
/* The verdict for a name (see the enum); a match error, such as a limit being hit, is logged and
 * gives KELDRO_MATCH_ERROR. */
KELDRO_HIDDEN int keldro_rules_evaluate(keldro_match_rules *rules, const char *name);
/* Frees every rule; order and default are kept. */
KELDRO_HIDDEN void keldro_rules_clear(keldro_match_rules *rules);
/* Frees the rules and the match context; the set is zeroed (what release does for an instance). */
KELDRO_HIDDEN void keldro_rules_dispose(keldro_match_rules *rules);
KELDRO_HIDDEN void keldro_rules_release(KELDRO_INSTANCE *instance);

/* Option setters (values compared exactly): 0, or 45 for a refused value. */
KELDRO_HIDDEN unsigned int keldro_rules_set_order(keldro_match_rules *rules, const char *value);   /* MATCH_ORDER */
KELDRO_HIDDEN unsigned int keldro_rules_set_default(keldro_match_rules *rules, const char *value); /* MATCH_DEFAULT */
KELDRO_HIDDEN unsigned int keldro_rules_set_white(keldro_match_rules *rules, const char *value);   /* MATCH_WHITE */
KELDRO_HIDDEN unsigned int keldro_rules_set_black(keldro_match_rules *rules, const char *value);   /* MATCH_BLACK */
/* MATCH: 40 (KELDRO_E_MATCHED) for a black verdict, else 0; 45 for a NULL or empty name. */
KELDRO_HIDDEN unsigned int keldro_rules_match_option(keldro_match_rules *rules, const char *name);

/* Read-back texts: "none", "white,black", "black,white" / "none", "white", "black". */
KELDRO_HIDDEN const char *keldro_rules_order_text(const keldro_match_rules *rules);
KELDRO_HIDDEN const char *keldro_rules_default_text(const keldro_match_rules *rules);
/* New text of every rule of a list, each followed by "\n\r" ("" for none); free(). 0, 1 for a bad
 * list, 7. */
KELDRO_HIDDEN unsigned int keldro_rules_list_text(const keldro_match_rules *rules, int list, char **out);

/* Whether a list holds a rule (the dispatcher's action bit 0x2). */
KELDRO_HIDDEN bool keldro_rules_have_rules(const keldro_match_rules *rules);
/* Whether the rules take part in a scan: order set, and a default or at least one rule. */
KELDRO_HIDDEN bool keldro_rules_active(const keldro_match_rules *rules);
/* Matches the base name of an object's display name (after the last "/", trailing "/" ignored),
 * logging "File '%s' is checked against the black rules" at debug level; the verdict. */
KELDRO_HIDDEN int keldro_rules_evaluate_object(keldro_match_rules *rules, const char *display_name);

#endif
