/* libkeldro: the scanning-engine interface library.
 *
 * Every KELDRO_ export returns an unsigned result code (KELDRO_S_OK is 0) and takes its texts as
 * STCHAR strings; the _unix forms take multibyte text in the current LC_CTYPE locale, convert it
 * and call the wide form. Memory the library hands out is released with KELDRO_free,
 * KELDRO_TCHAR_free or KELDRO_char_free.
 */
#ifndef KELDRO_H
#define KELDRO_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELDRO_API __attribute__((visibility("default")))

typedef wchar_t STCHAR;
typedef wchar_t TCHAR;

/* Result codes; KELDRO_error_text gives each one's text. */
enum {
    KELDRO_S_OK = 0,
    KELDRO_E_INVALID_PARAMETER = 1,
    KELDRO_E_ALREADY_INITIALIZED = 2,
    KELDRO_E_NOT_INITIALIZED = 3,
    KELDRO_E_BUFFER_TOO_SMALL = 4,
    KELDRO_E_CONNECTION_MODE_NOT_SET = 5,
    KELDRO_E_HOSTNAME_NOT_SET = 6,
    KELDRO_E_NO_MEMORY = 7,
    KELDRO_E_VDF_NOT_FOUND = 8,
    KELDRO_E_VDF_READ = 9,
    KELDRO_E_VDF_CRC = 10,
    KELDRO_E_VDF_VERSION = 11,
    KELDRO_E_WRONG_ENGINE = 12,
    KELDRO_E_ENGINE_NOT_FOUND = 13,
    KELDRO_E_SELFCHK_PATCHED = 14,
    KELDRO_E_SELFCHK_FILE_ERR = 15,
    KELDRO_E_SELFCHK_FILE_CRC = 16,
    KELDRO_E_INTERNAL = 18,
    KELDRO_E_NOT_SUPPORTED = 19,
    KELDRO_E_RESULT_FILE_NOT_FOUND = 20,
    KELDRO_E_OPTION_NOT_SUPPORTED = 21,
    KELDRO_E_HIT_MAX_REC = 22,
    KELDRO_E_HIT_MAX_SIZE = 23,
    KELDRO_E_HIT_MAX_RATIO = 24,
    KELDRO_E_ENCRYPTED = 25,
    KELDRO_E_UNSUPPORTED = 26,
    KELDRO_E_PROC_ERROR = 27,
    KELDRO_E_INCOMPLETE = 28,
    KELDRO_E_PARTIAL = 29,
    KELDRO_E_HIT_MAX_COUNT = 30,
    KELDRO_E_ABORTED = 31,
    KELDRO_E_TIMEOUT = 32,
    KELDRO_E_FILE_OPEN = 33,
    KELDRO_E_FILE_READ = 34,
    KELDRO_E_FILE_WRITE = 35,
    KELDRO_E_INVALID_VALUE = 36,
    KELDRO_E_CHDIR_FAILED = 37,
    KELDRO_E_NOT_ABSOLUTE_PATH = 38,
    KELDRO_E_DIR_NOT_EXISTS = 39,
    KELDRO_E_MATCHED = 40,
    KELDRO_E_CONVERSION_FAILED = 41,
    KELDRO_E_CONNECTION_FAILED = 42,
    KELDRO_E_RECEIVE_FAILED = 43,
    KELDRO_E_SEND_FAILED = 44,
    KELDRO_E_OPTION_VALUE_INVALID = 45,
    KELDRO_E_REPAIR_FAILED = 46,
    KELDRO_E_FILE_CREATE = 47,
    KELDRO_E_FILE_DELETE = 48,
    KELDRO_E_FILE_CLOSE = 49,
    KELDRO_E_UNKNOWN = 50,
    KELDRO_E_PREFIX_SET = 51,
    KELDRO_E_PREFIX_GET = 52,
    KELDRO_E_INVALID_QUERY = 53,
    KELDRO_E_LOADING_ENGINE_MODULES = 67,
    KELDRO_E_BUSY = 68,
    KELDRO_E_ENCRYPTED_MIME = 69,
    KELDRO_E_NON_ADDRESSABLE = 70,
    KELDRO_E_MEMORY_LIMIT = 71,
    KELDRO_E_PROC_INCOMPLETE_BLOCK_READ = 72,
    KELDRO_E_PROC_BAD_HEADER = 73,
    KELDRO_E_PROC_INVALID_COMPRESSED_DATA = 74,
    KELDRO_E_PROC_OBSOLETE = 75,
    KELDRO_E_PROC_BAD_FORMAT = 76,
    KELDRO_E_PROC_HEADER_CRC = 77,
    KELDRO_E_PROC_DATA_CRC = 78,
    KELDRO_E_PROC_FILE_CRC = 79,
    KELDRO_E_PROC_BAD_TABLE = 80,
    KELDRO_E_PROC_UNEXPECTED_EOF = 81,
    KELDRO_E_PROC_ARCHIVE_HANDLE = 82,
    KELDRO_E_PROC_NO_FILES_TO_EXTRACT = 83,
    KELDRO_E_PROC_CALLBACK = 84,
    KELDRO_E_PROC_TOTAL_LOSS = 85,
    KELDRO_E_CLQ_ERROR = 86,
    KELDRO_E_CLQ_CONNECTION = 87,
    KELDRO_E_CLQ_NOT_SUPPORTED = 88,
    KELDRO_E_CLQ_TIMEOUT = 89,
    KELDRO_E_CLQ_TEMPORARILY_DISABLED = 90,
    KELDRO_E_CLQ_INCOMPLETE = 91,
    KELDRO_E_CLQ_AUTHENTICATION = 93,
    KELDRO_E_CLQ_AUTH_RETRY_LATER = 94,
    KELDRO_E_CLQ_RANDOM_ID = 95,
    KELDRO_E_CLQ_NOT_INITIALIZED = 96,
    KELDRO_E_CLQ_ALREADY_INITIALIZED = 97,
    KELDRO_E_CLQ_DISABLED = 98,
    KELDRO_E_CLQ_TIMEOUT_RESTRICTION = 99,
    KELDRO_E_CLQ_UNKNOWN_CATEGORY = 100,
    KELDRO_E_CLQ_QUOTA = 101,
    KELDRO_E_UNSUPPORTED_COMPRESSION = 1000,
    KELDRO_E_OA_NOT_INITIALIZED = 2000,
    KELDRO_E_OA_INITIALIZED = 2001,
    KELDRO_E_OA_NO_INSTANCES_CREATED = 2002,
    KELDRO_E_OA_INSTANCES_CREATED = 2003,
    KELDRO_E_OA_NO_SCAN_IN_PROGRESS = 2004,
    KELDRO_E_OA_SCAN_IN_PROGRESS = 2005,
    KELDRO_E_OA_ERROR = 2007,
    KELDRO_E_OA_NO_PRIVILEGES = 2008,
    KELDRO_E_OA_DRIVERS = 2009,
    KELDRO_E_FPC_TIMEOUT_RESTRICTION = 3000
};

