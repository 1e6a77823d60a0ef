/* Instance options: the values KELDRO_set stores and KELDRO_get reads back, the option schema
 * (value types and validators) and the process-wide options of KELDRO_global_set. */
#ifndef KELDRO_OPTIONS_H
#define KELDRO_OPTIONS_H

#include "frame.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* Option ids the rest of the library refers to. */
enum {
    KELDRO_OPT_ARCHIVE_SCAN = 3,
    KELDRO_OPT_ARCHIVE_MAX_SIZE = 4,
    KELDRO_OPT_ARCHIVE_MAX_REC = 5,
    KELDRO_OPT_ARCHIVE_MAX_RATIO = 6,
    KELDRO_OPT_ARCHIVE_MAX_COUNT = 7,
    KELDRO_OPT_MAILBOX_SCAN = 8,
    KELDRO_OPT_HEUR_MACRO = 9,
    KELDRO_OPT_HEUR_LEVEL = 10,
    KELDRO_OPT_SCAN_TEMP = 11,
    KELDRO_OPT_SCAN_TIMEOUT = 12,
    KELDRO_OPT_SCAN_MODE = 30,
    KELDRO_OPT_MIME_SCAN = 31,
    KELDRO_OPT_SCAN_PROGRESS = 33,
    KELDRO_OPT_CLQ_CONNECTION_TIMEOUT = 38,
    KELDRO_OPT_CLQ_SCAN_TIMEOUT = 39,
    KELDRO_OPT_FPC = 45,
    KELDRO_OPT_FPC_TIMEOUT = 46,
    KELDRO_OPT_CLQ_MODE = 408,
    KELDRO_OPT_MEMORY_SCAN = 422, /* internal: allows "mem://" targets */
    KELDRO_OPT_DETECT_ALLTYPES = 1001,
    KELDRO_OPT_SCAN_TIMEOUTS = 1002,
    KELDRO_OPT_PROXY = 4002
};

/* SCAN_MODE as stored. */
enum { KELDRO_SCAN_MODE_ALL = 0, KELDRO_SCAN_MODE_EXTLIST = 1, KELDRO_SCAN_MODE_SMART = 2 };

/* One field per instance option; booleans hold 0/1 after parsing. */
typedef struct keldro_options {
    bool archive_scan;                 /* 3 */
    int64_t archive_max_size;          /* 4, bytes; 0 was stored as INT64_MAX */
    int32_t archive_max_rec;           /* 5; 0 was stored as 1000 */
    int32_t archive_max_ratio;         /* 6; 0 was stored as INT32_MAX */
    int64_t archive_max_count;         /* 7; 0: no limit */
    bool mailbox_scan;                 /* 8 */
    int32_t heur_macro;                /* 9 */
    int32_t heur_level;                /* 10 */
    char *scan_temp;                   /* 11, malloc'd */
    int64_t scan_timeout;              /* 12, seconds; mirrors the scan timer; 0: none */
    bool repair;                       /* 13 */
    bool notify_repair;                /* 14 */
    bool notify_office;                /* 15 */
    bool notify_office_macro;          /* 16 */
    bool notify_alerturl;              /* 17 */
    bool iframes_url;                  /* 28 */
    bool report_encrypted_mime;        /* 29 */
    int scan_mode;                     /* 30, KELDRO_SCAN_MODE_* */
    bool mime_scan;                    /* 31 */
    bool pgp_scan;                     /* 32 */
    int64_t scan_progress;             /* 33, seconds; 0: no progress reports */
    int64_t clq_connection_timeout;    /* 38, seconds */
    int64_t clq_scan_timeout;          /* 39, seconds */
    int32_t clq_check_risk_rating_level;  /* 40 */
    int32_t clq_upload_risk_rating_level; /* 41 */
    bool notify_office_macro_autostart;   /* 42 */
    bool clq_ttl_reports;              /* 44 */
    bool fpc;                          /* 45 */
    int64_t fpc_timeout;               /* 46, seconds */
    int clq_pe_mode;                   /* 47: 0 disabled, 1 check-only, 2 full */
    int clq_file_extensions_policy;    /* 48: 0 auto, 1 custom, 2 all */
    char *clq_file_extensions_disabled;   /* 49, malloc'd */
    char *clq_file_extensions_check_only; /* 50, malloc'd */
    char *clq_file_extensions_full;       /* 51, malloc'd */
    int clq_elf_mode;                  /* 52 */
    int clq_mach_o_mode;               /* 53 */
    bool scan_details;                 /* 119 */
    bool scan_details_always;          /* 401 */
    char *alert_url;                   /* 402, malloc'd, never empty */
    bool notify_active_content;        /* 403 */
    bool cc_unpacked_gen;              /* 404 */
    bool cc_damaged_gen;               /* 405 */
    uint32_t memory_unpacking_max_size;   /* 406 */
    uint32_t debug_flags;              /* 407 */
    int clq_mode;                      /* 408: 0 disabled, 1 check-only, 2 full, 3 auto */
    int32_t clq_check_risk_rating_value;  /* 409 */
    int32_t clq_upload_risk_rating_value; /* 410 */
    bool verdict_411;                  /* 411 */
    bool verdict_marks;                /* 412: the dispatcher answers verdict-mark requests */
    int32_t sensitivity;               /* 419 */
    bool verdict_420;                  /* 420 */
    bool engine29;                     /* engine setting 29 as last sent (411, 412, 420) */
    bool memory_scan;                  /* 422 */
} keldro_options;

