/* The engine core module's call interface, shared by libkeldro (which loads the module) and the
 * stand-in module of tools/engine. Not part of libkeldro's exported API.
 *
 * The module exports one entry, ZV_PROC_SYMBOL, of type ZV_PROC:
 *     int zv_proc(int command, void *argument, void *instance, void *engine);
 * The engine value is the address of the engine's global handle (ZV_HANDLE *) for ZV_CMD_START,
 * ZV_CMD_STOP, ZV_CMD_MODULES_GET and ZV_CMD_MODULES_RELEASE, and the handle itself for every other
 * command. A result of 0 (ZV_OK) is success; other results are engine results (ZV_RESULT).
 *
 * Memory: lists and texts that a "get" command allocates belong to the caller until the matching
 * release command hands them back; the release command clears the record. What ZV_CMD_START reports
 * belongs to the engine and stays valid until ZV_CMD_STOP. Every handle is independent; calls for
 * different instances may run on different threads at the same time.
 */
#ifndef ZVCORE_INTERFACE_H
#define ZVCORE_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZV_PROC_SYMBOL "zv_proc"
#define ZV_CORE_FILE_NAME "zvcore.dylib"
#define ZV_UNPACKER_FILE_NAME "zvpack.dylib"
#define ZV_SET_FILE_NAME "zvset.dat"

typedef int (*ZV_PROC)(int command, void *argument, void *instance, void *engine);

/* Opaque engine and engine-instance handles. */
typedef struct ZV_ENGINE *ZV_HANDLE;
typedef struct ZV_ENGINE_INSTANCE *ZV_INSTANCE;

/* Engine results. Only the ones this interface names are listed; any other number up to 62 may
 * come back from a real module. */
typedef enum ZV_RESULT {
    ZV_OK = 0,
    ZV_E_INVALID_PARAMETER = 1,
    ZV_E_INTERNAL = 2,
    ZV_E_VDF_NOT_FOUND = 3,
    ZV_E_VDF_READ = 4,
    ZV_E_VDF_CRC = 5,
    ZV_E_VDF_VERSION = 6,
    ZV_E_NO_MEMORY = 8,
    ZV_E_FILE_OPEN = 13, /* from ZV_CMD_START: the engine could not be loaded */
    ZV_E_FILE_READ = 14,
    ZV_E_FILE_WRITE = 15,
    ZV_E_BUFFER_TOO_SMALL = 19,
    ZV_E_FILE_CREATE = 20,
    ZV_E_NOT_SUPPORTED = 23,
    ZV_E_NOT_INITIALIZED = 24,
    ZV_E_UNKNOWN = 62
} ZV_RESULT;

