/*
** The CUBEINFO object: the identity of a cube (time stamps and their texts,
** label, sizes, join type, the simulation settings and parameter-matrix
** tables it was priced with, its input-table references), written after pricing from the state and
** read back into it. Library options texts are stored without their
** credential value. Called through TwvReadWriteObject.
*/
#include <cctype>
#include <cmath>
#include <cstring>

#include "client/front/morvane.h"
#include "client/front/twvparse.h"
#include "client/front/twvpmx.h"
#include "client/grid/twvgrid.h"
#include "qov/sup.h"
#include "qov/tables.h"
#include "twvcube.h"
#include "twvcubeio.h"
#include "twvcubekinds.h"

namespace {

constexpr int32_t kTimeText = 33;
constexpr int32_t kLabel = RGRD_CUBE_LABEL_CHARS + 1;
constexpr int32_t kAnalysisMax = 36;
constexpr int32_t kOldestGridFiles = 29;
constexpr int32_t kRfEntryName = 33;
constexpr int32_t kOptionsMax = 4096;

bool missing(double v) { return std::isnan(v); }

/*
** The fields of a cube information block that the open descriptor's
** version stores: the base date from 60, the method and the risk-factor
** name count from 61, their entries from 73 (counted apart from 74, except
** in 100 to 102), the parameter-matrix tables from 69 (their name width
** from 70), the analysis name, settings and both further doubles from 71,
** the horizon count from 131 and the grid file version from 136.
*/
struct BlockFields {
    bool baseDate, method, entries, entryCount, matrices, nameWidth, analysis, horizons, gridVersion;
};
BlockFields blockFields(const RGRDStr* s) {
    const int32_t v = s->cubeDesc.version;
    const auto from = [s](int32_t gate) { return twvCubeStoredFrom(s, gate); };
    return {from(60), from(61),  from(73), from(74) && (v < 100 || v > 102), from(69), from(70),
            from(71), from(131), from(136)};
}

/* The references of the item: none before 41, one list of the older form before 59, then two lists. */
constexpr int32_t kReferencesFrom = 41;
constexpr int32_t kTwoListsFrom = 59;

void writeTime(TwvCubeItem& it, double value) {
    char text[kTimeText];
    twvCubeTimeText(value, text);
    it.put(text, kTimeText);
    it.f64(value);
}

int32_t textLength(const char* p) { return p != nullptr ? static_cast<int32_t>(std::strlen(p)) : 0; }

/* An 8-byte blank-padded name. */
void blankPadded(const char* name, char* out) {
    std::memset(out, ' ', 8);
    const int32_t n = textLength(name);
    if (n > 0) std::memcpy(out, name, static_cast<size_t>(n < 8 ? n : 8));
}

/* One input-table reference, or the empty form when ref is null. */
void WriteDataRef(TwvCubeItem& it, const QovpTableRef* ref) {
    char name8[8];
    if (ref == nullptr) {
        blankPadded(nullptr, name8);
        it.put(name8, 8);
        it.i32(0);
        it.put(name8, 8);
        it.i32(0);
        it.i32(0);
        it.i32(1);
        return;
    }
    blankPadded(ref->libref, name8);
    it.put(name8, 8);
    it.text(ref->member, textLength(ref->member));
    blankPadded(nullptr, name8);
    it.put(name8, 8);
    it.text(ref->path, textLength(ref->path));
    char options[kOptionsMax];
    const int32_t n = twvCubeWithoutCredentials(ref->options, options, sizeof options);
    it.text(options, n);
    it.i32(1);
}

/* One reference read back: its table into the request when it names one (QUERY opens it at once). */
void ReadDataRef(TwvCubeItem& it, RGRDStr* s, RgrdTableRequest* into) {
    const bool full = twvCubeStoredFrom(s, kTwoListsFrom);
    char libref[9] = {};
    char engine[8];
    char member[33];
    int32_t len = 0;
    int32_t flag = 0;
    char* path = nullptr;
    char* options = nullptr;
    it.get(libref, 8);
    twvCubeGetText(it, member, sizeof member, &len, "CUBEINFO");
    it.get(engine, 8);
    twvCubeGetPoolText(it, &path, &len, "CUBEINFO");
    if (full) {
        twvCubeGetPoolText(it, &options, &len, "CUBEINFO");
        it.getI32(&flag);
    }
    if (into == nullptr || member[0] == '\0') return;
    auto* ref = static_cast<QovpTableRef*>(twvCubeAlloc(s, sizeof(QovpTableRef)));
    int32_t n = 8;
    while (n > 0 && libref[n - 1] == ' ') --n;
    std::memcpy(ref->libref, libref, static_cast<size_t>(n));
    std::memcpy(ref->member, member, sizeof ref->member);
    ref->nameKind = n > 0 ? 2 : 1;
    ref->direction = 1;
    ref->path = path != nullptr && path[0] != '\0' ? path : nullptr;
    ref->options = options != nullptr && options[0] != '\0' ? options : nullptr;
    into->ref = ref;
    into->table = nullptr;
    if (s->taskKind == TWV_TASK_QUERY && (ref->path != nullptr || ref->options != nullptr))
        TwvOpenInputDsForLoad(s, into);
}

void writeRfEntry(TwvCubeItem& it, const NameInfo& v) {
    char name[kRfEntryName] = {};
    std::memcpy(name, v.name, sizeof v.name);
    it.put(name, kRfEntryName);
    it.put(&v.kind, 1);
    it.put(v.attr, sizeof v.attr);
}

/* One name list: its count, then per name its length and that many bytes. */
void writeNames(TwvCubeItem& it, int32_t n, char* const* names, const int32_t* lengths) {
    const int32_t count = n > 0 && names != nullptr && lengths != nullptr ? n : 0;
    it.i32(count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t len = names[i] != nullptr ? lengths[i] : 0;
        it.i32(len);
        if (len > 0) it.put(names[i], len);
    }
}

/* The parameter-matrix tables the cube is priced with: their count, then one entry per table and name. */
void writePmxEntries(TwvCubeItem& it, const PmxEntry* entries, int32_t n) {
    const int32_t count = entries != nullptr && n > 0 ? n : 0;
    it.i32(count);
    for (int32_t i = 0; i < count; ++i) {
        const PmxEntry& e = entries[i];
        char name[TWV_PMX_NAME + 1] = {};
        std::memcpy(name, e.name, strnlen(e.name, TWV_PMX_NAME));
        it.put(name, sizeof name);
        char member[sizeof e.table.member] = {};
        std::memcpy(member, e.table.member, strnlen(e.table.member, sizeof member - 1));
        it.put(member, sizeof member);
        it.i64(e.memberLength);
        it.put(e.table.engine, 8);
        it.put(e.table.libref, 8);
        it.text(e.table.path, textLength(e.table.path));
        char options[kOptionsMax];
        it.text(options, twvCubeWithoutCredentials(e.table.options, options, sizeof options));
        it.i32(e.used);
        it.i32(e.longest);
        writeNames(it, e.count1, e.names1, e.lengths1);
        writeNames(it, e.count2, e.names2, e.lengths2);
    }
}

/* One name list read back into buffers of width + 1 bytes; a count or length the item cannot hold refuses it. */
void readNames(TwvCubeItem& it, RGRDStr* s, int32_t width, int32_t* count, char*** names, int32_t** lengths) {
    int32_t n = 0;
    if (!it.getI32(&n) || n < 0 || n > it.left() / 4) twvCubeRefuse(s, "CUBEINFO");
    *count = n;
    *names = nullptr;
    *lengths = nullptr;
    if (n == 0) return;
    *names = static_cast<char**>(twvCubeAlloc(s, sizeof(char*) * static_cast<uint64_t>(n)));
    *lengths = static_cast<int32_t*>(twvCubeAlloc(s, sizeof(int32_t) * static_cast<uint64_t>(n)));
    for (int32_t i = 0; i < n; ++i) {
        int32_t len = 0;
        if (!it.getI32(&len) || len > width || len > it.left()) twvCubeRefuse(s, "CUBEINFO");
        (*lengths)[i] = len;
        (*names)[i] = static_cast<char*>(twvCubeAlloc(s, static_cast<uint64_t>(width) + 1));
        if (len > 0) it.get((*names)[i], len);
    }
}

/* The parameter-matrix entries of the cube's own block, each marked loaded with its table present and keyed. */
void readPmxEntries(TwvCubeItem& it, RGRDStr* s, PmxEntry** entries, int32_t* count) {
    const bool width = blockFields(s).nameWidth;
    const int32_t least = TWV_PMX_NAME + 1 + 33 + 8 + 8 + 8 + 4 * (width ? 6 : 5);
    int32_t n = 0;
    if (!it.getI32(&n) || n < 0 || n > it.left() / least) twvCubeRefuse(s, "CUBEINFO");
    *entries = n > 0 ? static_cast<PmxEntry*>(twvCubeAlloc(s, sizeof(PmxEntry) * static_cast<uint64_t>(n))) : nullptr;
    *count = n;
    for (int32_t i = 0; i < n; ++i) {
        PmxEntry& e = (*entries)[i];
        e.referenced = 1;
        it.get(e.name, TWV_PMX_NAME + 1);
        e.name[TWV_PMX_NAME] = '\0';
        it.get(e.table.member, sizeof e.table.member);
        e.table.member[sizeof e.table.member - 1] = '\0';
        it.getI64(&e.memberLength);
        const auto member = static_cast<int64_t>(std::strlen(e.table.member));
        if (e.memberLength < 0 || e.memberLength > member) e.memberLength = member;
        it.get(e.table.engine, 8);
        it.get(e.table.libref, 8);
        int32_t len = 0;
        twvCubeGetPoolText(it, &e.table.path, &len, "CUBEINFO");
        twvCubeGetPoolText(it, &e.table.options, &len, "CUBEINFO");
        if (e.table.path != nullptr && e.table.path[0] == '\0') e.table.path = nullptr;
        if (e.table.options != nullptr && e.table.options[0] == '\0') e.table.options = nullptr;
        it.getI32(&e.used);
        e.longest = TWV_PMX_NAME;
        if (width) it.getI32(&e.longest);
        if (e.longest <= 0 || e.longest > 32767) e.longest = TWV_PMX_NAME;
        readNames(it, s, e.longest, &e.count1, &e.names1, &e.lengths1);
        readNames(it, s, e.longest, &e.count2, &e.names2, &e.lengths2);
        e.table.present = 1;
        TwvPmxKey(e.key, e.table.libref, e.table.member, e.memberLength);
    }
    if (it.shortRead != 0) twvCubeRefuse(s, "CUBEINFO");
}

/*
** The simulation risk-factor name block: the name count (the run's market
** variables, or what a stored cube written again was read with; a join's
** is 0 when its sub-cubes' differ) and the entries, kept for the
** delta-normal method only (method 10).
*/
void writeSimRfNameInfo(RGRDStr* s, TwvCubeItem& it, int32_t method, bool stored) {
    const int32_t names = stored ? s->cubeDesc.simRfNameCount : s->options.marketVarCount;
    it.i32(names);
    const NameInfo* vars = s->gridClient.market.vars;
    const int32_t skip = s->taskKind == TWV_TASK_DISTRIBUTE ? 0 : 2;
    int32_t entries = 0;
    if (method == 10 && stored) {
        /* the names the cube was read with */
        entries = s->cubeDesc.simRfNames != nullptr ? s->cubeDesc.simRfCount : 0;
        it.i32(entries);
        for (int32_t i = 0; i < entries; ++i) writeRfEntry(it, s->cubeDesc.simRfNames[i]);
        return;
    }
    if (method == 10 && vars != nullptr) {
        entries = s->taskKind == TWV_TASK_STRESS || s->options.userStates != 0 ? names - 2 : names;
        if (entries > names - skip) entries = names - skip;
        if (entries < 0) entries = 0;
    }
    it.i32(entries);
    for (int32_t i = 0; i < entries; ++i) writeRfEntry(it, vars[skip + i]);
}

/*
** The simulation risk-factor name block read into the descriptor record:
** the name count and, as the block's version stores them, the entries.
*/
void readSimRfNameInfo(RGRDStr* s, TwvCubeItem& it, const BlockFields& f) {
    int32_t names = 0;
    int32_t entries = 0;
    if (f.method) it.getI32(&names);
    if (f.entryCount) it.getI32(&entries);
    else if (f.entries) entries = names;
    if (entries < 0 || entries > it.left() / 54) twvCubeRefuse(s, "CUBEINFO");
    TwvCubeDesc& d = s->cubeDesc;
    d.simRfNameCount = names;
    d.simRfCount = entries;
    d.simRfNames = entries > 0
                       ? static_cast<NameInfo*>(twvCubeAlloc(s, sizeof(NameInfo) * static_cast<uint64_t>(entries)))
                       : nullptr;
    for (int32_t i = 0; i < entries; ++i) {
        char name[kRfEntryName];
        NameInfo& v = d.simRfNames[i];
        it.get(name, kRfEntryName);
        std::memcpy(v.name, name, sizeof v.name);
        it.get(&v.kind, 1);
        it.get(v.attr, sizeof v.attr);
    }
}

void writeBlock(TwvCubeItem& it, RGRDStr* s) {
    RgrdCubeHeader& c = s->cubeHeader;
    const bool stored = twvCubeRewritingStored(s);
    if (missing(c.cubeDateTime)) c.cubeDateTime = wzdttme();
    writeTime(it, c.cubeDateTime);
    writeTime(it, c.alertDateTime);
    writeTime(it, c.expireDateTime);
    it.put(c.label, kLabel);
    const TwvRunItems& r = s->gridClient.items;
    const bool joined = (s->options.runFlags & OSTREL_RUN_SUBCUBES) != 0 && r.parents != nullptr;
    /*
    ** A run on a stored cube sends no positions: the cube it writes (the
    ** stored one again, or a query's results cube) holds the stored cube's.
    */
    const bool storedPositions = stored || twvCubeQueriesStored(s);
    int32_t positions = storedPositions ? s->priceSetup.positionCount : s->gridClient.positions.positionCount;
    if (joined) {
        /* a joined cube holds its named sub-cubes' positions */
        positions = 0;
        for (int32_t i = 0; i < r.parentCount; ++i) positions += r.parents[i].positionCount;
    }
    it.i32(positions);
    it.i32(s->runInfo.numReplications);
    it.i32(joined ? r.joinKind : 0);
    it.f64(s->baseDates.base);
    /* a stress cube has no HORIZONS object: its count is the one CUBEINFO was read with */
    it.i32(stored ? s->cubeInfo.horizonCount : s->queryResults.horizons.count);
    const int32_t method = s->analysisItem.method;
    it.i32(method);
    writeSimRfNameInfo(s, it, method, stored);
    writePmxEntries(it, c.pmxEntries, c.pmxCount);
    char analysis[kAnalysisMax] = {};
    int32_t an = static_cast<int32_t>(sizeof s->analysisItem.name);
    while (an > 0 && (s->analysisItem.name[an - 1] == ' ' || s->analysisItem.name[an - 1] == '\0')) --an;
    std::memcpy(analysis, s->analysisItem.name, static_cast<size_t>(an));
    it.i32(an + 1);
    it.put(analysis, an + 1);
    it.put(s->gridClient.items.cube.interval, sizeof s->gridClient.items.cube.interval);
    it.f64(s->analysisItem.spare[0]);
    it.f64(s->analysisItem.spare[1]);
    it.i32(s->taskKind == TWV_TASK_STRESS ? 113 : c.version);
    const int32_t nameLen = textLength(c.shortName);
    it.i32(nameLen + 1);
    it.put(c.shortName != nullptr ? c.shortName : "", nameLen + 1);
}

/*
** A sub-cube block's parameter-matrix count and the analysis name that
** follows it. Sub-cube records keep no matrices (a join writes none), so a
** sub-cube block that holds some is refused.
*/
void readMatricesAndAnalysis(TwvCubeItem& it, RGRDStr* s, char (&analysis)[kAnalysisMax + 1]) {
    const BlockFields f = blockFields(s);
    int32_t matrices = 0;
    if (f.matrices) it.getI32(&matrices);
    if (matrices != 0) twvCubeRefuse(s, "CUBEINFO");
    int32_t an = 0;
    analysis[0] = '\0';
    if (f.analysis) twvCubeGetText(it, analysis, sizeof analysis, &an, "CUBEINFO");
}

void readTime(TwvCubeItem& it, double* value) {
    char text[kTimeText];
    it.get(text, kTimeText);
    it.getF64(value);
}

void readBlock(TwvCubeItem& it, RGRDStr* s) {
    RgrdCubeHeader& c = s->cubeHeader;
    readTime(it, &c.cubeDateTime);
    readTime(it, &c.alertDateTime);
    readTime(it, &c.expireDateTime);
    it.get(c.label, kLabel);
    c.label[kLabel - 1] = '\0';
    it.getI32(&s->priceSetup.positionCount);
    it.getI32(&s->runInfo.numReplications);
    it.getI32(&s->gridClient.items.joinKind);
    const BlockFields f = blockFields(s);
    s->baseDates.base = std::nan("");
    if (f.baseDate) it.getF64(&s->baseDates.base);
    if (f.horizons) it.getI32(&s->cubeInfo.horizonCount);
    if (f.method) it.getI32(&s->analysisItem.method);
    c.stateGenMethod = s->analysisItem.method;
    readSimRfNameInfo(s, it, f);
    c.pmxEntries = nullptr;
    c.pmxCount = 0;
    if (f.matrices) readPmxEntries(it, s, &c.pmxEntries, &c.pmxCount);
    /* an older cube keeps the run's own analysis name and settings, and no further doubles */
    if (f.analysis) {
        char analysis[kAnalysisMax + 1];
        int32_t an = 0;
        twvCubeGetText(it, analysis, sizeof analysis, &an, "CUBEINFO");
        std::memset(s->analysisItem.name, ' ', sizeof s->analysisItem.name);
        const int32_t shown = static_cast<int32_t>(strnlen(analysis, sizeof s->analysisItem.name));
        std::memcpy(s->analysisItem.name, analysis, static_cast<size_t>(shown));
        it.get(s->gridClient.items.cube.interval, sizeof s->gridClient.items.cube.interval);
        it.getF64(&s->analysisItem.spare[0]);
        it.getF64(&s->analysisItem.spare[1]);
    } else {
        s->analysisItem.spare[0] = s->analysisItem.spare[1] = std::nan("");
    }
    /* a block without its grid file version takes the state's own */
    int32_t gridVersion = c.version;
    if (f.gridVersion) it.getI32(&gridVersion);
    /* a joined cube's own block is not checked: its sub-cubes' are */
    if (gridVersion < kOldestGridFiles && (s->options.runFlags & OSTREL_RUN_SUBCUBES) == 0) {
        xpmlog(TWV_MSG_GROUP, 656, "%s %d", twvCubeReleaseLabel(gridVersion), gridVersion);
        HandleXexit(s, TWV_RC_IO, 0);
    }
    c.version = gridVersion;
    char* stored = nullptr;
    int32_t len = 0;
    twvCubeGetPoolText(it, &stored, &len, "CUBEINFO");
    const char* path = s->stmtTexts.cubeName != nullptr ? s->stmtTexts.cubeName : "";
    TwvFixCubeName(s->procPool, path, textLength(path), &c);
}

/* The cube information block of a sub-cube record, as the cube's own block is laid out. */
void writeRecordBlock(TwvCubeItem& it, const TwvCubeRecord& c) {
    writeTime(it, c.cubeDateTime);
    writeTime(it, c.alertDateTime);
    writeTime(it, c.expireDateTime);
    char label[kLabel] = {};
    it.put(label, kLabel);
    it.i32(c.positionCount);
    it.i32(c.replications);
    it.i32(c.aggregate);
    it.f64(c.baseDate);
    it.i32(c.horizonCount);
    it.i32(c.stateMethod);
    it.i32(c.stateVarCount);
    it.i32(0);   /* the sub-cubes' risk-factor names stay with their own descriptors */
    it.i32(0);
    const int32_t an = static_cast<int32_t>(strnlen(c.analysisName, TWV_ANALYSIS_CHARS));
    char analysis[TWV_ANALYSIS_CHARS + 1] = {};
    std::memcpy(analysis, c.analysisName, static_cast<size_t>(an));
    it.i32(an + 1);
    it.put(analysis, an + 1);
    it.put(c.interval, sizeof c.interval);
    it.f64(c.extra[0]);
    it.f64(c.extra[1]);
    it.i32(c.formatNumber);
    const int32_t nameLen = textLength(c.cubeName);
    it.i32(nameLen + 1);
    it.put(c.cubeName != nullptr ? c.cubeName : "", nameLen + 1);
}

/*
** A sub-cube block read into a record: the block, then the four values the
** join copied from the sub-cube's options (its position group in setting 4,
** the as-of date, its mitigation count in setting 2 and its counterparty
** count in setting 1) and, under COMPARISON, the logical cube number.
*/
void readRecordBlock(TwvCubeItem& it, RGRDStr* s, TwvCubeRecord& c, bool comparison) {
    readTime(it, &c.cubeDateTime);
    readTime(it, &c.alertDateTime);
    readTime(it, &c.expireDateTime);
    char label[kLabel];
    it.get(label, kLabel);
    it.getI32(&c.positionCount);
    it.getI32(&c.replications);
    it.getI32(&c.aggregate);
    const BlockFields f = blockFields(s);
    c.baseDate = std::nan("");
    if (f.baseDate) it.getF64(&c.baseDate);
    if (f.horizons) it.getI32(&c.horizonCount);
    if (f.method) it.getI32(&c.stateMethod);
    int32_t entries = 0;
    if (f.method) it.getI32(&c.stateVarCount);
    if (f.entryCount) it.getI32(&entries);
    else if (f.entries) entries = c.stateVarCount;
    if (entries < 0 || entries > it.left() / 54) twvCubeRefuse(s, "CUBEINFO");
    for (int32_t i = 0; i < entries; ++i) {
        char skip[54];
        it.get(skip, sizeof skip);
    }
    char analysis[kAnalysisMax + 1];
    readMatricesAndAnalysis(it, s, analysis);
    std::memset(c.analysisName, 0, sizeof c.analysisName);
    std::memcpy(c.analysisName, analysis, strnlen(analysis, TWV_ANALYSIS_CHARS));
    c.extra[0] = c.extra[1] = std::nan("");
    if (f.analysis) {
        it.get(c.interval, sizeof c.interval);
        it.getF64(&c.extra[0]);
        it.getF64(&c.extra[1]);
    }
    c.formatNumber = s->cubeHeader.version;
    if (f.gridVersion) it.getI32(&c.formatNumber);
    if (c.formatNumber < kOldestGridFiles) {
        xpmlog(TWV_MSG_GROUP, 656, "%s %d", twvCubeReleaseLabel(c.formatNumber), c.formatNumber);
        HandleXexit(s, TWV_RC_IO, 0);
    }
    char* name = nullptr;
    int32_t len = 0;
    twvCubeGetPoolText(it, &name, &len, "CUBEINFO");
    c.cubeName = name;
    it.getI32(&c.setting4);
    it.getF64(&c.asOfDate);
    it.getI32(&c.setting2);
    it.getI32(&c.setting1);
    c.parentIndex = 0;
    if (comparison) it.getI32(&c.parentIndex);
}

/* The sub-cube blocks of the section, and the leaf blocks when they differ. */
void writeSubCubes(TwvCubeItem& it, const RGRDStr* s) {
    const TwvGridClient& g = s->gridClient;
    const TwvRunItems& r = g.items;
    const bool joined = (s->options.runFlags & OSTREL_RUN_SUBCUBES) != 0 && r.parents != nullptr && r.parentCount > 0;
    if (!joined) {
        it.i32(0);
        return;
    }
    const bool comparison = r.joinKind == 2;
    const int32_t N = r.parentCount;
    const int32_t M = g.subCubeCount > 0 && r.subCubes != nullptr ? g.subCubeCount : N;
    it.i32(N);
    if (comparison) it.i32(M);
    auto extras = [&](const TwvCubeRecord& c) {
        it.i32(c.setting4);
        it.f64(c.asOfDate);
        it.i32(c.setting2);
        it.i32(c.setting1);
        if (comparison) it.i32(c.parentIndex);
    };
    for (int32_t i = 0; i < N; ++i) {
        writeRecordBlock(it, r.parents[i]);
        extras(r.parents[i]);
    }
    it.i32(r.joinCheckValue);
    if (M == N || M <= 0) return;
    for (int32_t i = 0; i < M; ++i) {
        writeRecordBlock(it, r.subCubes[i]);
        extras(r.subCubes[i]);
    }
}

/*
** The sub-cube section read into the state: the named sub-cubes as the
** parents, the leaves (the named ones again unless the section has its
** own) as the sub-cubes the grid loads, the join type.
*/
void readSubCubes(TwvCubeItem& it, RGRDStr* s, int32_t join) {
    int32_t N = 0;
    it.getI32(&N);
    if (N < 0 || N > it.left() / 64) twvCubeRefuse(s, "CUBEINFO");
    if (N == 0) return;
    const bool comparison = join == 2;
    int32_t M = N;
    if (comparison) it.getI32(&M);
    if (M < 0 || M > it.left() / 64) twvCubeRefuse(s, "CUBEINFO");
    TwvGridClient& g = s->gridClient;
    TwvRunItems& r = g.items;
    auto* named = static_cast<TwvCubeRecord*>(twvCubeAlloc(s, sizeof(TwvCubeRecord) * static_cast<uint64_t>(N)));
    for (int32_t i = 0; i < N; ++i) readRecordBlock(it, s, named[i], comparison);
    it.getI32(&r.joinCheckValue);
    TwvCubeRecord* leaves = named;
    if (M != N && M > 0) {
        leaves = static_cast<TwvCubeRecord*>(twvCubeAlloc(s, sizeof(TwvCubeRecord) * static_cast<uint64_t>(M)));
        for (int32_t i = 0; i < M; ++i) readRecordBlock(it, s, leaves[i], comparison);
    } else {
        M = N;
    }
    for (int32_t i = 0; i < M; ++i)
        if (leaves[i].parentIndex <= 0 || leaves[i].parentIndex > N) leaves[i].parentIndex = comparison ? i + 1 : 1;
    r.joinKind = join;
    r.parents = named;
    r.parentCount = N;
    r.subCubes = leaves;
    g.subCubeCount = M;
}

/*
** Descriptors before 61 keep no method nor risk-factor name count in a
** block: those of 59 and 60 keep each cube's as the pairs the options
** left, older ones the run's own for every sub-cube. A sub-cube whose value
** differs from the cube's own leaves the cube's own 0.
*/
void takeOldMethods(RGRDStr* s) {
    TwvCubeDesc& d = s->cubeDesc;
    TwvGridClient& g = s->gridClient;
    TwvRunItems& r = g.items;
    const int32_t* pairs = d.methodPairs;
    const int32_t count = pairs != nullptr ? d.methodPairCount : 0;
    if (count >= 2) {
        s->analysisItem.method = pairs[0];
        d.simRfNameCount = pairs[1];
    }
    const bool comparison = r.joinKind == 2;
    const int32_t N = r.parents != nullptr ? r.parentCount : 0;
    const bool paired = d.version == 59 || d.version == 60;
    if (paired && 2 * (comparison ? N : (N < 1 ? N : 1)) > count) twvCubeRefuse(s, "CUBEINFO");
    int32_t method = s->analysisItem.method;
    int32_t names = d.simRfNameCount;
    for (int32_t i = 0, at = 0; i < N; ++i) {
        TwvCubeRecord& c = r.parents[i];
        c.stateMethod = paired ? pairs[at] : s->analysisItem.method;
        c.stateVarCount = paired ? pairs[at + 1] : d.simRfNameCount;
        if (c.stateMethod != method) method = 0;
        if (c.stateVarCount != names) names = 0;
        if (comparison) at += 2;
    }
    s->analysisItem.method = method;
    s->cubeHeader.stateGenMethod = method;
    d.simRfNameCount = names;
    d.methodPairs = nullptr;
    d.methodPairCount = 0;
    if (r.subCubes == nullptr || r.subCubes == r.parents) return;
    for (int32_t i = 0; i < g.subCubeCount; ++i) {
        TwvCubeRecord& leaf = r.subCubes[i];
        const int32_t p = leaf.parentIndex - 1;
        if (p < 0 || p >= N) continue;
        leaf.stateMethod = r.parents[p].stateMethod;
        leaf.stateVarCount = r.parents[p].stateVarCount;
    }
}

}  // namespace