/* Log levels of the sink; a message is delivered when minimum <= level <= KELDRO_LOG_ERROR. */
enum {
    KELDRO_LOG_DEBUG = 0,
    KELDRO_LOG_INFO = 1,
    KELDRO_LOG_WARNING = 2,
    KELDRO_LOG_LEVEL3 = 3,
    KELDRO_LOG_ERROR = 4
};

enum { KELDRO_SIGNAL_ABORT = 1 };

typedef struct KELDRO_VERSION {
    uint32_t major;
    uint32_t minor;
    uint32_t build;
    uint32_t revision;
} KELDRO_VERSION;

/* Library start record; directories empty or NULL fall back as documented for KELDRO_initialize. */
typedef struct KELDRO_GLOBAL_INIT {
    uint32_t api_major;
    uint32_t api_minor;
    int32_t product_id;
    const STCHAR *engine_dir;
    const STCHAR *vdf_dir;
} KELDRO_GLOBAL_INIT;

typedef struct KELDRO_GLOBAL_INIT_UNIX {
    uint32_t api_major;
    uint32_t api_minor;
    int32_t product_id;
    const char *engine_dir;
    const char *vdf_dir;
} KELDRO_GLOBAL_INIT_UNIX;

typedef struct KELDRO_INSTANCE_INIT {
    uint32_t flags;
    uint32_t reserved;
    const STCHAR *text;
} KELDRO_INSTANCE_INIT;