/* Commands: argument / instance value / engine value. */
typedef enum ZV_COMMAND {
    /* ZV_START_RECORD * / NULL / ZV_HANDLE * (filled). */
    ZV_CMD_START = 1,
    /* ZV_VDF_INFO * / NULL / handle. */
    ZV_CMD_VDF_INFO = 3,
    /* ZV_GLOBAL_SETTING * / NULL / handle. */
    ZV_CMD_SET_GLOBAL = 5,
    /* NULL / NULL / ZV_HANDLE * (cleared). Refused while engine instances live. */
    ZV_CMD_STOP = 6,
    /* ZV_FOPS_RECORD * (filled with the global table) / the handle / handle. */
    ZV_CMD_GET_GLOBAL_FOPS = 7,
    /* NULL / ZV_INSTANCE * (must hold NULL; filled) / handle. */
    ZV_CMD_CREATE_INSTANCE = 8,
    /* ZV_INSTANCE_SETTING * / ZV_INSTANCE / handle. */
    ZV_CMD_SET_INSTANCE = 9,
    /* ZV_FOPS_RECORD * (filled with the instance's table) / ZV_INSTANCE / handle. */
    ZV_CMD_GET_INSTANCE_FOPS = 10,
    /* NULL / ZV_INSTANCE * (cleared) / handle. */
    ZV_CMD_DESTROY_INSTANCE = 11,
    /* ZV_SCAN_REQUEST * / ZV_INSTANCE / handle. Events go to the ZV_GSET_EVENT_CALLBACK callback
     * with the ZV_SET_EVENT_CONTEXT context. */
    ZV_CMD_SCAN = 12,
    /* ZV_UNPACKER_INFO * / NULL / handle; ZV_CMD_UNPACKER_INFO_RELEASE hands back its text. */
    ZV_CMD_UNPACKER_INFO = 15,
    ZV_CMD_UNPACKER_INFO_RELEASE = 16,
    /* ZV_CONTAINER ** / NULL / handle; ZV_CMD_CONTAINERS_RELEASE frees the list. */
    ZV_CMD_CONTAINERS_GET = 19,
    ZV_CMD_CONTAINERS_RELEASE = 20,
    /* ZV_EXTENSION_LIST * / NULL / handle; ZV_CMD_EXTENSIONS_RELEASE frees its buffer. */
    ZV_CMD_EXTENSIONS_GET = 23,
    ZV_CMD_EXTENSIONS_RELEASE = 24,
    /* ZV_BLACK_LIST * / NULL / handle; ZV_CMD_BLACK_LIST_RELEASE frees it. */
    ZV_CMD_BLACK_LIST_GET = 25,
    ZV_CMD_BLACK_LIST_RELEASE = 26,
    /* ZV_ENGINE_INFO * / NULL / handle; ZV_CMD_ENGINE_INFO_RELEASE hands back its text. */
    ZV_CMD_ENGINE_INFO = 27,
    ZV_CMD_ENGINE_INFO_RELEASE = 28,
    /* ZV_FILE_TYPE * / ZV_INSTANCE / handle. */
    ZV_CMD_FILE_TYPE = 29,
    /* ZV_MODULE_LISTS * / NULL / ZV_HANDLE *; ZV_CMD_MODULES_RELEASE frees the lists. */
    ZV_CMD_MODULES_GET = 34,
    ZV_CMD_MODULES_RELEASE = 35
} ZV_COMMAND;

typedef struct ZV_DATE {
    uint16_t year;
    uint8_t month; /* 1 to 12 */
    uint8_t day;   /* 1 to 31 */
} ZV_DATE;

/* ---- ZV_CMD_START ---- */

typedef enum ZV_VDF_FLAGS {
    ZV_VDF_FINAL = 1u << 0 /* the last VDF file of the loaded set */
} ZV_VDF_FLAGS;

typedef struct ZV_VDF_PATH {
    const char *path;
    uint32_t flags; /* ZV_VDF_FLAGS */
} ZV_VDF_PATH;

typedef struct ZV_START_RECORD {
    /* In. */
    const char *engineDirectory;
    const char *vdfDirectory;
    const char *setFileName; /* ZV_SET_FILE_NAME, in the engine directory */
    uint32_t quickLoad;      /* 1: check the VDF headers only, load no signatures */
    /* Out: the VDF files loaded, in load order; engine memory, valid until ZV_CMD_STOP. */
    const ZV_VDF_PATH *vdfPaths;
    uint32_t vdfCount;
} ZV_START_RECORD;

/* ---- ZV_CMD_VDF_INFO ---- */

typedef enum ZV_VDF_VALIDITY {
    ZV_VDF_VALID = 1u << 0 /* the file is a well-formed VDF */
} ZV_VDF_VALIDITY;

/* The engine's raw VDF information block. A missing file answers ZV_E_VDF_NOT_FOUND; a file that
 * exists but is not a VDF answers ZV_OK without ZV_VDF_VALID. */
typedef struct ZV_VDF_INFO {
    const char *path; /* in */
    unsigned long version[4];
    ZV_DATE date;
    uint32_t signatureCount;
    uint32_t validity; /* ZV_VDF_VALIDITY */
} ZV_VDF_INFO;

/* ---- ZV_CMD_SET_GLOBAL ---- */