int32_t twvCubeWithoutCredentials(const char* text, char* out, int32_t cap) {
    static const char kKey[] = "PWD=";
    int32_t o = 0;
    const int32_t n = textLength(text);
    for (int32_t i = 0; i < n && o < cap - 1;) {
        const bool atKey = (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) && n - i >= 4 &&
                           std::toupper(static_cast<unsigned char>(text[i])) == 'P' &&
                           std::toupper(static_cast<unsigned char>(text[i + 1])) == 'W' &&
                           std::toupper(static_cast<unsigned char>(text[i + 2])) == 'D' && text[i + 3] == kKey[3];
        if (!atKey) {
            out[o++] = text[i++];
            continue;
        }
        /* drop the key and its value: quoted, or up to the next blank, ';', ',' or ')' */
        i += 4;
        if (i < n && (text[i] == '\'' || text[i] == '"')) {
            const char q = text[i++];
            while (i < n && text[i] != q) ++i;
            if (i < n) ++i;
        } else {
            while (i < n && text[i] != ' ' && text[i] != ';' && text[i] != ',' && text[i] != ')') ++i;
        }
        if (i < n && (text[i] == ';' || text[i] == ' ' || text[i] == ',')) ++i;
    }
    while (o > 0 && out[o - 1] == ' ') --o;
    out[o] = '\0';
    return o;
}

