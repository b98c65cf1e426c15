/*
** The method catalogue: catalogue directories below a library holding the
** compiled-model table JQX_METHOD, the stored form of a method (header,
** method, variable lists, blocks, source), writing a compiled or loaded
** method, loading one into a compilation or into memory, the catalogue
** list of a compilation, COPYMETHOD, CONVERTMETHOD, DELETEMETHOD, import
** and the method kinds. Callers: the host method compiler (by role), the
** environment-method services and the export. One concern, kept whole:
** each operation reads or writes the one catalogue table and stored form.
*/
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmpxml.h"
#include "mlutils.h"
#include "qovext.h"
#include "rskeds.h"
#include "rskmeth.h"
#include "rskmlog.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "qov/wob.h"
#include "support/zlibpath.h"

namespace {

// Stores risk methods as XML records in one table per catalogue directory and reads them back.
// findCatalog turns a library and catalogue name into a directory with a library reference, which
// has to be given up again once the table is closed. write_method and load_method_ds are the two
// halves of the stored form, so a change to one record needs the matching change in the other.
// Copying and importing run a load into an RskSource, then rskmLines, an optional check_method,
// and a write. The operations share the compilation record and, where it has one, its method
// state.
constexpr const char kTable[] = "JQX_METHOD";
constexpr int32_t kChunk = 500;          /* variables per category and VariableList record */
constexpr int32_t kEnd = 2049;           /* the end of the table */

// The letter is what a stored method carries in its "Kind" item. The long name serves as the
// subtype and group of the written records, and the short name is what kindName returns. The two
// names differ for P, S and M only. Letters must stay unique, because kindOf stops at the first
// match.
struct Kind {
    char        letter;
    const char* shortName;
    const char* longName;
};
constexpr Kind kKinds[] = {
    {'I', "INPUT", "INPUT"},           {'P', "PRICE", "PRICING"},         {'T', "TRANS", "TRANS"},
    {'J', "PROJECT", "PROJECT"},       {'V', "POSTVAR", "POSTVAR"},       {'R', "POSTPRICE", "POSTPRICE"},
    {'S', "SCORE", "SCORING"},         {'M', "MITIGATE", "MITIGATING"},   {'Z', "TRADE", "TRADE"},
    {'A', "ALLOCATION", "ALLOCATION"}, {'C', "COMPUTED", "COMPUTED"},     {'L', "POSTLOAD", "POSTLOAD"},
    {'G', "MODEL", "MODEL"},           {'O', "MODEL_OVERRIDE", "MODEL_OVERRIDE"},
    {'Q', "PREQUERY", "PREQUERY"},     {'K', "COMPUTED_ROLLUP", "COMPUTED_ROLLUP"},
    {'B', "ROLLUP", "ROLLUP"},
};

// The match is case-sensitive, so 'p' finds nothing. Callers supply their own text for an unknown
// letter: kindName gives "*UNDEF*" and longKind gives "UNDEFINED".
const Kind* kindOf(char letter) {
    for (const Kind& k : kKinds)
        if (k.letter == letter) return &k;
    return nullptr;
}
const char* longKind(char letter) {
    const Kind* k = kindOf(letter);
    return k != nullptr ? k->longName : "UNDEFINED";
}

const RskMsgContext* ctx(const CmpRecord* r) {
    // A compilation may have no method state, or a state without a session. The context is then
    // null and is handed to rskmlog like that.
    RskMethodState* st = rskmState(r);
    return st != nullptr && st->session != nullptr ? &st->session->msgContext : nullptr;
}

// The result only points at the caller's bytes, so the string behind it has to outlive the call
// that uses it. That is why table and key names are kept in local strings first. A negative n
// means the text ends at its NUL.
cmpxml_vstring vs(const char* s, int64_t n = -1) {
    return cmpxml_vstring{0, n < 0 ? static_cast<int64_t>(std::strlen(s)) : n, s};
}

std::string upper(const char* s, size_t n) {
    std::string u(s, n);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

/* A catalogue: its library reference (8, blank-padded) and whether it was assigned for us. */
struct Catalog {
    // The ninth byte holds the terminator, because the reference is also passed on as a C string.
    char    libref[9] = "        ";
    int32_t assigned = 0;
    bool    found = false;
};

struct PathSearch {
    std::string cat;           /* lower-case catalogue name */
    bool        create = false;
    std::string dir;           /* the directory chosen */
};

/* Per path of a library: the catalogue directory under it, or (create mode) the first path. */
int32_t catalogPath(RiskSession*, const char* path, int32_t len, void* arg) {
    auto* ps = static_cast<PathSearch*>(arg);
    char buf[2048];
    if (zlnknam(buf, sizeof buf, path, len, ps->cat.data(), static_cast<int32_t>(ps->cat.size())) < 0) return 0;
    // In create mode the first path whose name could be built is taken even when no directory
    // exists there yet; findCatalog makes it afterwards. In find mode a path counts only if the
    // directory exists. A name that does not fit the buffer skips that path.
    if (zisdir(buf, static_cast<int32_t>(std::strlen(buf))) == 0 || ps->create) {
        ps->dir = buf;
        return 1;   /* later paths are skipped once a directory is chosen */
    }
    return 0;
}

/*
** Finds (or, create, makes) the catalogue directory of library libref and
** catalogue name cat, and assigns a library reference to it. 0, -1 when
** find mode finds no directory, 1 after a message.
*/
int32_t findCatalog(const CmpRecord* r, const char* libref, const char* cat, bool create, Catalog* out) {
    char lr[9];
    // The reference is cut or padded to exactly eight characters and then upper-cased, so "risk"
    // becomes "RISK    ".
    std::snprintf(lr, sizeof lr, "%-8.8s", libref != nullptr ? libref : "");
    for (char& c : lr) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int32_t lrLen = 8;
    while (lrLen > 0 && lr[lrLen - 1] == ' ') --lrLen;
    size_t catLen = cat != nullptr ? std::strlen(cat) : 0;
    while (catLen > 0 && cat[catLen - 1] == ' ') --catLen;
    if (catLen == 0) { rskmlog(ctx(r), RSKM_GROUP, 1029, lr); return 1; }
    // Before anything is created, the library must be known and must accept new members. The two
    // refusals log different messages, 1032 for an unknown library and 1033 for one that takes
    // nothing new, and both return 1.
    if (create) {
        XoLibInfo info{};
        std::memcpy(info.libref, lr, 8);
        XoStatus st = xhlinf2(&info);
        if (st != XO_OK) rskmlog(ctx(r), RSKM_GROUP, 1032, lr);
        if (st != XO_OK || (info.flags & XO_LIB_NONEW) != 0) {
            if (st == XO_OK) rskmlog(ctx(r), RSKM_GROUP, 1033, lr, static_cast<int32_t>(catLen), cat);
            return 1;
        }
    }
    const char* path = nullptr;
    int32_t pathLen = 0;
    // An unresolved library is an error when creating, but when finding it counts as nothing
    // found, so that callers can tell a missing method from a failure.
    if (zlib2ph(lr, &path, &pathLen) != 0 || path == nullptr) return create ? 1 : -1;
    PathSearch ps;
    // Directory names are lower case, so any spelling of the catalogue name leads to the same
    // directory.
    for (size_t i = 0; i < catLen; ++i) ps.cat.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(cat[i]))));
    ps.create = create;
    RskMethodState* stt = rskmState(r);
    RiskSession* session = stt != nullptr ? stt->session : nullptr;
    // A path text that starts with a parenthesis is a list of paths. catalogPath is then called
    // per path, and its return value of 1 stops the walk.
    if (pathLen > 0 && path[0] == '(') rskpthProcessConcatPaths(session, path, pathLen, catalogPath, &ps);
    else catalogPath(session, path, pathLen, &ps);
    if (ps.dir.empty()) return create ? 1 : -1;
    auto dirLen = static_cast<int32_t>(ps.dir.size());
    // Only create mode can arrive here without a directory, since find mode accepts existing ones
    // only.
    if (zisdir(ps.dir.data(), dirLen) != 0) {
        int32_t rc = zmkdirs(ps.dir.data(), dirLen, 0);
        if (rc != 0) { rskmlog(ctx(r), RSKM_GROUP, 1030, lr, rc); return 1; }
    }
    // The assigned flag tells whether the reference was made by this call. Only such a reference
    // may be given up later; one that existed before belongs to somebody else.
    if (zlibnam(ps.dir.data(), dirLen, out->libref, nullptr, nullptr, &out->assigned, nullptr) != 0) {
        rskmlog(ctx(r), RSKM_GROUP, 1031, static_cast<int32_t>(catLen), cat);
        return 1;
    }
    out->libref[8] = '\0';
    out->found = true;
    return 0;
}