typedef enum ZV_GLOBAL_SETTING_ID {
    /* value.path: write the malware names, one per line, sorted, each once, to a new file (an
     * existing file is not replaced: ZV_E_FILE_CREATE). Needs ZV_GSET_KEEP_NAMES set to 1 first,
     * else ZV_E_NOT_SUPPORTED. */
    ZV_GSET_NAMES_FILE = 1001,
    /* value.callback: the event callback of every scan; NULL removes it. */
    ZV_GSET_EVENT_CALLBACK = 1003,
    /* value.number: 1 keeps the malware names for ZV_GSET_NAMES_FILE, 0 does not. */
    ZV_GSET_KEEP_NAMES = 1004
} ZV_GLOBAL_SETTING_ID;

/* Event callback: event number (ZV_EVENT), the event's record, and the context of
 * ZV_SET_EVENT_CONTEXT. Called in the thread that runs the scan. */
typedef int (*ZV_EVENT_CALLBACK)(int event, void *record, void *context);

typedef struct ZV_GLOBAL_SETTING {
    uint32_t id; /* ZV_GLOBAL_SETTING_ID */
    union {
        intptr_t number;
        const char *path;
        ZV_EVENT_CALLBACK callback;
    } value;
} ZV_GLOBAL_SETTING;

/* ---- file operations: ZV_CMD_GET_GLOBAL_FOPS, ZV_CMD_GET_INSTANCE_FOPS, ZV_SET_FILE_OPS ---- */

/* How the engine reads the objects it scans; every call gets the record's user data. */
typedef struct ZV_FILE_OPS {
    void *(*open)(const char *path, void *userData);                          /* NULL on failure */
    int64_t (*read)(void *file, void *buffer, size_t size, void *userData);   /* bytes, -1 on error */
    int (*seek)(void *file, int64_t offset, int whence, void *userData);      /* 0 or -1 */
    int64_t (*size)(void *file, void *userData);                              /* -1 on error */
    int (*close)(void *file, void *userData);                                 /* 0 or -1 */
} ZV_FILE_OPS;

typedef struct ZV_FOPS_RECORD {
    const ZV_FILE_OPS *table;
    void *userData;
} ZV_FOPS_RECORD;

/* ---- ZV_CMD_SET_INSTANCE ---- */

/* Instance settings. value points to an int32_t unless said otherwise; booleans take 0 or 1. */
typedef enum ZV_INSTANCE_SETTING_ID {
    ZV_SET_HEURISTIC_LEVEL = 3,         /* 0 to 3 */
    ZV_SET_HEURISTICS = 4,              /* boolean, sent with the heuristic level */
    ZV_SET_MACRO_HEURISTICS = 5,        /* 0 to 2147483647 */
    ZV_SET_ARCHIVE_SCAN = 6,            /* boolean */
    ZV_SET_SMART_MODE = 7,              /* boolean */
    ZV_SET_ARCHIVE_MAX_RECURSION = 10,  /* 1 to 1000 */
    ZV_SET_FILE_OPS = 11,               /* value: const ZV_FOPS_RECORD *; a NULL table is refused */
    ZV_SET_EVENT_CONTEXT = 13,          /* value: the context itself, handed back with every event */
    ZV_SET_ARCHIVE_MAX_SIZE = 14,       /* int64_t, 0 or more */
    ZV_SET_ARCHIVE_MAX_RATIO = 15,      /* 0 or more */
    ZV_SET_MEMORY_UNPACK_MAX_SIZE = 16, /* uint32_t */
    ZV_SET_MEMORY_UNPACK_MAX_SIZE_ALT = 17, /* uint32_t, same value as 16 */
    ZV_SET_CC_UNPACKED_GEN = 19,        /* boolean */
    ZV_SET_CC_DAMAGED_GEN = 20,         /* boolean */
    ZV_SET_IFRAMES_URL = 26,            /* boolean */
    ZV_SET_REPORT_ENCRYPTED_MIME = 27,  /* boolean */
    ZV_SET_VERDICT_REQUESTS = 29,       /* boolean: the instance's engine-29 flag (options 411, 412, 420) */
    ZV_SET_EXTENDED_EVENTS = 30,        /* boolean, always sent as 1 */
    ZV_SET_DETECTION_KEYS = 31,         /* boolean: false-positive control wants detection keys */
    ZV_SET_SENSITIVITY = 32,            /* -3 to 3 (option 419) */
    ZV_SET_DEBUG_FLAGS = 65536          /* uint32_t */
} ZV_INSTANCE_SETTING_ID;