typedef struct KELDRO_INSTANCE_INIT_UNIX {
    uint32_t flags;
    uint32_t reserved;
    const char *text;
} KELDRO_INSTANCE_INIT_UNIX;

/* Opaque or defined with the features that own them. */
typedef struct KELDRO_INSTANCE KELDRO_INSTANCE;
typedef struct KELDRO_CLQ_GLOBAL_INIT KELDRO_CLQ_GLOBAL_INIT;
typedef struct KELDRO_CLQ_GLOBAL_INIT_UNIX KELDRO_CLQ_GLOBAL_INIT_UNIX;
typedef struct KELDRO_CALLBACK_DATA KELDRO_CALLBACK_DATA;
typedef struct KELDRO_SIMPLE_SCAN_RESULT KELDRO_SIMPLE_SCAN_RESULT;
typedef struct KELDRO_SIMPLE_SCAN_RESULT_UNIX KELDRO_SIMPLE_SCAN_RESULT_UNIX;

/* How the engine reads the objects it scans (KELDRO_set_fops); every call gets the user data. With
 * such operations set, the cloud lookup also hashes and uploads through them; without, it reads an
 * object only through the descriptor the scan opened (or one opened without following links for
 * the engine's own copies) and sends nothing once that file changed. */
typedef struct KELDRO_FOPS {
    void *(*open)(const char *path, void *user_data);                           /* NULL on failure */
    int64_t (*read)(void *file, void *buffer, size_t size, void *user_data);    /* bytes, -1 on error */
    int (*seek)(void *file, int64_t offset, int whence, void *user_data);       /* 0 or -1 */
    int64_t (*size)(void *file, void *user_data);                               /* -1 on error */
    int (*close)(void *file, void *user_data);                                  /* 0 or -1 */
} KELDRO_FOPS;

typedef void (*KELDRO_LOG_CALLBACK)(int level, const STCHAR *message, void *user_data);
typedef void (*KELDRO_LOG_CALLBACK_UNIX)(int level, const char *message, void *user_data);
typedef int (*KELDRO_CALLBACK)(KELDRO_CALLBACK_DATA *data);
typedef int (*KELDRO_MODULE_CALLBACK)(const STCHAR *module, unsigned int value, void *user_value);
typedef int (*KELDRO_MODULE_CALLBACK_UNIX)(const char *module, unsigned int value, void *user_value);

/* The library's reference-counted string. A zero-initialised KELDRO_STRING is the empty string;
 * assigning an empty text releases what it held. */
struct keldro_string_rep;
typedef struct KELDRO_STRING {
    struct keldro_string_rep *rep;
} KELDRO_STRING;

/* Version (4.15.28.547); needs no initialisation and logs nothing. */
KELDRO_API unsigned int KELDRO_get_version(KELDRO_VERSION *version);
KELDRO_API unsigned int KELDRO_get_version_unix(KELDRO_VERSION *version);

/* Log sink: one per process; a NULL callback switches logging off. Levels above 4 give 1.
 * The callback runs in the thread that logs and must be thread-safe. Once a call returns, the
 * previous callback is no longer running and is not called again (unless the call was made from
 * inside a log callback), so its user data may be released. */
KELDRO_API unsigned int KELDRO_set_log_callback(KELDRO_LOG_CALLBACK callback, unsigned int min_level, void *user_data);
KELDRO_API unsigned int KELDRO_set_log_callback_unix(KELDRO_LOG_CALLBACK_UNIX callback, unsigned int min_level, void *user_data);

