/*
** Outputs, batch reports and aggregations in the environment: an output's
** subdirectory, names, type flags, librefs followed through their keys and
** output paths, with the tables and cubes it produced; a report's type and
** file; an aggregation's input and result tables. Callers: the kind tables
** (kinds 90 to 94).
*/
#include <cstring>

#include "qov/sup.h"
#include "rskeds.h"
#include "rskmlog.h"
#include "support/zlibpath.h"

namespace {

/* Offsets of the output row. */
enum : int32_t {
    kSubdir = 849, kProject = 913, kSequence = 945, kRun = 977, kRunTime = 1016, kTypeCode = 1024,
    kLibref = 1027, kLibrefKey = 1040, kOutDirLib = 1048, kOutDirKey = 1056,
};

/* Column offsets and widths of a cube entry's fields, in their stored order after CUBE_NM. */
constexpr int32_t kCubeOffsets[RSK_CUBE_FIELDS] = {32, 81, 113, 1137, 1169, 1425, 1681, 1713, 1745, 1777, 1809};
constexpr int32_t kCubeWidths[RSK_CUBE_FIELDS] = {32, 32, 1024, 32, 256, 256, 32, 32, 32, 32, 1024};

char* col(KindTable* t, int32_t off) { return reinterpret_cast<char*>(t->row + off); }
bool blank(KindTable* t, int32_t off, int32_t n) { return rskedsStripped(col(t, off), n) == 0; }

/* A column's text without trailing blanks as a name value over the row. */
NameValue rowText(KindTable* t, int32_t off, int32_t width) {
    return NameValue{width, rskedsStripped(col(t, off), width), col(t, off)};
}

RiskOutput* outputOf(RiskObjectHeader* o) { return o != nullptr ? static_cast<RiskOutput*>(o->payload) : nullptr; }

/* A path value set from len bytes of text; false when it does not fit. */
bool setPath(NameValue* path, const char* text, int64_t len) {
    if (len < 0 || len > path->capacity) return false;
    std::memcpy(path->text, text, static_cast<size_t>(len));
    path->length = len;
    return true;
}

/* The output path of step 7 of a load from the output-directory libref, the flags and LIBREF_NM. */
void outputDirectory(KindTable* t, RiskObjectHeader* o, RiskOutput* out) {
    RiskSession* s = t->store->session;
    const bool noDir = rskedsStripped(out->outDirLibref, 8) == 0;
    if (noDir && out->typeFlags == 0) {
        if (blank(t, kLibref, 8)) return;
        const LibraryNode* lib = rskpthGetLib2(s, o->env, col(t, kLibref), 0);
        if (lib != nullptr && setPath(&out->outputPath, lib->text, lib->textLength))
            std::memcpy(out->outLibref, col(t, kLibref), 8);
    } else if (noDir) {
        if (out->typeFlags & RSK_OUT_DERIVE_PATH) rskoutdr(s, o->env, out, &out->outputPath);
    } else if ((out->typeFlags & (RSK_OUT_DERIVE_PATH | RSK_OUT_DIR_LIBREF)) == (RSK_OUT_DERIVE_PATH | RSK_OUT_DIR_LIBREF)) {
        const LibraryNode* lib = rskpthGetLib2(s, o->env, out->outDirLibref, 0);
        if (lib == nullptr || !setPath(&out->outputDirPath, lib->text, lib->textLength)) return;
        std::memcpy(out->outDirLibref, lib->libref, 8);
        char joined[1024];
        const int32_t n = zlnknam(joined, sizeof joined, lib->text, static_cast<int32_t>(lib->textLength),
                                  out->projectSubdir.text, static_cast<int32_t>(out->projectSubdir.length));
        /* The libref is assigned for the output path held before the joined one takes its place. */
        char libref[8];
        std::memset(libref, ' ', 8);
        rskpthPath2Lib2(s, o->env, nullptr, out->outputPath.text, static_cast<int32_t>(out->outputPath.length),
                        LIB_DERIVE, libref);
        if (n >= 0 && setPath(&out->outputPath, joined, n)) std::memcpy(out->outLibref, libref, 8);
    }
}

/* A libref column upper-cased with the environment's stored key of it beside it. */
void putKeyedLibref(KindTable* t, RiskObjectHeader* o, int32_t off, int32_t keyOff, const char* lib) {
    rskedsPutUpper(t, off, 8, lib, 8);
    rskRowSetNum(t->row, keyOff, rskpthFindLibrefKey(t->store->session, o->env, col(t, off)));
}

}  // namespace