typedef struct ZV_INSTANCE_SETTING {
    uint32_t id; /* ZV_INSTANCE_SETTING_ID */
    const void *value;
} ZV_INSTANCE_SETTING;

/* ---- ZV_CMD_SCAN ---- */

typedef enum ZV_SCAN_KIND {
    ZV_SCAN_FILE = 1,
    ZV_SCAN_MEMORY = 2
} ZV_SCAN_KIND;

/* ZV_SCAN_FILE object: the engine opens name through the instance's file operations. Both texts
 * are the same library-owned string, valid until ZV_CMD_SCAN returns. */
typedef struct ZV_FILE_OBJECT {
    const char *name;
    const char *displayName;
    void *reserved[5]; /* zero */
} ZV_FILE_OBJECT;

/* ZV_SCAN_MEMORY object: length bytes at address in the caller's process, read only. */
typedef struct ZV_MEMORY_OBJECT {
    const char *name; /* library-owned, valid until ZV_CMD_SCAN returns */
    const char *displayName;
    uint64_t address;
    uint32_t length;
} ZV_MEMORY_OBJECT;

/* A scan stopped by the library (periodic answer ZV_ANSWER_STOP or result answer
 * ZV_RESULT_ANSWER_STOP) may return any result; the library reports its own stop reason. */
typedef struct ZV_SCAN_REQUEST {
    uint32_t kind;      /* ZV_SCAN_KIND */
    const void *object; /* the object record of that kind */
    void *libraryData;  /* the library's, freed by it after the scan; the engine does not touch it */
} ZV_SCAN_REQUEST;

/* Event numbers passed to ZV_EVENT_CALLBACK during a scan. */
typedef enum ZV_EVENT {
    ZV_EVENT_TEMP_FILE_NAME = 0,
    ZV_EVENT_TEMP_FILE_RELEASE = 1,
    ZV_EVENT_OBJECT_BEGIN = 2,
    ZV_EVENT_PERIODIC_CHECK = 3,
    ZV_EVENT_OBJECT_RESULT = 4,
    ZV_EVENT_CONTENT_ITEMS = 6,
    ZV_EVENT_MUTEX_CREATE = 7,
    ZV_EVENT_MUTEX_DESTROY = 8,
    ZV_EVENT_MUTEX_LOCK = 9,
    ZV_EVENT_MUTEX_UNLOCK = 10,
    ZV_EVENT_VERDICT_MARK = 11,
    ZV_EVENT_CLOUD_DECISION = 12,
    ZV_EVENT_CLOUD_FILE_CHECK = 13
} ZV_EVENT;

/* Every event record below is engine memory, valid only during the event call, unless said
 * otherwise. Texts are char strings in the engine's (byte) encoding. */

/* ZV_EVENT_TEMP_FILE_NAME: the engine passes a zeroed record; the library fills the three texts
 * with malloc'd strings (answer 0; 8 the name could not be formatted; 2 it could not be stored).
 * ZV_EVENT_TEMP_FILE_RELEASE with the same record frees them and clears the record. The engine
 * creates and removes the file itself. */
typedef struct ZV_TEMP_FILE_EVENT {
    char *directory;
    char *path; /* directory + "/" + fileName */
    char *fileName;
} ZV_TEMP_FILE_EVENT;

/* Object kinds of ZV_OBJECT_BEGIN_EVENT. */
typedef enum ZV_OBJECT_KIND {
    ZV_OBJECT_FILE = 0,      /* a file or an archive member, about to be scanned */
    ZV_OBJECT_MEMORY = 1,    /* a memory object of ZV_SCAN_MEMORY */
    ZV_OBJECT_CONTAINER = 2  /* an object already announced at this level, about to be opened as a
                                container (containerKind and format tell which) */
} ZV_OBJECT_KIND;