/* Lifecycle. */
KELDRO_API unsigned int KELDRO_initialize(const KELDRO_GLOBAL_INIT *init);
KELDRO_API unsigned int KELDRO_initialize_unix(const KELDRO_GLOBAL_INIT_UNIX *init);
KELDRO_API unsigned int KELDRO_uninitialize(void);
KELDRO_API unsigned int KELDRO_uninitialize_unix(void);
KELDRO_API void KELDRO_set_quickload_init(void);
KELDRO_API void KELDRO_set_quickload_init_unix(void);
KELDRO_API void KELDRO_set_zvpal_inited(void);
KELDRO_API void KELDRO_set_zvpal_init_flags(unsigned int flags);
KELDRO_API unsigned int KELDRO_FPC_disable_preinit(void);
KELDRO_API unsigned int KELDRO_FPC_disable_preinit_unix(void);
KELDRO_API unsigned int KELDRO_create_instance(const KELDRO_INSTANCE_INIT *init, KELDRO_INSTANCE **instance);
KELDRO_API unsigned int KELDRO_create_instance_unix(const KELDRO_INSTANCE_INIT_UNIX *init, KELDRO_INSTANCE **instance);
KELDRO_API unsigned int KELDRO_release_instance(KELDRO_INSTANCE **instance);
KELDRO_API unsigned int KELDRO_release_instance_unix(KELDRO_INSTANCE **instance);
KELDRO_API unsigned int KELDRO_set_user_data(KELDRO_INSTANCE *instance, void *user_data);
KELDRO_API unsigned int KELDRO_set_user_data_unix(KELDRO_INSTANCE *instance, void *user_data);
KELDRO_API unsigned int KELDRO_get_user_data(KELDRO_INSTANCE *instance, void **user_data);
KELDRO_API unsigned int KELDRO_get_user_data_unix(KELDRO_INSTANCE *instance, void **user_data);
KELDRO_API unsigned int KELDRO_send_signal(KELDRO_INSTANCE *instance, int signal);
KELDRO_API unsigned int KELDRO_send_signal_unix(KELDRO_INSTANCE *instance, int signal);
KELDRO_API unsigned int KELDRO_is_running(void);
KELDRO_API unsigned int KELDRO_is_running_ex(const STCHAR *text);
KELDRO_API unsigned int KELDRO_is_running_ex_unix(const char *text);

/* Cloud lookup. The caller owns the record; empty texts may be NULL. */
struct KELDRO_CLQ_GLOBAL_INIT {
    const STCHAR *work_dir;    /* cloud files; "cacert.crt" is taken from here when set */
    const STCHAR *temp_dir;    /* empty: the library's temporary directory */
    const STCHAR *library_dir; /* holds "libclqfile.dylib" and "testutils"; required (empty is refused with 1) */
    int32_t mode;              /* 1 check only, 2 full */
    int64_t max_cache_size;    /* below 1,025: 1,024; 0 also switches each instance's file cache off */
    int32_t cache_persistence; /* 0 off, 1 load at start and save at stop */
    const STCHAR *cache_file;  /* empty: keldro_clq_cache.dat in the temporary directory */
    int32_t blackout_retries;  /* consecutive failures that mark the cloud down, 0..32767 (0: never) */
    int32_t blackout_seconds;  /* how long it stays down, 1..86400 */
    const char *proxy;         /* scheme://[user:password@]host:port; empty: PROXY option or environment */
};

struct KELDRO_CLQ_GLOBAL_INIT_UNIX {
    const char *work_dir;
    const char *temp_dir;
    const char *library_dir;
    int32_t mode;
    int64_t max_cache_size;
    int32_t cache_persistence;
    const char *cache_file;
    int32_t blackout_retries;
    int32_t blackout_seconds;
    const char *proxy;
};

/* With instance option 44 on, every cloud answer (but "filtered") is also delivered as an error report
 * of class 4, source 2 (code 512 final, 256 pending), whose last word points to this record. */
typedef struct KELDRO_CLQ_TTL {
    int32_t reserved;
    int32_t ttl; /* seconds the answer stays valid */
    int64_t reserved2;
} KELDRO_CLQ_TTL;