extern "C" {

/*
** Write an output row and then its tables and cubes (the cubes only after
** the tables saved). 8 when the type flags do not fit their digit.
*/
int32_t addFP_OUTPUT(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (const RiskOutput* out = outputOf(o)) {
        rc = rskedsPutCode(t, kTypeCode, "T", out->typeFlags);
        if (rc != 0) return rc;
        const bool seq = out->sequence.length > 0;
        const NameValue& sub = seq ? out->sequenceSubdir : out->projectSubdir;
        rskedsPutText(t, kSubdir, 64, sub.text, sub.length);
        rskedsPutText(t, kProject, 32, out->project.text, out->project.length);
        rskedsPutText(t, kSequence, 32, out->sequence.text, out->sequence.length);
        rskedsPutText(t, kRun, 32, out->run.text, out->run.length);
        std::memcpy(t->row + kRunTime, &out->runTime, 8);
        if (out->typeFlags & RSK_OUT_DIR_IS_OUT_LIBREF) putKeyedLibref(t, o, kOutDirLib, kOutDirKey, out->outLibref);
        else if (out->typeFlags & RSK_OUT_DIR_LIBREF) putKeyedLibref(t, o, kOutDirLib, kOutDirKey, out->outDirLibref);
        std::memcpy(col(t, kLibref), seq ? out->sequenceLibref : out->outLibref, 8);
        rskRowSetNum(t->row, kLibrefKey, rskpthFindLibrefKey(t->store->session, o->env, col(t, kLibref)));
    }
    rc = rskedsDefAdd(t, o);
    if (rc == 0) rc = rskedsSaveChildTable(t, 91, o);
    return rc != 0 ? rc : rskedsSaveChildTable(t, 92, o);
}

/* One row per table: its name upper-cased and its description; -1 without tables. */
int32_t addFP_OUTPUT_ITEM_DATASET(KindTable* t, RiskObjectHeader* o) {
    const RiskOutput* out = outputOf(o);
    if (t == nullptr || out == nullptr || out->tables == nullptr) return -1;
    for (const RiskOutputTable* d = out->tables; d != nullptr; d = d->next) {
        rskedsResetDS(t);
        addFP_SimpleList(t, o, &d->name, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        rskedsPutText(t, 81, 256, d->description.text, d->description.length);
        const int32_t rc = rskedsDefAdd(t, o);
        if (rc != 0) return rc;
    }
    return 0;
}

/* One row per cube: its name upper-cased and its ten texts, each cut at its column; -1 without cubes. */
int32_t addFP_OUTPUT_ITEM_CUBE(KindTable* t, RiskObjectHeader* o) {
    const RiskOutput* out = outputOf(o);
    if (t == nullptr || out == nullptr || out->cubes == nullptr) return -1;
    for (const RiskOutputCube* c = out->cubes; c != nullptr; c = c->next) {
        rskedsResetDS(t);
        const NameValue& name = c->fields[RSK_CUBE_NM];
        NameValue cut{name.capacity, name.length > 32 ? 32 : name.length, name.text};
        addFP_SimpleList(t, o, &cut, col(t, 0), col(t, 32), reinterpret_cast<double*>(t->row + 64), col(t, 73), 1);
        for (int32_t i = RSK_CUBE_KIND; i < RSK_CUBE_FIELDS; ++i)
            rskedsPutText(t, kCubeOffsets[i], kCubeWidths[i], c->fields[i].text, c->fields[i].length);
        const int32_t rc = rskedsDefAdd(t, o);
        if (rc != 0) return rc;
    }
    return 0;
}

/*
** Load an output: the output directory's libref followed through its key,
** the type flags (8 when not a digit), the subdirectory as the sequence's
** or the project's, the names, the output path by the flags, then its
** tables and, when they loaded, its cubes. 1 when it cannot be defined.
*/
int32_t loadFP_OUTPUT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    RiskSession* s = t->store->session;
    char outDir[8];
    rskedsKeyedLibref(t, kOutDirLib, kOutDirKey, outDir);
    int32_t flags = 0;
    if (!rskedsDigitAt(t, kTypeCode + 1, &flags)) return 8;
    const NameValue sub = rowText(t, kSubdir, 64);
    if (rskoutd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, &sub, outDir, 0, o, 1, 0) != 0) return 1;
    RiskOutput* out = outputOf(o);
    if (out == nullptr) return 1;
    const NameValue seq = rowText(t, kSequence, 32);
    rskname(s, &out->sequence, seq.text, seq.length);
    if (seq.length > 0) {
        setPath(&out->sequenceSubdir, sub.text, sub.length);
        out->projectSubdir.length = 0;
        std::memcpy(out->sequenceLibref, col(t, kLibref), 8);
    } else {
        out->sequenceSubdir.length = 0;
    }
    const NameValue project = rowText(t, kProject, 32), run = rowText(t, kRun, 32);
    rskname(s, &out->project, project.text, project.length);
    rskname(s, &out->run, run.text, run.length);
    std::memcpy(&out->runTime, t->row + kRunTime, 8);
    out->typeFlags = flags;
    outputDirectory(t, o, out);
    const int32_t rc = rskedsLoadChildTable(t, 91, o);
    return rc != 0 ? rc : rskedsLoadChildTable(t, 92, o);
}