int32_t TwvReadWriteCubeInfo(RGRDStr* state, int32_t mode) {
    if (state->cubeDescStore.store == nullptr) return -1;
    if (mode == TWV_CUBEOBJ_WRITE) {
        TwvCubeItem it = twvCubeKindItem(state, "CubeInfo", "CUBEINFO", mode, false);
        if (it.item == nullptr) return 1;
        writeBlock(it, state);
        it.i32(1);
        WriteDataRef(it, state->cubeHeader.histDatesTable.ref);
        it.i32(1);
        WriteDataRef(it, nullptr);
        writeSubCubes(it, state);
        twvCubeItemClose(it);
        return 0;
    }
    TwvCubeItem it = twvCubeItemOpen(state, "CubeInfo", 8, TWV_ITEM_READ);
    if (it.item == nullptr) return 0;
    readBlock(it, state);
    const int32_t lists =
        twvCubeStoredFrom(state, kTwoListsFrom) ? 2 : (twvCubeStoredFrom(state, kReferencesFrom) ? 1 : 0);
    const int32_t refLeast = lists == 2 ? 28 : 24;
    for (int32_t list = 0; list < lists; ++list) {
        int32_t count = 0;
        it.getI32(&count);
        if (count < 0 || count > it.left() / refLeast) twvCubeRefuse(state, "CUBEINFO");
        for (int32_t r = 0; r < count; ++r)
            ReadDataRef(it, state, list == 0 && r == 0 ? &state->cubeHeader.histDatesTable : nullptr);
    }
    readSubCubes(it, state, state->gridClient.items.joinKind);
    twvCubeItemClose(it);
    if (!blockFields(state).method) takeOldMethods(state);
    const TwvRunItems& r = state->gridClient.items;
    RgrdPriceSetup& ps = state->priceSetup;
    if (r.parents != nullptr && r.parentCount > 0) {
        /* a comparison keeps the least and the most of its named sub-cubes' states, the first's as the current */
        int32_t least = r.parents[0].replications, most = least;
        for (int32_t i = 1; i < r.parentCount; ++i) {
            least = r.parents[i].replications < least ? r.parents[i].replications : least;
            most = r.parents[i].replications > most ? r.parents[i].replications : most;
        }
        const bool comparison = r.joinKind == 2;
        ps.replications = r.parents[0].replications;
        ps.replicationCopies[0] = comparison ? least : ps.replications;
        ps.replicationCopies[1] = comparison ? most : ps.replications;
        state->runInfo.numReplications = ps.replications;
        return 0;
    }
    ps.replications = state->runInfo.numReplications;
    ps.replicationCopies[0] = ps.replicationCopies[1] = state->runInfo.numReplications;
    return 0;
}