// Clearing found makes a second call do nothing. The table must be closed before this runs,
// because its name is built on the reference given up here.
void releaseCatalog(Catalog* c) {
    if (c->found && c->assigned) xhldas2(c->libref);
    c->found = false;
}

/* "%8b.JQX_METHOD" of a catalogue's library reference. */
std::string tableName(const Catalog& c) {
    // The padding is removed before the dot is added: "RISK    " gives "RISK.JQX_METHOD".
    int32_t n = 8;
    while (n > 0 && c.libref[n - 1] == ' ') --n;
    return std::string(c.libref, static_cast<size_t>(n)) + "." + kTable;
}

/* Splits "lib.cat" into library (upper case, "WORK" when empty) and catalogue. */
void splitCatalog(const char* text, std::string* lib, std::string* cat) {
    std::string t = text != nullptr ? text : "";
    // Only the first dot splits the text. "risk.methods" gives RISK and methods, "methods" alone
    // gives WORK and methods, and "a.b.c" gives A and "b.c". check_method relies on the last form
    // to separate a catalogue from its member.
    size_t dot = t.find('.');
    *lib = dot == std::string::npos ? std::string() : upper(t.data(), dot);
    *cat = dot == std::string::npos ? t : t.substr(dot + 1);
    if (lib->empty()) *lib = "WORK";
    // The cut to 32 characters comes before the blanks are stripped, so blanks left at the end by
    // the cut are removed too.
    if (cat->size() > 32) cat->resize(32);
    while (!cat->empty() && cat->back() == ' ') cat->pop_back();
}

/* ---- writing ---- */

int32_t startRecord(cmpxml_handle* h, const char* type, const char* subtype, const RskMethod* m) {
    // The previous record is cleared first, so no owner, type or subtype is carried over into this
    // one. The statuses are OR-ed together: the result tells only whether a step failed, which is
    // why callers turn it into a plain 1.
    cmpxml_resetRecord(h);
    // load_method_ds skips records with any other owner, so this value and its test there have to
    // stay equal.
    int32_t rc = cmpxml_setOwner(h, "COMPILE", 7);
    rc |= cmpxml_setType(h, type, -1);
    if (subtype != nullptr && subtype[0] != '\0') rc |= cmpxml_setSubtype(h, subtype, -1);
    rc |= cmpxml_setName(h, m->name, m->nameLength);
    cmpxml_insertReset(h);
    return rc;
}

/* The type letter of a host symbol type code. */
char typeLetter(int32_t code) {
    // A code without a case is stored as U. A new host type code therefore needs a case here
    // before its own letter can appear in VarTypes.
    switch (code) {
        case 1: case 5: case 6: case 61: case 62: case 104: case 105: case 221: case 224: case 225: case 226:
        case 227: case 228: case 231: case 234: case 241: case 244: case 245: case 246: case 251: case 253:
        case 254: case 256: case 257: case 258: return 'N';
        case 2: case 7: case 8: case 9: case 10: case 102: return 'C';
        case 3: case 4: case 250: case 252: return 'D';
        case 11: return 'P';
        case 60: case 63: case 222: case 223: case 232: case 233: case 242: case 243: return 'A';
        case 70: case 80: case 255: return 'M';
        default: return 'U';
    }
}

/*
** The variables of a method's symbol context in order: the risk-engine
** object's once the method was checked, else the host symbols declared
** inside the method. Each gives its name, type code and category (0 input,
** 1 output, 2 intermediate).
*/
struct VarWalk {
    const RskMethod*     m;
    const RiskMethod*    checked;
    int32_t              index = 0;
    const CmpSymbol*     sym = nullptr;

    // The source of the variables is chosen once, here. A method that check_method has attached an
    // object to is walked through that object's array; otherwise the walk follows the symbol chain
    // and sym is its cursor.
    explicit VarWalk(const RskMethod* method) : m(method) {
        auto* o = static_cast<const RiskObjectHeader*>(m->symbolContext);
        checked = o != nullptr ? static_cast<const RiskMethod*>(o->payload) : nullptr;
        sym = checked == nullptr ? m->firstSymbol : nullptr;
    }
    // Returns false at the end and leaves the outputs untouched. The name comes with a length and
    // should be read by that length. For host symbols, intermediate wins over input when both
    // flags are set, and a symbol with neither counts as output.
    bool next(const char** name, int32_t* length, int32_t* typeCode, int* category) {
        if (checked != nullptr) {
            if (index >= checked->varCount) return false;
            const RiskMethodVar& v = checked->vars[index++];
            *name = v.name.text;
            *length = static_cast<int32_t>(v.name.length);
            *typeCode = v.typeCode;
            *category = v.category;
            return true;
        }
        if (sym == nullptr) return false;
        *name = sym->name;
        *length = sym->length;
        *typeCode = sym->typeCode;
        *category = (sym->flags & CMPA_SYM_INTERMEDIATE) ? 2 : (sym->flags & CMPA_SYM_INPUT) ? 0 : 1;
        // The last symbol is still delivered before the walk ends. Symbols chained behind it lie
        // outside the method.
        sym = sym == m->lastSymbol ? nullptr : sym->next;
        return true;
    }
};

/* The VariableList records of the method's symbol context, in chunks of 500 per category. */
int32_t writeVariables(cmpxml_handle* h, const RskMethod* m) {
    // The position in this array is the category number that VarWalk returns, so the order must
    // not change.
    static const char* const kCat[3] = {"Input", "Output", "Intermediate"};
    VarWalk walk(m);
    const char* name = nullptr;
    int32_t length = 0, typeCode = 0;
    int category = 0;
    // One variable is always read ahead. When a category is full, the variable in hand stays
    // pending and opens the next round, so none is lost between two sets of records.
    bool pending = walk.next(&name, &length, &typeCode, &category);
    while (pending) {
        std::string names[3], types[3];
        int32_t counts[3] = {0, 0, 0};
        for (; pending; pending = walk.next(&name, &length, &typeCode, &category)) {
            const int c = category;
            // A full category ends the round for all three. With 1 output followed by 501 inputs,
            // the first round writes an Input record of 500 and an Output record of 1, and the
            // second round writes an Input record of 1.
            if (counts[c] == kChunk) break;
            if (counts[c] > 0) { names[c] += ','; types[c] += ','; }
            names[c].append(name, static_cast<size_t>(length));
            types[c].push_back(typeLetter(typeCode));
            ++counts[c];
        }
        for (int c = 0; c < 3; ++c) {
            if (counts[c] == 0) continue;
            int32_t rc = startRecord(h, "VariableList", kCat[c], m);
            rc |= cmpxml_insertListStart(h, kCat[c]);
            rc |= cmpxml_insertCharData(h, "VarNames", names[c].data(), static_cast<int32_t>(names[c].size()));
            rc |= cmpxml_insertCharData(h, "VarTypes", types[c].data(), static_cast<int32_t>(types[c].size()));
            rc |= cmpxml_insertNumber(h, "NumVars", counts[c]);
            rc |= cmpxml_insertListEnd(h);
            if (rc != 0) return 1;
            if ((rc = cmpxml_writeRecord(h)) != 0) return rc;
        }
    }
    return 0;
}