enum { KELDRO_CLQ_CACHE_LOAD = 0, KELDRO_CLQ_CACHE_SAVE_ONCE = 1, KELDRO_CLQ_CACHE_SAVE = 2 };

KELDRO_API unsigned int KELDRO_CLQ_initialize(const KELDRO_CLQ_GLOBAL_INIT *init);
KELDRO_API unsigned int KELDRO_CLQ_initialize_unix(const KELDRO_CLQ_GLOBAL_INIT_UNIX *init);
KELDRO_API unsigned int KELDRO_CLQ_uninitialize(void);
KELDRO_API unsigned int KELDRO_CLQ_uninitialize_unix(void);
KELDRO_API unsigned int KELDRO_CLQ_get_version(KELDRO_VERSION *version);
KELDRO_API unsigned int KELDRO_CLQ_get_version_unix(KELDRO_VERSION *version);
KELDRO_API unsigned int KELDRO_CLQ_cache_operation(int operation);

/* Options. KELDRO_get_unix writes char text; *length is the capacity in, the needed size out. */
KELDRO_API unsigned int KELDRO_set(KELDRO_INSTANCE *instance, int option, const STCHAR *value);
KELDRO_API unsigned int KELDRO_set_unix(KELDRO_INSTANCE *instance, int option, const char *value);
KELDRO_API unsigned int KELDRO_get(KELDRO_INSTANCE *instance, int option, STCHAR *buffer, size_t *length);
KELDRO_API unsigned int KELDRO_get_unix(KELDRO_INSTANCE *instance, int option, char *buffer, size_t *length);
KELDRO_API unsigned int KELDRO_global_set(int option, const STCHAR *value);
KELDRO_API unsigned int KELDRO_global_set_unix(int option, const char *value);

/* Engine. */
KELDRO_API unsigned int KELDRO_set_fops(KELDRO_INSTANCE *instance, const KELDRO_FOPS *fops, void *user_data);
KELDRO_API unsigned int KELDRO_set_fops_unix(KELDRO_INSTANCE *instance, const KELDRO_FOPS *fops, void *user_data);
KELDRO_API unsigned int KELDRO_get_fops(KELDRO_INSTANCE *instance, const KELDRO_FOPS **fops, void **user_data);
KELDRO_API unsigned int KELDRO_get_fops_unix(KELDRO_INSTANCE *instance, const KELDRO_FOPS **fops, void **user_data);
KELDRO_API unsigned int KELDRO_engine_versions_get(KELDRO_VERSION *engine, KELDRO_VERSION *vdf, KELDRO_VERSION *unpacker);
KELDRO_API unsigned int KELDRO_engine_versions_get_unix(KELDRO_VERSION *engine, KELDRO_VERSION *vdf, KELDRO_VERSION *unpacker);
KELDRO_API unsigned int KELDRO_reload_engine_ex(const KELDRO_GLOBAL_INIT *init);
KELDRO_API unsigned int KELDRO_reload_engine_ex_unix(const KELDRO_GLOBAL_INIT_UNIX *init);
KELDRO_API unsigned int KELDRO_reload_engine(void);
KELDRO_API unsigned int KELDRO_extract_malware_names(const STCHAR *directory);
KELDRO_API unsigned int KELDRO_extract_malware_names_unix(const char *directory);
KELDRO_API unsigned int KELDRO_engine_modules_get_ex(const KELDRO_GLOBAL_INIT *init, KELDRO_MODULE_CALLBACK callback, void *user_value);
KELDRO_API unsigned int KELDRO_engine_modules_get(const KELDRO_GLOBAL_INIT *init, KELDRO_MODULE_CALLBACK callback, void *user_value);
KELDRO_API unsigned int KELDRO_engine_modules_get_unix(const KELDRO_GLOBAL_INIT_UNIX *init, KELDRO_MODULE_CALLBACK_UNIX callback, void *user_value);
/* KELDRO_get_type writes into each buffer its text and the terminator, and nothing beyond: the type
 * word takes at most KELDRO_TYPE_WORD_MAX characters, the details at most KELDRO_TYPE_DETAILS_MAX
 * (terminators included); no text is ever longer than KELDRO_TYPE_TEXT_MAX. */
