/* Malware names, categories and the detection types an instance reports.
 *
 * The engine names a detection PREFIX/name@flags. The prefix table turns such a name into the texts
 * of a file-status report; the per-instance category selection decides which detections are
 * reported at all. */
#ifndef KELDRO_NAMES_H
#define KELDRO_NAMES_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Only this many characters of an engine name are looked at. */
#define KELDRO_NAME_MAX 63
#define KELDRO_SUB_PREFIX_MAX 31
/* Longest information sentence of a report. */
#define KELDRO_INFORMATION_MAX 255
#define KELDRO_CATEGORY_COUNT 13

/* Bits of keldro_name_parts.bits. */
enum {
    KELDRO_NAME_HAD_PREFIX = 0x1,
    KELDRO_NAME_TWO_PART = 0x2,
    KELDRO_NAME_FLAG_R = 0x10,
    KELDRO_NAME_FLAG_S = 0x20,
    KELDRO_NAME_FLAG_M = 0x40,
    KELDRO_NAME_FLAG_C = 0x80
};

/* One row of the prefix table. NULL text fields are absent; "WAMM" means "no text of this kind". */
typedef struct keldro_name_row {
    const char *prefix;
    const char *display_prefix;
    int category_class;             /* index of keldro_category_word */
    const char *information_flagged; /* format for int16 flags != 0, one %s */
    const char *information_plain;  /* format for int16 flags == 0, one %s */
    const char *title;              /* selectable rows only */
    const char *description;        /* selectable rows only */
    int group;                      /* 1 selectable+default on, 2 selectable+default off, 0 not */
} keldro_name_row;

/* The rows of the table (without its end row) and the row count. */
KELDRO_HIDDEN const keldro_name_row *keldro_name_rows(size_t *count);
/* The row whose key equals prefix exactly, or NULL. */
KELDRO_HIDDEN const keldro_name_row *keldro_name_row_find(const char *prefix);
/* "virus", "backdoor", ...; "virus" for a class outside 0..18. */
KELDRO_HIDDEN const char *keldro_category_word(int category_class);

/* An engine name taken apart (all texts zero-terminated, cut to their buffers). */
typedef struct keldro_name_parts {
    char prefix[KELDRO_NAME_MAX + 1];     /* upper case; "" when the name had none */
    char sub_prefix[KELDRO_SUB_PREFIX_MAX + 1]; /* before "-" of a two-part prefix */
    char prefix_rest[KELDRO_NAME_MAX + 1];  /* after "-" of a two-part prefix */
    char bare_name[KELDRO_NAME_MAX + 1];
    char flag_text[KELDRO_NAME_MAX + 1];    /* from "@" on, upper case; "" when none */
    char category_code[KELDRO_NAME_MAX + 1]; /* set by keldro_names_format */
    uint32_t bits;                          /* KELDRO_NAME_* */
    const keldro_name_row *row;             /* never NULL after a split */
} keldro_name_parts;

/* Splits name (first KELDRO_NAME_MAX characters) and looks up its row. false for NULL. */
KELDRO_HIDDEN bool keldro_names_split(const char *name, keldro_name_parts *out);
/* The display name: table_form gives the form used for category decisions, otherwise the form
 * of report texts. out holds at least KELDRO_NAME_MAX + 1 bytes. */
KELDRO_HIDDEN void keldro_names_display(const keldro_name_parts *parts, bool table_form, char *out);

/* Category selection of one instance (built from the table when first needed). */
typedef struct keldro_category {
    const keldro_name_row *row; /* its prefix is the upper-case word */
    char lower[KELDRO_SUB_PREFIX_MAX + 1];
    bool default_selected;
    bool selected;
} keldro_category;

typedef struct keldro_detection_types {
    bool built;
    bool all; /* "*" selected: report names unchanged */
    keldro_category categories[KELDRO_CATEGORY_COUNT];
} keldro_detection_types;

/* Builds the selection of a new engine instance; 0 or 18 (KELDRO_E_INTERNAL). */
KELDRO_HIDDEN unsigned int keldro_detection_init(KELDRO_INSTANCE *instance);
KELDRO_HIDDEN void keldro_detection_release(KELDRO_INSTANCE *instance);
/* Builds the selection when it does not exist yet (defaults: group 1 rows selected). */
KELDRO_HIDDEN void keldro_detection_build(keldro_detection_types *types);

/* Selects or clears a category by its word (case-insensitive; aliases "dialer", "pms", "uws",
 * "spy"); "*" selects or clears every category and the "all" mark. 0, or 51
 * (KELDRO_E_PREFIX_SET) for an unknown word or a NULL argument. */
KELDRO_HIDDEN unsigned int keldro_detection_select(keldro_detection_types *types, const char *word, bool selected);
/* Reads back a category's selected flag ("*": the "all" mark). 0, or 51 for an unknown word. */
KELDRO_HIDDEN unsigned int keldro_detection_is_selected(keldro_detection_types *types, const char *word, bool *selected);
/* The category of a word after aliases, or NULL. */
KELDRO_HIDDEN keldro_category *keldro_detection_find(keldro_detection_types *types, const char *word);
/* Whether a detection of this engine name is reported (false: the dispatcher drops it). */
KELDRO_HIDDEN bool keldro_detection_wanted(keldro_detection_types *types, const char *engine_name);
/* New text of the selectable categories: the upper-case prefixes joined by ",". Release with
 * free(). 0 or 7. */
KELDRO_HIDDEN unsigned int keldro_detection_selectable_text(keldro_detection_types *types, char **out);
/* New text "<WORD>:<description>" or "<WORD>:notfound" for a category word ("ADSPY", ...).
 * Release with free(). 0, 1 for NULL arguments, or 7. */
KELDRO_HIDDEN unsigned int keldro_detection_description_text(keldro_detection_types *types, const char *word,
                                                             char **out);

/* The texts of a report for one detection. All strings are malloc'd; release with
 * keldro_name_texts_free. */
typedef struct keldro_name_texts {
    char *category;          /* category word, "error" when the name cannot be taken apart */
    char *malware_name;
    char *information;       /* NULL when the row has no sentence */
    char *flag_letters;      /* "" when the name has no "@" */
    keldro_name_parts *raw;  /* the split name and its category code */
} keldro_name_texts;

/* Formats the texts for engine_name with the detection's int16 flags. 0, ENOMEM (every text
 * released) or EINVAL for NULL arguments. */
KELDRO_HIDDEN int keldro_names_format(keldro_detection_types *types, const char *engine_name, int16_t flags,
                                      keldro_name_texts *out);
KELDRO_HIDDEN void keldro_name_texts_free(keldro_name_texts *texts);

#endif