int32_t position(const CmpStmt* s, const RskMethod* m) {
    // Positions count statements from the method's first one: with that at ordinal 40, a block
    // that starts at ordinal 43 is stored as 3. A missing statement also gives 0.
    return s != nullptr && m->beginStmt != nullptr ? s->ordinal - m->beginStmt->ordinal : 0;
}

int32_t write_xml_blocks(cmpxml_handle* h, const RskMethod* m) {
    // The blocks are counted beforehand because the header record precedes them, and the loader
    // allocates its block entries from this number.
    int32_t n = 0;
    for (RskBlock* b = m->blocks; b != nullptr; b = b->next) ++n;
    int32_t rc = startRecord(h, "Block_Header", nullptr, m);
    rc |= cmpxml_insertListStart(h, "Block_Header");
    rc |= cmpxml_insertNumber(h, "Num Blocks", n);
    rc |= cmpxml_insertListEnd(h);
    if (rc != 0) return 1;
    if ((rc = cmpxml_writeRecord(h)) != 0) return rc;
    for (RskBlock* b = m->blocks; b != nullptr; b = b->next) {
        rc = startRecord(h, "Block", rskcompn(b->section), m);
        rc |= cmpxml_insertListStart(h, "Block");
        rc |= cmpxml_insertNumber(h, "Type", b->section);
        // A block without a definition is still written, but with its Type alone. The loader then
        // falls back to 0 for both Start and End.
        if (b->defined && b->beginStmt != nullptr) {
            rc |= cmpxml_insertNumber(h, "Start", position(b->beginStmt, m));
            rc |= cmpxml_insertNumber(h, "End", position(b->endStmt, m));
        }
        rc |= cmpxml_insertListEnd(h);
        if (rc != 0) return 1;
        if ((rc = cmpxml_writeRecord(h)) != 0) return rc;
    }
    return 0;
}

/* The lines of the method: the descriptor's, or the compilation's between the method's labels. */
struct Lines {
    std::string                 storage;
    // Lines are kept as offsets because storage may move while it grows, which would leave
    // pointers into it dangling.
    std::vector<std::pair<size_t, size_t>> at;   /* offset, length */
};

int32_t collectLines(CmpRecord* r, const RskMethod* m, const RskSource* src, Lines* out) {
    // A descriptor must already have its lines array, which rskmLines builds. Empty lines are
    // dropped from either source, so the counts written later are those of the lines kept here and
    // may be lower than lineCount.
    if (src != nullptr) {
        for (int32_t i = 0; i < src->lineCount; ++i)
            if (src->lines[i].length > 0) {
                out->at.emplace_back(out->storage.size(), static_cast<size_t>(src->lines[i].length));
                out->storage.append(src->lines[i].text, static_cast<size_t>(src->lines[i].length));
            }
        return 0;
    }
    CmpStmt* first = nullptr;
    CmpStmt* last = nullptr;
    if (cmplsrc(r, m->beginLabel, m->endLabel, &first, &last) != 0) return 1;
    // The walk includes the last statement and stops there, even if the chain goes on with the
    // next method.
    for (CmpStmt* s = first; s != nullptr; s = s == last ? nullptr : s->next)
        if (s->text != nullptr && s->textLength > 0) {
            out->at.emplace_back(out->storage.size(), static_cast<size_t>(s->textLength));
            out->storage.append(s->text, static_cast<size_t>(s->textLength));
        }
    return 0;
}

/* ---- reading ---- */

std::string viewText(const cmpxml_view* v) { return v != nullptr ? std::string(v->text, static_cast<size_t>(v->length)) : std::string(); }

/* The named list of a record's XML text read into the pool (cleared first), or null. */
MapList* recordList(cmpxml_handle* h, const char* name, QOVPool* pool) {
    // Clearing the pool frees the list of the previous record, so strings taken from a list must
    // be used or copied before the next call.
    pool->clear(pool);
    const cmpxml_text* x = cmpxml_getXmlData(h);
    MapList* whole = x != nullptr && x->length > 0 ? xml_to_ml(x->text, x->length, ml_create(pool)) : nullptr;
    if (whole == nullptr) return nullptr;
    ml_element* e = ml_get_entry_by_key(whole, name);
    return e != nullptr && e_is_maplist(e) ? static_cast<MapList*>(e_get_value(e)) : nullptr;
}

void setText(NameValue* t, const char* s, size_t n) {
    if (t == nullptr || t->text == nullptr) return;
    // Text that is too long is cut to the capacity of the target, and no terminator is added. A
    // target that is null or has no buffer is skipped, so a description may leave out what it does
    // not need.
    size_t k = n < static_cast<size_t>(t->capacity) ? n : static_cast<size_t>(t->capacity);
    std::memcpy(t->text, s, k);
    t->length = static_cast<int64_t>(k);
}

/* Appends one source line: into the descriptor (false when it does not fit) or the token stream. */
bool appendLine(CmpRecord* r, RskSource* src, CmpTokenStream* stream, const char* text, size_t n) {
    if (src != nullptr) {
        // The extra byte is the line's NUL. The buffer has the size announced by the Source_Header
        // record, so lines that exceed it make the load fail and are never written past the end.
        if (src->buffer == nullptr || src->used + static_cast<int64_t>(n) + 1 > src->size) return false;
        std::memcpy(src->buffer + src->used, text, n);
        src->buffer[src->used + static_cast<int64_t>(n)] = '\0';
        src->used += static_cast<int64_t>(n) + 1;
        ++src->lineCount;
        return true;
    }
    if (stream == nullptr) return false;
    (void)r;
    // A copy is made because the stream is given the line together with a terminating NUL, which
    // the incoming text need not have.
    std::string line(text, n);
    line.push_back('\0');
    return xttpshb(stream, line.data(), static_cast<int64_t>(line.size())) == 0;
}

/*
** A "Block" record: a loaded method (m) gets the block of its section, a
** description its section and line range in the next free entry. 0, or 1
** when the method's block cannot be made.
*/
int32_t load_xml_block(MapList* ml, RskMethodState* st, RskMethod* m, RskMethodDesc* desc) {
    int32_t section = -1, start = 0, end = 0;
    mlread_int(ml, "Type", &section, -1);
    mlread_int(ml, "Start", &start, 0);
    mlread_int(ml, "End", &end, 0);
    // For a loaded method only the section is used; the stored line range goes to descriptions
    // alone. A record without a Type leaves the method unchanged and is not an error.
    if (m != nullptr) return section >= 0 && create_block(st, m, section, 0) == nullptr ? 1 : 0;
    if (desc->blocks.blocks != nullptr && desc->blocks.count < desc->blocks.capacity) {
        // An entry is three integers: section, start and end. check_method builds its block array
        // in the same layout.
        int32_t* b = desc->blocks.blocks + 3 * desc->blocks.count++;
        b[0] = section;
        b[1] = start;
        b[2] = end;
    }
    return 0;
}

/* The "Block_Header" record of a description: its block entries (12 bytes each, zero-filled) from pool. */
void load_xml_blockhdr(MapList* ml, const RskMethod* m, QOVPool* pool, RskMethodDesc* desc) {
    int32_t n = 0;
    mlread_int(ml, "Num Blocks", &n, 0);
    // A count below 1, or of 1048576 and more, allocates nothing. The limit keeps a damaged record
    // from asking for a huge array.
    if (m == nullptr && desc != nullptr && n > 0 && pool != nullptr && n < (1 << 20)) {
        desc->blocks.blocks = static_cast<int32_t*>(pool->alloc(pool, static_cast<uint64_t>(n) * 12, QOV_ALLOC_ZERO));
        desc->blocks.capacity = desc->blocks.blocks != nullptr ? n : 0;
        desc->blocks.count = 0;
    }
}

}  // namespace