#define KELDRO_TYPE_TEXT_MAX 256
#define KELDRO_TYPE_WORD_MAX 16
#define KELDRO_TYPE_DETAILS_MAX 32
KELDRO_API unsigned int KELDRO_get_type(KELDRO_INSTANCE *instance, const STCHAR *path, STCHAR *type, STCHAR *details);

/* Scanning. A scan runs in the calling thread and calls the instance's callbacks in that thread;
 * every report and text handed to a callback is valid only during the call. */
enum {
    KELDRO_CALLBACK_FILE_STATUS = 0,
    KELDRO_CALLBACK_ERROR_REPORT = 3,
    KELDRO_CALLBACK_PRESCAN = 4,
    KELDRO_CALLBACK_ARCHIVE_OPEN = 5,
    KELDRO_CALLBACK_PROGRESS_REPORT = 6,
    KELDRO_CALLBACK_CONTENT_REPORT = 7,
    KELDRO_CALLBACK_SCAN_DETAILS_REPORT = 8,
    KELDRO_CALLBACK_CLQ_SCAN = 10,
    KELDRO_CALLBACK_ABORT_POLL = 101,
    KELDRO_CALLBACK_SCAN_DETAILS_TEXT = 102
};

/* File-status values. */
enum {
    KELDRO_STATUS_CLEAN = 0,
    KELDRO_STATUS_INFECTED = 1,
    KELDRO_STATUS_SUSPICIOUS = 2,
    KELDRO_STATUS_FINISHED = 4
};

/* File type bits of a reported object. */
enum {
    KELDRO_FILE_TYPE_CONTAINER = 1,
    KELDRO_FILE_TYPE_IN_CONTAINER = 2,
    KELDRO_FILE_TYPE_PLAIN = 4
};

/* Error sources of an error report. */
enum {
    KELDRO_ERROR_SOURCE_RESULT = 0,
    KELDRO_ERROR_SOURCE_ACTION = 1,
    KELDRO_ERROR_SOURCE_NOTIFICATION = 2
};

/* Summaries of KELDRO_simple_scan. */
enum {
    KELDRO_S_INFECTED = 4000,
    KELDRO_S_SUSPICIOUS = 4001,
    KELDRO_E_SCAN_ERROR = 4002
};

struct KELDRO_CALLBACK_DATA {
    int32_t callback_id;
    int32_t reserved;
    uintptr_t reserved_word;
    void *user_data;     /* KELDRO_set_user_data */
    void *callback_data; /* the report of the id; NULL for KELDRO_CALLBACK_ABORT_POLL */
};

/* The object a report speaks of. */
typedef struct KELDRO_OBJECT_INFO {
    STCHAR *name;       /* display name, "archive --> member" inside containers */
    uint32_t file_type; /* KELDRO_FILE_TYPE_* bits */
    int32_t level;
} KELDRO_OBJECT_INFO;

typedef struct KELDRO_FILE_STATUS_DATA {
    int32_t object_flags; /* bit 0: the object had no name and is called "object" */
    int32_t status;       /* KELDRO_STATUS_* */
    KELDRO_OBJECT_INFO object;
    STCHAR *malware_name;
    STCHAR *malware_category;
    STCHAR *malware_info;
    STCHAR *flag_letters;
    int32_t removable;
    int16_t detection_flags;
    int32_t suspicion;
    int32_t attributes;
} KELDRO_FILE_STATUS_DATA;

typedef struct KELDRO_ERROR_REPORT_DATA {
    KELDRO_OBJECT_INFO object;
    int32_t error_class;
    int32_t error_source; /* KELDRO_ERROR_SOURCE_* */
    int32_t code;         /* a result code for source 0, the raw bits otherwise */
    uintptr_t reserved;
} KELDRO_ERROR_REPORT_DATA;

typedef struct KELDRO_PRESCAN_DATA {
    int32_t object_flags;
    KELDRO_OBJECT_INFO object;
    STCHAR *second_name; /* only with bit 0 of the instance-creation flags */
} KELDRO_PRESCAN_DATA;