/* Formats the library treats specially; every other value is the engine's own format number. */
typedef enum ZV_FORMAT {
    ZV_FORMAT_MIME = 15,
    ZV_FORMAT_PGP = 28
} ZV_FORMAT;

/* Object attribute bits of ZV_OBJECT_BEGIN_EVENT. */
typedef enum ZV_OBJECT_ATTRIBUTE {
    ZV_ATTR_FORCED = 1u << 0,      /* a container the engine opens regardless of archive options */
    ZV_ATTR_TRANSPARENT = 1u << 1, /* a container whose members are reported as the container itself */
    ZV_ATTR_ENTRY = 1u << 2        /* a real file or member, the request's own file included: members
                                      count against ARCHIVE_MAX_COUNT; name rules apply to it */
} ZV_OBJECT_ATTRIBUTE;

/* Name kinds of ZV_OBJECT_NAME. */
typedef enum ZV_NAME_KIND {
    ZV_NAME_PATH = 1,   /* the scanned path */
    ZV_NAME_MEMBER = 2  /* a member's name inside its container */
} ZV_NAME_KIND;

typedef struct ZV_OBJECT_NAME {
    uint32_t kind;            /* ZV_NAME_KIND; any other value: the object has no usable name */
    const char *name;         /* NULL or empty: no usable name */
    const char *originalName; /* second name (e.g. the stored name of a member); NULL: name */
} ZV_OBJECT_NAME;

/* ZV_EVENT_OBJECT_BEGIN. Answer 1 scans the object, 0 skips it (and its members). An object is
 * announced once as ZV_OBJECT_FILE/MEMORY and, when it turns out to be a container, once more at
 * the same level as ZV_OBJECT_CONTAINER before it is opened. */
typedef struct ZV_OBJECT_BEGIN_EVENT {
    const ZV_OBJECT_NAME *nameInfo; /* NULL: no name information */
    uint32_t objectKind;            /* ZV_OBJECT_KIND */
    uint32_t level;                 /* 0 the request's object, n + 1 a member of a level-n container */
    uint32_t containerKind;         /* 0, or ZV_CONTAINER_KIND when the object is a container */
    uint32_t format;                /* ZV_FORMAT or the engine's own number */
    uint32_t attributes;            /* ZV_OBJECT_ATTRIBUTE */
} ZV_OBJECT_BEGIN_EVENT;

/* ZV_EVENT_PERIODIC_CHECK, sent at least once per object and during long reads. Record may be
 * NULL. Answer 0 continues, ZV_ANSWER_STOP ends the scan as soon as possible. */
#define ZV_ANSWER_STOP 2
typedef struct ZV_PERIODIC_EVENT {
    uint32_t level;
} ZV_PERIODIC_EVENT;

/* A detection: kind 0 and name NULL mean none. */
typedef struct ZV_DETECTION {
    uint32_t id;         /* the signature's numeric id */
    uint32_t kind;       /* 0 none, 1 signature, 2 heuristic */
    const char *name;    /* "PREFIX/name@flags" */
    uint32_t removable;  /* 1: the engine can repair the object */
    int16_t flags;       /* 0: not strict */
    int32_t suspicion;   /* non-zero: suspicious rather than infected */
    uint32_t attributes; /* bits 0 to 6 and 8 are reported */
} ZV_DETECTION;

/* Action bits of ZV_OBJECT_RESULT_EVENT (reported as error source 1). */
typedef enum ZV_ACTION_BITS {
    ZV_ACTION_ENCRYPTED = 1u << 0,
    ZV_ACTION_DAMAGED = 1u << 1,
    ZV_ACTION_NOT_SCANNED = 1u << 2, /* content skipped; alone does not make the scan incomplete */
    ZV_ACTION_MAX_RECURSION = 1u << 3,
    ZV_ACTION_MAX_SIZE = 1u << 4,
    ZV_ACTION_MAX_RATIO = 1u << 5,
    ZV_ACTION_MAX_COUNT = 1u << 6,
    ZV_ACTION_UNSUPPORTED = 1u << 7
} ZV_ACTION_BITS;