extern "C" {

// The buffer is zero-filled first, so it holds an empty string when the name does not fit. The
// name must fit with its terminator: "POSTPRICE" has 9 letters, so cap 10 returns 9 and cap 9
// returns 0.
int32_t kindName(char letter, char* buf, int32_t cap) {
    const Kind* k = kindOf(letter);
    const char* n = k != nullptr ? k->shortName : "*UNDEF*";
    auto len = static_cast<int32_t>(std::strlen(n));
    if (buf == nullptr || cap <= 0) return 0;
    std::memset(buf, 0, static_cast<size_t>(cap));
    if (len >= cap) return 0;
    std::memcpy(buf, n, static_cast<size_t>(len));
    return len;
}

int32_t expand_method_kind(char letter, NameValue* text) {
    if (text == nullptr || text->text == nullptr) return 0;
    const char* n = longKind(letter);
    int32_t len = static_cast<int32_t>(std::strlen(n));
    // Unlike kindName, a name that is too long is cut to the capacity, and no terminator is
    // written.
    if (len > text->capacity) len = static_cast<int32_t>(text->capacity);
    std::memcpy(text->text, n, static_cast<size_t>(len));
    text->length = len;
    return len;
}

/* Exported entries of the method store kept for its callers: the store
** takes the environment from the method description, so both do nothing. */
int32_t compxml_setEnvName(void) { return 0; }
int32_t compxml_getEnvName(void) { return 0; }

char rskmKindLetter(const char* name, int32_t length) {
    if (name == nullptr) return 0;
    // The short name, the long name or the single letter are accepted in any case: "price",
    // "Pricing" and "p" all give 'P'. Zero means no match.
    std::string u = upper(name, static_cast<size_t>(length));
    for (const Kind& k : kKinds)
        if (u == k.shortName || u == k.longName || (u.size() == 1 && u[0] == k.letter)) return k.letter;
    return 0;
}

void rskmCloseHandle(void* handle) {
    if (handle != nullptr) cmpxml_cleanup(static_cast<cmpxml_handle*>(handle));
}

// Writes the records in the order header, method, variables, blocks, source header and source
// lines; the loader depends on the source header coming before the lines. The handle is left open
// on success and on later failures, so the caller has to end with rskmCloseHandle and then give up
// the library reference if assigned is set. A null source takes the lines from the compilation
// itself.
int32_t write_method(CmpRecord* r, RskMethod* m, void** handle, RskSource* source, const char* libref,
                     const char* catalog, char* librefOut, int32_t* assigned) {
    if (handle == nullptr || libref == nullptr || catalog == nullptr || m == nullptr) return 1;
    std::string key = upper(m->name, static_cast<size_t>(m->nameLength));
    // The first call finds or creates the catalogue and fills librefOut. Later calls with the same
    // handle variable skip that step and reuse librefOut, so the caller must keep the buffer
    // unchanged between calls.
    if (*handle != nullptr) {
        /* the shared handle: the next method's records go under its own key */
        cmpxml_handle* old = static_cast<cmpxml_handle*>(*handle);
        cmpxml_cleanup(old);
        *handle = nullptr;
    } else {
        Catalog c;
        if (findCatalog(r, libref, catalog, true, &c) != 0) return 1;
        // Eight bytes are copied without a terminator, which is why callers pass a nine-byte
        // buffer that already ends in NUL.
        std::memcpy(librefOut, c.libref, 8);
        if (assigned != nullptr) *assigned = c.assigned;
    }
    Catalog target;
    std::memcpy(target.libref, librefOut, 8);
    std::string table = tableName(target);
    cmpxml_vstring t = vs(table.c_str()), mk = vs(key.c_str()), pfx = vs("T");
    int32_t out = 0;
    auto* h = cmpxml_output_prefix(&t, &mk, &pfx, &out);
    if (h == nullptr) return out != 0 ? out : 1;
    *handle = h;
    RskMethodState* st = rskmState(r);
    int64_t obfuscate = r != nullptr ? r->obfuscate : 0;
    const char* group = longKind(m->kind);
    cmpxml_vstring label = vs(m->name, m->nameLength), grp = vs(group);
    int32_t rc = cmpxml_writeHeader(h, "Method", &label, nullptr, &grp, obfuscate, nullptr, nullptr, nullptr);
    if (rc != 0) return rc;
    rc = startRecord(h, "Method", group, m);
    char kind[2] = {m->kind, '\0'};
    rc |= cmpxml_insertListStart(h, "Method");
    rc |= cmpxml_insertString(h, "Version", "V9      ", 8);
    rc |= cmpxml_insertString(h, "Kind", kind, 1);
    rc |= cmpxml_insertCharData(h, "Desc", m->label, static_cast<int32_t>(std::strlen(m->label)));
    rc |= cmpxml_insertListEnd(h);
    if (rc != 0) return 1;
    if ((rc = cmpxml_writeRecord(h)) != 0) return rc;
    (void)st;
    if ((rc = writeVariables(h, m)) != 0) return rc;
    // A method without blocks gets no Block_Header record at all.
    if (m->blocks != nullptr && (rc = write_xml_blocks(h, m)) != 0) return rc;
    Lines lines;
    if (collectLines(r, m, source, &lines) != 0) return 1;
    int64_t size = 0;
    // A line counts with its NUL, because this total becomes the size of the buffer on loading.
    // Two lines of 10 and 5 characters give 17; appendLine then uses 11 bytes, and 6 more fill the
    // buffer exactly.
    for (const auto& l : lines.at) size += static_cast<int64_t>(l.second) + 1;
    rc = startRecord(h, "Source_Header", nullptr, m);
    rc |= cmpxml_insertListStart(h, "Source_Header");
    rc |= cmpxml_insertNumber(h, "Num Lines", static_cast<int64_t>(lines.at.size()));
    rc |= cmpxml_insertNumber(h, "Size", size);
    rc |= cmpxml_insertNumber(h, "Obfuscate", obfuscate != 0 ? 1 : 0);
    rc |= cmpxml_insertListEnd(h);
    if (rc != 0) return 1;
    if ((rc = cmpxml_writeRecord(h)) != 0) return rc;
    for (size_t i = 0; i < lines.at.size(); ++i) {
        // The first and the last line are marked as declaration. A method of a single line is
        // therefore one declaration.
        bool decl = i == 0 || i + 1 == lines.at.size();
        if (startRecord(h, "MethodSource", decl ? "Declaration" : "Definition", m) != 0) return 1;
        if (cmpxml_setXmlBuffer(h, lines.storage.data() + lines.at[i].first, static_cast<int32_t>(lines.at[i].second)) != 0)
            return 1;
        rc = obfuscate != 0 ? cmpxml_writeRecordEncoded(h) : cmpxml_writeRecord(h);
        if (rc != 0) return rc;
    }
    return 0;
}

// Fills either a method record (m) or, when m is null, a description. The source goes to the
// descriptor if one is given and otherwise into the compilation's token stream. Returns 0 when
// loaded, -1 when the catalogue, the table entry or its records are not there, and 1 on failure.
int32_t load_method_ds(CmpRecord* r, RskMethod* m, QOVPool* pool, RskMethodDesc* desc, RskSource* source, void*) {
    std::string lib, cat, name;
    if (m != nullptr) {
        splitCatalog(m->sourceCatalog, &lib, &cat);
        // The stored name is preferred over the method's current name, as the two may differ.
        name.assign(m->storedName[0] != '\0' ? m->storedName : m->name);
    } else if (desc != nullptr && desc->env != nullptr) {
        lib = desc->assignedLibref != nullptr ? desc->assignedLibref : std::string(desc->env->libref, 8);
        cat.assign(desc->env->name, static_cast<size_t>(desc->env->nameLen));
        name.assign(desc->name != nullptr ? desc->name : "", desc->name != nullptr ? static_cast<size_t>(desc->nameLength) : 0);
    } else {
        return 1;
    }
    Catalog c;
    int32_t found = findCatalog(r, lib.c_str(), cat.c_str(), false, &c);
    if (found != 0) return found;
    std::string table = tableName(c), key = upper(name.data(), name.size());
    cmpxml_vstring t = vs(table.c_str()), mk = vs(key.c_str()), pfx = vs("T");
    int32_t out = 0;
    cmpxml_handle* h = cmpxml_input_prefix(&t, &mk, &pfx, nullptr, &out);
    if (h == nullptr) {
        releaseCatalog(&c);
        // Open results -1 and -2 are reported like a missing catalogue, so callers see one value
        // for nothing found. Here, too, the reference is given up before returning.
        return out == -1 || out == -2 ? -1 : 1;
    }
    QOVHandle* k = Exported_QOVHandle;
    QOVPoolParams pp{};
    // XML lists get a pool of their own because recordList clears it at every record. Clearing the
    // caller's pool instead would destroy the source buffer and the block entries.
    QOVPool* xmlPool = k != nullptr ? k->qovPoolCreate(k, &pp, L"RSKMCAT", nullptr) : nullptr;
    if (xmlPool == nullptr) {
        cmpxml_cleanup(h);
        releaseCatalog(&c);
        return 1;
    }
    RskMethodState* st = rskmState(r);
    CmpTokenStream* stream = nullptr;
    int64_t obs = 0;
    int32_t result = 0;
    bool started = false;
    while (result == 0) {
        int32_t rc = cmpxml_readRecord(h);
        if (rc == kEnd) break;
        if (rc != 0) { result = 1; break; }
        if (viewText(cmpxml_getOwner(h)) != "COMPILE") continue;
        // Only records of the expected owner are counted. If none was seen, the method does not
        // exist and the function returns -1.
        ++obs;
        std::string type = viewText(cmpxml_getType(h));
        const cmpxml_text* x = cmpxml_getXmlData(h);
        if (type == "MethodSource") {
            // A line that arrives before its Source_Header fails the load, since neither the
            // buffer nor the stream has been prepared by then.
            if (!started || !appendLine(r, source, stream, x->text != nullptr ? x->text : "", static_cast<size_t>(x->length)))
                result = 1;
            continue;
        }
        if (type != "Method" && type != "Block" && type != "Block_Header" && type != "Source_Header" && type != "Source")
            continue;
        MapList* ml = recordList(h, type.c_str(), xmlPool);
        if (ml == nullptr) {
            xpslog("%1zXML parsing error on observation %lld of method %.*s in %.*s.", static_cast<long long>(obs),
                   static_cast<int>(name.size()), name.data(), static_cast<int>(table.size()), table.data());
            result = 1;
            break;
        }
        if (type == "Method") {
            std::string recName = viewText(cmpxml_getName(h));
            const char* kind = nullptr;
            const char* d = nullptr;
            mlread_string(ml, "Kind", &kind, nullptr);
            mlread_string(ml, "Desc", &d, nullptr);
            // A name and a kind are required; the description may be missing.
            if (recName.empty() || kind == nullptr || kind[0] == '\0') {
                result = 1;
            } else if (m != nullptr) {
                m->kind = kind[0];
                std::snprintf(m->label, sizeof m->label, "%.*s", RSKM_LABEL_MAX, d != nullptr ? d : "");
            } else {
                setText(desc->storedName, recName.data(), recName.size());
                setText(desc->kind, kind, 1);
                // The length is reset first, so a record without a description leaves an empty
                // label and not the text of an earlier load.
                if (desc->label != nullptr) desc->label->length = 0;
                if (d != nullptr) setText(desc->label, d, std::min<size_t>(std::strlen(d), RSKM_LABEL_MAX));
            }
        } else if (type == "Block") {
            if (load_xml_block(ml, st, m, desc) != 0) result = 1;
        } else if (type == "Block_Header") {
            load_xml_blockhdr(ml, m, pool, desc);
        } else if (type == "Source_Header") {
            int64_t lines = 0, size = 0;
            int32_t obf = 0;
            mlread_long(ml, "Num Lines", &lines, 0);
            mlread_long(ml, "Size", &size, 0);
            mlread_int(ml, "Obfuscate", &obf, 0);
            // No lines and no size together are accepted as an empty source. If just one of them
            // is missing the record is damaged, and the load fails.
            if (lines < 1 && size < 1) {
                /* an empty source: nothing to take */
            } else if (size < 1 || lines < 1 || size > (int64_t{1} << 31)) {
                result = 1;
            } else {
                // The mark goes to the method when there is one and otherwise to the compilation,
                // whose earlier value is overwritten. convert_methods saves and restores that
                // value around its own call.
                if (m != nullptr) m->flags[2] = obf != 0 ? 1 : 0;
                else if (r != nullptr) r->obfuscate = obf != 0 ? 1 : 0;
                if (source != nullptr) {
                    QOVPool* sp = source->pool != nullptr ? source->pool : pool;
                    // A descriptor may be reused: its old buffer goes back to the pool it came
                    // from, and the counters start again at 0.
                    if (source->buffer != nullptr && sp != nullptr) sp->free(sp, source->buffer);
                    source->pool = sp;
                    source->buffer = sp != nullptr ? static_cast<char*>(sp->alloc(sp, static_cast<uint64_t>(size), 0)) : nullptr;
                    source->size = source->buffer != nullptr ? size : 0;
                    source->used = 0;
                    source->lineCount = 0;
                    if (source->buffer == nullptr) result = 1;
                } else if ((stream = xtrakst(r)) == nullptr || xttpshx(stream) != 0 || xttpshb(stream, ";", 1) != 0) {
                    result = 1;
                }
                // Only a source header that was handled completely lets the following lines in.
                started = result == 0;
            }
        } else if (type == "Source") {
            const char* line = nullptr;
            mlread_string(ml, "SrcCode", &line, nullptr);
            if (line == nullptr || !started || !appendLine(r, source, stream, line, std::strlen(line))) result = 1;
        }
    }
    xmlPool->destroy(xmlPool);
    // The table is closed before the library reference it was opened through is given up.
    cmpxml_cleanup(h);
    releaseCatalog(&c);
    if (result != 0) return 1;
    return obs == 0 ? -1 : 0;
}

int32_t load_method(RskMethodState* st, RskMethod* m) {
    if (st == nullptr) return 1;
    return load_method_ds(st->compiler, m, st->pool, nullptr, nullptr, nullptr);
}

int32_t rskmLines(RskSource* s) {
    if (s == nullptr || s->pool == nullptr) return 1;
    // An empty source is valid and yields a null array, not an error.
    if (s->lineCount == 0) { s->lines = nullptr; return 0; }
    s->lines = static_cast<RskSourceLine*>(s->pool->alloc(s->pool, sizeof(RskSourceLine) * static_cast<uint64_t>(s->lineCount), QOV_ALLOC_ZERO));
    if (s->lines == nullptr) return 1;
    int64_t at = 0;
    for (int32_t i = 0; i < s->lineCount; ++i) {
        const char* t = s->buffer + at;
        auto n = static_cast<int32_t>(std::strlen(t));
        // An entry holds the length with the NUL, the length without it, and a pointer into the
        // buffer. The buffer must therefore live as long as the array. For a first line of 10
        // characters the next one starts at offset 11.
        s->lines[i] = RskSourceLine{n + 1, n, t};
        at += n + 1;
    }
    return 0;
}

}  // extern "C"