typedef struct KELDRO_ARCHIVE_OPEN_DATA {
    int32_t object_flags;
    KELDRO_OBJECT_INFO object;
} KELDRO_ARCHIVE_OPEN_DATA;

typedef struct KELDRO_PROGRESS_DATA {
    uintptr_t reserved;
    STCHAR *text;
} KELDRO_PROGRESS_DATA;

typedef struct KELDRO_CONTENT_ITEM {
    int32_t tag;
    STCHAR *text;
} KELDRO_CONTENT_ITEM;

typedef struct KELDRO_CONTENT_DATA {
    int32_t reserved;
    KELDRO_OBJECT_INFO object;
    KELDRO_CONTENT_ITEM *item;
} KELDRO_CONTENT_DATA;

enum { KELDRO_SCAN_DETAILS_ALERT_URL = 1, KELDRO_SCAN_DETAILS_REPAIRABLE = 2 };

typedef struct KELDRO_ALERT_URL_DATA {
    STCHAR *url;
    KELDRO_OBJECT_INFO object;
} KELDRO_ALERT_URL_DATA;

typedef struct KELDRO_REPAIRABLE_DATA {
    KELDRO_OBJECT_INFO object;
    STCHAR *malware_name;
    STCHAR *malware_category;
    STCHAR *malware_info;
    STCHAR *flag_letters;
    int32_t removable;
    int16_t detection_flags;
} KELDRO_REPAIRABLE_DATA;

typedef struct KELDRO_SCAN_DETAILS_DATA {
    int32_t reserved;
    int32_t kind; /* KELDRO_SCAN_DETAILS_* */
    void *data;   /* KELDRO_ALERT_URL_DATA or KELDRO_REPAIRABLE_DATA */
} KELDRO_SCAN_DETAILS_DATA;

/* A verdict the cloud-scan callback hands back; texts are STCHAR for KELDRO_register_callback and
 * char for KELDRO_register_callback_unix. */
typedef struct KELDRO_CLQ_VERDICT {
    int32_t kind; /* 1 known clean, 2 detection */
    const void *malware_name;
    const void *malware_category;
    const void *malware_info;
    const void *flag_letters;
    int32_t removable;
    int16_t detection_flags;
    uintptr_t cache;     /* non-zero: the library adds this verdict to the cloud cache */
    uintptr_t cache_ttl; /* the cached verdict's time to live in seconds */
} KELDRO_CLQ_VERDICT;

typedef struct KELDRO_CLQ_SCAN_DATA {
    KELDRO_OBJECT_INFO object;
    int32_t phase;    /* 0 before the check, 1 with the hash, 2 before an upload (non-zero answer: no
                         upload; may come from the cloud-file library's thread while the scan waits
                         for its answer), 3 nothing found */
    const char *hash; /* SHA-256 in hexadecimal, or NULL */
    int64_t size;
    uint8_t key[16];
    uintptr_t reserved;
    void *context;
    int (*set_report_info)(void *context, const KELDRO_CLQ_VERDICT *verdict);
} KELDRO_CLQ_SCAN_DATA;

typedef struct KELDRO_SCAN_DETAILS_TEXT_DATA {
    STCHAR *text;
    KELDRO_OBJECT_INFO object;
} KELDRO_SCAN_DETAILS_TEXT_DATA;

/* Simple scan: items and texts stay valid until the next simple scan on the instance or its
 * release. */
typedef struct KELDRO_SIMPLE_SCAN_ITEM {
    STCHAR *object_name;
    uint32_t status; /* 1 infected, 2 suspicious, 3 error */
    uint32_t error_source;
    uint32_t error_code; /* 7 when the item's texts could not be stored */
    STCHAR *malware_name;
    STCHAR *malware_category;
} KELDRO_SIMPLE_SCAN_ITEM;

struct KELDRO_SIMPLE_SCAN_RESULT {
    KELDRO_SIMPLE_SCAN_ITEM *items;
    uint32_t item_count;
    int32_t objects;
    int32_t infected;
    int32_t suspicious;
    int32_t errors;
};

