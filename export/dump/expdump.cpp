/*
** dumpRiskMetadata: the project store and the data store read back
** through the loader extension sefrane and written as readable text to
** the file a fileref names, section by section in a fixed order. The first
** section that fails is named by message 976/1104 and ends the dump.
*/
#include <cwchar>

#include "expdump.h"
#include "expdumpmeth.h"
#include "expitem.h"
#include "jnltolog.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "methods/sefraneslots.h"
#include "pellicor.h"
#include "qovtwvutil.h"
#include "versionlabels.h"

namespace {

/* Everything one dump owns. */
struct DumpRun {
    // cleanUp uses file, pool and ext without a test, so they must be set before it is called.
    // Only journal and inst may still be null there.
    QovsExtFile* file = nullptr;
    QOVPool* pool = nullptr;
    ExtensionRec* ext = nullptr;
    QOVJournal* journal = nullptr;
    // The loader instance, which is also the table that dumpSlot indexes with the RSKU_ numbers.
    void** inst = nullptr;
    // Borrowed from the caller. wideProject holds the same path as wide text: from the pool in
    // dumpRiskMetadata, from the caller in dumpAllSections.
    const char* projectPath = nullptr;
    int32_t projectLen = 0;
    QOVChar* wideProject = nullptr;
    int32_t wideProjectLen = 0;
};

/* The path through the session encoding's transcoder into a zero-terminated wide text of the pool; its length, 0 on failure. */
int32_t widen(QOVPool* pool, const char* path, QOVChar** out) {
    QOVHandle* h = Exported_QOVHandle;
    QOVLangService* ls = h != nullptr ? h->languageService : nullptr;
    // The scan stops at EXP_PATH_MAX, so a longer path is cut there.
    const int32_t len = static_cast<int32_t>(strnlen(path, EXP_PATH_MAX));
    QOVTranscoder* t = ls != nullptr ? ls->toKernelCreate(ls, expSessionEncoding(h), 0, 0) : nullptr;
    if (t == nullptr) return 0;
    QOVChar* buf = nullptr;
    int32_t cap = 0;
    const int32_t n = qovtwvToQOVChar(t, pool, path, len, &buf, &cap);
    // Destroyed before the result is looked at, so that none of the returns below has to do it.
    t->destroy(t);
    if (n <= 0 || buf == nullptr) return 0;
    // One character more than the text, zero-filled: n = 12 allocates 13 characters, the copy
    // fills 12 and the last stays zero as the terminator. wmemcpy counts characters, not bytes.
    auto* z =
        static_cast<QOVChar*>(pool->alloc(pool, sizeof(QOVChar) * (static_cast<uint64_t>(n) + 1), QOV_ALLOC_ZERO));
    if (z == nullptr) return 0;
    std::wmemcpy(z, buf, static_cast<size_t>(n));
    // The transcoder's buffer goes back to the pool at once. The copy has no free of its own and
    // lasts until the pool is destroyed.
    pool->free(pool, buf);
    *out = z;
    return n;
}

// Length without trailing blanks, reading at most cap bytes: "OUT" padded to eight bytes gives 3,
// and a field of blanks gives 0.
int32_t blankTrimmed(const char* s, int32_t cap) {
    int32_t n = static_cast<int32_t>(strnlen(s, static_cast<size_t>(cap)));
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

/* Currency characters with every blank (a blank or an unset byte) shown as a hyphen. */
void hyphenated(const char* in, char* out) {
    // Reads exactly three bytes, so the input needs no terminating zero, while the output needs
    // room for four. "US" followed by an unset byte becomes "US-".
    for (int i = 0; i < 3; ++i) out[i] = in[i] == ' ' || in[i] == '\0' ? '-' : in[i];
    out[3] = '\0';
}

int32_t sectionVersion(DumpRun& d) {
    // This slot returns the version number itself, not a status, so there is no failure to test.
    const int32_t v = dumpSlot<int32_t>(d.inst, RSKU_GETEXPORTVERSION);
    if (dumpPut(d.file, "Item Store version information:\n") != 0) return 1;
    return DUMP_LINE(d.file, "      version %s (EX:%d)\n", GetExportVersionName(v), v) != 0 ? 1 : 0;
}

// Walks the list the loader hands out and only reads it. As in the other sections, nothing of the
// list is freed here.
int32_t sectionVariables(DumpRun& d) {
    QovsExtFile* f = d.file;
    dumpPut(f, "List of all variables read from store\n");
    RfVarSpec* list = nullptr;
    if (dumpSlot<int32_t>(d.inst, RSKU_GETVARS, &list) != 0) return 1;
    for (const RfVarSpec* v = list; v != nullptr; v = v->next) {
        char role[32];
        char cur[4];
        char from[4];
        if (DUMP_LINE(f, "   %s\n", v->name) != 0) return 1;
        // The label is a counted text. It is written by its length between two separate puts, so
        // it does not have to end in a zero.
        if (v->labelLen > 0 && v->label != nullptr) {
            if (dumpPut(f, "      ") != 0 || dumpWrite(f, v->label, v->labelLen) != 0 || dumpPut(f, "\n") != 0)
                return 1;
        }
        if (DUMP_LINE(f, "      maturity=%f, post=%i, role=%s\n", v->maturity, v->post,
                      roleCodeToString(v->roleCode, role)) != 0)
            return 1;
        hyphenated(v->currency, cur);
        hyphenated(v->fromCurrency, from);
        // Left without a newline because the volatility map may follow. That piece starts with its
        // own newline, and the put after it ends the line in both cases.
        if (DUMP_LINE(f, "      svol=%f currency=%s, fromcur=%s, mlevel=%i", v->svol, cur, from, v->measurementLevel) !=
            0)
            return 1;
        const char* vol = dumpSlot<const char*>(d.inst, RSKU_GETDYNVOL, static_cast<const char*>(v->name),
                                                static_cast<int32_t>(strnlen(v->name, 33)));
        // Null and an empty string both mean that the variable has no volatility map.
        if (vol != nullptr && vol[0] != '\0') {
            if (dumpPut(f, "\n      dynamic volatility map: ") != 0 || dumpPut(f, vol) != 0) return 1;
        }
        if (dumpPut(f, "\n") != 0) return 1;
        if (v->lagGrid != nullptr && DUMP_LINE(f, "      time grid name: %s\n", v->lagGrid->name) != 0) return 1;
        if (v->coordCount > 0) {
            if (DUMP_LINE(f, "      num_coordinates: %d\n", v->coordCount) != 0) return 1;
            // If either array is missing, the count above is still written but no coordinates
            // follow. The index shown counts from 0, and a name may fill all 32 bytes without a
            // terminator.
            for (int32_t i = 0; i < v->coordCount && v->coordNames != nullptr && v->coordValues != nullptr; ++i)
                if (DUMP_LINE(f, "      coordinate %.32s:%d : %f\n", v->coordNames[i], i, v->coordValues[i]) != 0)
                    return 1;
        }
    }
    return 0;
}

// Shared by the variable formats and the category formats, which differ only in their two slots
// and the header.
int32_t sectionFormats(DumpRun& d, int32_t getSlot, int32_t importSlot, const char* header) {
    dumpPut(d.file, header);
    VarFormat* list = nullptr;
    if (dumpSlot<int32_t>(d.inst, getSlot, &list) != 0) return 1;
    // An empty list may mean that the formats have not been read yet, so they are imported from
    // the project path and asked for once more. A list that is still empty is no failure and
    // leaves just the header.
    if (list == nullptr) {
        dumpSlot<int32_t>(d.inst, importSlot, static_cast<const QOVChar*>(d.wideProject), d.wideProjectLen);
        if (dumpSlot<int32_t>(d.inst, getSlot, &list) != 0) return 1;
    }
    for (const VarFormat* v = list; v != nullptr; v = v->next) {
        if (dumpPut(d.file, v->name) != 0) return 1;
        if (DUMP_LINE(d.file, "\n   fmtname: %s, fmtw: %i, fmtd: %i\n", v->formatName, v->width, v->decimals) != 0)
            return 1;
    }
    return 0;
}

// An empty second key selects the shorter line. With map M, keys A and B and target T the line
// reads "M = A : B resolves to T"; without B it reads "M = A resolves to T". A null list writes
// nothing and returns 0.
int32_t listRezu(QovsExtFile* f, const RefMapEntry* m) {
    for (; m != nullptr; m = m->next) {
        const int32_t st =
            m->key2[0] == '\0'
                ? DUMP_LINE(f, "   %s = %s resolves to %s\n", m->mapName, m->key1, m->target)
                : DUMP_LINE(f, "   %s = %s : %s resolves to %s\n", m->mapName, m->key1, m->key2, m->target);
        if (st != 0) return 1;
    }
    return 0;
}

int32_t sectionReferences(DumpRun& d, int32_t* which) {
    QovsExtFile* f = d.file;
    *which = 0;
    // The reference slots return their list directly instead of a status, so a null here reads as
    // an empty list.
    if (dumpPut(f, "\nReference rezu:\n") != 0 || listRezu(f, dumpSlot<RefMapEntry*>(d.inst, RSKU_GETREFREZU)) != 0)
        return 1;
    if (dumpPut(f, "\nAuto Reference rezu:\n") != 0 ||
        listRezu(f, dumpSlot<RefMapEntry*>(d.inst, RSKU_GETREFAUTOREZU)) != 0)
        return 1;
    dumpPut(f, "\nReference types:\n");
    for (const RefType* t = dumpSlot<RefType*>(d.inst, RSKU_GETREFVARTYPES); t != nullptr; t = t->next)
        if (DUMP_LINE(f, "   Refvar %s has type %i, role %i\n", t->name, t->typeCode, t->roleCode) != 0) return 1;
    return 0;
}

// Stands in for an empty column, so that each place between the slashes of a model line shows
// something. The first character is read, so the text must not be null.
const char* orDash(const char* s) { return s[0] != '\0' ? s : "-"; }

int32_t sectionInstruments(DumpRun& d) {
    QovsExtFile* f = d.file;
    dumpPut(f, "\nList of all instruments read from store\n");
    InstType* list = nullptr;
    if (dumpSlot<int32_t>(d.inst, RSKU_GETINSTLIST, &list) != 0) return 1;
    for (const InstType* t = list; t != nullptr; t = t->next) {
        if (DUMP_LINE_CAP(f, 256, "   instrument / price : %s / %s\n", t->name, t->pricingMethod) != 0) return 1;
        if (t->mcType != 0 && DUMP_LINE_CAP(f, 256, "      mctype/ mcreps : AVERAGE / %i\n", t->mcReplications) != 0)
            return 1;
        for (const DefaultValue* v = t->defaults; v != nullptr; v = v->next) {
            if (DUMP_LINE_CAP(f, 256, "      dflt var name : %s\n", v->name) != 0) return 1;
            // Type 1 is numeric and type 2 character. For any other type an empty text is put, and
            // neither of the value lines below applies.
            const char* type = v->type == 1   ? "      dflt var type : t_numeric\n"
                               : v->type == 2 ? "      dflt var type : t_char\n"
                                              : "";
            if (dumpPut(f, type) != 0) return 1;
            if (v->type == 1 && DUMP_LINE_CAP(f, 256, "      var value : %f\n", v->numValue) != 0) return 1;
            if (v->type == 2 &&
                DUMP_LINE_CAP(f, 256, "      var value : %s\n", v->charValue != nullptr ? v->charValue : "") != 0)
                return 1;
            dumpPut(f, "\n");
        }
        for (const ModelAssignment* m = t->modelHead; m != nullptr; m = m->next) {
            // The status is kept until the separating blank line has been put, and only then
            // tested.
            const int32_t st = DUMP_LINE_CAP(
                f, 256, "      model / role / state_trans / override / override_meth: %s / %s /  %s / %f / %s\n",
                m->modelMethod, orDash(m->role), orDash(m->transKey), m->overrideValue, orDash(m->overrideMethod));
            dumpPut(f, "\n");
            if (st != 0) return 1;
        }
        dumpPut(f, "\n");
    }
    return 0;
}

// Same shape as sectionInstruments, but without default values, and with the role and transition
// key written as they stand, even when empty.
int32_t sectionCounterparties(DumpRun& d) {
    QovsExtFile* f = d.file;
    dumpPut(f, "\nList of all counterparty types read from store\n");
    CptyType* list = nullptr;
    if (dumpSlot<int32_t>(d.inst, RSKU_GETCPTYLIST, &list) != 0) return 1;
    for (const CptyType* t = list; t != nullptr; t = t->next) {
        if (DUMP_LINE(f, "   counterparty / score : %s / %s\n", t->name, t->scoringMethod) != 0) return 1;
        if (t->mcType != 0 && dumpPut(f, "     mctype : AVERAGE \n") != 0) return 1;
        for (const ModelAssignment* m = t->modelHead; m != nullptr; m = m->next)
            if (DUMP_LINE(f, "     scoring model / role / state_trans / override : %s / %s /  %s / %f\n",
                          m->modelMethod, m->role, m->transKey, m->overrideValue) != 0)
                return 1;
        dumpPut(f, "\n");
    }
    return 0;
}

/* Method structures by kind; the word of a failed kind into *word. */
int32_t sectionMethodStructures(DumpRun& d, const char** word) {
    const struct {
        const char* header;
        int32_t slot;
        // true leaves the header out when the kind has no methods; false writes it even over an
        // empty list.
        bool onlyWhenAny;
        const char* word;
    } kinds[] = {
        {"\nList of all POSTVAR Methods read from store\n", RSKU_GETPVMETHODS, false, "POSTVAR METHOD"},
        {"\nList of all POSTLOAD Methods read from store\n", RSKU_GETPLMETHODS, true, "POSTLOAD METHOD"},
        {"\nList of all COMPUTED Methods read from store\n", RSKU_GETCOMPMETHODS, true, "COMPUTED METHOD"},
        {"\nList of all PREQUERY Methods read from store\n", RSKU_GETPQRYMETHODS, true, "PREQUERY METHOD"},
        {"\nList of all ROLLUP Methods read from store\n", RSKU_GETROLLUPMETHODS, true, "ROLLUP METHOD"},
        {"\nList of all INPUT Methods read from store\n", RSKU_GETINPUTMETHODS, true, "INPUT METHOD"},
        {"\nList of all PRICING Methods read from store\n", RSKU_GETPRCMETHODS, false, "PRICING METHOD"},
        {"\nList of all CPTY Methods read from store\n", RSKU_GETCPTYMETHODS, false, "PRICING METHOD"},
        {"\nList of all MODEL Methods read from store\n", RSKU_GETMODMETHODS, false, "PRICING METHOD"},
        {"\nList of all MODEL_OVERRIDE Methods read from store\n", RSKU_GETMOVMETHODS, false, "PRICING METHOD"},
        {"\nList of all RFT Methods read from store\n", RSKU_GETRFTMETHODSENV, false, "RFT METHOD"},
        {"\nList of all MIT Methods read from store\n", RSKU_GETMITMETHODS, false, "MITIGATION METHOD"},
    };
    for (const auto& k : kinds) {
        *word = k.word;
        MethodSpec* list = nullptr;
        // The status is kept while the header is decided on. A kind that always has a header
        // therefore shows it in the text even when its listing failed.
        const int32_t st = dumpSlot<int32_t>(d.inst, k.slot, &list);
        if (!k.onlyWhenAny || list != nullptr) dumpPut(d.file, k.header);
        if (st != 0) return 1;
        for (const MethodSpec* m = list; m != nullptr; m = m->next) {
            // This one name is left out of the pricing methods only; under another kind it would
            // be listed.
            if (k.slot == RSKU_GETPRCMETHODS && std::strcmp(m->name, "_QUAD_VALUE_") == 0) continue;
            if (dumpMethodStructure(d.file, m) != 0) return 1;
        }
    }
    return 0;
}

MethodSpec* methods(DumpRun& d, int32_t slot) {
    // Starts as null, so a slot that sets nothing makes the kind count as one without methods.
    MethodSpec* list = nullptr;
    dumpSlot<int32_t>(d.inst, slot, &list);
    return list;
}

/*
** Source code by kind: 0; 1 with *word set when a listing failed; 2 when
** a header could not be written (the dump ends without naming a section).
*/
int32_t sectionSources(DumpRun& d, const char** word) {
    const int32_t version = dumpSlot<int32_t>(d.inst, RSKU_GETEXPORTVERSION);
    const struct {
        const char* header;
        // Up to three method lists go under one header, written in this order. A 0 marks an unused
        // place and is skipped.
        int32_t slots[3];
        // The store item with the functions that belong to the kind, written after its methods;
        // null when the kind has none.
        const wchar_t* item;
        // Writes the item even when no method was found. Only the pricing row sets it.
        bool itemAlways;
        const char* word;
    } kinds[] = {
        {"\n\nList of INPUT source code read from store\n",
         {RSKU_GETINPUTMETHODS, 0, 0},
         nullptr,
         false,
         "INPUT SOURCECODE"},
        {"\n\nList of PRICING source code read from store\n",
         {RSKU_GETPRCMETHODS, RSKU_GETPLMETHODS, RSKU_GETPROJMETHODS},
         L"PRICING_FUNCTIONS",
         true,
         "PRICING SOURCECODE"},
        {"\n\nList of SCORING source code read from store\n",
         {RSKU_GETCPTYMETHODS, 0, 0},
         nullptr,
         false,
         "SCORING SOURCECODE"},
        {"\n\nList of MODEL source code read from store\n",
         {RSKU_GETMODMETHODS, 0, 0},
         nullptr,
         false,
         "MODEL SOURCECODE"},
        {"\n\nList of MODEL_OVERRIDE source code read from store\n",
         {RSKU_GETMOVMETHODS, 0, 0},
         nullptr,
         false,
         "MODEL OVERRIDE SOURCECODE"},
        {"\n\nList of MITIGATION source code read from store\n",
         {RSKU_GETMITMETHODS, 0, 0},
         nullptr,
         false,
         "MITIGATION SOURCECODE"},
        {"\n\nList of POSTVAR source code read from store\n",
         {RSKU_GETPVMETHODS, 0, 0},
         L"POSTVAR_FUNCTIONS",
         false,
         "POSTVAR SOURCECODE"},
        {"\n\nList of PREQUERY source code read from store\n",
         {RSKU_GETPQRYMETHODS, 0, 0},
         L"PREQUERY_FUNCTIONS",
         false,
         "PREQUERY SOURCECODE"},
        {"\n\nList of ROLLUP source code read from store\n",
         {RSKU_GETROLLUPMETHODS, 0, 0},
         L"ROLLUP_FUNCTIONS",
         false,
         "ROLLUP SOURCECODE"},
        {"\n\nList of RFT source code read from store\n",
         {RSKU_GETRFTMETHODSENV, 0, 0},
         L"RFTRANS_FUNCTIONS",
         false,
         "RFT SOURCECODE"},
    };
    for (const auto& k : kinds) {
        *word = k.word;
        if (dumpPut(d.file, k.header) != 0) return 2;
        bool any = false;
        for (int32_t slot : k.slots) {
            if (slot == 0) continue;
            MethodSpec* list = methods(d, slot);
            if (list == nullptr) continue;
            // One non-empty list is enough to let the item follow. ROLLUP without methods gives
            // the header alone, with a method also ROLLUP_FUNCTIONS, while PRICING writes
            // PRICING_FUNCTIONS in either case.
            any = true;
            if (dumpMethodSource(d.file, version, d.wideProject, d.projectPath, d.projectLen, list, d.pool) != 0)
                return 1;
        }
        if (k.item != nullptr && (k.itemAlways || any) &&
            dumpFunctionSource(d.file, d.wideProject, d.projectPath, d.projectLen, k.item,
                               static_cast<int32_t>(std::wcslen(k.item)), d.pool) != 0)
            return 1;
    }
    return 0;
}

/* Distortion-measure and user-statistic functions: as sectionSources. */
int32_t sectionFunctionItems(DumpRun& d, const char** word) {
    const struct {
        int32_t slot;
        const char* header;
        const wchar_t* item;
        const char* word;
    } kinds[] = {
        {RSKU_GETDMSRFUNCHASH, "\n\nList of DISTMEASURE functions read from store\n\n", L"DISTMEASURE_FUNCTIONS",
         "DISTMEASURE SOURCECODE"},
        {RSKU_GETUSERSTATFUNCHASH, "\n\nList of USERSTAT functions read from store\n\n", L"USERSTAT_FUNCTIONS",
         "USERSTAT SOURCECODE"},
    };
    for (const auto& k : kinds) {
        *word = k.word;
        // The result serves only to tell whether there are such functions; the text itself is read
        // from the project by item name. Null skips the kind along with its header and is no
        // failure.
        if (dumpSlot<void*>(d.inst, k.slot) == nullptr) continue;
        if (dumpPut(d.file, k.header) != 0) return 2;
        if (dumpFunctionSource(d.file, d.wideProject, d.projectPath, d.projectLen, k.item,
                               static_cast<int32_t>(std::wcslen(k.item)), d.pool) != 0)
            return 1;
    }
    return 0;
}

/* The sections in their order: 0 when every one was written, else 1 (after 976/1104 when a section is named). */
int32_t sections(DumpRun& d) {
    QovsExtFile* f = d.file;
    void** inst = d.inst;
    // sectionMethodStructures, sectionSources and sectionFunctionItems set this before each kind,
    // so after a failure it names the kind that was being written.
    const char* word = nullptr;
    // Writes the message and yields 1, so that "return fail(...)" both names the section and ends
    // the dump.
    auto fail = [&](const char* w) {
        xpmlog(976, 1104, "%s", w);
        return 1;
    };
    if (sectionVersion(d) != 0) return fail("VERSION");
    if (dumpArrays(f, inst) != 0) return fail("ARRAY");
    if (sectionVariables(d) != 0) return fail("VARIABLE");
    const int32_t userOutVars = dumpSlot<int32_t>(inst, RSKU_GETNUMUSEROUTVARS);
    // With no user declared outvars the whole section is left out, header included.
    if (userOutVars > 0) {
        dumpPut(f, "\nList of all user declared outvars read from store");
        OutVarSpec* list = nullptr;
        if (DUMP_LINE(f, "\n    nUserOutVars: %d\n", userOutVars) != 0 ||
            dumpSlot<int32_t>(inst, RSKU_GETUSEROUTVARS, &list) != 0 || dumpOutVars(f, inst, list, 1) != 0)
            return fail("USEROUTVARS");
    }
    // The second list is not begun when the first fails, and both report under the same word.
    if (sectionFormats(d, RSKU_GETVARFMTS, RSKU_IMPORTVARFMTS, "\nList of all predef var formats read from store\n") !=
            0 ||
        sectionFormats(d, RSKU_GETFMTCATEGORIES, RSKU_IMPORTFMTCATEGORIES,
                       "\nList of all variable category formats read from store\n") != 0)
        return fail("VARIABLE FORMAT");
    int32_t which = 0;
    if (sectionReferences(d, &which) != 0) return fail("REFERENCE MAPPING");
    if (sectionMethodStructures(d, &word) != 0) return fail(word);
    // The header is written here because dumpSingleAnalysis is called once per analysis. The time
    // grids below follow the same pattern.
    dumpPut(f, "\nList of all analyses read from store\n");
    Analysis* analyses = nullptr;
    if (dumpSlot<int32_t>(inst, RSKU_GETANALYSES, &analyses) != 0) return fail("ANALYSIS");
    for (const Analysis* a = analyses; a != nullptr; a = a->next)
        if (dumpSingleAnalysis(f, inst, a) != 0) return fail("ANALYSIS");
    if (sectionInstruments(d) != 0) return fail("INSTRUMENT");
    if (sectionCounterparties(d) != 0) return fail("COUNTERPARTY");
    dumpPut(f, "\nList of all time grid specifications read from store\n");
    TGSpec* grids = nullptr;
    if (dumpSlot<int32_t>(inst, RSKU_GETTGSPECS, &grids) != 0) return fail("TIMEGRID");
    for (const TGSpec* g = grids; g != nullptr; g = g->next)
        if (dumpSingleTGSpec(f, inst, g) != 0) return fail("TIMEGRID");
    Project* projects = nullptr;
    dumpSlot<int32_t>(inst, RSKU_GETPROJECTLIST, &projects);
    for (const Project* p = projects; p != nullptr; p = p->next)
        if (dumpProject(f, inst, p) != 0) return fail("PROJECT");
    if (dumpParameterMatrices(f, inst) != 0) return fail("PARAMETER MATRIX");
    if (dumpTransitionMatrices(f, inst) != 0) return fail("TRANSITION MATRIX");
    if (dumpScenarioCashFlows(f, inst) != 0) return fail("SCENARIOCF");
    if (dumpLagData(f, inst) != 0) return fail("LAG DATA");
    // From here several sections read source text by the project path rather than through the
    // instance alone, so the path must name the same project the instance was loaded from.
    int32_t rc = sectionSources(d, &word);
    // 2 means that a header could not be written: the dump ends with 1 and no message. Any other
    // failure is reported with the word.
    if (rc == 2) return 1;
    if (rc != 0) return fail(word);
    if (dumpPut(f, "\n\nList of PROTO source code read from store\n") != 0) return 1;
    if (dumpPrototypes(f, d.wideProject, d.projectPath, d.projectLen, d.pool) != 0) return fail("EXTERNC PROTOTYPE");
    rc = sectionFunctionItems(d, &word);
    if (rc == 2) return 1;
    if (rc != 0) return fail(word);
    if (dumpPortfolios(f, inst) != 0) return fail("PORTFOLIO");
    if (dumpMarketSources(f, inst) != 0) return fail("MARKET DATA");
    if (dumpDrivers(f, inst) != 0) return fail("DRIVER");
    if (dumpFilters(f, inst) != 0) return fail("FILTER");
    if (dumpDistortionMeasures(f, inst) != 0) return fail("DISTMEASURE");
    if (dumpUserStatistics(f, inst) != 0) return fail("USERSTATS");
    if (dumpFormatXml(f, inst) != 0) return fail("FORMAT XML");
    return 0;
}

void cleanUp(DumpRun& d) {
    // The journal is missing when its creation failed. Otherwise its entries go to the log before
    // it is destroyed.
    if (d.journal != nullptr) {
        jnltolog(xytcur(), d.journal, 1);
        d.journal->destroy(d.journal);
    }
    auto* rec = reinterpret_cast<SefraneExtRec*>(d.ext);
    // Comes before the release, because DestroyInstance is reached through the extension. The pool
    // goes last, as it holds the wide paths.
    if (d.inst != nullptr) rec->DestroyInstance(d.ext, d.inst);
    d.ext->release(d.ext);
    xxclose(d.file);
    d.pool->destroy(d.pool);
}

}  // namespace

extern "C" {

// For a caller that already has an open file, a loaded instance and a pool. They stay the
// caller's: ext and journal remain null in this DumpRun, so it must not be passed to cleanUp, and
// nothing is closed here.
int32_t dumpAllSections(QovsExtFile* f, void** inst, QOVPool* pool, const char* projectPath, const QOVChar* wideProject,
                        int32_t wideLen) {
    DumpRun d;
    d.file = f;
    d.inst = inst;
    d.pool = pool;
    d.projectPath = projectPath;
    // projectPath is read without a test and must not be null.
    d.projectLen = static_cast<int32_t>(strnlen(projectPath, EXP_PATH_MAX));
    d.wideProject = const_cast<QOVChar*>(wideProject);
    d.wideProjectLen = wideLen;
    return sections(d);
}

int32_t dumpGeneric() {
    int32_t on = 0;
    // An option that cannot be read counts as off, and any nonzero value is returned as 1.
    if (xoptbgt("GENERIC", 7, &on) != 0) return 0;
    return on != 0 ? 1 : 0;
}

// Resources are taken in the order file, pool, extension, journal, instance. Until the extension
// is loaded each failure releases by hand what is already open; after that cleanUp does it.
int32_t dumpRiskMetadata(const char* dataPath, const char* projectPath, const char* fileref) {
    const int32_t refLen = fileref != nullptr ? blankTrimmed(fileref, 8) : 0;
    // A null or blank fileref gives 1 without a message, as there is no name to show.
    if (refLen == 0) return 1;
    DumpRun d;
    QovsExtFileOptions options{};
    options.mode = QOVS_EXTFILE_WRITE;
    options.recordKind = QOVS_EXTFILE_VARIABLE;
    options.recordLength = 1024;
    // Eight blanks and a terminator, overlaid with the name: "OUT" becomes "OUT" and five blanks.
    // refLen is at most 8, so the terminator is never overwritten.
    char ref[9] = "        ";
    std::memcpy(ref, fileref, static_cast<size_t>(refLen));
    if (xxropen(ref, &options, &d.file) != 0 || d.file == nullptr) {
        xpmlog(976, 1107, "%.*s", refLen, ref);
        return 1;
    }
    QOVHandle* h = Exported_QOVHandle;
    QOVPoolParams params{};
    // The handle is tested only here. A null handle leaves the pool null and returns below, so the
    // later uses of h need no test.
    d.pool = h != nullptr ? h->qovPoolCreate(h, &params, L"Tavrel Dump Metadata", nullptr) : nullptr;
    if (d.pool == nullptr) {
        xxclose(d.file);
        xpmlog(976, 1100, "");
        return 1;
    }
    // refLen is passed twice, first as a number to show and then as the precision of the name: for
    // OUT the text is "3 OUT".
    xpmlog(976, 1101, "%d %.*s", refLen, refLen, ref);
    d.ext = h->qovExtensionLoad(h, L"sefrane", 7, nullptr, nullptr);
    if (d.ext == nullptr) {
        xpmlog(976, 1102, "");
        // Released by hand because cleanUp would call release on the extension, which is null
        // here.
        xxclose(d.file);
        d.pool->destroy(d.pool);
        return 1;
    }
    QOVJournalParams jp{};
    // The journal is optional: without one the instance is created with a null journal and the
    // dump goes on.
    if (h->qovJnlCreate(h, &jp, L"dumpJnl", &d.journal) != QOV_OK) d.journal = nullptr;
    auto* rec = reinterpret_cast<SefraneExtRec*>(d.ext);
    d.inst = rec->CreateInstance(d.ext, d.journal);
    if (d.inst == nullptr) {
        xpmlog(976, 1103, "");
        cleanUp(d);
        return 1;
    }
    d.projectPath = projectPath;
    d.projectLen = static_cast<int32_t>(strnlen(projectPath, EXP_PATH_MAX));
    // Must be ready before the import and the sections, since the format import and the source
    // sections use it as well.
    d.wideProjectLen = widen(d.pool, projectPath, &d.wideProject);
    if (d.wideProjectLen == 0 ||
        dumpSlot<int32_t>(d.inst, RSKU_IMPORTMETADATA, static_cast<const QOVChar*>(d.wideProject), d.wideProjectLen,
                          static_cast<const char*>(nullptr), int32_t{1}, int32_t{0}) != 0) {
        xpmlog(976, 177, "");
        cleanUp(d);
        return 1;
    }
    QOVChar* wideData = nullptr;
    const int32_t wideDataLen = widen(d.pool, dataPath, &wideData);
    // Unlike the project store, a data store that cannot be read only gives a message. The
    // sections still run with what the project import brought in.
    if (wideDataLen == 0 || dumpSlot<int32_t>(d.inst, RSKU_IMPORTDATA, static_cast<const QOVChar*>(wideData),
                                              wideDataLen, int32_t{1}, int32_t{0}) != 0)
        xpmlog(976, 176, "");
    // Kept in rc so that the instance, file and pool are released whether the sections succeeded
    // or not.
    const int32_t rc = sections(d);
    cleanUp(d);
    return rc;
}

}  // extern "C"
