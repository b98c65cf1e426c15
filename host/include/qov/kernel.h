/*
** The host kernel handle and the kernel objects it hands out: pools,
** journals and line sinks, locales, settings, events, waits, locks, threads
** and faults, the language service and its transcoders and collators, the
** numbered kernel services and extension loading.
**
** Every deliverable reaches the host through one kernel handle (QOVHandle),
** which it keeps in its global pointer Exported_QOVHandle. Each
** kernel object is a record whose leading words are data and whose later
** words are its operations, always called with the object itself as the
** first argument. Offsets that other deliverables rely on are checked below
** with static_assert; every other position is the host's own.
*/
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

extern "C" {

typedef uint32_t QovStatus;   /* 0 success; top bit set = failure */
typedef wchar_t QOVChar;      /* kernel text unit: 4 bytes on Linux, 2 on Windows */

struct QOVHandle;
struct QOVPool;
struct QOVJournal;
struct QOVLineSink;
struct QOVLocale;
struct QOVEvent;
struct QOVLock;
struct QOVThread;
struct QOVFaultRec;
struct QOVTranscoder;
struct QOVCollator;
struct QOVLangService;
struct ExtensionRec;

/*
** Kernel status family. The codes named by callers are fixed; the others
** are the host's own members of the same family.
*/
inline constexpr QovStatus QOV_OK              = 0;
inline constexpr QovStatus QOV_S_NOMEM         = 0x803FC002u; /* memory could not be allocated */
inline constexpr QovStatus QOV_S_FAILED        = 0x803FC003u; /* general failure */
inline constexpr QovStatus QOV_S_UNSUPPORTED   = 0x803FC004u; /* not supported / not available */
inline constexpr QovStatus QOV_S_BADARG        = 0x803FC009u; /* a required argument is null or bad */
inline constexpr QovStatus QOV_S_TIMEOUT       = 0x803FC00Bu; /* a wait ran out of time (host's own) */
inline constexpr QovStatus QOV_S_GAVEUP        = 0x803FC00Cu; /* the other side posted -1 (host's own) */
inline constexpr QovStatus QOV_S_EOD           = 0x803FC064u; /* end of data */
inline constexpr QovStatus QOV_S_NOMSG         = 0x803FC0DDu; /* no message with that number */
inline constexpr QovStatus QOV_S_OTHERTYPE     = 0x803FC264u; /* setting held with another type */
inline constexpr QovStatus QOV_S_TOOSMALL      = 0x803FC268u; /* buffer too small; needed size returned */
inline constexpr QovStatus QOV_S_NOTSET        = 0x803FC26Au; /* setting not set */
inline constexpr QovStatus QOV_S_NOLANG        = 0x803FC32Bu; /* language service absent */
inline constexpr QovStatus QOV_S_SINKREFUSED   = 0x80000805u; /* a line sink could not be attached */

/* Status families, for status texts. */
inline constexpr QovStatus QOV_FAMILY_KERNEL    = 0x803FC000u; /* 0x803FC000..0x803FCFFF */
inline constexpr QovStatus QOV_FAMILY_IOE       = 0x80BFE800u; /* 0x80BFE801 + k */
inline constexpr QovStatus QOV_FAMILY_CATALOGUE = 0x84BFF800u; /* message n = 0x84BFF801 + (n - 1) */
inline constexpr QovStatus QOV_FAMILY_GROUP2    = 0x84BFC800u; /* second message group */
inline constexpr QovStatus QOV_FAMILY_RANDOM    = 0x8C7FE800u; /* random-number library */
inline constexpr int32_t   QOV_CATALOGUE_GROUP  = 151;         /* message group of the catalogue */

/* Journal line levels. */
enum QovLevel : int32_t {
    QOV_LVL_TRACE = 0,
    QOV_LVL_INFO  = 1,
    QOV_LVL_NOTE  = 2,
    QOV_LVL_WARN  = 3,
    QOV_LVL_ERROR = 4,
};

/*
** A status journalled through StatusToJnl may say how many arguments follow:
** bits 8..15 of the level word hold the count plus one (0: not said, the
** text's directives decide). The journal then reads no argument beyond the
** count and prints a directive it has none for as it stands.
*/
inline constexpr int32_t QOV_LVL_ARGS(int32_t count) { return (count + 1) << 8; }
inline constexpr int32_t QOV_LVL_MASK = 0xFF;

/*
** Encoding numbers. They are written into stores, options blocks and HDFS
** blocks, so a number never changes meaning.
*/
enum QovEncoding : int32_t {
    QOV_ENC_KERNEL   = 0,   /* kernel wide text (UTF-32 on Linux, UTF-16 on Windows) */
    QOV_ENC_UTF8     = 1,
    QOV_ENC_LATIN1   = 2,   /* ISO-8859-1 */
    QOV_ENC_WLATIN1  = 3,   /* Windows-1252 */
    QOV_ENC_ASCII    = 4,   /* US-ASCII */
    QOV_ENC_UTF16LE  = 5,
    QOV_ENC_UTF16BE  = 6,
    QOV_ENC_UTF32LE  = 7,
    QOV_ENC_UTF32BE  = 8,
    QOV_ENC_LATIN9   = 9,   /* ISO-8859-15 */
    QOV_ENC_LATIN2   = 10,  /* ISO-8859-2 */
    QOV_ENC_WLATIN2  = 11,  /* Windows-1250 */
    QOV_ENC_SJIS     = 12,  /* Shift_JIS */
    QOV_ENC_EUCJP    = 13,
    QOV_ENC_GB18030  = 14,
    QOV_ENC_BIG5     = 15,
    QOV_ENC_EUCKR    = 16,
    QOV_ENC_CP1251   = 17,  /* Windows-1251 */
    QOV_ENC_COUNT    = 18,
};

/* ------------------------------------------------------------------ Pools */

/* Pool creation record (24 bytes). */
struct QOVPoolParams {
    uint32_t flags;       /* QOV_POOL_* */
    uint32_t reserved0;   /* 0 */
    uint64_t reserved1;   /* 0 */
    uint64_t reserved2;   /* 0 */
};
static_assert(sizeof(QOVPoolParams) == 24);

inline constexpr uint32_t QOV_POOL_SERIAL   = 0x00000001u; /* used by one node's main thread */
inline constexpr uint32_t QOV_POOL_SHARED   = 0x10000000u; /* used by several threads */
inline constexpr uint32_t QOV_POOL_ZEROALL  = 0x80000000u; /* every allocation zero-filled */
inline constexpr uint32_t QOV_ALLOC_ZERO    = 0x80000000u; /* allocation flag: zero-fill */

/*
** A named pool. Destroying it frees every block allocated from it; clear
** frees every block and keeps the pool.
*/
struct QOVPool {
    uint32_t tag;                                                     /* 0: 'pool' */
    uint32_t flags;                                                   /* 4: creation flags */
    void*    host;                                                    /* 8: host's private state */
    QovStatus (*destroy)(QOVPool* pool);                              /* 16 */
    void*     (*alloc)(QOVPool* pool, uint64_t size, uint32_t flags); /* 24: null = no memory */
    QovStatus (*free)(QOVPool* pool, void* block);                    /* 32: null block is accepted */
    void*     (*realloc)(QOVPool* pool, void* block, uint64_t size,
                         uint32_t flags);                             /* 40: zero-fills the new part when asked */
    uint64_t  (*size)(QOVPool* pool);                                 /* 48: bytes currently allocated */
    const QOVChar* (*name)(QOVPool* pool);                            /* 56: NUL-terminated name */
    QovStatus (*clear)(QOVPool* pool);                                /* 64 */
    QOVJournal* journal;                                              /* 72: journal given at creation */
};
static_assert(offsetof(QOVPool, destroy) == 16);
static_assert(offsetof(QOVPool, alloc) == 24);
static_assert(offsetof(QOVPool, free) == 32);
static_assert(offsetof(QOVPool, clear) == 64);

/* --------------------------------------------------------------- Locales */

struct QOVLocale {
    uint32_t tag;                 /* 0: 'locl' */
    int32_t  encoding;            /* 4: encoding number of the locale */
    QOVHandle* owner;    /* 8: the kernel handle that owns the locale */
    const QOVChar* name;          /* 16: locale name, e.g. L"en_US" */
};

/* Locale reference: the locale (null = default) and a second word, always 0. */
struct QOVLocaleRef {
    QOVLocale* locale;
    void*      reserved;
};

/* The handle's default-locale record and the session-encoding state. */
struct QOVDefaultLocale {
    QOVLocale*     locale;        /* 0: default locale (null = none chosen) */
    int32_t        sessionEncoding; /* 8: session encoding number */
    int32_t        reserved;
    QOVTranscoder* sessToKernel;  /* 16: session encoding -> kernel text */
    QOVTranscoder* kernelToSess;  /* 24: kernel text -> session encoding */
    void*          localeHandle;  /* 32: host locale handle */
};
static_assert(offsetof(QOVDefaultLocale, locale) == 0);

/* A captured formatted text (capture and render operations). */
struct QOVCapture {
    QOVChar* text;     /* NUL-terminated, allocated from pool */
    int64_t  length;   /* characters, without the terminator */
    QOVPool* pool;     /* pool the text came from (null: the kernel's own) */
};

/* ------------------------------------------------------- Journals, sinks */

/* Journal creation record (88 bytes; all zero is valid). */
struct QOVJournalParams {
    QOVPool*   pool;              /* 0: pool for the lines (null: the journal's own) */
    QOVLocale* locale;            /* 8: locale (null: default) */
    uint32_t   flags;             /* 16: QOV_JNL_* */
    int32_t    minLevel;          /* 20: lines below this level are dropped */
    int32_t*   messageSettings;   /* 24: up to 60 int32 message settings */
    int32_t    messageSettingsCount; /* 32 */
    int32_t    reserved0;
    uint8_t    reserved[48];      /* 40 */
};
static_assert(sizeof(QOVJournalParams) == 88);

inline constexpr uint32_t QOV_JNL_AUTOFLUSH = 0x1u; /* hand every line to the sinks at once */

inline constexpr uint32_t QOV_JOURNAL_MARK = 0x66666666u;
inline constexpr uint32_t QOV_SINK_KIND_LINES = 0x20000u;
inline constexpr uint32_t QOV_TAG_NEVO = 0x6f76656eu; /* bytes "nevo" */

/*
** A journal keeps lines, each with a level 0..4, composed as level word,
** colon, blank and text ("ERROR: ..."). Lines are pending until flush hands
** them, in order, to the attached sinks. Lengths of formats and buffers are
** counted in QOVChar; a format length of 0 or less means NUL-terminated.
*/
struct QOVJournal {
    uint32_t mark;                                                    /* 0: QOV_JOURNAL_MARK */
    uint32_t reserved;
    void*    host;                                                    /* 8 */
    QovStatus (*destroy)(QOVJournal* j);                              /* 16 */
    QovStatus (*flush)(QOVJournal* j);                                /* 24: pending lines -> sinks */
    QovStatus (*MessageToBuf)(QOVJournal* j, const QOVChar* fmt, int64_t fmtLen,
                              QOVChar* buf, int64_t cap, int64_t* outLen, va_list ap); /* 32 */
    QovStatus (*MessageToJnl)(QOVJournal* j, int32_t level, const QOVChar* fmt,
                              int64_t fmtLen, va_list ap);            /* 40 */
    QovStatus (*StatusToBuf)(QOVJournal* j, QovStatus st, QOVChar* buf, int64_t cap,
                             int64_t* outLen, va_list ap);            /* 48 */
    QovStatus (*StatusToJnl)(QOVJournal* j, int32_t level, QovStatus st, va_list ap); /* 56 */
    QovStatus (*transfer)(QOVJournal* from, QOVJournal* to, int32_t mode); /* 64: mode 1: copy lines, then empty from */
    QovStatus (*GetLocale)(QOVJournal* j, QOVLocaleRef* out);         /* 72 */
    int32_t   (*hasContent)(QOVJournal* j);                           /* 80: 1 when lines are pending */
    QovStatus (*attachSink)(QOVJournal* j, QOVLineSink* sink, uint32_t kind); /* 88: null sink detaches */
    QovStatus (*lastStatus)(QOVJournal* j);                           /* 96: last status written */
    QovStatus (*replay)(QOVJournal* j);                               /* 104: every kept line -> sinks again */
    QovStatus (*empty)(QOVJournal* j);                                /* 112: drop every line */
    int64_t   (*lineCount)(QOVJournal* j);                            /* 120: lines kept */
    QovStatus (*lineAt)(QOVJournal* j, int64_t index, int32_t* level,
                        const QOVChar** text, int64_t* len);          /* 128 */
    QovStatus (*writeLine)(QOVJournal* j, int32_t level, const QOVChar* text,
                           int64_t len);                              /* 136: text without level word */
    const QOVChar* (*name)(QOVJournal* j);                            /* 144 */
};
static_assert(offsetof(QOVJournal, destroy) == 16);
static_assert(offsetof(QOVJournal, flush) == 24);
static_assert(offsetof(QOVJournal, MessageToJnl) == offsetof(QOVJournal, MessageToBuf) + 8);
static_assert(offsetof(QOVJournal, StatusToBuf) == offsetof(QOVJournal, MessageToBuf) + 16);
static_assert(offsetof(QOVJournal, StatusToJnl) == offsetof(QOVJournal, MessageToBuf) + 24);
static_assert(offsetof(QOVJournal, transfer) == 64);
static_assert(offsetof(QOVJournal, hasContent) == 80);
static_assert(offsetof(QOVJournal, attachSink) == 88);

/*
** A line sink, attached to a journal. Its owner fills it; the journal calls
** writeLine once per line, in journal order, with the composed line.
*/
struct QOVLineSink {
    uint32_t tag;                                                     /* 0: QOV_TAG_NEVO */
    uint32_t reserved;
    void*    owner;                                                   /* 8: owner's data */
    QovStatus (*destroy)(QOVLineSink* s);                             /* 16 */
    QovStatus (*flush)(QOVLineSink* s);                               /* 24 */
    void*    reserved2[2];                                            /* 32 */
    QovStatus (*write)(QOVLineSink* s, const QOVChar* text, int64_t len); /* 48: raw text */
    QovStatus (*writeLine)(QOVLineSink* s, const QOVChar* text, int64_t len,
                           int32_t level);                            /* 56 */
};
static_assert(offsetof(QOVLineSink, destroy) == 16);
static_assert(offsetof(QOVLineSink, flush) == 24);
static_assert(offsetof(QOVLineSink, write) == 48);
static_assert(offsetof(QOVLineSink, writeLine) == 56);

/* ----------------------------------------------------------- Settings */

/* Value types of the name/value store. */
enum QovNvType : int32_t {
    QOV_NV_INT32  = 1,   /* 4 bytes */
    QOV_NV_DOUBLE = 2,   /* 8 bytes */
    QOV_NV_INT64  = 3,   /* 8 bytes */
    QOV_NV_TEXT   = 4,   /* wide text, bytes = sizeof(QOVChar) x characters, no terminator */
    QOV_NV_OBJECT = 5,   /* 8-byte object reference */
};
/* Set modes: both replace an existing value; 4 marks a session value. */
inline constexpr int32_t QOV_NV_SET     = 1;
inline constexpr int32_t QOV_NV_SESSION = 4;

/* --------------------------------------------------------------- Events */

struct QOVEventParams { uint8_t reserved[32]; };   /* all zero */
static_assert(sizeof(QOVEventParams) == 32);

/*
** An event is posted with an int32 value and stays posted until reset.
** A posted -1 means the other side gave up.
*/
struct QOVEvent {
    uint32_t tag;                                       /* 0: 'evnt' */
    uint32_t reserved;
    void*    host;                                      /* 8 */
    QovStatus (*destroy)(QOVEvent* e);                  /* 16 */
    QovStatus (*post)(QOVEvent* e, int32_t value);      /* 24 */
    int32_t   (*test)(QOVEvent* e);                     /* 32: 1 when posted */
    int32_t   (*read)(QOVEvent* e);                     /* 40: the posted value, 0 when not posted */
    QovStatus (*reset)(QOVEvent* e);                    /* 48 */
};

inline constexpr int32_t QOV_WAIT_ANY = 0;   /* qovWait: return when one is posted */
inline constexpr int32_t QOV_WAIT_ALL = 1;   /* qovWait: return when all are posted */

/* ---------------------------------------------------------------- Locks */

struct QOVLockParams {
    uint8_t kind;          /* 1 */
    uint8_t readerWriter;  /* 1: shared acquisition allowed */
    uint8_t reserved[14];
};
static_assert(sizeof(QOVLockParams) == 16);

/* A lock; acquire(l, exclusive, wait). Releasing a lock not held is a no-op. */
struct QOVLock {
    uint32_t tag;                                                   /* 0: 'lock' */
    uint32_t reserved;
    void*    host;                                                  /* 8 */
    QovStatus (*destroy)(QOVLock* l);                               /* 16 */
    QovStatus (*acquire)(QOVLock* l, int32_t exclusive, int32_t wait); /* 24: wait 0: QOV_S_TIMEOUT when busy */
    QovStatus (*release)(QOVLock* l);                               /* 32 */
};

/* -------------------------------------------------------- Threads, faults */

typedef int32_t (*QOVThreadEntry)(void* arg);

/* Thread creation record (80 bytes). */
struct QOVThreadParams {
    QOVThreadEntry entry;     /* 0 */
    void*     arg;            /* 8 */
    QOVEvent* startEvent;     /* 16: the thread runs entry once this is posted (null: at once) */
    QOVEvent* exitEvent;      /* 24: posted by the host with entry's result when the thread ends */
    uint32_t  flags;          /* 32: QOV_THREAD_* */
    int32_t   reserved0;
    uint8_t   reserved[40];   /* 40 */
};
static_assert(sizeof(QOVThreadParams) == 80);

inline constexpr uint32_t QOV_THREAD_WORKER = 0x80000000u;

/*
** A fault handler is called on the faulting thread with the fault record,
** the fault code and its argument. It may resume the thread at a recovery
** point saved with sigsetjmp(buffer, 1) in a 200-byte buffer; otherwise the
** process ends as for an unhandled fault.
** Codes: 1 integer divide, 2 integer overflow, 3 float divide, 4 float
** overflow, 5 float underflow (the FPE codes), 6..8 other float faults,
** 100 + signal number for other signals.
*/
typedef int32_t (*QOVFaultHandler)(QOVFaultRec* rec, int32_t code, void* arg);

struct QOVFaultRec {
    uint32_t tag;                                                       /* 0 */
    int32_t  code;                                                      /* 4: fault code */
    void*    host;                                                      /* 8 */
    void     (*resume)(QOVFaultRec* rec, void* recovery, int32_t value); /* 16: does not return */
};

struct QOVThread {
    uint32_t tag;                                                  /* 0: 'thrd' */
    int32_t  id;                                                   /* 4: identifier of the thread */
    void*    host;                                                 /* 8 */
    QovStatus (*destroy)(QOVThread* t);                            /* 16 */
    QovStatus (*end)(QOVThread* t, void* a, void* b);              /* 24: asks an unstarted thread to end; 0, 0 */
    QovStatus (*registerFault)(QOVThread* t, QOVFaultHandler h, void* arg); /* 32 */
    QovStatus (*releaseFault)(QOVThread* t);                       /* 40 */
    const QOVChar* (*name)(QOVThread* t);                          /* 48 */
};

/* ----------------------------------------------- Language service objects */

/*
** Transcoder between two encodings. convert(t, source, source bytes,
** target, target room in bytes, out bytes written, 0).
*/
struct QOVTranscoder {
    uint32_t tag;                                                   /* 0 */
    int32_t  fromEncoding;                                          /* 4 */
    int32_t  toEncoding;                                            /* 8 */
    int32_t  reserved;
    QovStatus (*destroy)(QOVTranscoder* t);                         /* 16 */
    void*    host;                                                  /* 24 */
    QovStatus (*convert)(QOVTranscoder* t, const void* src, int64_t srcBytes,
                         void* dst, int64_t dstBytes, int64_t* outBytes,
                         int32_t flags);                            /* 32 */
};
static_assert(offsetof(QOVTranscoder, destroy) == 16);
static_assert(offsetof(QOVTranscoder, convert) == 32);

/* Collation modes. */
inline constexpr int32_t QOV_COLL_EXACT      = 0;
inline constexpr int32_t QOV_COLL_LOCALE     = 1;  /* locale collation order */
inline constexpr int32_t QOV_COLL_IGNORECASE = 2;

/* Case-folding and collation object: compare gives <0, 0, >0. */
struct QOVCollator {
    uint32_t tag;                                                   /* 0 */
    int32_t  encoding;                                              /* 4 */
    void*    host;                                                  /* 8 */
    QovStatus (*destroy)(QOVCollator* c);                           /* 16 */
    int32_t   (*compare)(QOVCollator* c, const QOVChar* t1, int64_t l1,
                         const QOVChar* t2, int64_t l2, int32_t mode); /* 24 */
    QovStatus (*upcase)(QOVCollator* c, QOVChar* text, int64_t len, int32_t flags); /* 32: in place */
    /*
    ** 40: the position of the first occurrence of pattern (plen characters)
    ** in text (len characters) without regard to case, -1 when there is
    ** none; an empty pattern is found at 0. Negative lengths: NUL-terminated.
    */
    int64_t   (*find)(QOVCollator* c, const QOVChar* text, int64_t len, const QOVChar* pattern, int64_t plen);
};
static_assert(offsetof(QOVCollator, find) == 40);

struct QOVEncodingInfo {
    int32_t encoding;
    int32_t minBytesPerChar;
    int32_t maxBytesPerChar;
    int32_t reserved;
    const char* name;      /* e.g. "UTF-8" */
};

/*
** The language service (member of the handle at +216; null when switched
** off, and callers then use their built-in paths or get QOV_S_NOLANG).
*/
struct QOVLangService {
    uint32_t tag;                                                         /* 0 */
    uint32_t reserved;
    void*    host;                                                        /* 8 */
    uint32_t  (*toUpper)(QOVLangService* ls, uint32_t ch, int32_t option); /* 16 */
    uint32_t  (*toLower)(QOVLangService* ls, uint32_t ch, int32_t option); /* 24 */
    int32_t   (*isClass)(QOVLangService* ls, uint32_t ch, uint32_t categoryMask); /* 32: general-category mask in the system's bit order (Lu, Ll, Lt, Mn, Mc, Me, Nd ... as bits 0..29; bit 30 hex letters) */
    ExtensionRec* (*loadExtension)(QOVLangService* ls, const QOVChar* name, int64_t len); /* 40 */
    int32_t   (*defaultEncoding)(QOVLangService* ls);                     /* 48 */
    QovStatus (*measure)(QOVLangService* ls, int32_t srcEnc, const void* text, int64_t bytes,
                         int32_t dstEnc, int64_t* outBytes);              /* 56 */
    QovStatus (*caseFoldCreate)(QOVLangService* ls, int32_t enc, int32_t flags,
                                QOVCollator** out, QOVHandle* h); /* 64 */
    QovStatus (*collatorCreate)(QOVLangService* ls, const QOVChar* locale, int64_t len,
                                QOVCollator** out);                      /* 72 */
    QovStatus (*encodingInfo)(QOVLangService* ls, int32_t enc, QOVEncodingInfo* out); /* 80 */
    QovStatus (*localeCreate)(QOVLangService* ls, const QOVChar* name, int64_t len,
                              QOVLocale** out);                           /* 88 */
    QovStatus (*localeDestroy)(QOVLangService* ls, QOVLocale* loc);       /* 96 */
    int32_t   (*encodingByName)(QOVLangService* ls, const char* name);    /* 104: -1 unknown */
    QovStatus (*transcoderCreate)(QOVLangService* ls, int32_t fromEnc, int32_t toEnc,
                                  QOVTranscoder** out);                   /* 112 */
    void*     reserved120;                                                /* 120 */
    QOVTranscoder* (*toKernelCreate)(QOVLangService* ls, int32_t enc, int32_t a, int32_t b);   /* 128: enc -> kernel */
    QOVTranscoder* (*fromKernelCreate)(QOVLangService* ls, int32_t enc, int32_t a, int32_t b); /* 136: kernel -> enc */
    /*
    ** 144: text to number in the locale's numeric form (for "en_US": optional
    ** sign, digits with "." as the decimal point, optional exponent; blanks
    ** around it are ignored): 0 and *out, or QOV_S_BADARG when the text is
    ** not one number (then *out is left alone).
    */
    QovStatus (*numberParse)(QOVLangService* ls, QOVLocale* loc, const char* text, int64_t len, double* out);
    /*
    ** 152: number to text in at most width bytes (no terminator written),
    ** *outLen the bytes used. decimals >= 0: fixed form with that many
    ** decimals, else the E form when the fixed one does not fit; decimals < 0:
    ** the shortest general form with -decimals significant digits. A value
    ** that fits in neither form, or NaN, gives QOV_S_BADARG.
    */
    QovStatus (*numberFormat)(QOVLangService* ls, QOVLocale* loc, double value, int32_t width, int32_t decimals,
                              char* buffer, int64_t* outLen);
    /* 160: the UTF-8 text service (qov/textsvc.h) for a journal and a caller's value, or null */
    struct QOVTextService* (*textService)(QOVLangService* ls, QOVJournal* j, const void* value);
    /* 168: the Unicode normalizer (qov/textsvc.h), made on first use; null when it cannot be made */
    struct QOVNormalizer* (*normalizer)(QOVLangService* ls);
    void* reserved176[71];                                                /* 176 .. 743 */
    int32_t   (*sessionEncoding)(QOVLangService* ls);                     /* 744 */
    QovStatus (*setSessionEncoding)(QOVLangService* ls, int32_t enc);     /* 752 */
};
static_assert(offsetof(QOVLangService, toKernelCreate) == 128);
static_assert(offsetof(QOVLangService, sessionEncoding) == 744);
static_assert(offsetof(QOVLangService, numberParse) == 144);
static_assert(offsetof(QOVLangService, textService) == 160);

/* ------------------------------------------------------- Kernel services */

inline constexpr int32_t  QOV_KSVC_SYSTEM     = 16;
inline constexpr uint32_t QOV_KSVC_SYSINFO    = 0x10200000u; /* fill a QOVSysInfo (>= 352 bytes) */
inline constexpr uint32_t QOV_KSVC_GMT        = 0x10800000u; /* two doubles: GMT date-time (s since 1960), offset */
inline constexpr uint32_t QOV_KSVC_ELAPSED    = 0x10400000u; /* one double: monotonic seconds */

/* Processor-feature record. */
struct QOVCpuFeatures {
    int32_t  status;          /* 0: 0 when valid */
    int32_t  vendor[3];       /* 4: CPUID leaf 0 vendor words */
    uint8_t  reserved[100];   /* 16 */
    uint32_t featureEcx;      /* 116: CPUID leaf 1 ECX (bit 30 RDRAND) */
    uint32_t featureEdx;      /* 120: CPUID leaf 1 EDX */
    uint32_t featureEbx7;     /* 124: CPUID leaf 7 EBX (bit 5 AVX2) */
};
static_assert(offsetof(QOVCpuFeatures, featureEcx) == 116);

/* System information record; its 44th pointer-sized member leads to the processor features. */
struct QOVSysInfo {
    int64_t cpuCount;             /* 0: online processors */
    int64_t pageSize;             /* 8 */
    int64_t physicalMemory;       /* 16: bytes */
    void*   reserved[40];         /* 24 */
    QOVCpuFeatures* cpu;          /* 344 */
};
static_assert(offsetof(QOVSysInfo, cpu) == 43 * 8);
static_assert(sizeof(QOVSysInfo) == 352);

/* --------------------------------------------------------- The handle */

/*
** The kernel handle. Operations take the handle first.
*/
struct QOVHandle {
    uint32_t tag;                                                   /* 0: 'qovk' */
    uint32_t version;                                               /* 4 */
    void*    host;                                                  /* 8 */
    QOVJournal*       defaultJournal;                               /* 16 */
    QOVDefaultLocale* defaultLocale;                                /* 24: default-locale record */
    QOVThread*        defaultThread;                                /* 32: record for threads the host did not start */
    QovStatus (*qovJnlCreate)(QOVHandle* h, const QOVJournalParams* p,
                              const QOVChar* name, QOVJournal** out);  /* 40 */
    QOVPool*  (*qovPoolCreate)(QOVHandle* h, const QOVPoolParams* p,
                               const QOVChar* name, QOVJournal* j);    /* 48 */
    /* the five formatting operations, consecutive */
    QovStatus (*capture)(QOVHandle* h, QOVCapture* out, const QOVChar* fmt,
                         va_list ap);                                  /* 56 */
    QovStatus (*formatBuff)(QOVHandle* h, QOVLocaleRef* ref, const QOVChar* fmt,
                            int64_t fmtLen, QOVChar* buf, int64_t cap, int64_t* outLen,
                            int32_t flags, va_list ap);                /* 64 */
    QovStatus (*render)(QOVHandle* h, QOVLocaleRef* ref, const QOVCapture* in,
                        QOVCapture* out);                              /* 72 */
    QovStatus (*renderFmt)(QOVHandle* h, QOVLocaleRef* ref, QOVCapture* out,
                           const QOVChar* fmt, int64_t fmtLen, va_list ap); /* 80 */
    QovStatus (*statusBuff)(QOVHandle* h, QOVLocaleRef* ref, QovStatus st,
                            QOVChar* buf, int64_t cap, int64_t* outLen, va_list ap); /* 88 */
    QovStatus (*qovNameValueExists)(QOVHandle* h, const QOVChar* name,
                                    int64_t nameLen);                  /* 96: 0 exists, QOV_S_NOTSET */
    QovStatus (*qovNameValueSet)(QOVHandle* h, const QOVChar* name, int64_t nameLen,
                                 int32_t mode, int32_t type, const void* value, int64_t size,
                                 void* r1, void* r2);                  /* 104 */
    QovStatus (*qovNameValueGet)(QOVHandle* h, const QOVChar* name, int64_t nameLen,
                                 int32_t type, void* buf, int64_t* inoutSize); /* 112 */
    QovStatus (*qovEventCreate)(QOVHandle* h, const QOVEventParams* p,
                                QOVEvent** out);                       /* 120 */
    QovStatus (*qovWait)(QOVHandle* h, QOVThread* self, int32_t n, QOVEvent** events,
                         int32_t* outIndex, int32_t flags, int64_t timeoutMs); /* 128: 0 ms = no limit */
    QovStatus (*qovThreadCreate)(QOVHandle* h, const QOVThreadParams* p,
                                 const QOVChar* name, QOVThread** out); /* 136 */
    QOVThread* (*qovThreadSelf)(QOVHandle* h);               /* 144 */
    QovStatus (*qovLockCreate)(QOVHandle* h, const QOVLockParams* p,
                               const QOVChar* name, QOVLock** out);    /* 152 */
    QovStatus (*qovStackText)(QOVHandle* h, int32_t skip, int32_t maxFrames,
                              int32_t flags, QOVChar* buf, int64_t cap, const QOVChar* sep,
                              int32_t symbols, void* reserved);        /* 160 */
    QovStatus (*qovKernelService)(QOVHandle* h, int32_t service, uint32_t flags,
                                  void* result);                       /* 168 */
    QovStatus (*qovRandomBytes)(QOVHandle* h, void* buf, int64_t n); /* 176 */
    ExtensionRec* (*qovExtensionLoad)(QOVHandle* h, const QOVChar* name, int64_t nameLen,
                                      QOVJournal* j, void* sessionContext); /* 184 */
    QovStatus (*qovExtensionRelease)(QOVHandle* h, ExtensionRec* rec); /* 192 */
    int64_t   (*qovClockMs)(QOVHandle* h);                  /* 200: wall clock, ms since 1970 */
    QovStatus (*qovGuardedCall)(QOVHandle* h, int32_t (*body)(void* arg), void* arg,
                                int32_t* result);                     /* 208: QOV_S_GAVEUP when the body gave up */
    QOVLangService* languageService;                                  /* 216: null when switched off */
    QOVLocale* (*localeOf)(QOVHandle* h, const QOVChar* name, int64_t len); /* 224: null unknown */
};
static_assert(offsetof(QOVHandle, qovPoolCreate) == 48);
static_assert(offsetof(QOVHandle, formatBuff) == offsetof(QOVHandle, capture) + 8);
static_assert(offsetof(QOVHandle, render) == offsetof(QOVHandle, capture) + 16);
static_assert(offsetof(QOVHandle, renderFmt) == offsetof(QOVHandle, capture) + 24);
static_assert(offsetof(QOVHandle, statusBuff) == offsetof(QOVHandle, capture) + 32);
static_assert(offsetof(QOVHandle, qovNameValueGet) == 112);
static_assert(offsetof(QOVHandle, languageService) == 216);

}  // extern "C"