namespace {

/* Every header name of a catalogue's table, in table order; false when it cannot be read. */
bool headerNames(const CmpRecord* r, const std::string& lib, const std::string& cat, std::vector<std::string>* out) {
    // False means that the catalogue or its table could not be opened; an empty table gives true
    // with no names.
    Catalog c;
    if (findCatalog(r, lib.c_str(), cat.c_str(), false, &c) != 0) return false;
    int32_t status = 0;
    cmpdsx_handle* h = compxml_readHeaders(c.libref, kTable, "ZAVMODEL", &status);
    if (h != nullptr) {
        while (cmpdsx_readRecord(h) == 0) {
            cmpdsx_varstring name;
            cmpdsx_getVarstringAddr(h, CMPXML_NAME, &name);
            // Stored names may be padded, and the blanks would otherwise become part of the method
            // name.
            size_t n = static_cast<size_t>(name.length);
            while (n > 0 && name.text[n - 1] == ' ') --n;
            out->push_back(std::string(name.text, n));
        }
        cmpdsx_close(h);
    }
    releaseCatalog(&c);
    return h != nullptr;
}

/* The methods named (or every method of the catalogue): find or make their records. */
int32_t methodsOf(RskMethodState* st, const RskOperands& ops, const char* stmt, std::vector<RskMethod*>* out) {
    std::string lib, cat;
    splitCatalog(ops.methodCatalog.text, &lib, &cat);
    std::vector<std::string> names;
    if (ops.methodName.length > 0) names.emplace_back(ops.methodName.text, static_cast<size_t>(ops.methodName.length));
    else headerNames(st->compiler, lib, cat, &names);
    for (const std::string& n : names) {
        // Names are cut to the length a method record can take, and the cut name is also the one
        // used to load it later.
        auto len = static_cast<int32_t>(std::min<size_t>(n.size(), RSKM_NAME_MAX));
        // An existing record is reused, so naming a method that the compilation already knows does
        // not add a second one.
        RskMethod* m = find_method(st, n.data(), len);
        if (m == nullptr) m = create_method(st, n.data(), len, nullptr);
        if (m == nullptr) { rskmlog(ctx(st->compiler), RSKM_GROUP, 1022, stmt); return 1; }
        // These two fields are what load_method_ds goes by to find the stored method, so they are
        // set even on a record that existed before.
        std::snprintf(m->storedName, sizeof m->storedName, "%.*s", len, n.data());
        std::snprintf(m->sourceCatalog, sizeof m->sourceCatalog, "%s.%s", lib.c_str(), cat.c_str());
        out->push_back(m);
    }
    return 0;
}

/* Loads each method into a source descriptor and writes it into the target catalogue "lib.cat". */
int32_t copyInto(CmpRecord* r, const std::vector<RskMethod*>& methods, const char* target, QOVPool* pool,
                 int32_t failMessage) {
    std::string lib, cat;
    splitCatalog(target, &lib, &cat);
    cat = upper(cat.data(), cat.size());
    void* handle = nullptr;
    char libref[9] = "        ";
    int32_t assigned = 0, result = 0;
    for (RskMethod* m : methods) {
        RskSource src{};
        src.pool = pool;
        // A method that cannot be loaded or has no lines is reported and left out, and the loop
        // goes on with the next one. rskmLines has to run here, because writing and checking both
        // read the lines array.
        if (load_method_ds(r, m, pool, nullptr, &src, nullptr) != 0 || src.lineCount == 0 || rskmLines(&src) != 0) {
            rskmlog(ctx(r), RSKM_GROUP, failMessage, m->nameLength, m->name);
            if (src.buffer != nullptr) pool->free(pool, src.buffer);
            continue;
        }
        // A successful check attaches the symbol context, and the write that follows takes its
        // variable lists from there. A method that already has a context is not checked again.
        if (r->checkBeforeWrite && m->symbolContext == nullptr && check_method(r, m, &src) != 0) result = 1;
        else result = write_method(r, m, &handle, &src, lib.c_str(), cat.c_str(), libref, &assigned);
        pool->free(pool, src.lines);
        pool->free(pool, src.buffer);
    }
    // The handle is closed first, since its table is opened through the reference that is given up
    // next.
    rskmCloseHandle(handle);
    if (assigned) xhldas2(libref);
    return result;
}

/* ---- listings through the host's output objects ---- */

/* A listing of the method name below out: 147, then 338, 298 and 422 on the new object. */
QovStatus openListing(WobObject* out, const char* name, WobObject** listing) {
    *listing = nullptr;
    WobObject* child = nullptr;
    void* open[] = {const_cast<char*>("ods"), const_cast<char*>("data"), const_cast<char*>(name), &child};
    QovStatus st = wobmth(out, nullptr, WOB_LISTING_NEW, 4, open);
    if (st != QOV_OK) return st;
    void* templ[] = {const_cast<char*>("methstmts")};
    void* path[] = {const_cast<char*>("cmp.MethodListing")};
    if ((st = wobmth(child, nullptr, WOB_LISTING_TEMPLATE, 1, templ)) == QOV_OK &&
        (st = wobmth(child, nullptr, WOB_LISTING_BEGIN, 0, nullptr)) == QOV_OK &&
        (st = wobmth(child, nullptr, WOB_LISTING_PATH, 1, path)) == QOV_OK) {
        *listing = child;
        return QOV_OK;
    }
    // A listing that could not be set up is freed here, so the caller receives either a usable
    // object or null.
    wobmth(child, nullptr, WOB_LISTING_FREE, 0, nullptr);
    return st;
}

/* A text as rows of at most 256 characters (329). */
QovStatus writeRows(WobObject* listing, const char* text, int64_t length) {
    int64_t at = 0;
    do {
        // Rows take at most WOB_ROW_MAX characters. With 256, a text of 600 characters gives rows
        // of 256, 256 and 88, and an empty text still gives one empty row because the loop tests
        // its condition last.
        int32_t n = static_cast<int32_t>(length - at < WOB_ROW_MAX ? length - at : WOB_ROW_MAX);
        void* row[] = {const_cast<char*>(text + at), &n};
        QovStatus st = wobmth(listing, nullptr, WOB_LISTING_ROW, 2, row);
        if (st != QOV_OK) return st;
        at += n;
    } while (at < length);
    return QOV_OK;
}

/* Closes a listing: 355 (when dataEnd), 299 and 428; the first failing status. */
QovStatus closeListing(WobObject* listing, bool dataEnd) {
    QovStatus st = dataEnd ? wobmth(listing, nullptr, WOB_LISTING_DATAEND, 0, nullptr) : QOV_OK;
    // Closing and freeing are attempted even after an earlier step has failed, so the object is
    // not left behind. The failure that came first is the one returned.
    QovStatus closed = wobmth(listing, nullptr, WOB_LISTING_CLOSE, 0, nullptr);
    QovStatus freed = wobmth(listing, nullptr, WOB_LISTING_FREE, 0, nullptr);
    return st != QOV_OK ? st : closed != QOV_OK ? closed : freed;
}

}  // namespace

