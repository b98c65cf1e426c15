/*
** Private state of the host table services: the session (libraries, WORK,
** parsed clauses), the member image in memory, open tables, bindings and
** indexes. Shared by the files of host/tables; nothing outside includes it.
*/
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qov/tables.h"

namespace qovtab {

struct WhereAst;
struct WhereEval;

/* ------------------------------------------------------------ Small helpers */

/* The standard missing value. */
inline double missingValue() { return std::bit_cast<double>(uint64_t{0xFFFFFE0000000000ull}); }

/*
** Order-preserving 64-bit key of a double: missing values (every NaN) sort
** before all numbers, in the host's order ._ < . < .A < ... < .Z (falling
** bit patterns), the same order WHERE clauses use; -0 and +0 are one key.
*/
inline uint64_t numericKey(double d) {
    uint64_t b = std::bit_cast<uint64_t>(d);
    if ((b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (b & 0x000FFFFFFFFFFFFFull)) {
        return 0x00000FFFFFFFFFFFull - ((b >> 8) & 0x00000FFFFFFFFFFFull);   /* below -infinity */
    }
    if (b == 0x8000000000000000ull) b = 0;
    return (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
}

/*
** Copy a record of n bytes (d and s apart). Records of 8 to 32 bytes, the
** common short rows, go by two overlapping fixed-size moves, not a call.
*/
inline void copyRecord(uint8_t* d, const uint8_t* s, size_t n) {
    if (n >= 8 && n <= 16) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n > 16 && n <= 32) {
        std::memcpy(d, s, 16);
        std::memcpy(d + n - 16, s + n - 16, 16);
    } else {
        std::memcpy(d, s, n);
    }
}

inline bool nameEqualNoCase(const char* a, const char* b, size_t n) {
    for (size_t k = 0; k < n; k++) {
        unsigned char x = (unsigned char)a[k], y = (unsigned char)b[k];
        if (x >= 'a' && x <= 'z') x = (unsigned char)(x - 32);
        if (y >= 'a' && y <= 'z') y = (unsigned char)(y - 32);
        if (x != y) return false;
    }
    return true;
}

/* Text of a blank-padded or NUL-terminated field of at most cap bytes, trailing blanks dropped. */
std::string fieldText(const char* p, size_t cap);

/* A libref, member, column or index name: letters, digits, '_', not starting with a digit. */
bool validName(const char* p, size_t n, size_t max);

/* ------------------------------------------------------------ Member image */

struct Column {
    std::string name;       /* as declared */
    std::string label;
    std::string format;
    std::string informat;
    int32_t type = 0;       /* XO_NUMERIC / XO_CHAR */
    int32_t length = 0;     /* bytes */
    int64_t offset = 0;     /* in the record */
    int32_t formatWidth = -1;
    int32_t formatDecimals = -1;
    int32_t defaultFormat = 0;
};

struct IndexDefn {
    std::string name;
    int16_t flags = 0;
    std::vector<int32_t> vars;   /* 1-based */
};

/* Description of a member: everything in the header but the counts. */
struct Layout {
    std::string memtype = "DATA";
    std::string label;
    int32_t encoding = 20;        /* UTF-8 */
    std::vector<Column> cols;
    int64_t recordLength = 0;
};

/* A member file opened for reading: the mapping and where the slots are. */
struct MappedMember {
    void* map = nullptr;          /* mapping of the whole file */
    size_t size = 0;
    Layout layout;
    int64_t slots = 0;            /* observation numbers in use */
    int64_t deleted = 0;
    const uint8_t* data = nullptr;/* first slot */
};

/* Read and check a member file; XO_S_MISSING, XO_S_CORRUPT, XO_S_IO. */
XoStatus memberMap(const std::string& path, MappedMember* m);
void memberUnmap(MappedMember* m);
/* Check an in-memory image of a member file (the bytes of memberMap). */
XoStatus memberParse(const uint8_t* p, size_t size, Layout* lay, int64_t* slots, int64_t* deleted,
                     size_t* dataOffset);
/*
** Write a member through a temporary file (created exclusively, mode 0600)
** in the member's directory, then rename it over path.
*/
XoStatus memberWrite(const std::string& path, const Layout& lay, const uint8_t* slots, int64_t nslots,
                     int64_t ndeleted);
/* Index definitions file: read (missing file = none), write (none = file removed). */
XoStatus indexFileRead(const std::string& path, const Layout& lay, std::vector<IndexDefn>* defs);
XoStatus indexFileWrite(const std::string& path, const std::vector<IndexDefn>& defs);
/* Write bytes to path through an exclusive 0600 temporary file and a rename. */
XoStatus atomicWrite(const std::string& path, const std::vector<const void*>& parts,
                     const std::vector<size_t>& sizes);
/* The name of a new temporary file beside path (hidden, process id and a session counter). */
std::string tempNameFor(const std::string& path);
/* Write all size bytes to fd (EINTR retried); false on a short or failed write. */
bool writeAll(int fd, const void* bytes, size_t size);
/* Sync and close fd, rename tmp over path and sync the directory; the temporary goes on failure. */
XoStatus finishTemp(int fd, const std::string& tmp, const std::string& path);
/* The member header of a layout with these slot counts; its size depends on the layout only. */
void memberHeader(const Layout& lay, int64_t nslots, int64_t ndeleted, std::vector<uint8_t>* header);

/* ------------------------------------------------------------ Block tables */

/* What a YXUHDAT library's option text asks of the tables it writes. */
struct BlockOptions {
    bool compress = false; /* COMPRESS=YES */
    bool encrypt = false;  /* ENCRYPT=YES: keyed from the password file */
};

/* The engine whose members are block tables (<member>.yxuhdat). */
bool blockEngine(const std::string& engine);
/* COMPRESS= and ENCRYPT= (YES or NO, absent NO) of an option text; XO_S_BADARG for another value. */
XoStatus blockOptions(const std::string& options, BlockOptions* out);
/*
** Write the live slots as a block table through a temporary file renamed
** over path. The store's statuses for a missing or bad password
** (0x84BFCA11 without a password file variable, 0x84BFCA17 to 0x84BFCA19).
*/
XoStatus blockMemberWrite(const std::string& path, const Layout& lay, const uint8_t* slots, int64_t nslots,
                          const BlockOptions& o);
/*
** A block table written as its rows come: whole blocks go to a temporary
** file as soon as rows enough for one are there; the finish writes the
** rest and renames the file over path, a free before it leaves the table
** as it was. Open fails with the store's statuses for a missing or bad
** password; put and finish with XO_S_IO for a failed write.
*/
struct BlockWriter;
XoStatus blockWriterOpen(const std::string& path, const Layout& lay, const BlockOptions& o, BlockWriter** out);
/* Take the live ones of nslots slots (a flag byte and the row each). */
XoStatus blockWriterPut(BlockWriter* w, const uint8_t* slots, int64_t nslots);
/* Write what is left and rename the table into place; frees w either way. */
XoStatus blockWriterFinish(BlockWriter* w);
/* Drop w and its temporary file. */
void blockWriterFree(BlockWriter* w);
/* The slots written so far, the waiting ones, then slots' own, into slots; frees w either way. */
XoStatus blockWriterTakeBack(BlockWriter* w, std::vector<uint8_t>* slots);
/* The most bytes held at once to write a block table: the slots put, rows waiting, the block (reset: from 0). */
int64_t blockWriterHeldPeak(bool reset);
/*
** Read a block table into slots (a 0 flag byte and the row each), every
** block decoded and checked; XO_S_MISSING, XO_S_IO, or the store's status
** of a damaged block (0x84BFC890), a wrong password (0x84BFCA13) or none.
*/
XoStatus blockMemberRead(const std::string& path, Layout* lay, std::vector<uint8_t>* slots, int64_t* nslots);

/* ------------------------------------------------------------ Session */

struct Library {
    std::string libref;             /* upper case, no blanks */
    std::vector<std::string> dirs;  /* search order; writes go to the first */
    std::string physical;           /* directory, or "('d1' 'd2')" */
    std::string options;
    std::string engine; /* "YXUIOLA", "YXUHDAT", "HADOOP" or "UKX"; empty for the base engine */
    int32_t flags = 0;
    int32_t hostFlags = 0;
};

struct Session {
    std::mutex lock;
    QOVHandle* kernel = nullptr;
    std::string work;                      /* WORK directory */
    std::vector<Library*> libs;            /* WORK first; stable addresses for xhlinf2 */
    std::vector<WhereAst*> clauses;        /* parsed by xowpars, freed at the end */
    std::vector<std::string> writers;      /* members open for output or update */
    std::vector<std::string> noUpload;     /* "LIBREF.MEMBER" (upper case) marked by XO_REQ_NOUPLOAD */
    uint64_t tempCounter = 0;
};

Session* session();                         /* null before qovh_tables_start */
/* Find a libref (8 characters, blank-padded; blank = WORK); copies the library. */
XoStatus libraryFind(const char* libref8, Library* out);
/* Journal line through the kernel's default journal. */
void journalLine(int32_t level, const std::string& text);

/* ------------------------------------------------------------ Open tables */

struct IndexRt {
    XoIndex* rec = nullptr;        /* the record handed out (malloc'd) */
    std::vector<int64_t> order;    /* slots in key order, equal keys in slot order */
    std::vector<uint8_t> keys;     /* the keys in that order, keyLength bytes each */
    bool built = false;
    bool dropped = false;          /* kept until close so that callers' pointers stay valid */
};

struct Binding {
    int32_t varnum;                /* 1-based */
    int64_t offset;                /* added to the base */
    uint8_t* target;               /* added to the base */
    int32_t length;                /* width at the place */
};

enum ListKind { L_READ = 1, L_WRITE = 2 };

struct XoVarListImpl;

struct PushedClause {
    WhereEval* eval;
    int32_t kind;
};

}  // namespace qovtab

/* The state behind an open table (declared in qov/tables.h). */
struct XoTableState {
    using Layout = qovtab::Layout;
    std::string libref;            /* upper case */
    std::string engine;            /* the library's engine when opened; empty for the base engine */
    std::string options;           /* the library's option text when opened */
    std::string member;            /* as given */
    std::string path;              /* member file */
    std::string indexPath;         /* index file */
    bool writable = false;         /* output or update */
    bool output = false;           /* output: content replaced at close */
    bool created = false;          /* output of a member that did not exist */
    bool dirty = false;            /* changes not yet written */
    bool columnsFixed = false;     /* output: xvpute done */
    bool indexesDirty = false;     /* definitions changed */
    Layout layout;
    qovtab::MappedMember mapped;           /* read opens */
    bool blockTable = false;               /* a member of a YXUHDAT library: a block table */
    qovtab::BlockOptions blocks;           /* how it is written */
    std::vector<uint8_t> blockSlots;       /* read opens of a block table: its decoded slots, which mapped.data shows */
    qovtab::BlockWriter* blockWriter = nullptr; /* output opens of a block table: its blocks written so far */
    XoStatus blockStatus = XO_OK;               /* why that writer failed */
    std::vector<uint8_t> slots;    /* writable opens: 1 flag byte + record per slot not yet streamed */
    int64_t nslots = 0;
    /* Output opens stream full slot buffers into the temporary member that the commit renames. */
    int spillFd = -1;              /* that temporary, or -1 */
    std::string spillPath;         /* its name */
    size_t spillHeader = 0;        /* bytes of its header (rewritten at the commit) */
    int64_t spilled = 0;           /* slots written to it; slots holds those after them */
    bool spillFailed = false;      /* a write to it failed: the member is never replaced */
    int64_t ndeleted = 0;
    int64_t limit = -1;            /* highest observation read */
    /* cursor */
    int64_t pos = 0;               /* next physical slot (no index) */
    size_t ipos = 0;               /* next place in the index order */
    size_t iend = 0;               /* end of the index range */
    int64_t current = -1;          /* slot of the current record */
    qovtab::IndexRt* curIndex = nullptr;
    std::vector<uint8_t> lowKey, highKey;
    bool hasLow = false, hasHigh = false;
    char lowKind = 'E', highKind = 'E';
    std::vector<qovtab::IndexRt*> indexes;
    std::vector<qovtab::PushedClause> wheres;
    qovtab::WhereEval* baseWhere = nullptr;
    std::vector<uint8_t> record;   /* host record */
    std::vector<qovtab::XoVarListImpl*> lists;
    XoDbiRec dbi;
    XoDsOpenRec dsOpen;
    XoLibRec libRec;
    XoOptionSet dsOptions, libOptions;
    std::vector<XoOption> dsPortable, libPortable;