typedef struct KELDRO_SIMPLE_SCAN_ITEM_UNIX {
    char *object_name;
    uint32_t status;
    uint32_t error_source;
    uint32_t error_code;
    char *malware_name;
    char *malware_category;
} KELDRO_SIMPLE_SCAN_ITEM_UNIX;

struct KELDRO_SIMPLE_SCAN_RESULT_UNIX {
    KELDRO_SIMPLE_SCAN_ITEM_UNIX *items;
    uint32_t item_count;
    int32_t objects;
    int32_t infected;
    int32_t suspicious;
    int32_t errors;
};

KELDRO_API unsigned int KELDRO_register_callback(KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback);
KELDRO_API unsigned int KELDRO_register_callback_unix(KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback);
KELDRO_API unsigned int KELDRO_unregister_callback(KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback);
KELDRO_API unsigned int KELDRO_unregister_callback_unix(KELDRO_INSTANCE *instance, int id, KELDRO_CALLBACK callback);
KELDRO_API unsigned int KELDRO_scan(KELDRO_INSTANCE *instance, const STCHAR *target);
KELDRO_API unsigned int KELDRO_scan_unix(KELDRO_INSTANCE *instance, const char *target);
KELDRO_API unsigned int KELDRO_simple_scan(KELDRO_INSTANCE *instance, const STCHAR *target, KELDRO_SIMPLE_SCAN_RESULT *result);
KELDRO_API unsigned int KELDRO_simple_scan_unix(KELDRO_INSTANCE *instance, const char *target, KELDRO_SIMPLE_SCAN_RESULT_UNIX *result);

/* Unsupported features: each answers KELDRO_E_NOT_SUPPORTED and does nothing else. */
KELDRO_API unsigned int KELDRO_get_dynamic_detect(void);
KELDRO_API unsigned int KELDRO_get_dynamic_detect_unix(void);
KELDRO_API unsigned int KELDRO_OA_initialize(void);
KELDRO_API unsigned int KELDRO_OA_uninitialize(void);
KELDRO_API unsigned int KELDRO_OA_create_instances(void);
KELDRO_API unsigned int KELDRO_OA_start_scan(void);
KELDRO_API unsigned int KELDRO_OA_stop_scan(void);

/* Releasing library memory: a NULL place or a place holding NULL does nothing; otherwise the
 * buffer is freed and the place cleared. */
KELDRO_API void KELDRO_free(void **buffer);
KELDRO_API void KELDRO_free_unix(void **buffer);
KELDRO_API void KELDRO_TCHAR_free(TCHAR **text);
KELDRO_API void KELDRO_char_free(char **text);

/* Conversions between the library string, char text (current locale) and STCHAR text.
 * Results: 0, 1 (NULL argument), 7 (no memory), 41 (text not valid in the locale). */
KELDRO_API unsigned int StringToSTCHAR(STCHAR **out, const KELDRO_STRING *string);
KELDRO_API unsigned int STCHARToString(KELDRO_STRING *string, const STCHAR *text);
KELDRO_API unsigned int CharToSTCHAR(STCHAR **out, const char *text);
KELDRO_API unsigned int STCHARToChar(char **out, const STCHAR *text);

/* Hexadecimal helpers: lower-case output, either case accepted.
 * asc2bin: at most 2048 digits in; *out gets length / 2 + 1 zeroed bytes (release with KELDRO_free).
 * bin2asc: text of fewer than 1024 bytes; *out gets 2 x length digits and a terminator.
 * bin2hex / hex2bin: *out_length is the capacity in and the needed size out; no terminator. */
KELDRO_API unsigned int asc2bin(const char *hex, size_t length, unsigned char **out);
KELDRO_API unsigned int bin2asc(const unsigned char *text, char **out);
KELDRO_API unsigned int bin2hex(const unsigned char *bytes, size_t count, char *out, size_t *out_length);
KELDRO_API unsigned int hex2bin(const char *hex, size_t length, unsigned char *out, size_t *out_length);

#ifdef __cplusplus
}
#endif

#endif