int32_t loadFP_OUTPUT_ITEM_DATASET(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskOutput* out = outputOf(o);
    if (t == nullptr || out == nullptr) return 1;
    const NameValue name = rowText(t, 32, 32), description = rowText(t, 81, 256);
    return rskoutad(t->store->session, out, &name, &description) == 0 ? 0 : 1;
}

int32_t loadFP_OUTPUT_ITEM_CUBE(KindTable* t, RiskObjectHeader* o, int32_t) {
    RiskOutput* out = outputOf(o);
    if (t == nullptr || out == nullptr) return 1;
    NameValue values[RSK_CUBE_FIELDS];
    const NameValue* fields[RSK_CUBE_FIELDS];
    for (int32_t i = 0; i < RSK_CUBE_FIELDS; ++i) {
        values[i] = rowText(t, kCubeOffsets[i], kCubeWidths[i]);
        fields[i] = &values[i];
    }
    return rskoutac(t->store->session, out, fields) == 0 ? 0 : 1;
}

/* ------------------------------------------------------------ Reports */

int32_t addFP_REPORT(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    const int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (const auto* r = o != nullptr ? static_cast<const RiskReport*>(o->payload) : nullptr) {
        rskedsPutText(t, 849, 32, r->typeName.text, r->typeName.length);
        rskedsPutText(t, 881, 1024, r->file.text, r->file.length);
    }
    return rskedsDefAdd(t, o);
}

/* Load a batch report: 1 with 670/1089 when it cannot be defined. */
int32_t loadFP_REPORT(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    RiskSession* s = t->store->session;
    const NameValue file = rowText(t, 881, 1024), type = rowText(t, 849, 32);
    if (rskrepd(s, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, &file, &type, o) == 0) return 0;
    rskmlog(&s->msgContext, 670, 1089, "batch report", static_cast<int32_t>(o->usn.length), o->usn.text);
    return 1;
}

/* ------------------------------------------------------------ Aggregations */

/*
** Write an aggregation: the input table reference, the check-parent flag
** and the result, its libref given apart or split from its reference
** ("WORK" for a member alone); the result libref's key in every case.
*/
int32_t addFP_AGGREGATION(KindTable* t, RiskObjectHeader* o) {
    if (t == nullptr) return 1;
    const int32_t rc = rskedsMainHeader(t, o);
    if (rc != 0) return rc;
    if (const auto* a = o != nullptr ? static_cast<const RiskAggregation*>(o->payload) : nullptr) {
        rskedsPutTableRef(t, o, a->input.text, static_cast<int32_t>(a->input.length), 881, 849, 896);
        *col(t, 904) = a->checkParent != 0 ? '1' : '0';
        if (a->resultLibref.length > 0) {
            rskedsPutText(t, 937, 8, a->resultLibref.text, a->resultLibref.length);
            rskedsPutText(t, 905, 32, a->result.text, a->result.length);
        } else if (a->result.length > 0) {
            rskedsPutTableRef(t, o, a->result.text, static_cast<int32_t>(a->result.length), 937, 905, 952);
        }
        rskRowSetNum(t->row, 952, rskpthFindLibrefKey(t->store->session, o->env, col(t, 937)));
    }
    return rskedsDefAdd(t, o);
}

/* Load an aggregation: 1 with 670/1094 when its input cannot be named, with 667/605 when it cannot be defined. */
int32_t loadFP_AGGREGATION(KindTable* t, RiskObjectHeader* o, int32_t headerOnly) {
    if (t == nullptr || o == nullptr) return 1;
    const int32_t header = rskedsMainLoadHeader(t, o, headerOnly);
    if (headerOnly) return header;
    RiskSession* s = t->store->session;
    char inputBuf[RSK_TABLE_TEXT_MAX + 7];
    NameValue input{RSK_TABLE_TEXT_MAX, 0, inputBuf};
    if (rskedsTableRefText(t, 881, 849, 896, &input) != 0) {
        rskmlog(&s->msgContext, 670, 1094, "AGGREGATION");
        return 1;
    }
    const NameValue member = rowText(t, 905, 32);
    char lib[8];
    rskedsKeyedLibref(t, 937, 952, lib);
    const NameValue libref{8, rskedsStripped(lib, 8), lib};
    if (rskagmd(s, s->pool, s->pool2, &o->payload, &o->usn, &o->props.label, &o->props.longLabel, &input, &member,
                &libref, *col(t, 904) == '1', o) == 0)
        return 0;
    rskmlog(&s->msgContext, 667, 605, static_cast<int32_t>(o->usn.length), o->usn.text);
    return 1;
}

}  // extern "C"