extern "C" {

void handle_liblist(void*, void*, void*, CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (st == nullptr || r->catalogs == nullptr) return;
    for (int32_t i = 0; i < r->catalogCount; ++i) {
        // Empty places in the catalogue list are skipped, and a catalogue that cannot be read
        // simply adds no methods. Only the records are created here; the sources stay in the
        // catalogue until a method is loaded.
        if (r->catalogs[i] == nullptr) continue;
        std::string lib, cat;
        splitCatalog(r->catalogs[i], &lib, &cat);
        std::vector<std::string> names;
        headerNames(r, lib, cat, &names);
        for (const std::string& n : names) {
            auto len = static_cast<int32_t>(std::min<size_t>(n.size(), RSKM_NAME_MAX));
            RskMethod* m = create_method(st, n.data(), len, nullptr);
            if (m == nullptr) return;
            std::snprintf(m->storedName, sizeof m->storedName, "%.*s", len, n.data());
            std::snprintf(m->sourceCatalog, sizeof m->sourceCatalog, "%s", r->catalogs[i]);
        }
    }
}

int32_t copy_methods(CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    // An empty catalogue operand means that there is nothing to copy, which counts as success.
    if (st == nullptr || st->ops[RSKM_OPS_COPY].methodCatalog.length == 0) return 0;
    std::vector<RskMethod*> methods;
    if (methodsOf(st, st->ops[RSKM_OPS_COPY], "COPYMETHOD", &methods) != 0) return 1;
    return copyInto(r, methods, st->ops[RSKM_OPS_COPY].outCatalog.text, st->pool, 1027);
}

int32_t convert_methods(CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (st == nullptr || st->ops[RSKM_OPS_CONVERT].methodCatalog.length == 0) return 0;
    const RskOperands& ops = st->ops[RSKM_OPS_CONVERT];
    if (ops.methodName.length == 0) {
        /* every old entry of the host catalogue: no store of ours holds such entries */
        return 0;
    }
    std::vector<RskMethod*> methods;
    if (methodsOf(st, ops, "CONVERTMETHOD", &methods) != 0) return 1;
    int32_t result = 0;
    for (RskMethod* m : methods) {
        std::string lib, cat;
        splitCatalog(m->sourceCatalog, &lib, &cat);
        int32_t saved = r->obfuscate;
        // The setting is cleared so that a nonzero value after the call can only come from the
        // entry just read. It is then noted on the method, and the compilation gets its own value
        // back.
        r->obfuscate = 0;
        QovStatus st2 = cmpisl(r, lib.c_str(), cat.c_str(), m->storedName, "RISK24  ", "GENTRANS");
        if (r->obfuscate != 0) m->flags[2] = 1;
        r->obfuscate = saved;
        if (st2 != 0) {
            rskmlog(ctx(r), RSKM_GROUP, 1026, m->nameLength, m->name);
            result = 1;
        }
    }
    return result;
}

int64_t delete_method(CmpRecord* r, void* methodObject) {
    std::string lib, cat, name;
    RskMethodState* st = rskmState(r);
    if (st != nullptr) {
        const RskOperands& ops = st->ops[RSKM_OPS_DELETE];
        // With a method state the operands decide what is deleted, and without a method name
        // nothing is. Without a state, the object passed in supplies the catalogue and the name.
        if (ops.methodName.length == 0) return 0;
        splitCatalog(ops.methodCatalog.text, &lib, &cat);
        name.assign(ops.methodName.text, static_cast<size_t>(ops.methodName.length));
    } else {
        auto* obj = static_cast<RiskObjectHeader*>(methodObject);
        if (obj == nullptr || obj->env == nullptr) return 0;
        lib.assign(obj->env->libref, 8);
        cat.assign(obj->env->name, static_cast<size_t>(obj->env->nameLen));
        name.assign(obj->name.text, static_cast<size_t>(obj->name.length));
    }
    Catalog c;
    if (findCatalog(r, lib.c_str(), cat.c_str(), false, &c) != 0) return 0;
    std::string table = tableName(c), key = upper(name.data(), name.size());
    cmpxml_vstring t = vs(table.c_str()), mk = vs(key.c_str()), pfx = vs("T");
    int64_t removed = cmpxml_deleteModelPrefix(&t, &mk, &pfx);
    releaseCatalog(&c);
    // The result is the number removed. A missing catalogue and a failed deletion both come back
    // as 0.
    return removed > 0 ? removed : 0;
}

int32_t import_methods(CmpRecord* r, const char* method, const char* from, const char* to, QOVPool* pool) {
    RskMethodState* st = rskmState(r);
    if (r == nullptr || from == nullptr || to == nullptr || pool == nullptr) return 1;
    std::string lib, cat;
    splitCatalog(from, &lib, &cat);
    std::vector<std::string> names;
    if (method != nullptr && method[0] != '\0') names.emplace_back(method);
    else headerNames(r, lib, cat, &names);
    std::vector<RskMethod*> methods;
    for (const std::string& n : names) {
        auto len = static_cast<int32_t>(std::min<size_t>(n.size(), RSKM_NAME_MAX));
        // The records are created without a method state, so they do not join the compilation's
        // methods. They come from pool and are returned to it after the copy.
        RskMethod* m = create_method(nullptr, n.data(), len, pool);
        if (m == nullptr) { rskmlog(ctx(r), RSKM_GROUP, 1022, "IMPORT"); return 1; }
        std::snprintf(m->storedName, sizeof m->storedName, "%.*s", len, n.data());
        std::snprintf(m->sourceCatalog, sizeof m->sourceCatalog, "%s.%s", lib.c_str(), cat.c_str());
        methods.push_back(m);
    }
    (void)st;
    int32_t rc = copyInto(r, methods, to, pool, 1027);
    for (RskMethod* m : methods) pool->free(pool, m);
    return rc;
}

cmpdsx_handle* compxml_readHeaders(const char* libref, const char* table, const char* memtype, int32_t* status) {
    if (status != nullptr) *status = 0;
    if (libref == nullptr || table == nullptr) return nullptr;
    int32_t lr = 0;
    while (lr < 8 && libref[lr] != '\0' && libref[lr] != ' ') ++lr;
    // Room for a reference of 8, the dot, a table name of 64 and the terminator, matching the
    // limits in the format that follows.
    char name[8 + 1 + 64 + 1];
    std::snprintf(name, sizeof name, "%.*s.%.64s", lr, libref, table);
    cmpdsx_request req;
    cmpdsx_initRequest(&req);
    if (cmpdsx_setDSName(&req, name, -1) != 0) return nullptr;
    req.columns = cmpxml_columns();
    req.columnCount = CMPXML_COLUMNS;
    if (memtype != nullptr) {
        // The field is blank-padded and not terminated, so it is filled with blanks before the
        // name is copied over them.
        std::memset(req.memtype, ' ', sizeof req.memtype);
        std::memcpy(req.memtype, memtype, std::min(std::strlen(memtype), sizeof req.memtype));
    }
    int32_t out = 0;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&req, &out, "Type = 'Header' and Owner = 'CMP'");
    if (status != nullptr) *status = out;
    return h;
}

