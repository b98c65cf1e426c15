/*
** Parameter-matrix tables of a run. Pricing methods read named matrices
** whose data sit in host tables; the PARAMETER statement binds names to
** tables, the environment's definitions bind the rest, and each distinct
** table goes to the grid once, with the names it serves and the sub-cubes
** that need each name.
*/
#include "twvpmx.h"

#include <cstring>
#include <initializer_list>

#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/grid/twvhdfspath.h"
#include "client/grid/twvinputds.h"
#include "methods/qovrskinst.h"
#include "morvane.h"
#include "qov/sup.h"
#include "qovrskhash.h"
#include "support/zlibpath.h"
#include "twvenv.h"
#include "twvparse.h"
#include "twvslots.h"
#include "twvstore.h"

namespace {

/* The loader's slot that gives the method runtime instance, and that instance's slot of the definition list. */
constexpr int32_t kSlotRuntimeInstance = 169;
constexpr int32_t kStatusNoMemory = static_cast<int32_t>(0x803FC002u);
constexpr int32_t kStatusFailed = static_cast<int32_t>(0x803FC009u);
constexpr int32_t kTableValueMax = 41;     /* a TABLE value of 42 characters or more is refused */
constexpr int32_t kHdfsPathBytes = 1024;

// The state holds the two hash tables and the list head as untyped pointers. These accessors keep
// the casts in one place, so a changed type has to be followed only here.
RgrdPmxTables& pmx(RGRDStr* s) { return s->pmxTables; }
QovRskHash* keyTable(RGRDStr* s) { return static_cast<QovRskHash*>(pmx(s).keyTable); }
QovRskHash* nameTable(RGRDStr* s) { return static_cast<QovRskHash*>(pmx(s).nameTable); }
PmxTableRef* firstTable(RGRDStr* s) { return static_cast<PmxTableRef*>(pmx(s).head); }

/* The key and name tables, made on first use; false without memory. */
bool makeTables(RGRDStr* s) {
    RgrdPmxTables& p = pmx(s);
    // Both tables work with keys of fixed size: TWV_PMX_KEY bytes for a table, TWV_PMX_NAME bytes
    // for a matrix name. Keys must therefore be padded the same way everywhere, with blanks by
    // TwvPmxKey and with NULs by setName.
    const int32_t buckets = qovrsk_hashsize(100);
    if (p.keyTable == nullptr) p.keyTable = qovrsk_hashcreate(s->procPool, buckets, TWV_PMX_KEY);
    if (p.nameTable == nullptr) p.nameTable = qovrsk_hashcreate(s->procPool, buckets, TWV_PMX_NAME);
    return p.keyTable != nullptr && p.nameTable != nullptr;
}

// Changes only a to z, independent of the locale, so keys and names come out the same on every
// call.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

/* 40 blanks, the 8-byte libref, the member from byte 8; upper case. */
void TwvPmxKey(char* key, const char* libref, const char* member, int64_t memberLength) {
    // Libref "work" with member "rates" of length 5 gives WORK, four blanks, RATES and 27 blanks.
    // The libref ends at a NUL or after 8 bytes, so a blank-padded libref and a short terminated
    // one lead to the same key.
    std::memset(key, ' ', TWV_PMX_KEY);
    for (int i = 0; i < 8 && libref[i] != '\0'; ++i) key[i] = libref[i];
    const int64_t n = memberLength < TWV_PMX_KEY - 8 ? memberLength : TWV_PMX_KEY - 8;
    std::memcpy(key + 8, member, static_cast<size_t>(n));
    for (int i = 0; i < TWV_PMX_KEY; ++i) key[i] = upper(key[i]);
}

namespace {

/* The name upper-cased into a 33-byte field, NUL-padded. */
void setName(char* field, const char* name, int32_t length) {
    // Clearing the whole field first matters: the name table and sameName compare all TWV_PMX_NAME
    // bytes, so leftovers behind a short name would make equal names differ. Longer input is cut
    // to the field.
    std::memset(field, 0, TWV_PMX_NAME + 1);
    for (int32_t i = 0; i < length && i < TWV_PMX_NAME; ++i) field[i] = upper(name[i]);
}

// Compares the padding and the letter case too, so both sides must be fields filled by setName or
// copied from one.
bool sameName(const char* a, const char* b) { return std::memcmp(a, b, TWV_PMX_NAME) == 0; }

// The memory is requested zeroed, and the callers build on that: new records start with null links
// and zero counts, and texts get their terminator from the spare byte.
void* poolAlloc(RGRDStr* s, uint64_t size) { return s->procPool->alloc(s->procPool, size, QOV_ALLOC_ZERO); }

// Null means either that there was no text or that memory ran out. Callers that have to tell the
// two apart test the source text themselves, as the cube record code does.
char* poolText(RGRDStr* s, const char* text) {
    if (text == nullptr || text[0] == '\0') return nullptr;
    const size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(poolAlloc(s, n + 1));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}

// Tells the engines for which listRow keeps the library's options text in addition to its path.
bool optionEngine(const char* engine) {
    for (const char* e : {TWV_ENGINE_HDFS, TWV_ENGINE_HADOOP, TWV_ENGINE_MEMORY}) {
        bool same = true;
        // A NUL counts as a blank, so a NUL-padded engine name matches the blank-padded constants.
        // All 8 bytes of the field may be read.
        for (int i = 0; i < 8 && same; ++i) same = upper(engine[i] == '\0' ? ' ' : engine[i]) == e[i];
        if (same) return true;
    }
    return false;
}

// At least 1, so every table has a mark for cube 0 even when the run has no sub-cubes.
int32_t subCubes(const RGRDStr* s) {
    const int32_t n = s->gridClient.subCubeCount;
    return n > 1 ? n : 1;
}

PmxNameRec* findName(PmxTableRef* t, const char* name) {
    for (PmxNameRec* r = t->names; r != nullptr; r = r->next)
        if (sameName(r->name, name)) return r;
    return nullptr;
}

/* A new name record at the front of t's list (cube c marked when below the cube count); null without memory. */
PmxNameRec* newName(RGRDStr* s, PmxTableRef* t, const char* name, uint8_t referenced, int32_t cube) {
    // Both allocations are made before anything is linked, so a failure leaves the table's list
    // and count unchanged. The table's cubeCount must be set beforehand, as it sizes the marks.
    auto* r = static_cast<PmxNameRec*>(poolAlloc(s, sizeof(PmxNameRec)));
    auto* marks = static_cast<uint8_t*>(poolAlloc(s, static_cast<uint64_t>(t->cubeCount)));
    if (r == nullptr || marks == nullptr) return nullptr;
    std::memcpy(r->name, name, TWV_PMX_NAME + 1);
    r->cubeMarks = marks;
    r->referenced = referenced;
    if (cube >= 0 && cube < t->cubeCount) marks[cube] = 1;
    r->next = t->names;
    t->names = r;
    ++t->nameCount;
    return r;
}

/* name served by t in the name table (a copy of the name is the key); false without memory. */
bool registerName(RGRDStr* s, const char* name, PmxTableRef* t) {
    // The key is a pool copy because the caller's binding may be short-lived: listForm frees its
    // array of bindings after the merge.
    auto* key = static_cast<char*>(poolAlloc(s, TWV_PMX_NAME));
    if (key == nullptr) return false;
    std::memcpy(key, name, TWV_PMX_NAME);
    return qovrsk_hashinsert2(nameTable(s), t, key, nullptr) == 0;
}

/* Two descriptions of one matrix: the same list counts, and per item the same length and the same name. */
bool sameLists(const PmxTableRef* t, int32_t count1, char* const* names1, const int32_t* lengths1, int32_t count2,
               char* const* names2, const int32_t* lengths2) {
    if (t->count1 != count1 || t->count2 != count2) return false;
    auto same = [](int32_t n, char* const* an, const int32_t* al, char* const* bn, const int32_t* bl) {
        for (int32_t i = 0; i < n; ++i) {
            if (al == nullptr || bl == nullptr || an == nullptr || bn == nullptr) return n == 0;
            if (al[i] != bl[i]) return false;
            // The lengths have to agree in full, but at most 32 characters are compared, letter
            // case aside.
            const int32_t len = al[i] < 32 ? al[i] : 32;
            for (int32_t k = 0; k < len; ++k)
                if (upper(an[i][k]) != upper(bn[i][k])) return false;
        }
        return true;
    };
    return same(count1, t->names1, t->lengths1, names1, lengths1) &&
           same(count2, t->names2, t->lengths2, names2, lengths2);
}

[[noreturn]] void listsDiffer(RGRDStr* s, const PmxTableRef* t) {
    xpmlog(TWV_MSG_GROUP, 2122, "%.8s %s", t->table.libref, t->table.member);
    HandleXexit(s, TWV_RC_IO, 0);
}

/* Trimmed text of a character column: leading blanks skipped, trailing blanks dropped. */
void trimmed(const char* p, int32_t width, const char** start, int32_t* length) {
    // For "  AB  " of width 6 the offsets close in to 2 and 4, giving a length of 2; a blank
    // column gives 0. The result points into the caller's buffer and is not terminated, so it has
    // to be used with its length.
    int32_t a = 0, b = width;
    while (a < b && p[a] == ' ') ++a;
    while (b > a && (p[b - 1] == ' ' || p[b - 1] == '\0')) --b;
    *start = p + a;
    *length = b - a;
}

/* ------------------------------------------------------------ The LIST_TABLE= form */

void closeList(RGRDStr* s) {
    // The pointer is cleared after closing, which makes a second call do nothing.
    if (pmx(s).listTable != nullptr) xoclose(static_cast<XoTable*>(pmx(s).listTable), 0);
    pmx(s).listTable = nullptr;
}

/* One row of the list table into binding b: true when it binds a name. */
bool listRow(RGRDStr* s, const char* nameCol, int32_t nameWidth, const char* tableCol, int32_t tableWidth,
             PmxEntry* b) {
    // The checks run from the name to the table value to the library. A refused row returns false,
    // mostly with a note, and never ends the run; only a failed allocation does that.
    const char* name = nullptr;
    int32_t nameLength = 0;
    trimmed(nameCol, nameWidth, &name, &nameLength);
    if (nameLength == 0) return false;
    if (nameLength > TWV_PMX_NAME) {
        xpmlog(TWV_MSG_GROUP, 756, "%d %.*s", nameLength, nameLength, name);
        return false;
    }
    setName(b->name, name, nameLength);
    // A name that an earlier statement has bound keeps its table, and this row is refused.
    if (qovrsk_hashfind(nameTable(s), b->name) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 2119, "%d %.*s", nameLength, nameLength, b->name);
        return false;
    }
    const char* value = nullptr;
    int32_t valueLength = 0;
    trimmed(tableCol, tableWidth, &value, &valueLength);
    if (valueLength == 0) return false;
    // The bound is the longest possible value: a libref of 8, the dot and a member name of 32 make
    // 41 characters.
    if (valueLength > kTableValueMax) {
        xpmlog(TWV_MSG_GROUP, 757, "%d %.*s", valueLength, valueLength, value);
        return false;
    }
    // The value is split at its first dot: "work.rates" has 10 characters, so the libref has 4 and
    // the member 10 - 4 - 1 = 5. A value without a dot, with nothing before it or with more than 8
    // characters before it is refused.
    const char* dot = static_cast<const char*>(std::memchr(value, '.', static_cast<size_t>(valueLength)));
    const auto librefLength = dot != nullptr ? static_cast<int32_t>(dot - value) : 0;
    if (dot == nullptr || librefLength < 1 || librefLength > 8) {
        xpmlog(TWV_MSG_GROUP, 2120, "%d %.*s", valueLength, valueLength, value);
        return false;
    }
    const char* member = dot + 1;
    const int32_t memberLength = valueLength - librefLength - 1;
    if (memberLength > TWV_PMX_NAME) {
        xpmlog(TWV_MSG_GROUP, 756, "%d %.*s", memberLength, memberLength, member);
        return false;
    }
    InputTableRef& t = b->table;
    // The libref field is padded with blanks and has no terminator, which is why the notes print
    // it with a width of 8.
    std::memset(t.libref, ' ', 8);
    for (int32_t i = 0; i < librefLength; ++i) t.libref[i] = upper(value[i]);
    XoLibInfo info{};
    std::memcpy(info.libref, t.libref, 8);
    // A libref the host cannot resolve drops the row without a note from here.
    if (zpthlinfo(&info) != XO_OK) return false;
    std::memcpy(t.member, member, static_cast<size_t>(memberLength));
    b->memberLength = memberLength;
    std::memcpy(t.engine, info.engine, 8);
    const bool options = optionEngine(t.engine);
    const char* text = options ? info.options : info.path;
    const int32_t textLength = options ? info.optionsLen : info.pathLen;
    if (text != nullptr && textLength > 0) {
        // The host's text comes with a length, so one more zeroed byte is allocated to terminate
        // the copy.
        auto* copy = static_cast<char*>(poolAlloc(s, static_cast<uint64_t>(textLength) + 1));
        if (copy == nullptr) {
            xpmlog(TWV_MSG_GROUP, 101, nullptr);
            HandleXexit(s, TWV_RC_RESOURCE, 0);
        }
        std::memcpy(copy, text, static_cast<size_t>(textLength));
        (options ? t.options : t.path) = copy;
    }
    /* the host's engine libraries sit over directories: a later open assigns them by path */
    if (options && info.path != nullptr && info.pathLen > 0) {
        t.path = static_cast<char*>(poolAlloc(s, static_cast<uint64_t>(info.pathLen) + 1));
        if (t.path == nullptr) {
            xpmlog(TWV_MSG_GROUP, 101, nullptr);
            HandleXexit(s, TWV_RC_RESOURCE, 0);
        }
        std::memcpy(t.path, info.path, static_cast<size_t>(info.pathLen));
    }
    // -1 stands for not known yet. It is below both 0 and 1, so a later binding of the same table
    // replaces it when addPmxTableRef keeps the larger value.
    b->used = -1;
    t.present = 1;
    TwvPmxKey(b->key, t.libref, t.member, b->memberLength);
    return true;
}

void listForm(RGRDStr* s, const QovpTableRef* ref) {
    XoOpenBlock ob{};
    TwvReadBlock(ref, &ob);
    XoTable* t = nullptr;
    const XoStatus opened = xoopen(&t, &ob);
    if (opened < 0 || t == nullptr) {
        xprrlog(static_cast<QovStatus>(opened));
        xpmlog(TWV_MSG_GROUP, 2117, nullptr);
        return;
    }
    // The open table is held in the state, where closeList finds it, so the ways out below that
    // return go through closeList.
    pmx(s).listTable = t;
    // Gives up the whole statement: the host's status is logged if there is one, the table is
    // closed and note 2117 follows. XO_OK is passed when the host reported no error but the table
    // is of no use, for instance without rows.
    auto refuse = [&](XoStatus st) {
        if (st != XO_OK) xprrlog(static_cast<QovStatus>(st));
        closeList(s);
        xpmlog(TWV_MSG_GROUP, 2117, nullptr);
    };
    int32_t columns = 0, nameCol = 0, tableCol = 0;
    XoStatus st = xvallvr(t, &columns);
    if (st == XO_OK) st = xvsele(t);
    // TABLE is looked up only after NAME was found. Otherwise its column number stays 0, and the
    // test below refuses the table.
    if (st == XO_OK) st = xvfind(t, "NAME", 4, &nameCol, 0);
    if (st == XO_OK && nameCol > 0) st = xvfind(t, "TABLE", 5, &tableCol, 0);
    if (st != XO_OK || nameCol <= 0 || tableCol <= 0) return refuse(st != XO_OK ? st : XO_S_NOCOLUMN);
    XoVarDesc nd{}, td{};
    st = xvname(t, nameCol, &nd);
    if (st == XO_OK) st = xvname(t, tableCol, &td);
    /* both columns hold texts; a numeric one cannot bind anything */
    if (st != XO_OK || nd.type != XO_CHAR || td.type != XO_CHAR) return refuse(st);
    auto* nameBuf = static_cast<char*>(poolAlloc(s, static_cast<uint64_t>(nd.length)));
    auto* tableBuf = static_cast<char*>(poolAlloc(s, static_cast<uint64_t>(td.length)));
    if (nameBuf == nullptr || tableBuf == nullptr) HandleXexit(s, TWV_RC_RESOURCE, 0);
    // The get list ties the two columns to the two buffers, so each xyvget in the loop refills the
    // same memory with the current row.
    XoVarList* get = nullptr;
    st = xvgeti(t, 2, &get);
    if (st == XO_OK) st = xvgetd(get, nameCol, 0, nameBuf, nd.length, 8, 0, 0);
    if (st == XO_OK) st = xvgetd(get, tableCol, 0, tableBuf, td.length, 8, 0, 0);
    if (st == XO_OK) st = xvgete(get);
    if (st != XO_OK) return refuse(st);
    int64_t rows = -1;
    xoinfo(t, XO_INFO_NOBS, &rows);
    // -1 means that the first query gave no count, so a second kind of count is asked for. The
    // number is needed in advance because it sizes the array of bindings.
    if (rows == -1) xoinfo(t, XO_INFO_NOBS2, &rows);
    if (rows <= 0) return refuse(XO_OK);
    auto* bindings = static_cast<PmxEntry*>(poolAlloc(s, sizeof(PmxEntry) * static_cast<uint64_t>(rows)));
    if (bindings == nullptr) HandleXexit(s, TWV_RC_RESOURCE, 0);
    int32_t n = 0;
    // n counts accepted bindings and not rows read. When rows are refused, the loop therefore runs
    // on to the end of the data, while the array can never overflow.
    while (n < rows) {
        const XoStatus read = xybyget(t);
        if (read != XO_OK) {
            if (read != XO_S_EOF) {
                XoRow row{};
                row.table = t;
                xofprc(&row, read, 1);
            }
            break;
        }
        xyvget(get, nullptr);
        PmxEntry& b = bindings[n];
        // A refused row may have filled part of this slot, and the next row uses the same one, so
        // it is cleared each time.
        b = PmxEntry{};
        if (listRow(s, nameBuf, nd.length, tableBuf, td.length, &b)) ++n;
    }
    // Merging waits until the whole list has been read, so all bindings of the statement go
    // through one call, marked for cube 0.
    TwvAddLoadablePMXEntries(s, bindings, n, 0);
    closeList(s);
    s->procPool->free(s->procPool, bindings);
}

/* ------------------------------------------------------------ The DATA= form */

void dataForm(RGRDStr* s, const char* name, QovpTableRef* ref) {
    const auto length = static_cast<int32_t>(std::strlen(name));
    if (length > TWV_PMX_NAME) {
        xpmlog(TWV_MSG_GROUP, 756, "%d %.*s", length, length, name);
        return;
    }
    PmxEntry b{};
    setName(b.name, name, length);
    if (qovrsk_hashfind(nameTable(s), b.name) != nullptr) {
        xpmlog(TWV_MSG_GROUP, 2119, "%d %.*s", length, length, b.name);
        return;
    }
    InputTableRef& t = b.table;
    std::memset(t.libref, ' ', 8);
    // A table reference without a libref means the WORK library.
    const char* lib = ref->libref[0] != '\0' ? ref->libref : "WORK";
    for (size_t i = 0; i < 8 && lib[i] != '\0'; ++i) t.libref[i] = upper(lib[i]);
    // The length is bounded because a member name of full width need not be terminated.
    const size_t memberLength = strnlen(ref->member, TWV_PMX_NAME);
    std::memcpy(t.member, ref->member, memberLength);
    b.memberLength = static_cast<int64_t>(memberLength);
    // The statement's reference is kept by pointer and not copied; it travels with the binding
    // into the merged table entry.
    t.stmtRef = ref;
    // As in the list form, the statement does not say whether the matrix is used, so the value
    // starts below 0 and 1.
    b.used = -1;
    TwvPmxKey(b.key, t.libref, t.member, b.memberLength);
    addPmxTableRef(s, &b, 0);
}

}  // namespace

