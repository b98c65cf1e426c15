/*
** The host risk engine's outputs (the record of a run with its tables and
** cubes), batch reports and their report types, and aggregations. Callers: the environment store's
** loaders and the procedures that define these objects.
*/
#include <cstring>

#include "qov/risk.h"
#include "rskpool.h"

namespace {

// Indexes the session's symbol tables in rskrep, so it must match the slot under which reports are
// entered.
constexpr int32_t kReportObjects = 17; /* the object type of reports */

constexpr int32_t kOutputType = 41;

using rskpool::freeChain;
using rskpool::freshPayload;
using rskpool::setText;
using rskpool::zalloc;

// Walks the list from c to its end, so a single unlinked cube can be released through it too, as
// rskoutac does on failure. The next pointer is read before the cube is freed, because the cube's
// memory is gone afterwards.
void freeCubes(RiskSession* s, RiskOutputCube* c) {
    while (c != nullptr) {
        RiskOutputCube* next = c->next;
        // A cube may be only partly filled: fields that were empty or never reached have a null
        // text and own nothing.
        for (NameValue& f : c->fields)
            if (f.text != nullptr) s->pool->free(s->pool, f.text);
        s->pool->free(s->pool, c);
        c = next;
    }
}

/* A report type's name without trailing blanks; -1 for an empty one or one over 32 characters. */
int32_t typeLength(const char* name, int32_t len) {
    // "BOND" padded with blanks to 32 bytes gives 4, and an area entry of blanks alone gives -1.
    // The limit of 32 also bounds the copy into the type's record in rskgtya.
    if (name == nullptr) return -1;
    while (len > 0 && (name[len - 1] == ' ' || name[len - 1] == '\0')) --len;
    return len > 0 && len <= 32 ? len : -1;
}

// Compares ASCII letters without regard to case. len must already be trimmed by typeLength, since
// the stored length was trimmed the same way and the lengths are compared first.
bool sameType(const RiskReportType& t, const char* name, int32_t len) {
    if (t.length != len) return false;
    for (int32_t i = 0; i < len; ++i) {
        char a = t.text[i], b = name[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Rebuilds the type list from a fixed area of 32-byte names. Blank entries and repeats in any
// letter case are skipped, so BOND, blank, bond, SWAP leaves two types, numbered 1 and 2.
int32_t rskgtyi(RiskSession* s, const char (*area)[32]) {
    if (s == nullptr) return 1;
    s->reportTypeCount = s->reportTypeBase = 0;
    if (area == nullptr) return 1;
    for (int32_t i = 0; i < RSK_TYPE_AREA; ++i) {
        const int32_t n = typeLength(area[i], 32);
        if (n < 0 || rskgtys(s, area[i], n) != 0) continue;
        int32_t number = 0;
        if (rskgtya(s, area[i], n, &number) != 0) {
            // A half-loaded list is not kept: the count goes back to 0, and the base is still 0
            // from the start.
            s->reportTypeCount = 0;
            return 1;
        }
    }
    // Marks the end of the types that came from the area. Types added later lie above this mark,
    // and rskgtyc drops them by cutting the count back to it.
    s->reportTypeBase = s->reportTypeCount;
    return 0;
}

void rskgtyc(RiskSession* s) {
    if (s != nullptr) s->reportTypeCount = s->reportTypeBase;
}

// Returns the type's number counted from 1, so that 0 can mean not found. An unusable name also
// gives 0.
int32_t rskgtys(RiskSession* s, const char* name, int32_t len) {
    const int32_t n = typeLength(name, len);
    if (s == nullptr || n < 0) return 0;
    for (int32_t i = 0; i < s->reportTypeCount; ++i)
        if (sameType(s->reportTypes[i], name, n)) return i + 1;
    return 0;
}

// Returns null when the session has no symbol table for reports, as well as for an empty name.
RiskObjectHeader* rskrep(RiskSession* s, const NameValue* name) {
    if (s == nullptr || name == nullptr || name->text == nullptr || name->length <= 0) return nullptr;
    RiskSymTable* t = s->symtabs[kReportObjects];
    return t != nullptr ? rsksym(s, t, name) : nullptr;
}

// Appends without looking for a duplicate, so a caller that wants unique types asks rskgtys first,
// as rskgtyi does. *number is 0 on every failure.
int32_t rskgtya(RiskSession* s, const char* name, int32_t len, int32_t* number) {
    const int32_t n = typeLength(name, len);
    if (number != nullptr) *number = 0;
    if (s == nullptr || n < 0) return 1;
    if (s->reportTypeCount == s->reportTypeCapacity) {
        // Capacity runs 8, 16, 32 and so on. Growing moves the array, so pointers to its entries
        // do not survive a call, while the type numbers stay valid.
        const int32_t cap = s->reportTypeCapacity > 0 ? s->reportTypeCapacity * 2 : 8;
        auto* grown = static_cast<RiskReportType*>(zalloc(s, sizeof(RiskReportType) * static_cast<uint64_t>(cap)));
        // The session still holds the old array here, so a failed allocation leaves the list as it
        // was.
        if (grown == nullptr) return 1;
        if (s->reportTypes != nullptr) {
            std::memcpy(grown, s->reportTypes, sizeof(RiskReportType) * static_cast<size_t>(s->reportTypeCount));
            s->pool->free(s->pool, s->reportTypes);
        }
        s->reportTypes = grown;
        s->reportTypeCapacity = cap;
    }
    RiskReportType& t = s->reportTypes[s->reportTypeCount++];
    t.length = n;
    std::memcpy(t.text, name, static_cast<size_t>(n));
    // The count was already raised, so it equals the new entry's number from 1, the same number
    // rskgtys will find.
    if (number != nullptr) *number = s->reportTypeCount;
    return 0;
}

// Redefining an output starts it afresh: the lists of the old record go first, then a new record
// takes its place in *payload. Returns 1 for bad arguments and 2 when no record can be had.
int32_t rskoutd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                const NameValue* subdir, const char* outDirLibref, int32_t, RiskObjectHeader*, int32_t, int32_t) {
    if (s == nullptr || payload == nullptr) return 1;
    if (auto* old = static_cast<RiskOutput*>(*payload)) {
        // The lists hang from the old record alone, so they must be freed before freshPayload
        // replaces it.
        freeChain(s, old->tables);
        freeCubes(s, old->cubes);
    }
    auto* out = freshPayload<RiskOutput>(s, payload);
    if (out == nullptr) return 2;
    // Each text is a capacity, a length of 0 and a pointer to a buffer inside this same record. A
    // bytewise copy of the record would therefore still point into the original.
    out->sequenceSubdir = NameValue{64, 0, out->sequenceSubdirBuf};
    out->outputPath = NameValue{1024, 0, out->outputPathBuf};
    out->outputDirPath = NameValue{1024, 0, out->outputDirPathBuf};
    out->project = NameValue{RSK_NAME_MAX, 0, out->projectBuf};
    out->sequence = NameValue{RSK_NAME_MAX, 0, out->sequenceBuf};
    out->run = NameValue{RSK_NAME_MAX, 0, out->runBuf};
    // Librefs are eight bytes padded with blanks, with no terminator; all blanks stand for none. A
    // given outDirLibref must have eight readable bytes.
    std::memset(out->outLibref, ' ', 8);
    std::memset(out->sequenceLibref, ' ', 8);
    if (outDirLibref != nullptr) std::memcpy(out->outDirLibref, outDirLibref, 8);
    else std::memset(out->outDirLibref, ' ', 8);
    return setText(&out->projectSubdir, out->projectSubdirBuf, 64, subdir);
}

// The tables and cubes are reached through the record, so the record is freed last.
int32_t rskoutf(RiskSession* s, void* payload) {
    auto* out = static_cast<RiskOutput*>(payload);
    if (s == nullptr || out == nullptr) return 1;
    freeChain(s, out->tables);
    freeCubes(s, out->cubes);
    s->pool->free(s->pool, out);
    return 0;
}

/* An output keeps nothing of its own outside its record, which rskoutf releases: nothing is left to remove. */
int32_t rskoutx(RiskSession* s, RiskObjectHeader* o) {
    return s != nullptr && o != nullptr && o->type == kOutputType ? 0 : 1;
}

// Adds a table at the end of the output's list. The table is linked only after both texts are
// stored, so a text that fails leaves the list and its count untouched.
int32_t rskoutad(RiskSession* s, RiskOutput* out, const NameValue* name, const NameValue* description) {
    if (s == nullptr || out == nullptr) return 1;
    auto* t = static_cast<RiskOutputTable*>(zalloc(s, sizeof(RiskOutputTable)));
    if (t == nullptr) return 2;
    if (setText(&t->name, t->nameBuf, RSK_NAME_MAX, name) != 0 ||
        setText(&t->description, t->descriptionBuf, 256, description) != 0) {
        s->pool->free(s->pool, t);
        return 1;
    }
    // With no tail the list is empty and the new table becomes its head; head, tail and count have
    // to change together.
    if (out->tablesTail != nullptr) out->tablesTail->next = t;
    else out->tables = t;
    out->tablesTail = t;
    ++out->tableCount;
    return 0;
}

// fields must point to RSK_CUBE_FIELDS entries, any of which may be null or empty and then stays
// unset. Unlike a table's texts, these are held outside the record, which is why freeCubes
// releases them one by one.
int32_t rskoutac(RiskSession* s, RiskOutput* out, const NameValue* const* fields) {
    if (s == nullptr || out == nullptr || fields == nullptr) return 1;
    auto* c = static_cast<RiskOutputCube*>(zalloc(s, sizeof(RiskOutputCube)));
    if (c == nullptr) return 2;
    for (int32_t i = 0; i < RSK_CUBE_FIELDS; ++i) {
        const NameValue* f = fields[i];
        const int32_t rc = f != nullptr && f->length > 0 ? rskvarstr(s, &c->fields[i], f->text, f->length) : 0;
        if (rc != 0) {
            // The cube is not linked yet, so this frees it and the fields filled so far without
            // touching the output's list.
            freeCubes(s, c);
            return rc;
        }
    }
    if (out->cubesTail != nullptr) out->cubesTail->next = c;
    else out->cubes = c;
    out->cubesTail = c;
    ++out->cubeCount;
    return 0;
}

// Builds the run's directory relative to the output: the sequence's subdirectory when a sequence
// is named, otherwise the project's, then a slash and the run.
int32_t rskoutdr(RiskSession* s, EnvironmentRecord*, RiskOutput* out, NameValue* path) {
    if (s == nullptr || out == nullptr || path == nullptr || path->text == nullptr) return 1;
    const NameValue& sub = out->sequence.length > 0 ? out->sequenceSubdir : out->projectSubdir;
    // With subdirectory "risk" and run "day1" this is 4 + 1 + 4 = 9. A path of capacity 8 is
    // refused before anything is written. No terminator is added, so readers must go by the
    // length.
    const int64_t n = sub.length + 1 + out->run.length;
    if (n > path->capacity) return 1;
    std::memcpy(path->text, sub.text, static_cast<size_t>(sub.length));
    path->text[sub.length] = '/';
    std::memcpy(path->text + sub.length + 1, out->run.text, static_cast<size_t>(out->run.length));
    path->length = n;
    return 0;
}

// Of the names passed in, only the file and the type are kept. A text that setText refuses ends
// the call with a nonzero code, with *payload already renewed.
int32_t rskrepd(RiskSession* s, void** payload, const NameValue*, const NameValue*, const NameValue*,
                const NameValue* file, const NameValue* type, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr) return 1;
    auto* r = freshPayload<RiskReport>(s, payload);
    if (r == nullptr) return 2;
    if (setText(&r->file, r->fileBuf, 1024, file) != 0) return 1;
    return setText(&r->typeName, r->typeBuf, RSK_NAME_MAX, type);
}

/* A report keeps its texts in its own record. */
int32_t rskrepf(RiskSession* s, void* payload) {
    if (s == nullptr || payload == nullptr) return 1;
    s->pool->free(s->pool, payload);
    return 0;
}

/* An aggregation keeps its texts in its own record. */
int32_t rskagmf(RiskSession* s, void* payload) {
    if (s == nullptr || payload == nullptr) return 1;
    s->pool->free(s->pool, payload);
    return 0;
}

// The input is required and is checked before freshPayload, so a call without one leaves the
// existing payload alone.
int32_t rskagmd(RiskSession* s, QOVPool*, QOVPool*, void** payload, const NameValue*, const NameValue*,
                const NameValue*, const NameValue* input, const NameValue* resultMember, const NameValue* resultLibref,
                int32_t checkParent, RiskObjectHeader*) {
    if (s == nullptr || payload == nullptr || input == nullptr || input->length <= 0) return 1;
    auto* a = freshPayload<RiskAggregation>(s, payload);
    if (a == nullptr) return 2;
    // Any nonzero switch is stored as 1.
    a->checkParent = checkParent != 0 ? 1 : 0;
    if (setText(&a->input, a->inputBuf, RSK_TABLE_TEXT_MAX, input) != 0 ||
        setText(&a->result, a->resultBuf, RSK_TABLE_TEXT_MAX, resultMember) != 0 ||
        setText(&a->resultLibref, a->resultLibrefBuf, 8, resultLibref) != 0)
        return 1;
    return 0;
}

}  // extern "C"