    int64_t slotLength() const { return 1 + layout.recordLength; }
    const uint8_t* slotAt(int64_t s) const {
        return writable ? slots.data() + s * slotLength() : mapped.data + s * slotLength();
    }
    uint8_t* slotAtW(int64_t s) { return slots.data() + s * slotLength(); }
};

namespace qovtab {

/*
** Build the keys of an index when they are stale; for the current index
** the range in force is recomputed and reading resumes after the current
** record.
*/
XoStatus indexBuild(XoTable* t, IndexRt* ix);
/* Start reading the current index's range from its beginning. */
XoStatus indexRestart(XoTable* t);
/* Make the index records of t from definitions. */
XoStatus indexesLoad(XoTable* t, const std::vector<IndexDefn>& defs);
void indexesFree(XoTableState* s);
void indexesInvalidate(XoTableState* s);
/* Bound column list of a layout for where.h. */
void whereColumns(const Layout& lay, std::vector<struct WhereColumn>* out);
/* 1 when slot s passes every clause in force. */
int wherePasses(XoTableState* s, const uint8_t* record);
void wheresFree(XoTableState* s);
/* Commit pending changes of a writable table to its files. */
XoStatus tableCommit(XoTable* t);
/* Bring the streamed slots of an output open back into memory (random access needs them). */
XoStatus spillReadBack(XoTableState* s);
/* Check that t is an open table of ours. */
inline bool tableOk(const XoTable* t) { return t && t->tag == 0x62746f78u && t->state; }

}  // namespace qovtab