/* ================================================================ Statement */

void TwvParametersStmt(RGRDStr* state, QovpStmtNode* node) {
    // The tables have to exist before either form runs, since both look names up in the name table
    // before they merge anything.
    if (!makeTables(state)) {
        xpmlog(TWV_MSG_GROUP, 101, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    // A list table takes precedence, and NAME= and DATA= are not looked at then. The other form
    // needs both of its options; one alone binds nothing.
    if (QovpTableRef* list = twvSlotTable(node, 3)) {
        listForm(state, list);
        return;
    }
    const char* name = twvSlotText(node, 1);
    QovpTableRef* data = twvSlotTable(node, 2);
    if (name != nullptr && data != nullptr) dataForm(state, name, data);
}

/* ================================================================ Merging */

PmxTableRef* addPmxTableRef(RGRDStr* state, PmxEntry* b, int32_t cube) {
    if (!makeTables(state)) {
        xpmlog(TWV_MSG_GROUP, 101, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    // The key of libref and member decides whether the table is known. A known one only gains a
    // name or a cube mark, so several names can share one table that goes to the grid once.
    auto* t = static_cast<PmxTableRef*>(qovrsk_hashfind(keyTable(state), b->key));
    if (t != nullptr) {
        // The larger value wins: a binding known to be used raises -1 or 0 to 1, and nothing
        // lowers it again.
        if (b->used > t->used) t->used = b->used;
        PmxNameRec* r = findName(t, b->name);
        if (r != nullptr) {
            // The mark only goes from 0 to set, so a later unreferenced binding cannot undo it.
            if (r->referenced == 0) r->referenced = b->referenced;
            if (cube >= 0 && cube < t->cubeCount) r->cubeMarks[cube] = 1;
        } else if (newName(state, t, b->name, b->referenced, cube) == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
    } else {
        t = static_cast<PmxTableRef*>(poolAlloc(state, sizeof(PmxTableRef)));
        if (t == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        // Must come before newName, which allocates one mark per cube from this count.
        t->cubeCount = subCubes(state);
        if (newName(state, t, b->name, b->referenced, cube) == nullptr) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        InputTableRef& r = t->table;
        r.table = b->table.table;
        r.stmtRef = b->table.stmtRef;
        std::memcpy(r.libref, b->table.libref, sizeof r.libref);
        std::memcpy(r.engine, b->table.engine, sizeof r.engine);
        std::memcpy(r.member, b->table.member, sizeof r.member);
        r.present = 1;
        r.allowDirect = 1;
        t->memberLength = b->memberLength;
        t->used = b->used;
        std::memcpy(t->key, b->key, TWV_PMX_KEY);
        /* the binding's table now belongs to the merged entry */
        b->table.table = nullptr;
        b->table.reader = nullptr;
        // A table that cannot be processed is returned without being linked or registered, so it
        // is in neither the list nor the two hash tables, and later steps do not see it.
        if (TwvProcessInputDataset(state, &r) != 0) return t;
        // The name lists are taken over by pointer, so their arrays have to outlive the binding
        // they came with.
        t->names1 = b->names1;
        t->lengths1 = b->lengths1;
        t->names2 = b->names2;
        t->lengths2 = b->lengths2;
        t->count1 = b->count1;
        t->count2 = b->count2;
        t->longest = b->longest;
        // New tables go to the front, so the list runs from the newest to the oldest, and
        // FinalizePmxTableRefs numbers them in that order.
        t->next = firstTable(state);
        pmx(state).head = t;
        ++pmx(state).count;
        auto* key = static_cast<char*>(poolAlloc(state, TWV_PMX_KEY));
        // The comma expression fills the key before the insertion reads it. A null key ends the
        // condition first, so nothing is copied to it.
        if (key == nullptr || (std::memcpy(key, t->key, TWV_PMX_KEY), qovrsk_hashinsert2(keyTable(state), t, key, nullptr)) != 0) {
            xpmlog(TWV_MSG_GROUP, 101, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
    }
    // By now the table is in the list and the key table in both branches, so the name cannot
    // resolve to a table that was never linked.
    if (!registerName(state, b->name, t)) {
        xpmlog(TWV_MSG_GROUP, 101, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
    return t;
}

QovStatus TwvAddLoadablePMXEntries(RGRDStr* state, PmxEntry* bindings, int32_t n, int32_t cube) {
    // Nothing to bind counts as success, which lets callers pass an empty set without a test of
    // their own.
    if (bindings == nullptr || n <= 0) return QOV_OK;
    if (!makeTables(state)) return static_cast<QovStatus>(kStatusNoMemory);
    for (int32_t i = 0; i < n; ++i) {
        PmxEntry* b = &bindings[i];
        auto* t = static_cast<PmxTableRef*>(qovrsk_hashfind(keyTable(state), b->key));
        if (t != nullptr) {
            // The name is already served by this table, so only its marks are updated; its lists
            // are not compared again.
            if (PmxNameRec* r = findName(t, b->name)) {
                if (r->referenced == 0) r->referenced = b->referenced;
                if (cube >= 0 && cube < t->cubeCount) r->cubeMarks[cube] = 1;
                continue;
            }
            // A table is sent to the grid with a single pair of name lists, so a further name for
            // it must describe the same rows and columns. A difference ends the run.
            if (!sameLists(t, b->count1, b->names1, b->lengths1, b->count2, b->names2, b->lengths2))
                listsDiffer(state, t);
            if (newName(state, t, b->name, b->referenced, cube) == nullptr)
                return static_cast<QovStatus>(kStatusNoMemory);
            if (!registerName(state, b->name, t)) {
                xpmlog(TWV_MSG_GROUP, 101, nullptr);
                HandleXexit(state, TWV_RC_RESOURCE, 0);
            }
            continue;
        }
        // Has to be set before the open call, which receives this table reference.
        b->table.allowDirect = 1;
        // A table that cannot be opened is left out, and the loop goes on with the remaining
        // bindings. Opening comes first because addPmxTableRef moves the open table from the
        // binding into its own entry.
        if (TwvOpenInputDsForLoad(state, &b->table) == 0) addPmxTableRef(state, b, cube);
    }
    return QOV_OK;
}

QovStatus LoadPmxTableRefsFromExp(RGRDStr* state) {
    using InstanceFn = void** (*)(void**);
    using ListFn = int32_t (*)(void**, void**);
    // The definitions are reached in two steps: the loader's slot gives the runtime instance, and
    // a slot of that instance gives the list function. If either is missing, or the call reports
    // an error, the result is kStatusFailed.
    auto instanceOf = twvenv::entry<InstanceFn>(state, kSlotRuntimeInstance);
    void** runtime = instanceOf != nullptr ? instanceOf(twvenv::inst(state)) : nullptr;
    auto list = runtime != nullptr ? reinterpret_cast<ListFn>(runtime[QRI_GETPMXLIST]) : nullptr;
    void* first = nullptr;
    if (list == nullptr || list(runtime, &first) != 0) return static_cast<QovStatus>(kStatusFailed);
    RgrdPmxTables& p = pmx(state);
    int32_t defined = 0;
    // A first pass counts the definitions so that the array can be sized. Both passes leave out
    // those with source kind 0.
    for (auto* d = static_cast<PmxMatrix*>(first); d != nullptr; d = d->next) defined += d->sourceKind != 0 ? 1 : 0;
    // Without definitions of its own, the call merges the bindings the state already holds.
    if (defined == 0)
        return TwvAddLoadablePMXEntries(state, static_cast<PmxEntry*>(p.envBindings), p.envCount, 0);
    auto* bindings = static_cast<PmxEntry*>(poolAlloc(state, sizeof(PmxEntry) * static_cast<uint64_t>(defined)));
    if (bindings == nullptr || !makeTables(state)) return static_cast<QovStatus>(kStatusNoMemory);
    // The array stays in the state because GetPmxTablesFromCubes reads it later. The count is
    // raised only at the end of each round, so it covers completed bindings alone.
    p.envBindings = bindings;
    p.envCount = 0;
    for (auto* d = static_cast<PmxMatrix*>(first); d != nullptr; d = d->next) {
        if (d->sourceKind == 0) continue;
        PmxEntry& b = bindings[p.envCount];
        b = PmxEntry{};
        const char* name = d->name != nullptr ? d->name : "";
        setName(b.name, name, static_cast<int32_t>(strnlen(name, TWV_PMX_NAME)));
        const int32_t used = d->sourceKind == 1 ? 1 : 0;
        // The name is already bound, for example by a PARAMETER statement, and keeps that table.
        // The definition only supplies what the binding lacked: the used flag, the name width, the
        // lists and the reference mark.
        if (auto* t = static_cast<PmxTableRef*>(qovrsk_hashfind(nameTable(state), b.name))) {
            if (used == 1) t->used = 1;
            bool referenced = false;
            for (PmxNameRec* r = t->names; r != nullptr; r = r->next) referenced = referenced || r->referenced != 0;
            // The lists are compared only if one of the table's names is referenced already.
            // Before that they may be empty, since a statement's bindings carry none, and the
            // assignments below fill them.
            if (referenced && !sameLists(t, d->rows, d->rowNames, d->rowNameLens, d->columns, d->colNames,
                                         d->colNameLens))
                listsDiffer(state, t);
            if (t->longest == 0) t->longest = d->nameLen;
            if (t->count1 == 0 || t->names1 == nullptr || t->lengths1 == nullptr) {
                t->count1 = d->rows;
                t->names1 = d->rowNames;
                t->lengths1 = d->rowNameLens;
            }
            if (t->count2 == 0 || t->names2 == nullptr || t->lengths2 == nullptr) {
                t->count2 = d->columns;
                t->names2 = d->colNames;
                t->lengths2 = d->colNameLens;
            }
            // This mark keeps the name alive: FinalizePmxTableRefs removes each name still at 0.
            if (PmxNameRec* r = findName(t, b.name)) r->referenced = 1;
            continue;
        }
        b.referenced = 1;
        b.used = used;
        InputTableRef& r = b.table;
        std::memcpy(r.libref, d->library, 8);
        std::memcpy(r.engine, d->engine, 8);
        const size_t memberLength = strnlen(d->member, TWV_PMX_NAME);
        std::memcpy(r.member, d->member, memberLength);
        b.memberLength = static_cast<int64_t>(memberLength);
        r.present = 1;
        TwvPmxKey(b.key, r.libref, r.member, b.memberLength);
        r.options = poolText(state, d->location1);
        r.path = poolText(state, d->location2);
        // poolText gives null for an empty text as well, so only a null copy of a text that has
        // characters is a memory failure.
        if ((d->location1 != nullptr && d->location1[0] != '\0' && r.options == nullptr) ||
            (d->location2 != nullptr && d->location2[0] != '\0' && r.path == nullptr))
            return static_cast<QovStatus>(kStatusNoMemory);
        b.longest = d->nameLen;
        b.count1 = d->rows;
        b.names1 = d->rowNames;
        b.lengths1 = d->rowNameLens;
        b.count2 = d->columns;
        b.names2 = d->colNames;
        b.lengths2 = d->colNameLens;
        ++p.envCount;
    }
    return TwvAddLoadablePMXEntries(state, bindings, p.envCount, 0);
}

void FinalizePmxTableRefs(RGRDStr* state) {
    RgrdPmxTables& p = pmx(state);
    int32_t number = 0;
    // link is the address of the pointer that leads to the current table, so removing the head and
    // removing a later table are the same assignment. The inner loop treats the names in the same
    // way.
    PmxTableRef** link = reinterpret_cast<PmxTableRef**>(&p.head);
    while (*link != nullptr) {
        PmxTableRef* t = *link;
        PmxNameRec** at = &t->names;
        while (*at != nullptr) {
            PmxNameRec* r = *at;
            if (r->referenced != 0) {
                at = &r->next;
                continue;
            }
            xpmlog(TWV_MSG_GROUP, 2115, "%s %.8s %s", r->name, t->table.libref, t->table.member);
            // The name table may lead this name to another table; only an entry that belongs to
            // this one is removed.
            if (qovrsk_hashfind(nameTable(state), r->name) == t) qovrsk_hashremove(nameTable(state), r->name);
            *at = r->next;
            --t->nameCount;
        }
        if (t->names == nullptr) {
            xpmlog(TWV_MSG_GROUP, 2121, "%.8s %s", t->table.libref, t->table.member);
            // The hash entry has to go along with the list entry, or a later binding with the same
            // key would find a table that is no longer listed.
            qovrsk_hashremove(keyTable(state), t->key);
            TwvCloseInputDataset(&t->table);
            *link = t->next;
            --p.count;
            // link is not advanced here, because it already leads to the table after the removed
            // one.
            continue;
        }
        // Numbers are given only to tables that stay, so they run from 0 without gaps: of three
        // tables with the middle one removed, the others become 0 and 1.
        t->number = number++;
        /* a table of the in-memory engine on a grid is read by the nodes through the host's server component */
        if (!t->markedForBridge) {
            // The number has to be set before this call, which receives its address. The flag
            // keeps a second pass from marking the same table again.
            TwvMarkBridgeInput(state, 3, &t->table, &t->number);
            t->markedForBridge = 1;
        }
        // Set inside the loop, so a run whose tables were all removed does not announce input
        // tables for the nodes.
        state->gridClient.inputTablesLoaded = 1;
        state->options.runFlags |= OSTREL_RUN_NODE_TABLES;
        link = &t->next;
    }
}

/* ================================================================ Cube records */

namespace {

/* A copy of n names, each in a buffer of width + 1 bytes holding its length bytes; false without memory. */
bool copyNames(RGRDStr* s, int32_t n, char* const* names, const int32_t* lengths, int32_t width, char*** outNames,
               int32_t** outLengths) {
    *outNames = nullptr;
    *outLengths = nullptr;
    // Having nothing to copy is a success with null results, so false is left to mean a lack of
    // memory.
    if (n <= 0 || names == nullptr || lengths == nullptr) return true;
    auto* copies = static_cast<char**>(poolAlloc(s, sizeof(char*) * static_cast<uint64_t>(n)));
    auto* sizes = static_cast<int32_t*>(poolAlloc(s, sizeof(int32_t) * static_cast<uint64_t>(n)));
    if (copies == nullptr || sizes == nullptr) return false;
    for (int32_t i = 0; i < n; ++i) {
        int32_t len = lengths[i] > 0 ? lengths[i] : 0;
        if (len > width) len = width;
        sizes[i] = lengths[i];
        // The buffers share one size with a zeroed spare byte: with width 8, "EUR" sits in 9 bytes
        // and is terminated.
        copies[i] = static_cast<char*>(poolAlloc(s, static_cast<uint64_t>(width) + 1));
        if (copies[i] == nullptr) return false;
        if (len > 0 && names[i] != nullptr) std::memcpy(copies[i], names[i], static_cast<size_t>(len));
    }
    *outNames = copies;
    *outLengths = sizes;
    return true;
}

[[noreturn]] void cubeRecordNoMemory(RGRDStr* s) {
    xpmlog(TWV_MSG_GROUP, 25, nullptr);
    HandleXexit(s, TWV_RC_RESOURCE, 0);
}

}  // namespace

int32_t SetPmxTablesInCube(RGRDStr* state, RgrdCubeHeader* header) {
    const RgrdPmxTables& p = pmx(state);
    int32_t count = 0;
    int32_t tables = 0;
    // The cube record has one entry per name and not per table: a table with three names and one
    // with a single name make four entries.
    for (PmxTableRef* t = firstTable(state); t != nullptr && tables < p.count; t = t->next, ++tables)
        count += t->nameCount > 1 ? t->nameCount : 1;
    header->pmxCount = count;
    if (count == 0) return 0;
    auto* entries = static_cast<PmxEntry*>(poolAlloc(state, sizeof(PmxEntry) * static_cast<uint64_t>(count)));
    if (entries == nullptr) cubeRecordNoMemory(state);
    header->pmxEntries = entries;
    int32_t at = 0;
    tables = 0;
    for (PmxTableRef* t = firstTable(state); t != nullptr && tables < p.count; t = t->next, ++tables) {
        // Each name of a table gets its own full copy of the description, so an entry of the cube
        // record can be read without the others.
        for (PmxNameRec* r = t->names; r != nullptr && at < count; r = r->next) {
            PmxEntry& e = entries[at++];
            std::memcpy(e.name, r->name, TWV_PMX_NAME + 1);
            std::memcpy(e.table.libref, t->table.libref, sizeof e.table.libref);
            std::memcpy(e.table.engine, t->table.engine, sizeof e.table.engine);
            std::memcpy(e.table.member, t->table.member, sizeof e.table.member);
            e.memberLength = t->memberLength;
            // Testing the source first makes a null copy a plain sign of missing memory.
            if (t->table.options != nullptr && t->table.options[0] != '\0') {
                e.table.options = poolText(state, t->table.options);
                if (e.table.options == nullptr) cubeRecordNoMemory(state);
            }
            if (t->table.path != nullptr && t->table.path[0] != '\0') {
                e.table.path = poolText(state, t->table.path);
                if (e.table.path == nullptr) cubeRecordNoMemory(state);
            }
            e.used = t->used;
            // Must be set before the lists are copied, because it is the buffer width for both of
            // them.
            e.longest = t->longest;
            e.count2 = t->count2 > 0 ? t->count2 : 0;
            e.count1 = t->count1 > 0 ? t->count1 : 0;
            if (!copyNames(state, e.count2, t->names2, t->lengths2, e.longest, &e.names2, &e.lengths2) ||
                !copyNames(state, e.count1, t->names1, t->lengths1, e.longest, &e.names1, &e.lengths1))
                cubeRecordNoMemory(state);
        }
    }
    return 0;
}

void GetPmxTablesFromCubes(RGRDStr* state) {
    /* the sub-cube records of a stored cube carry no matrices: the cube's own record serves cube 0 */
    RgrdCubeHeader& c = state->cubeHeader;
    RgrdPmxTables& p = pmx(state);
    // The two sets are combined only if the cube comes from a store and both sides have entries.
    // Otherwise the cube's own entries are merged unchanged at the end.
    if (state->storeLibref != nullptr && p.envBindings != nullptr && p.envCount > 0 && c.pmxCount > 0) {
        /* the exported environment's definitions come first; the cube keeps the names it alone binds */
        const int32_t n = p.envCount + c.pmxCount;
        // Sized for the case that no name is shared. With two definitions and three cube entries,
        // one of them already bound, four of the five slots are used.
        auto* merged = static_cast<PmxEntry*>(poolAlloc(state, sizeof(PmxEntry) * static_cast<uint64_t>(n)));
        if (merged == nullptr || !makeTables(state)) {
            xpmlog(TWV_MSG_GROUP, 25, nullptr);
            HandleXexit(state, TWV_RC_RESOURCE, 0);
        }
        int32_t kept = 0;
        for (int32_t i = 0; i < p.envCount; ++i) merged[kept++] = static_cast<PmxEntry*>(p.envBindings)[i];
        // The name table decides which cube entries are left out, so a name bound by any earlier
        // step wins over the cube's binding.
        for (int32_t i = 0; i < c.pmxCount; ++i)
            if (qovrsk_hashfind(nameTable(state), c.pmxEntries[i].name) == nullptr) merged[kept++] = c.pmxEntries[i];
        // The old array can go because its entries were copied by value; the texts and lists they
        // point to live on in the merged array.
        state->procPool->free(state->procPool, c.pmxEntries);
        c.pmxEntries = merged;
        c.pmxCount = kept;
    }
    if (c.pmxCount > 0 && TwvAddLoadablePMXEntries(state, c.pmxEntries, c.pmxCount, 0) != QOV_OK) {
        xpmlog(TWV_MSG_GROUP, 25, nullptr);
        HandleXexit(state, TWV_RC_RESOURCE, 0);
    }
}

void TwvClosePmxTables(RGRDStr* state) {
    // Only the host tables are closed; the list and the hash tables stay as they are.
    for (PmxTableRef* t = firstTable(state); t != nullptr; t = t->next) TwvCloseInputDataset(&t->table);
}

/* ================================================================ Sending */

int32_t TwvSendPMX(RGRDStr* state) {
    if (state->debugFlag != 0) xpmlog(TWV_MSG_GROUP, 582, nullptr);
    const OSTREL_OPTIONS& o = state->options;
    int32_t n = pmx(state).count;
    if (state->taskKind == TWV_TASK_QUERY) {
        // A query takes the matrices along only if something on this list asks for them: post
        // variables, an output hierarchy, a mitCount other than 0, or the user's output variables
        // or statistics. Otherwise it sends a count of 0.
        const bool needed = (o.runFlags & OSTREL_RUN_POSTVARS) != 0 || (o.modeFlags & OSTREL_MODE_POSTVARS2) != 0 ||
                            state->outputOptions.outputHierarchy != nullptr || o.mitCount != 0 ||
                            twvenv::userOutVars(state) != nullptr || twvenv::userStatistics(state) != nullptr;
        if (!needed) n = 0;
    } else if (state->taskKind == TWV_TASK_PORTQUERY) {
        n = 0;
    }
    const TwvChannelWriter w{state->gridChannel};
    // The count goes out even when it is 0, and then nothing else follows.
    w.i32(n);
    if (n == 0) return 0;
    int32_t largest = 0;
    // The cube count and the largest number of names go ahead of the tables. Each table then sends
    // its own number of names.
    for (PmxTableRef* t = firstTable(state); t != nullptr; t = t->next)
        if (t->nameCount > largest) largest = t->nameCount;
    w.i32(firstTable(state) != nullptr ? firstTable(state)->cubeCount : 0);
    w.i32(largest);
    const int32_t first = TwvReadGridStatus(state);
    // The table descriptions are sent only if the grid accepted the counts.
    if (first == TWV_WORD_OK) {
        for (PmxTableRef* t = firstTable(state); t != nullptr; t = t->next) {
            w.i32(t->nameCount);
            for (PmxNameRec* r = t->names; r != nullptr; r = r->next) {
                w.bytes(r->name, TWV_PMX_NAME + 1);
                // The marks are sent raw, one byte per sub-cube, so their length is the cube count
                // announced before the tables.
                w.bytes(r->cubeMarks, t->cubeCount);
            }
            w.i32(t->used);
            w.i32(t->number);
            if (t->table.hdfs) {
                char path[kHdfsPathBytes];
                // The added 1 makes the terminating NUL part of the length and of the bytes sent.
                // A 0 in the place of the length means that no path follows.
                const int32_t m = TwvCreateHdfsPath(path, kHdfsPathBytes, t->table.options, t->table.member) + 1;
                w.i32(m);
                w.bytes(path, m);
            } else {
                w.i32(0);
            }
            const auto memberLength = static_cast<int32_t>(t->memberLength);
            w.i32(memberLength);
            w.bytes(t->table.member, memberLength);
            w.i32(t->longest);
            // Each name goes out as its length followed by that many bytes. Without a length array
            // the lengths are sent as 0, which keeps the number of items in step with the count.
            auto list = [&](int32_t count, char* const* names, const int32_t* lengths) {
                w.i32(count);
                for (int32_t i = 0; i < count; ++i) {
                    const int32_t len = lengths != nullptr ? lengths[i] : 0;
                    w.i32(len);
                    if (len > 0 && names != nullptr) w.bytes(names[i], len);
                }
            };
            list(t->count1, t->names1, t->lengths1);
            list(t->count2, t->names2, t->lengths2);
            // A table read directly by the nodes sends no column descriptions here and no rows in
            // the loop below; the two tests have to agree.
            if (!t->table.direct) twvds_sendDataDescs(state, t->table.reader, 582);
        }
    }
    // The second status is read even if the first was a refusal, so both words are off the channel
    // before the failure is returned.
    const int32_t second = TwvReadGridStatus(state);
    if (first != TWV_WORD_OK || second != TWV_WORD_OK) return kStatusFailed;
    // The results of all tables are added up and the loop goes on after a failure, so the
    // remaining tables are still sent and any failure shows in the sum.
    int32_t failed = 0;
    for (PmxTableRef* t = firstTable(state); t != nullptr; t = t->next) {
        if (t->table.direct) continue;
        InputTableReader* reader = t->table.reader;
        if (reader != nullptr && (reader->rowCount == 0 || (o.modeFlags & OSTREL_MODE_PROBE_DETAIL) != 0))
            xpmlog(TWV_MSG_GROUP, 2563, "%lld %.8s %d %s", static_cast<long long>(reader->rowCount),
                   t->table.libref, static_cast<int>(t->memberLength), t->table.member);
        /* with its row count, as the grid reads every input table's rows */
        failed += twvds_sendData(state, reader, 1, 583, 2111, 2112);
        // The entry lets go of its reader once the rows are sent, so later steps such as
        // TwvClosePmxTables find none there.
        t->table.reader = nullptr;
    }
    return failed;
}