/* Sets the defaults of a new instance (before its engine instance exists); 0 or a result code. */
KELDRO_HIDDEN unsigned int keldro_options_init(KELDRO_INSTANCE *instance);

/* Releases what the options of an instance hold. */
KELDRO_HIDDEN void keldro_options_release(KELDRO_INSTANCE *instance);

/* The options of an instance, for code that cannot see the instance's layout. */
KELDRO_HIDDEN keldro_options *keldro_options_of(KELDRO_INSTANCE *instance);

/* A copy of the process proxy of global option PROXY (NULL for direct connection or without
 * memory); release with free(). */
KELDRO_HIDDEN char *keldro_options_proxy(void);

/* ---- schema (exposed for the tests of the value parsers) ---- */

typedef enum keldro_option_type {
    KELDRO_TYPE_STRICT_BOOL = 0,
    KELDRO_TYPE_BOOL = 1,
    KELDRO_TYPE_INTEGER = 2,
    KELDRO_TYPE_OCTAL = 3,
    KELDRO_TYPE_SIZE = 4,
    KELDRO_TYPE_TEXT = 5
} keldro_option_type;

/* Path-check flags. */
enum {
    KELDRO_PATH_ABSOLUTE = 0x01,
    KELDRO_PATH_READABLE = 0x02,
    KELDRO_PATH_WRITABLE = 0x04,
    KELDRO_PATH_EXECUTABLE = 0x08,
    KELDRO_PATH_FILE = 0x10,
    KELDRO_PATH_DIRECTORY = 0x20
};

/* A parsed value: number for the numeric types, text (the input, not copied) otherwise. */
typedef struct keldro_option_value {
    int64_t number;
    const char *text;
} keldro_option_value;

/* Whether the schema has a row for an (already renumbered) id. */
KELDRO_HIDDEN bool keldro_option_known(int id);
/* Parses text by the row's type and validator: 0 or a status code (status.h). 21 for no row. */
KELDRO_HIDDEN int keldro_option_parse(int id, const char *text, keldro_option_value *out);
/* The id checks and log lines use, given the application's API version. */
KELDRO_HIDDEN int keldro_option_renumber(int id, uint32_t api_major, uint32_t api_minor);
/* Option name for log lines ("unsupported" when it has none). */
KELDRO_HIDDEN const char *keldro_option_name(int id);

/* The validators on their own: 0 or a status code. */
KELDRO_HIDDEN int keldro_check_path(const char *path, unsigned int flags);
KELDRO_HIDDEN int keldro_check_extension_list(const char *list);

/* Timeout relations (seconds, 0 = infinite). cloud_mode < 1 skips the cloud relation, fpc_on false
 * the FPC one. Returns 0, 99 (cloud, API 5.2+) or 45 (cloud, API 5.0/5.1) or 3000 (FPC) and writes
 * the sentences of the violated pairs into message (always terminated). */
typedef struct keldro_timeouts {
    int64_t scan;
    int64_t clq_scan;
    int64_t clq_connection;
    int64_t fpc;
} keldro_timeouts;
KELDRO_HIDDEN unsigned int keldro_timeout_relations(const keldro_timeouts *timeouts, int cloud_mode, bool fpc_on,
                                                    bool old_api, char *message, size_t capacity);

#endif