// Builds a risk-engine object from the method's label, source lines and blocks, has it checked,
// and on success stores it as the method's symbol context, where VarWalk finds it. Running out of
// memory returns 1016 and other failures return 1, so callers should test for nonzero.
int32_t check_method(CmpRecord* r, RskMethod* m, RskSource* source) {
    RskMethodState* st = rskmState(r);
    RiskSession* s = st != nullptr ? st->session : nullptr;
    if (m == nullptr) return 1;
    if (s == nullptr) {
        xpslog("%1zThe method %.*s cannot be checked: the compilation has no risk session.", m->nameLength, m->name);
        return 1;
    }
    const auto labelLength = static_cast<int64_t>(std::strlen(m->label));
    RiskMethodDetails details{{m->nameLength, m->nameLength, m->name}, {labelLength, labelLength, m->label}, m->kind};
    RiskObjectHeader* object = nullptr;
    if (rsktrnd(s, &details, nullptr, &object) != 0) return 1;

    /* the source as one buffer of NUL-terminated lines from the session's pool */
    Lines lines;
    // A descriptor without a buffer is treated like none, and the lines are taken from the
    // compilation.
    if (collectLines(r, m, source != nullptr && source->buffer != nullptr ? source : nullptr, &lines) != 0) return 1;
    uint64_t bytes = 0;
    for (const auto& l : lines.at) bytes += l.second + 1;
    // The extra byte keeps the request above zero when the method has no lines.
    auto* text = static_cast<char*>(s->pool->alloc(s->pool, bytes + 1, 0));
    if (text == nullptr) { rskmlog(ctx(r), RSKM_GROUP, 23); return 1016; }
    char* at = text;
    for (const auto& l : lines.at) {
        std::memcpy(at, lines.storage.data() + l.first, l.second);
        at[l.second] = '\0';
        at += l.second + 1;
    }
    int32_t blockCount = 0;
    for (RskBlock* b = m->blocks; b != nullptr; b = b->next) ++blockCount;
    int32_t* blocks = nullptr;
    if (blockCount > 0 &&
        (blocks = static_cast<int32_t*>(s->pool->alloc(s->pool, 12 * static_cast<uint64_t>(blockCount), 0))) == nullptr) {
        s->pool->free(s->pool, text);
        rskmlog(ctx(r), RSKM_GROUP, 23);
        return 1016;
    }
    int32_t k = 0;
    for (RskBlock* b = m->blocks; b != nullptr; b = b->next, k += 3) {
        // Three integers per block, 12 bytes as allocated above: section, start and end counted
        // from the method's first statement. An undefined block gets 0 for both positions.
        blocks[k] = b->section;
        blocks[k + 1] = b->defined ? position(b->beginStmt, m) : 0;
        blocks[k + 2] = b->defined ? position(b->endStmt, m) : 0;
    }

    int32_t rc = 0;
    // This preparation is done once per method state. The mark is set only after every step has
    // succeeded, so a failed attempt is repeated at the next check.
    if (st->checksPrepared == 0) {
        char model[96] = "";
        if (r->modelCatalog != nullptr) {
            std::string lib, rest;
            splitCatalog(r->modelCatalog, &lib, &rest);
            const size_t dot = rest.find('.');
            const std::string cat = rest.substr(0, dot);
            const std::string member = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
            std::snprintf(model, sizeof model, "%-8.8s.%.*s.%.*s", lib.c_str(), static_cast<int32_t>(cat.size()),
                          cat.c_str(), static_cast<int32_t>(member.size()), member.c_str());
        }
        rc = rskcmp0(s, r->modelCatalog != nullptr ? model : nullptr);
        /* a compilation with symbols of its own offers them to its checks */
        if (rc == 0 && r->symbols != nullptr && cmpomrl2(r, s) != 0) rc = 1;
        if (rc == 0) st->checksPrepared = 1;
    }
    if (rc == 0) {
        RiskMethodItems items{text, static_cast<int64_t>(bytes), static_cast<int32_t>(lines.at.size()), blocks,
                              blockCount};
        rc = rsktrni(s, object, &items, RSK_TRNI_CHECK) == 0 ? 0 : 1;
    }
    s->pool->free(s->pool, text);
    if (blocks != nullptr) s->pool->free(s->pool, blocks);
    if (rc != 0) return 1;
    // The context is set only after a successful check; until then the variable walk keeps using
    // the host symbols.
    m->symbolContext = object;
    return 0;
}