/* flags of ZV_OBJECT_RESULT_EVENT. */
#define ZV_RESULT_FINISHED 1u /* the object and all its members are done */

/* ZV_EVENT_OBJECT_RESULT, sent for an object with what was found in it; ZV_RESULT_FINISHED marks
 * the object (and its members) done. One event may carry both: the library reports the detection
 * first, then the object's end. Answers: 0 continue, 1 repair the object, -1 detection reported,
 * ZV_RESULT_ANSWER_STOP stop the scan. */
#define ZV_RESULT_ANSWER_STOP 3
typedef struct ZV_OBJECT_RESULT_EVENT {
    uint32_t level;
    ZV_DETECTION detection;
    int32_t error;          /* the engine result for this object (ZV_RESULT), 0 none */
    uint32_t actions;       /* ZV_ACTION_BITS */
    uint32_t notifications; /* 0x1..0x40, 0x100: office, macro, active content, mailbox notices */
    uint32_t flags;         /* ZV_RESULT_FINISHED */
    uint8_t detectionKey[16];
    uint32_t objectErrors; /* bit 0..4: file/memory/temp-file troubles while reading */
    uint32_t warnings;     /* bit 0,1 damaged, bit 2 suspicious structure */
    uint32_t information;  /* bit 1 template, bit 2 macros */
} ZV_OBJECT_RESULT_EVENT;

/* ZV_EVENT_CONTENT_ITEMS: items of an object (e.g. URLs of a document). Only kind 1 is reported. */
typedef struct ZV_CONTENT_ITEM {
    const struct ZV_CONTENT_ITEM *next;
    uint32_t kind;
    int32_t tag;
    const char *text;
} ZV_CONTENT_ITEM;

typedef struct ZV_CONTENT_EVENT {
    uint32_t level;
    const ZV_CONTENT_ITEM *items; /* linked list, NULL: none */
} ZV_CONTENT_EVENT;

/* ZV_EVENT_MUTEX_CREATE fills mutex (library memory, lives until ZV_EVENT_MUTEX_DESTROY, which
 * clears it); LOCK and UNLOCK take it. Answer 0, 50 for a NULL record or mutex. Any thread. */
typedef struct ZV_MUTEX_EVENT {
    void *mutex;
} ZV_MUTEX_EVENT;

/* ZV_EVENT_VERDICT_MARK: record NULL; answer 1 asks the engine for its verdict marks. */

/* ZV_EVENT_CLOUD_DECISION: attributes of the current object. Answer 1: a cloud candidate. */
typedef enum ZV_CLOUD_ATTRIBUTE_TAG {
    ZV_CLOUD_MARK_CLEAN = 1, /* tags 1 to 3: the engine's own verdict marks */
    ZV_CLOUD_MARK_KNOWN = 2,
    ZV_CLOUD_MARK_DETECTED = 3,
    ZV_CLOUD_VALUE = 33,
    ZV_CLOUD_SIZE_CLASS = 34
} ZV_CLOUD_ATTRIBUTE_TAG;

typedef struct ZV_CLOUD_ATTRIBUTE {
    uint32_t tag;
    int32_t value;
} ZV_CLOUD_ATTRIBUTE;

typedef struct ZV_CLOUD_DECISION_EVENT {
    uint32_t level;
    uint32_t count;
    const ZV_CLOUD_ATTRIBUTE *attributes; /* count entries */
} ZV_CLOUD_DECISION_EVENT;

/* ZV_EVENT_CLOUD_FILE_CHECK: the current object, to be read through the instance's file
 * operations. Answer 0. */
