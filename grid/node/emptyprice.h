/*
** The client's side of an empty PRICE run (no positions, no market states
** made on the grid) for the tests and the benchmark: the handshake, the
** host names and agreements of a grid run, the options and every step of
** the PRICE chain with nothing in it, and the end of the queries. The
** protocol-trace check pairs the transfers the nodes recorded.
*/
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "grid/node/csvrows_test.h"
#include "grid/node/scripted_client.h"

namespace ostrelt {

/*
** The environment image of the scripted runs: the test kit's store with
** one instrument type INSTID without a pricing method (scripted_store.h),
** kept as a file beside the golden transcripts.
*/
inline std::string emptyRunImage() {
    std::ifstream in(OSTREL_TEST_DATA "/emptyrun.store", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/* What a variant of the run changes. */
struct EmptyPriceVariant {
    int32_t runType = OSTREL_TASK_PRICE;
    int32_t localeChars = 0;          /* characters of locale text after the handshake */
    std::string analysisName = "BASE";
    int32_t mapEntries = -1;          /* entries of the active-Captain map; -1: one per Captain */
    std::vector<int32_t> outVarFlags; /* step 19: one output variable per flags word */
    uint32_t modeFlags = 0;           /* second flags word of the options block */
    std::vector<std::string> captainFiles;  /* CLEAN: the Captains' nine names (fewer: blanks) */
    std::vector<std::string> generalFiles;  /* CLEAN: the General's nine names */
    std::vector<std::string> extraFiles;    /* CLEAN: names of the count loop, one per Captain each */
    /* step 12: the words of the position stream (-1 journal point, 0 section end, n a row of n bytes) */
    std::vector<int32_t> positionWords = {0, 0};
    std::string positionsCsv;         /* step 12: instead, the stream of this row fixture (csvrows_test.h) */
    int32_t largestRow = 0;           /* step 12: the largest row announced */
    bool positionsFail = false;       /* step 12 ends with 8807 and the script stops there */
    int32_t positionGroup = 0;        /* block size S of the dealing */
    int32_t announced = 0;            /* stream item 34: the number of positions announced */
    int32_t slotFirst = 0;            /* stream items 29 and 30: the slots positions are dealt over (-1: not given) */
    int32_t slotLast = 0;
    std::string groupBy;              /* step 5: the group-by variable's name (empty: none) */
    std::string filesPrefix;          /* the work-file path of the cube (empty: none) */
    uint32_t extraRunFlags = 0;       /* run flags besides GENERIC */
    int32_t hdfsCube = 0;             /* stream item 16: the cube is kept in the distributed store */
    int32_t hdfsCopies = 0;           /* stream item 17: copies of its blocks */
    int32_t replicationOverride = 0;  /* stream item 20: replications of every averaging type (MCSIMULATIONS=) */
    int32_t antithetic = 0;           /* stream item 21: antithetic variates (VARIANCE_REDUCTION=) */
    std::vector<int32_t> switches;    /* stream item 40: the nine switches (missing ones 0) */
    /* CLEAN: stored cubes to remove (name, alternate name, states-table name; two parts each) */
    std::vector<std::vector<std::string>> storedCubes;
    int32_t postPricing = 0;          /* stream item 14: post-pricing variables (step 34 runs) */
    bool queryStageFails = false;     /* QUERY: step 34 ends with 8807 and the script stops there */
    /*
    ** With a row number: the environment is abortingStore's (image, made by
    ** the caller), the position variable is INSTTYPE and that row's first
    ** 8 bytes name the type ABORTS, whose pricing fails.
    */
    int32_t abortRow = 0;
    std::string image;
    /* PRICE: the client's side of steps 8 and 9 (empty: no user files); step 8 returns false to end the script */
    std::function<bool(ScriptedClient&)> userFiles;
    std::function<void(ScriptedClient&)> removeUserFiles;
};

/* What step 13 told the client: per node (Captains in rank order, the General last) its work files. */
struct NodeFiles {
    std::vector<std::string> names;   /* nine names, "" for a kind not open */
    std::vector<uint64_t> sizes;      /* nine sizes */
    std::vector<int64_t> errors;      /* nine write-error counts */
    int32_t levelKeys = 0;
    std::string cubeName;             /* the cube's table name in the distributed store ("" outside it) */
    int32_t storedParts = 0;          /* parts of the node's cube in the store */
};

/* Step 13 with a work path: every node's file record, then (with fx) the FX spot count and its spots. */
inline std::vector<NodeFiles> readFileRecords(ScriptedClient& c, int32_t captains, bool fx = true) {
    std::vector<NodeFiles> out;
    auto text = [](const std::string& b) { return std::string(b.c_str()); };
    for (int32_t r = 0; r <= captains && c.ok(); ++r) {
        NodeFiles f;
        c.expectBytes(512, "host name");
        for (int32_t k = 0; k < 9; ++k) f.names.push_back(text(c.expectBytes(512, "file name")));
        const std::string sizes = c.expectBytes(72, "file sizes");
        const std::string errors = c.expectBytes(72, "write errors");
        f.sizes.resize(9);
        f.errors.resize(9);
        if (c.ok()) {
            memcpy(f.sizes.data(), sizes.data(), 72);
            memcpy(f.errors.data(), errors.data(), 72);
        }
        f.levelKeys = c.expectInt("level keys");
        f.cubeName = text(c.expectBytes(512, "cube name"));
        c.expectBytes(512, "second text");
        f.storedParts = c.expectInt("stored parts");
        c.expectBytes(512, "states name");
        out.push_back(f);
    }
    if (!fx) return out;
    const int32_t n = c.expectInt("fx spots");
    if (n > 0) {
        c.writeInt(0);
        c.expectBytes(3LL * n, "currency codes");
        c.expectBytes(8LL * n, "rates");
    }
    return out;
}

/* The end of a CLEAN run: step 16 of one cube, the name loop, step 9 and step 15. */
inline void runCleanTail(ScriptedClient& c, int32_t captains, const EmptyPriceVariant& v) {
    c.note("step 16");
    c.writeDouble(0);
    c.writeDouble(0);
    auto names = [&c](const std::vector<std::string>& list, size_t n) {
        for (size_t k = 0; k < n; ++k) c.writeChars(k < list.size() ? list[k].c_str() : "", OSTREL_CLEAN_NAME_BYTES);
    };
    for (int32_t r = 0; r < captains; ++r) {
        names(v.captainFiles, 11);
        c.writeInt(0);
        names({}, 1);
    }
    names(v.generalFiles, 9);
    names({}, 2);
    c.writeInt(0);
    names({}, 1);
    c.writeInt(static_cast<int32_t>(v.extraFiles.size()));
    for (const std::string& f : v.extraFiles)
        for (int32_t r = 0; r < captains; ++r) c.writeChars(f.c_str(), OSTREL_CLEAN_NAME_BYTES);
    c.note("step 9");
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.note("step 15");
    c.expectInt("end of the clean-up");
    c.note("end of the run");
    c.expectJournal();
}

/* What the option stream says of the first analysis. */
struct AnalysisItems {
    int32_t stateMethod = 1;          /* 3: state-generation method (1: none) */
    int32_t riskFactors = 0;          /* 4 */
    int32_t states = 0;               /* 9: market states */
};

/*
** The opening of every run: the handshake, the host names (grid), step 0
** with the options block o and the option stream, and the agreements
** (grid). False when the script stopped.
*/
inline bool runOpening(ScriptedClient& c, int32_t captains, bool grid, const OSTREL_OPTIONS& o,
                       const EmptyPriceVariant& v, const AnalysisItems& a = {}) {
    c.note("handshake");
    c.writeInt(OSTREL_W_HELLO);
    c.writeInt(OSTREL_PROTOCOL_VERSION);
    c.expectWord(OSTREL_W_OK);
    c.expectJournal();
    c.writeInt(v.localeChars);                       /* locale text */
    for (int32_t i = 0; i < v.localeChars; ++i) c.writeBytes(L"e", 4);
    if (grid) {
        c.note("host names");
        const int32_t n = c.expectInt("nodes");
        c.writeInt(0);
        for (int32_t i = 0; i <= n; ++i) c.expectBytes(OSTREL_HOSTNAME_BYTES, "host name");
        c.writeInt(0);
    }
    /* step 0: the block and the option stream */
    c.note("step 0");
    c.writeOptions(o);
    c.writeInt(0);                                   /* 2 first-analysis setting */
    c.writeInt(a.stateMethod);                       /* 3 state-generation method */
    c.writeInt(a.riskFactors);                       /* 4 risk factors */
    c.writeText(v.analysisName);                     /* 5 analysis name */
    const int32_t interval[12] = {};
    c.writeBytes(interval, sizeof interval);         /* 6 interval record */
    c.writeDouble(0);                                /* 7, 8 */
    c.writeDouble(0);
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_STATES)) c.writeInt(a.states);   /* 9 market states */
    c.writeChars("EMPTY", 32);                       /* 11 run label */
    c.writeChars("USD", 3);                          /* 12 numeraire */
    for (int32_t item = 13; item <= 21; ++item)      /* 16, 17 the store; 18 active Captains, 19 base Captain 0 */
        c.writeInt(item == 18 ? captains : item == 16 ? v.hdfsCube : item == 17 ? v.hdfsCopies : item == 14 ? v.postPricing
                 : item == 20 ? v.replicationOverride : item == 21 ? v.antithetic : 0);
    c.writeDouble(0);                                /* 22 */
    c.writeText("");                                 /* 23 */
    c.writeInt(0);                                   /* 24 no per-node block */
    const int32_t entries = v.mapEntries >= 0 ? v.mapEntries : captains;
    c.writeInt(entries);                             /* 25 active-Captain map */
    for (int32_t r = 0; r < entries; ++r) c.writeInt(0);
    for (int32_t item = 26; item <= 35; ++item)
        c.writeInt(item == 34 ? v.announced : item == 29 ? v.slotFirst : item == 30 ? v.slotLast : 0);
    c.writeText("");                                 /* 36 grid path */
    c.writeInt(0);                                   /* 38 no doubles */
    if (ostrelTaskIn(o.runType, OSTREL_TASKS_IDVAR)) c.writeText("");  /* 39 identifier variable */
    for (size_t k = 0; k < 9; ++k) c.writeInt(k < v.switches.size() ? v.switches[k] : 0);   /* 40 switches */
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (!c.ok()) return false;
    c.writeInt(static_cast<int32_t>(v.storedCubes.size()));  /* HDFS cubes */
    c.writeInt(0);                                   /* partition mode */
    for (const std::vector<std::string>& cube : v.storedCubes) {
        c.writeChars(cube[0].c_str(), 512);
        c.writeChars(cube[1].c_str(), 512);
        c.writeInt(2);
        c.writeChars(cube[2].c_str(), 512);
    }
    if (!v.storedCubes.empty()) {
        c.expectJournal();
        if (c.expectInt("word") != OSTREL_W_OK) return false;   /* 8807: the stored cubes cannot be loaded */
    }
    if ((o.runFlags & OSTREL_RUN_NODE_TABLES) != 0) {   /* 31 no input-table requests, empty write options */
        c.note("step 31");
        for (int32_t w : {0, 0, 0, 0}) c.writeInt(w);
        c.writeDouble(0);
        c.writeDouble(0);
        for (int32_t w : {0, 0, 0}) c.writeInt(w);
    }
    if (grid) {
        c.note("agreements");
        c.expectWord(OSTREL_W_OK);                   /* job identifier */
        const int32_t len = c.expectInt("job id length");
        if (len > 0) {
            c.writeInt(OSTREL_W_OK);
            c.expectBytes(len, "job id");
        }
        c.expectWord(OSTREL_W_OK);                   /* run time */
        c.expectInt("maximum run time");
        c.expectWord(OSTREL_W_OK);                   /* messages before a sync */
        c.expectInt("messages before a sync");
    }
    return c.ok();
}

/* Script the empty PRICE run for a grid of `captains` Captains (grid: not one process). */
inline void runEmptyPrice(ScriptedClient& c, int32_t captains, bool grid, const EmptyPriceVariant& v = {},
                          std::vector<NodeFiles>* files = nullptr) {
    OSTREL_OPTIONS o{};
    o.runType = v.runType;
    o.marketRowWidth = 2;
    o.threadsPerNode = 1;
    o.runFlags = OSTREL_RUN_GENERIC | v.extraRunFlags;
    o.modeFlags = v.modeFlags;
    o.filesPrefixLength = static_cast<int32_t>(v.filesPrefix.size());
    memcpy(o.filesPrefix, v.filesPrefix.data(), std::min(v.filesPrefix.size(), sizeof o.filesPrefix));
    o.seed = -1;
    o.positionGroup = v.positionGroup;
    o.singularTolerance = OSTREL_DEFAULT_SINGULAR;
    o.nameEncoding = QOV_ENC_UTF8;
    if (!runOpening(c, captains, grid, o, v)) return;
    if (v.runType == OSTREL_TASK_CLEAN) {
        runCleanTail(c, captains, v);
        return;
    }
    if (v.runType == OSTREL_TASK_QUERY) {
        c.writeInt(0);                               /* 1 horizons */
        c.writeInt(0);                               /* 19 output variables */
        c.writeInt(0);                               /*    computed roll-up units */
        c.writeInt(0);                               /* 23 state-generation variables */
        c.note("step 16");
        c.writeDouble(0);
        c.writeDouble(0);
        for (int32_t r = 0; r < captains; ++r) {
            for (int32_t k = 0; k < 11; ++k) c.writeChars("", OSTREL_CLEAN_NAME_BYTES);
            c.writeInt(0);
            c.writeChars("", OSTREL_CLEAN_NAME_BYTES);
        }
        for (int32_t k = 0; k < 11; ++k) c.writeChars("", OSTREL_CLEAN_NAME_BYTES);
        c.writeInt(0);
        c.writeChars("", OSTREL_CLEAN_NAME_BYTES);
        c.note("step 37");
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.note("step 40");
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.writeInt(0);                               /* 39 no FX spot rates */
        c.note("step 7");
        c.writeText(emptyRunImage());
        c.writeInt(0);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.writeInt(0);                               /* 17 name-info list */
        c.writeInt(0);                               /* 30 schemas */
        c.writeInt(0);                               /*    foreign keys the procedure needs */
        c.writeInt(0);                               /* 41 parameter-matrix tables */
        c.note("step 41");
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        if (v.postPricing != 0 || (v.extraRunFlags & OSTREL_RUN_POSTVARS) != 0) {
            c.note("step 34");
            c.expectJournal();
            c.expectWord(v.queryStageFails ? OSTREL_W_FAILED : OSTREL_W_OK);
            if (v.queryStageFails) return;
        }
        c.expectJournal();                           /* 14 the two set-up acknowledgements */
        c.expectWord(OSTREL_W_OK);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.writeInt(0);                               /*    no queries */
    }
    if (v.runType == OSTREL_TASK_REBALANCE) {
        /* 35: no node list; without stored cubes there is nothing to rebalance */
        c.note("step 35");
        c.writeInt(0);
        c.expectWord(OSTREL_W_OK);
        c.expectInt("cubes written anew");
        c.expectJournal();
        c.expectWord(OSTREL_W_FAILED);
        return;
    }
    if (v.runType != OSTREL_TASK_PRICE) {
        c.note("end of the run");
        c.expectJournal();
        return;
    }
    /* step 7: the environment images */
    c.note("step 7");
    c.writeText(v.abortRow > 0 ? v.image : emptyRunImage());
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (v.userFiles) { /* 8 user files */
        if (!v.userFiles(c)) return;
    } else {
        c.writeInt(0);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
    }
    c.writeInt(0);                                   /* 1 horizons */
    c.writeInt(static_cast<int32_t>(v.outVarFlags.size()));   /* 19 output variables */
    for (size_t i = 0; i < v.outVarFlags.size(); ++i) {
        const int32_t attr[5] = {8, static_cast<int32_t>(8 * i), 0, v.outVarFlags[i], 0};
        c.writeNameInfo(i == 0 ? "_VALUE_" : "DELTA", 1, attr);
    }
    if (!v.outVarFlags.empty()) {
        c.writeInt(0);                               /*    no names */
        c.writeInt(0);                               /*    no records */
    }
    c.writeInt(0);                                   /*    computed roll-up units */
    c.writeInt(0);                                   /* 23 state-generation variables */
    c.writeInt(0);                                   /* 10 scenario cash-flow objects */
    c.writeInt(0);                                   /* 20 no base row */
    c.writeInt(0);                                   /* 36 reference data */
    c.writeInt(0);                                   /* 41 parameter-matrix tables */
    c.note("step 41");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    /* step 5: one position variable, no group-by, no output variables */
    c.note("step 5");
    const int32_t attr[5] = {8, 0, 0, 0, 0};
    c.writeInt(1);
    if (v.abortRow > 0) c.writeNameInfo("INSTTYPE", 0, attr);
    else c.writeNameInfo("INSTID", 2, attr);
    c.writeInt(static_cast<int32_t>(v.groupBy.size()));   /* group-by name */
    c.writeBytes(v.groupBy.data(), static_cast<int64_t>(v.groupBy.size()));
    c.writeInt(0);                                   /* group-by setting */
    c.writeInt(v.abortRow > 0 ? 2 : 1);              /* the instrument types */
    c.writeChars("INSTID", 33);
    if (v.abortRow > 0) c.writeChars("ABORTS", 33);
    c.writeInt(0);                                   /* no quadratic position descriptions */
    c.writeInt(0);                                   /* no scenario cash-flow objects, batch size */
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.note("step 11");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* 30 schemas */
    c.writeInt(0);                                   /*    foreign keys the procedure needs */
    c.note("step 12");
    if (c.expectInt("word") != OSTREL_W_OK) {        /* positions: the opening; 8807 when a Captain failed its set-up */
        c.expectJournal();
        return;
    }
    const CsvRows fixture = v.positionsCsv.empty() ? CsvRows{} : readCsvRows(v.positionsCsv);
    if (!v.positionsCsv.empty()) {
        if (!fixture.ok()) c.stop(fixture.error);
        else writePositionStream(c, fixture);
    } else {
        c.writeInt(0);                               /*    first map: 0 words and its end */
        c.writeInt(0);
        c.writeInt(0);                               /*    no second map */
        c.writeInt(v.largestRow);                    /*    largest row */
    }
    int32_t number = 0, row = 0;
    for (int32_t w : v.positionsCsv.empty() ? v.positionWords : std::vector<int32_t>{}) {              /*    rows, journal points, the two section ends */
        c.writeInt(w);
        if (w == -1) c.expectJournal();
        if (w > 0) ++row;
        for (int32_t b = 0; b < w; b += 8) {
            const int64_t bytes = ++number * 1000 + b;
            if (b == 0 && row == v.abortRow) c.writeBytes("ABORTS  ", 8);
            else c.writeBytes(&bytes, 8);
        }
    }
    c.expectWord(v.positionsFail ? OSTREL_W_FAILED : OSTREL_W_OK);
    if (v.positionsFail) {
        c.expectJournal();                           /*    the step's journals, with the failing node's message */
        return;
    }
    c.expectJournal();
    c.note("step 9");
    if (v.removeUserFiles) {
        v.removeUserFiles(c);
    } else {
        c.writeInt(0); /* user-file list */
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.writeInt(0); /*   keep flag */
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
    }
    c.note("step 37");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (!v.filesPrefix.empty()) {
        c.note("step 13");
        std::vector<NodeFiles> got = readFileRecords(c, captains);
        if (files != nullptr) *files = got;
    }
    c.note("closing sync");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (v.postPricing != 0) {
        c.note("step 34");
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
    }
    c.note("step 14");
    c.expectJournal();                               /* 14 the two set-up acknowledgements of the query service */
    c.expectWord(OSTREL_W_OK);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* no queries */
    c.note("end of the run");
    c.expectJournal();
}

/* One transfer of a protocol trace. */
struct TraceItem {
    std::string op;
    int32_t step;
    int32_t peer;
    long long count;
    std::string type;
};

inline std::vector<TraceItem> readTrace(const std::string& path) {
    std::vector<TraceItem> items;
    std::ifstream in(path);
    TraceItem t;
    while (in >> t.step >> t.op >> t.peer >> t.count >> t.type) items.push_back(t);
    return items;
}

/*
** Every send of one node to another is met by one receive of the same
** count and type there, in order; every node takes the same broadcasts and
** all-reductions. Returns the empty string, or what does not pair.
*/
inline std::string checkTracePairs(const std::string& dir, int32_t nodes) {
    std::vector<std::vector<TraceItem>> t(static_cast<size_t>(nodes));
    for (int32_t r = 0; r < nodes; ++r) t[static_cast<size_t>(r)] = readTrace(dir + "/trace_" + std::to_string(r) + ".txt");
    using Key = std::tuple<std::string, int32_t, long long, std::string>;
    for (int32_t a = 0; a < nodes; ++a)
        for (int32_t b = 0; b < nodes; ++b) {
            if (a == b) continue;
            std::vector<Key> sends, recvs;
            for (const TraceItem& i : t[static_cast<size_t>(a)])
                if (i.op == "send" && i.peer == b) sends.emplace_back("x", i.step, i.count, i.type);
            for (const TraceItem& i : t[static_cast<size_t>(b)])
                if (i.op == "recv" && i.peer == a) recvs.emplace_back("x", i.step, i.count, i.type);
            if (sends != recvs)
                return "node " + std::to_string(a) + " sent " + std::to_string(sends.size()) + " transfers to node " +
                       std::to_string(b) + ", which took " + std::to_string(recvs.size()) + " differently";
        }
    std::vector<TraceItem> first;
    for (int32_t r = 0; r < nodes; ++r) {
        std::vector<TraceItem> coll;
        for (const TraceItem& i : t[static_cast<size_t>(r)])
            if (i.op == "bcast" || i.op == "allreduce") coll.push_back(i);
        if (r == 0) {
            first = coll;
            if (coll.empty()) return "no broadcast was traced";
            continue;
        }
        if (coll.size() != first.size()) return "node " + std::to_string(r) + " took another number of broadcasts";
        for (size_t k = 0; k < coll.size(); ++k)
            if (coll[k].op != first[k].op || coll[k].peer != first[k].peer || coll[k].count != first[k].count ||
                coll[k].type != first[k].type || coll[k].step != first[k].step)
                return "broadcast " + std::to_string(k) + " differs on node " + std::to_string(r);
    }
    return std::string();
}

}  // namespace ostrelt