QovStatus wobmth(WobObject* o, WobClass* c, int32_t number, int32_t argc, void* const* argv) {
    if (o == nullptr) return WOB_S_NOMETHOD;
    // The search starts at class c if one is given and otherwise at the object's own class, then
    // moves up through the parents, so a class overrides the methods of its ancestors.
    for (WobClass* k = c != nullptr ? c : o->cls; k != nullptr; k = k->parent) {
        if (k->buckets == nullptr) continue;
        // The mask turns the number into a bucket: with a mask of 31, number 298 falls into bucket
        // 10. Different numbers can share a bucket, so the number is compared again along the
        // chain.
        for (WobMethod* e = k->buckets[static_cast<uint32_t>(number) & k->mask]; e != nullptr; e = e->next)
            if (e->number == number) return e->fn(o, e->data, e->integer, argc, argv, e);
    }
    return WOB_S_NOMETHOD;
}

int32_t list_method(CmpRecord* r, RskMethod* m) {
    if (r == nullptr || m == nullptr) return 1;
    auto* out = static_cast<WobObject*>(r->outputObject);
    // Without an output object there is nowhere to list to, and that is not an error here;
    // load_method_to_print returns 1 in the same situation.
    if (out == nullptr) return 0;
    WobObject* listing = nullptr;
    QovStatus st = openListing(out, m->name, &listing);
    if (st != QOV_OK) {
        xprrlog(st);
        return 1;
    }
    CmpStmt* first = nullptr;
    CmpStmt* last = nullptr;
    int32_t rc = 0;
    if (cmplsrc(r, m->beginLabel, m->endLabel, &first, &last) == 0)
        for (CmpStmt* s = first; s != nullptr && rc == 0; s = s == last ? nullptr : s->next)
            if (s->text != nullptr && s->textLength > 0 && (st = writeRows(listing, s->text, s->textLength)) != QOV_OK) {
                xprrlog(st);
                rc = 1;
            }
    // The listing is closed even after a failed row, so an error does not leave it open.
    st = closeListing(listing, true);
    if (st != QOV_OK) {
        xprrlog(st);
        rc = 1;
    }
    return rc;
}

int32_t load_method_to_print(CmpRecord* r, EnvironmentRecord* env, QOVPool* pool) {
    if (r == nullptr || env == nullptr || pool == nullptr) return 1;
    auto* out = static_cast<WobObject*>(r->outputObject);
    if (out == nullptr) return 1;
    std::string lib(env->libref, 8), cat(env->name, static_cast<size_t>(env->nameLen));
    while (!lib.empty() && (lib.back() == ' ' || lib.back() == '\0')) lib.pop_back();
    Catalog c;
    if (findCatalog(r, lib.c_str(), cat.c_str(), false, &c) != 0) return 1;
    std::string table = tableName(c);
    cmpxml_vstring t = vs(table.c_str());
    int32_t status = 0;
    // The records come in one pass over the whole table: a "Method" record opens a listing and the
    // "MethodSource" records after it fill that listing.
    cmpxml_handle* h = cmpxml_input(&t, "type in ('Method' 'MethodSource')", &status);
    if (h == nullptr) {
        releaseCatalog(&c);
        return 1;
    }
    QOVHandle* k = Exported_QOVHandle;
    QOVPoolParams pp{};
    QOVPool* xmlPool = k != nullptr ? k->qovPoolCreate(k, &pp, L"RSKMLIST", nullptr) : nullptr;
    int32_t result = xmlPool != nullptr ? 0 : 1;
    WobObject* listing = nullptr;
    int32_t rs = 0;
    while (result == 0 && (rs = cmpxml_readRecord(h)) == 0) {
        const std::string type = viewText(cmpxml_getType(h));
        QovStatus st = QOV_OK;
        if (type == "Method") {
            MapList* ml = recordList(h, "Method", xmlPool);
            if (ml == nullptr) {
                xpslog("%1zXML parsing error ");
                result = 1;
                break;
            }
            // The next method ends the listing of the one before it. The pointer is cleared at
            // once, so a failed opening cannot lead to the old object being closed twice.
            if (listing != nullptr) st = closeListing(listing, false);
            listing = nullptr;
            const std::string name = viewText(cmpxml_getName(h));
            if (st == QOV_OK) st = openListing(out, name.c_str(), &listing);
        } else if (type == "MethodSource" && listing != nullptr) {
            const cmpxml_text* x = cmpxml_getXmlData(h);
            st = writeRows(listing, x != nullptr ? x->text : "", x != nullptr ? x->length : 0);
        }
        if (st != QOV_OK) {
            xprrlog(st);
            // Output failures give -1, while reading and parsing failures give 1.
            result = -1;
        }
    }
    // The loop ends normally only at the end of the table; any other read status is a failure.
    if (result == 0 && rs != kEnd) result = 1;
    if (listing != nullptr) {
        QovStatus st = closeListing(listing, false);
        if (st != QOV_OK && result == 0) {
            xprrlog(st);
            result = -1;
        }
    }
    if (xmlPool != nullptr) xmlPool->destroy(xmlPool);
    cmpxml_cleanup(h);
    releaseCatalog(&c);
    return result;
}

int32_t rskcompw(CmpRecord* r) {
    RskMethodState* st = rskmState(r);
    if (st == nullptr || r->modelCatalog == nullptr) return 0;
    // Nothing is stored from a compilation that has already failed, so the methods in the
    // catalogue stay as they were.
    if (r->returnCode != 0 || r->errorStatus != 0) return 1;
    std::string lib, cat;
    splitCatalog(r->modelCatalog, &lib, &cat);
    cat = upper(cat.data(), cat.size());
    void* handle = nullptr;
    char libref[9] = "        ";
    int32_t assigned = 0, rc = 0;
    // Only methods newly defined in this compilation are written; those that were merely listed
    // from a catalogue are passed over. The loop stops at the first failure, and the handle and
    // the reference are still released below.
    for (RskMethod* m = st->methods; m != nullptr && rc == 0; m = m->next)
        if (m->newDefinition && m->defined) rc = write_method(r, m, &handle, nullptr, lib.c_str(), cat.c_str(), libref, &assigned);
    rskmCloseHandle(handle);
    if (assigned) xhldas2(libref);
    return rc;
}

}  // extern "C"