typedef struct ZV_CLOUD_CHECK_EVENT {
    uint32_t level;
    const char *path; /* the object's readable path (a temporary file for members) */
    int64_t size;
    uint8_t key[16];
} ZV_CLOUD_CHECK_EVENT;

/* ---- ZV_CMD_UNPACKER_INFO, ZV_CMD_ENGINE_INFO ---- */

/* path must name an existing file (else ZV_E_FILE_OPEN). */
typedef struct ZV_UNPACKER_INFO {
    const char *path; /* in */
    unsigned long version[4];
    ZV_DATE date;
    char *description; /* engine-allocated; ZV_CMD_UNPACKER_INFO_RELEASE frees it */
} ZV_UNPACKER_INFO;

typedef struct ZV_ENGINE_INFO {
    unsigned long version[4];
    ZV_DATE date;
    char *description; /* engine-allocated; ZV_CMD_ENGINE_INFO_RELEASE frees it */
} ZV_ENGINE_INFO;

/* ---- ZV_CMD_CONTAINERS_GET ---- */

typedef enum ZV_CONTAINER_KIND {
    ZV_CONTAINER_ARCHIVE = 1,
    ZV_CONTAINER_MAILBOX = 2
} ZV_CONTAINER_KIND;

/* One supported container format; the list's length is the format count. */
typedef struct ZV_CONTAINER {
    struct ZV_CONTAINER *next;
    char *name;    /* e.g. "ustar" */
    uint32_t kind; /* ZV_CONTAINER_KIND */
} ZV_CONTAINER;

/* ---- ZV_CMD_EXTENSIONS_GET ---- */

/* count texts, each one length byte then that many bytes (no terminator). The entries are file-name
 * patterns ("*", "?") for the part after the last "."; compare without regard to case. */
typedef struct ZV_EXTENSION_LIST {
    uint32_t count;
    uint32_t size; /* bytes in buffer */
    unsigned char *buffer;
} ZV_EXTENSION_LIST;

/* ---- ZV_CMD_BLACK_LIST_GET ---- */

/* Malware names that the loaded VDF set switches off. entries always holds count + 1 pointers, the
 * last NULL, so a filled record holds data even when the list is empty. */
typedef struct ZV_BLACK_LIST {
    uint32_t count;
    char **entries;
} ZV_BLACK_LIST;

/* ---- ZV_CMD_FILE_TYPE ---- */

#define ZV_FORMAT_NAME_MAX 32 /* bytes of formatName, terminator included */

/* typeCode: 0 plain, 1 to 999 compressed, 1000 to 1999 archive, 2000 and above mailbox. */
typedef enum ZV_TYPE_CODE {
    ZV_TYPE_PLAIN = 0,
    ZV_TYPE_USTAR = 1001
} ZV_TYPE_CODE;

typedef struct ZV_FILE_TYPE {
    const char *path; /* in; a missing or unreadable file answers ZV_E_FILE_OPEN */
    uint32_t typeCode;
    char formatName[ZV_FORMAT_NAME_MAX]; /* "ustar", "eicar", "data" */
} ZV_FILE_TYPE;

/* ---- ZV_CMD_MODULES_GET ---- */

typedef enum ZV_MODULE_KIND {
    ZV_MODULES_CODE = 4, /* the engine's program modules */
    ZV_MODULES_VDF = 5,  /* the loaded VDF files */
    ZV_MODULES_DATA = 6  /* other data files the engine uses */
} ZV_MODULE_KIND;

typedef struct ZV_MODULE_LIST {
    uint32_t kind;  /* in: ZV_MODULE_KIND */
    uint32_t count; /* out */
    char **names;   /* out: file names without directory; count + 1 pointers, the last NULL */
} ZV_MODULE_LIST;

typedef struct ZV_MODULE_LISTS {
    const char *engineDirectory;
    const char *vdfDirectory;
    const char *setFileName;
    ZV_MODULE_LIST lists[3]; /* kinds 4, 5 and 6, in any order; each must start empty */
} ZV_MODULE_LISTS;

#ifdef __cplusplus
}
#endif

#endif /* ZVCORE_INTERFACE_H */
