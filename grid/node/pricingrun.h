/*
** The client's side of a PRICE run that prices positions with the user's
** methods, for the tests: the pricing store of scripted_store.h, the
** client's market states (options byte 56) with their market-data
** descriptions, one output variable of type 1 (the value), and position rows of an
** instrument type, a notional and a fixed amount; the node price files
** read back from the work path and checked against the methods' formulas.
*/
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "grid/control/ostrelrows.h"
#include "grid/cube/cbfread_test.h"
#include "grid/datasets/ostreldsstream.h"
#include "grid/node/emptyprice.h"
#include "grid/node/scripted_store.h"

namespace ostrelt {

/* One position row: the type (5 characters in 8 bytes), the notional and the fixed amount. */
struct PricedRow {
    char type[8];
    double notional;
    double fixed;
};
static_assert(sizeof(PricedRow) == 24);

/* What a pricing run holds. */
struct PricingRun {
    std::string image;                    /* the environment image of step 7 */
    int32_t threads = 2;                  /* pricing threads per node */
    int32_t states = 3;                   /* the client's market states */
    int32_t positions = 20;               /* BOND, SWAP, BOND, ... */
    std::string workPath;                 /* the work-file path, with its separator */
    std::vector<std::string> types = {"BOND", "SWAP"};   /* step 5: the instrument types */
    int32_t marketCount = 4;              /* step 5: market-data descriptions sent (the count word) */
    bool mitigation = false;              /* mitigation rows: their descriptions and rows in step 5 (see MitRowOf) */
    int32_t mitRows = 1;                  /* the mitigation rows sent */
    int32_t mitCount = -1;                /* options byte 80 with mitigation; -1: the rows sent */
    int32_t mitRowLength = 24;            /* the row length the descriptions give */
    int32_t mitRowBytes = 24;             /* the bytes each row is sent with */
    std::vector<std::string> mitNames = {"EXPOSUREID", "MITIGANTID", "VALUE"};   /* the mitigation variables
                                             (8 bytes each; the third a double, the others characters) */
    std::string mitType;                  /* the mitigant type of every row (its fourth variable), blank: none */
    std::string mitCsv;                   /* the mitigation rows of this row fixture instead: its columns the variables,
                                             its rows the rows (mitRows, mitRowLength, mitRowBytes, mitNames unused) */
    int32_t positionGroup = 0;            /* options byte 648: rows dealt in blocks of this many (by position) */
    int32_t announced = 0;                /* stream item 34: the positions announced (0: none, -1: not known) */
    std::string groupBy;                  /* step 5: the group-by variable's name (empty: none) */
    int32_t slotFirst = 0, slotLast = 0;  /* stream items 29 and 30: the dealing slots (-1: not given, all) */
    uint32_t extraRunFlags = 0;           /* run flags besides GENERIC */
    bool notes = false;                   /* the nodes' notes: the run is not GENERIC */
    int32_t hdfsCube = 0;                 /* stream item 16: the cube is kept in the distributed store */
    int32_t replicationOverride = 0;      /* stream item 20: MCSIMULATIONS= (0: not given) */
    int32_t antithetic = 0;               /* stream item 21: antithetic variates */
    uint32_t modeFlags = 0;               /* the options' mode flags (OSTREL_MODE_BY_POSITIONS: priced by position) */
    int32_t queryValueKind = 1;           /* a query run's kind of "_VALUE_": 1 kept on the grid, 3 the mark-to-market value */
    int32_t queryStates = 0;              /* a query run's market states (item 9): the cube's, or 0 */
    int32_t queryMarketVars = 0;          /* a query run's market-variable count (options byte 40) */
    uint32_t queryModeFlags = 0;          /* a query run's mode flags besides the cube's layout */
    std::vector<int32_t> switches;        /* stream item 40: the nine switches (missing ones 0) */
    int32_t counterparties = 0;           /* options byte 48: rows C000, C001, ... of type BANK, RATING k + 1; position k
                                             names counterparty k modulo their number (its CPTYID after the fixed amount) */
    bool classByType = false;             /* INSTTYPE is the run's cross-class variable (class index 0); a run that
                                             keeps a cube reads its level count after the closing sync, a query run
                                             names it at step 17 */
    bool scenCf = false;                  /* step 10: a counterparty-keyed value-data object (its data in step 5, batches
                                             of 50 doubles) and a position-keyed scenario cash-flow object (its blocks
                                             with each position) */
    int32_t valueFlags = 0x8000001;       /* step 19: the flag word of the output variable "_VALUE_" */
    struct DSTable* allMit = nullptr;     /* the ALLMIT table asked for (step 28) and read after the closing sync */
    int32_t baseCell = 0;                 /* options byte 72: the cube keeps base cells */
};

/* An output table the General streams to the client: its columns, line length, lines and outcome word. */
struct DSTable {
    std::vector<OSTREL_DS_COLUMN> columns;
    int32_t lineLength = 0;
    std::string lines;                    /* every block, in the order the General sent them */
    int32_t outcome = 0;                  /* 8806 the table is whole, 8807 the Captains failed */
};

/* The stream of one output table (its word already read): the columns, the line length, the blocks, 0, the outcome. */
inline void readTable(ScriptedClient& c, DSTable* t) {
    const int32_t M = c.expectInt("columns");
    for (int32_t k = 0; k < M && c.ok() && k < 1000; ++k) {
        OSTREL_DS_COLUMN col{};
        const std::string b = c.expectBytes(static_cast<int64_t>(sizeof col), "column");
        if (b.size() == sizeof col) memcpy(&col, b.data(), sizeof col);
        t->columns.push_back(col);
    }
    t->lineLength = c.expectInt("line length");
    for (int32_t B; c.ok() && (B = c.expectInt("block")) > 0;) t->lines += c.expectBytes(B, "lines");
    t->outcome = c.expectInt("outcome");
}

/*
** Mitigation row k: exposure E<k / 2>, mitigant M<k>, value k, then the
** mitigant type (the first 24 bytes are the row of three variables).
*/
struct MitRowOf {
    char exposure[8];
    char mitigant[8];
    double value;
    char type[8];
};
static_assert(sizeof(MitRowOf) == 32);
inline MitRowOf mitigationRow(int32_t k, const std::string& type = "") {
    MitRowOf r{};
    memset(r.exposure, ' ', 16);
    memset(r.type, ' ', sizeof r.type);
    char id[9];
    snprintf(id, sizeof id, "E%03d", (k / 2) % 1000);
    memcpy(r.exposure, id, 4);
    snprintf(id, sizeof id, "M%03d", k % 1000);
    memcpy(r.mitigant, id, 4);
    r.value = k;
    memcpy(r.type, type.data(), std::min(type.size(), sizeof r.type));
    return r;
}

/*
** The INSTID of position k in a run with mitigation rows: E<k / 2> for an
** even k, M<k / 2> for an odd one, so that mitigation row m finds its
** exposure at position 2(m / 2) and its mitigant at position 2m + 1.
*/
inline std::string mitPositionId(int32_t k) {
    char id[9];
    snprintf(id, sizeof id, "%c%03d", k % 2 == 0 ? 'E' : 'M', (k / 2) % 1000);
    return std::string(id) + "    ";
}

/* The scenario cash-flow block of position k: states + 1 per-state pairs, two observations in states 0 and 1. */
inline void writeScenCfBlock(ScriptedClient& c, int32_t k, int32_t states) {
    c.writeInt(1);                                   /* object 1 */
    char key[16];
    snprintf(key, sizeof key, "P%07d", k);
    c.writeInt(8);
    c.writeBytes(key, 8);
    for (int32_t s = 0; s <= states; ++s) c.writeInt(s == 0 ? 0 : s == 1 ? 1 : 2);
    for (int32_t s = 0; s <= states; ++s) c.writeInt(s < 2 ? 1 : 0);
    c.writeInt(2);
    c.writeInt(0);
    c.writeInt(-1);
    const double values[4] = {45000.0 + k, 10.0 * k, 45365.0 + k, 20.0 * k};
    c.writeBytes(values, sizeof values);
    c.writeInt(-1);                                  /* the position's last object */
}

/* The mark of a cross-class variable in its name-info record (its fourth attribute). */
inline constexpr int32_t kClassVarMark = 0x20000000;

/* Market state s: its two leading columns (its replication number, from 1, and its date), RATE and SPOT. */
inline std::vector<double> pricingState(int32_t s) { return {static_cast<double>(s + 1), 0.0, 0.01 * (s + 1), 1.5 + s}; }
/* The base row of step 20. */
inline std::vector<double> pricingBase() { return {0.0, 0.0, 0.02, 1.0}; }

inline PricedRow pricedRow(int32_t k) {
    PricedRow r{};
    memset(r.type, ' ', sizeof r.type);
    memcpy(r.type, k % 2 == 0 ? "BOND" : "SWAP", 4);
    r.notional = 100.0 + k;
    r.fixed = 0.5 * k;
    return r;
}

/* Counterparty k of a run with counterparties: C000, C001, ..., of type BANK, RATING k + 1. */
struct CptyRowOf {
    char id[8];
    char type[8];
    double rating;
};
static_assert(sizeof(CptyRowOf) == 24);
inline CptyRowOf counterpartyRow(int32_t k) {
    CptyRowOf r{};
    memset(r.id, ' ', 16);
    char id[9];
    snprintf(id, sizeof id, "C%03d", k % 1000);
    memcpy(r.id, id, 4);
    memcpy(r.type, "BANK", 4);
    r.rating = k + 1;
    return r;
}

/* The price the methods give row k in a state (rate, spot). */
inline double pricedValue(int32_t k, const std::vector<double>& state) {
    const PricedRow r = pricedRow(k);
    return k % 2 == 0 ? bondPrice(r.notional, state[2], state[3]) : swapPrice(r.notional, r.fixed, state[2], state[3]);
}

/* The price of row k in a state of a run with counterparties: a bond adds its counterparty's score. */
inline double scoredValue(const PricingRun& r, int32_t k, const std::vector<double>& state) {
    const double rating = counterpartyRow(k % r.counterparties).rating;
    return pricedValue(k, state) + (k % 2 == 0 ? scoreOf(rating, state[2]) : 0.0);
}

/*
** Script the run for `captains` Captains (grid: not one process); files
** gets each node's step-13 record, listing the code listing CODEGENFILENAME
** sends. Stops after step 5 when it fails at either of its sync points
** (the client reads 8807 and the step's journals).
*/
inline void runPricing(ScriptedClient& c, int32_t captains, bool grid, const PricingRun& r, std::vector<NodeFiles>* files,
                       std::string* listing = nullptr) {
    OSTREL_OPTIONS o{};
    o.runType = OSTREL_TASK_PRICE;
    o.marketRowWidth = 4;
    o.threadsPerNode = r.threads;
    o.runFlags = (r.notes ? 0u : OSTREL_RUN_GENERIC) | r.extraRunFlags | (r.allMit != nullptr ? OSTREL_RUN_NODE_TABLES : 0u);
    o.modeFlags = r.modeFlags;
    o.baseCell = r.baseCell;
    o.userStates = 1;
    const CsvRows mitFixture = r.mitigation && !r.mitCsv.empty() ? readCsvRows(r.mitCsv) : CsvRows{};
    if (!r.mitCsv.empty() && !mitFixture.ok()) {
        c.stop(mitFixture.error);
        return;
    }
    const int32_t mitRows = mitFixture.ok() ? static_cast<int32_t>(mitFixture.rows(0).size()) : r.mitRows;
    o.mitCount = !r.mitigation ? 0 : r.mitCount >= 0 ? r.mitCount : mitRows;
    o.cptyCount = r.counterparties;
    o.positionGroup = r.positionGroup;
    o.maxHorizon = 360;
    o.filesPrefixLength = static_cast<int32_t>(r.workPath.size());
    memcpy(o.filesPrefix, r.workPath.data(), std::min(r.workPath.size(), sizeof o.filesPrefix));
    o.seed = -1;
    o.singularTolerance = OSTREL_DEFAULT_SINGULAR;
    o.nameEncoding = QOV_ENC_UTF8;
    AnalysisItems a;
    a.states = r.states;
    EmptyPriceVariant variant;
    variant.hdfsCube = r.hdfsCube;
    variant.hdfsCopies = r.hdfsCube != 0 ? 1 : 0;
    variant.replicationOverride = r.replicationOverride;
    variant.antithetic = r.antithetic;
    variant.switches = r.switches;
    variant.slotFirst = r.slotFirst;
    variant.slotLast = r.slotLast;
    variant.announced = r.announced;
    if (!runOpening(c, captains, grid, o, variant, a)) return;
    c.note("step 7");
    c.writeText(r.image);
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* 8 user files */
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* 1 horizons */
    c.writeInt(1);                                   /* 19 one output variable: the price */
    const int32_t value[5] = {8, 0, 0, r.valueFlags, 0};   /* type 1: the position value "_VALUE_" */
    c.writeNameInfo("_VALUE_", 1, value);
    c.writeInt(0);                                   /*    no names */
    c.writeInt(0);                                   /*    no records */
    c.writeInt(0);                                   /*    computed roll-up units */
    if (r.scenCf) {                                  /* 10 two scenario cash-flow objects: sequential, random access */
        c.writeInt(2);
        c.writeInt(33);
        char pd[33] = "CPTYPD";
        c.writeBytes(pd, 33);
        for (int32_t v : {2, 2, -1, 4, 0, 0, 0, 2}) c.writeInt(v);
        c.writeInt(33);
        char name[33] = "POSCF";
        c.writeBytes(name, 33);
        for (int32_t v : {1, 1, r.positions, 8, 1, 0, 1, r.states + 1, 1, 4}) c.writeInt(v);
        c.writeBytes("LEG1", 4);
        c.writeInt(0);                               /*    no horizons */
        c.writeInt(2);                               /*    observations of the largest block */
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
    } else {
        c.writeInt(0);                               /* 10 scenario cash-flow objects */
    }
    const std::vector<double> base = pricingBase();  /* 20 base row */
    c.writeInt(static_cast<int32_t>(base.size() * 8));
    c.writeBytes(base.data(), static_cast<int64_t>(base.size() * 8));
    c.note("step 18");
    c.writeInt(0);                                   /*    the states themselves */
    for (int32_t s = 0; s < r.states; ++s) {
        const std::vector<double> v = pricingState(s);
        c.writeInt(static_cast<int32_t>(v.size() * 8));
        c.writeBytes(v.data(), static_cast<int64_t>(v.size() * 8));
    }
    c.writeInt(0);
    c.writeInt(0);                                   /* 36 reference data */
    c.writeInt(0);                                   /* 41 parameter-matrix tables */
    c.note("step 41");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (r.allMit != nullptr) {                       /* 28 one request: ALLMIT to the client, no lists, no cash-flow items */
        c.note("step 28");
        for (int32_t v : {1, 2, static_cast<int32_t>(OSTREL_DS_ALLMIT), 0, 0, 1, 0, 0, 0}) c.writeInt(v);
        c.writeDouble(0);
        c.writeDouble(0);
        for (int32_t v : {0, 0, 0}) c.writeInt(v);
    }
    c.note("step 5");
    if (r.mitigation && mitFixture.ok()) {           /*    the fixture's variables, row length, vote, type map, rows, 0 */
        const CsvSection& s = mitFixture.sections[0];
        c.writeInt(static_cast<int32_t>(s.columns.size()));
        for (const CsvColumn& col : s.columns) {
            const int32_t attr[5] = {col.numeric ? 8 : col.width, col.offset, 0, 0, -1};
            c.writeNameInfo(col.name.c_str(), col.numeric ? 1 : 0, attr);
        }
        c.writeInt(s.rowBytes);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        writeTypeMap(c, s);
        writeRows(c, mitFixture);
        c.writeInt(0);
    } else if (r.mitigation) {                       /*    the mitigation variables, the row length, their vote */
        c.writeInt(static_cast<int32_t>(r.mitNames.size()));
        for (size_t i = 0; i < r.mitNames.size(); ++i) {
            const int32_t attr[5] = {8, 8 * static_cast<int32_t>(i), 0, 0, -1};
            c.writeNameInfo(r.mitNames[i].c_str(), i == 2 ? 1 : 0, attr);
        }
        c.writeInt(r.mitRowLength);
        c.expectJournal();
        if (r.mitRowLength <= 0) {
            c.expectWord(OSTREL_W_FAILED);
            return;
        }
        c.expectWord(OSTREL_W_OK);
        const int32_t words = std::max<int32_t>(3, static_cast<int32_t>(r.mitNames.size()));
        c.writeInt(words);                           /*    the rows: their type map, each row, 0 */
        for (int32_t i = 0; i < words; ++i) c.writeInt(static_cast<int32_t>(i == 2 ? 0x05000001u : 0x06000008u));
        c.writeInt(0);
        std::vector<uint8_t> bytes(static_cast<size_t>(r.mitRowBytes), 0);
        for (int32_t k = 0; k < r.mitRows; ++k) {
            const MitRowOf row = mitigationRow(k, r.mitType);
            memcpy(bytes.data(), &row, std::min(bytes.size(), sizeof row));
            c.writeInt(r.mitRowBytes);
            c.writeBytes(bytes.data(), r.mitRowBytes);
        }
        c.writeInt(0);
    }
    if (r.counterparties > 0) {                      /*    the counterparty variables, then the score variable */
        const char* cv[3] = {"CPTYID", "CPTYTYPE", "RATING"};
        c.writeInt(3);
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t attr[5] = {8, 8 * i, 0, 0, -1};
            c.writeNameInfo(cv[i], i == 2 ? 1 : 0, attr);
        }
        c.writeInt(1);
        const int32_t pd[5] = {8, 0, 0, 0, -1};
        c.writeNameInfo("PD", 1, pd);
    }
    /* the position variables: with counterparties their CPTYID, with mitigation rows the INSTID behind it */
    std::vector<const char*> names = {"INSTTYPE", "NOTIONAL", "FIXED"};
    std::vector<uint8_t> kinds = {0, 1, 1};
    std::vector<int32_t> lengths = {5, 8, 8}, offsets = {0, 8, 16};
    if (r.counterparties > 0) {
        names.push_back("CPTYID");
        kinds.push_back(0);
        lengths.push_back(8);
        offsets.push_back(24);
    }
    if (r.mitigation) {
        names.push_back("INSTID");
        kinds.push_back(0);
        lengths.push_back(8);
        offsets.push_back(r.counterparties > 0 ? 32 : 24);
    }
    c.writeInt(static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        const bool cls = r.classByType && i == 0;
        const int32_t attr[5] = {lengths[i], offsets[i], 0, cls ? kClassVarMark : 0, 0};
        c.writeNameInfo(names[i], kinds[i], attr);
    }
    c.writeInt(static_cast<int32_t>(r.groupBy.size()));   /* the group-by variable */
    if (!r.groupBy.empty()) c.writeBytes(r.groupBy.data(), static_cast<int64_t>(r.groupBy.size()));
    c.writeInt(0);                                   /* group-by setting */
    c.writeInt(static_cast<int32_t>(r.types.size()));
    for (const std::string& t : r.types) c.writeChars(t.c_str(), 33);
    c.writeInt(0);                                   /* no quadratic position descriptions */
    if (r.scenCf) {                                  /* the counterparty-keyed object's data, batches of 50 doubles */
        c.writeInt(1);
        c.writeInt(50);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        int32_t total = 0, last = 0;
        for (int32_t k = 0; k < 10; ++k) {
            char key[5];
            snprintf(key, sizeof key, "C%03d", k);
            c.writeInt(4);
            c.writeBytes(key, 4);
            c.writeInt(20);
            for (int32_t j = 0; j < 10; ++j) {
                const double row[2] = {0, 0.01 * (10 * k + j)};
                c.writeBytes(row, sizeof row);
            }
            total += 20;
            if (total - last >= 50) {
                c.expectWord(OSTREL_W_OK);
                last = total;
            }
        }
        c.writeInt(-1);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
        c.writeInt(1);                               /*    its tail: one state, value type PD, no horizons */
        c.writeInt(1);
        c.writeInt(2);
        c.writeBytes("PD", 2);
        c.writeInt(0);
        c.expectJournal();
        c.expectWord(OSTREL_W_OK);
    } else {
        c.writeInt(0);                               /* no scenario cash-flow objects, batch size */
        c.writeInt(0);
    }
    c.writeInt(r.marketCount);                       /* the market-data descriptions */
    const char* market[4] = {"SimulationReplication", "_date_", "RATE", "SPOT"};   /* the client's two leading columns */
    for (int32_t i = 0; i < r.marketCount && i < 4; ++i) {
        const int32_t attr[5] = {8, 8 * i, 0, 0, 0};
        c.writeNameInfo(market[i], 1, attr);
    }
    c.expectJournal();
    if (c.expectInt("word") != OSTREL_W_OK) return;  /* 8807: the set-up failed on some node; the run ends */
    if ((r.extraRunFlags & OSTREL_RUN_CODEGEN_FILE) != 0 && c.expectInt("listing") == OSTREL_W_FILE)
        for (int32_t n; (n = c.expectInt("listing piece")) > 0;) {
            const std::string piece = c.expectBytes(n, "listing bytes");
            if (listing != nullptr) *listing += piece;
        }
    c.expectJournal();
    if (c.expectInt("word") != OSTREL_W_OK) return;  /* 8807 at the step's last sync point: the project's blocks failed */
    c.note("step 11");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);                                   /* 30 schemas */
    c.writeInt(0);                                   /*    foreign keys the procedure needs */
    c.note("step 12");
    if (r.counterparties > 0) {                      /*    the counterparty rows first: their type map, then each row */
        c.writeInt(3);
        for (uint32_t w : {0x06000008u, 0x06000008u, 0x05000001u, 0u}) c.writeInt(static_cast<int32_t>(w));
        for (int32_t k = 0; k < r.counterparties; ++k) {
            const CptyRowOf row = counterpartyRow(k);
            c.writeInt(static_cast<int32_t>(sizeof row));
            c.writeBytes(&row, sizeof row);
        }
        c.writeInt(0);
        c.expectJournal();
    }
    if (c.expectInt("word") != OSTREL_W_OK) {
        c.expectJournal();
        return;
    }
    c.writeInt(0);                                   /*    first map: 0 words and its end */
    c.writeInt(0);
    c.writeInt(0);                                   /*    no second map */
    const int32_t rowBytes = static_cast<int32_t>(sizeof(PricedRow)) + (r.counterparties > 0 ? 8 : 0) + (r.mitigation ? 8 : 0);
    c.writeInt(rowBytes);
    for (int32_t k = 0; k < r.positions; ++k) {
        const PricedRow row = pricedRow(k);
        c.writeInt(rowBytes);
        c.writeBytes(&row, sizeof row);
        if (r.counterparties > 0) c.writeBytes(counterpartyRow(k % r.counterparties).id, 8);
        if (r.mitigation) c.writeBytes(mitPositionId(k).data(), 8);
        if (r.scenCf) writeScenCfBlock(c, k, r.states);
    }
    c.writeInt(0);                                   /*    the two section ends */
    c.writeInt(0);
    if (c.expectInt("word") != OSTREL_W_OK) {
        c.expectJournal();
        return;
    }
    if (r.allMit != nullptr && c.expectInt("ALLMIT") == OSTREL_DS_WORD_TABLE) readTable(c, r.allMit);
    c.expectJournal();
    c.note("step 9");
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.note("step 37");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.note("step 13");
    std::vector<NodeFiles> got = readFileRecords(c, captains);
    if (files != nullptr) *files = got;
    c.note("closing sync");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (r.classByType && !r.workPath.empty()) c.expectInt("INSTTYPE levels");   /* one count per class variable of the cube */
    c.note("step 14");
    c.expectJournal();                               /* 14 the two set-up acknowledgements of the query service */
    c.expectWord(OSTREL_W_OK);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.writeInt(0);
    c.note("end of the run");
    c.expectJournal();
}

/*
** Script a QUERY run of the cube a pricing run r kept in the distributed
** store under the table name cube: the cube requested at the start, the
** output variable of the pricing run, empty local file names (the cube's
** files live in the store), then the queries script writes and reads
** (none when it is empty) and the session's end. Stops at the first word
** that is not 8806, after the step's journals. With files (and no cube
** name) the cube is the one the pricing run kept in its nodes' work
** files: every Captain is named its own files at step 16, the General none.
*/
inline void runStoredQuery(ScriptedClient& c, int32_t captains, bool grid, const PricingRun& r, const std::string& cube,
                           const std::function<void(ScriptedClient&)>& queries = {},
                           const std::vector<NodeFiles>* files = nullptr) {
    OSTREL_OPTIONS o{};
    o.runType = OSTREL_TASK_QUERY;
    o.marketRowWidth = 4;
    o.threadsPerNode = r.threads;
    o.runFlags = OSTREL_RUN_GENERIC | r.extraRunFlags;
    o.modeFlags = (r.modeFlags & OSTREL_MODE_BY_POSITIONS) | r.queryModeFlags;
    o.marketVarCount = r.queryMarketVars;
    o.maxHorizon = 360;
    o.seed = -1;
    o.singularTolerance = OSTREL_DEFAULT_SINGULAR;
    o.nameEncoding = QOV_ENC_UTF8;
    EmptyPriceVariant variant;
    if (!cube.empty()) variant.storedCubes = {{cube, "", cube + "st"}};
    AnalysisItems a;
    a.states = r.queryStates;
    if (!runOpening(c, captains, grid, o, variant, a)) return;
    c.writeInt(0);                                   /* 1 horizons */
    c.writeInt(1);                                   /* 19 the output variable of the pricing run */
    const int32_t value[5] = {8, 0, 0, 0x8000000 | r.queryValueKind, 0};
    c.writeNameInfo("_VALUE_", 1, value);
    c.writeInt(0);                                   /*    no names */
    c.writeInt(0);                                   /*    no records */
    c.writeInt(0);                                   /*    computed roll-up units */
    c.writeInt(r.queryMarketVars);                   /* 23 state-generation variables: the market columns */
    const char* market[4] = {"SimulationReplication", "_date_", "RATE", "SPOT"};
    for (int32_t i = 0; i < r.queryMarketVars && i < 4; ++i) {
        const int32_t attr[5] = {8, 8 * i, 0, 0, 0};
        c.writeNameInfo(market[i], 1, attr);
    }
    c.note("step 16");
    c.writeDouble(0);
    c.writeDouble(0);
    for (int32_t n = 0; n <= captains; ++n) {
        for (int32_t k = 0; k < 11; ++k) {
            const bool own = files != nullptr && n < captains && k < 9 && static_cast<size_t>(n) < files->size();
            c.writeChars(own ? (*files)[static_cast<size_t>(n)].names[static_cast<size_t>(k)].c_str() : "", OSTREL_CLEAN_NAME_BYTES);
        }
        c.writeInt(0);
        c.writeChars("", OSTREL_CLEAN_NAME_BYTES);
    }
    c.note("step 37");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.note("step 40");
    c.expectJournal();
    if (c.expectInt("word") != OSTREL_W_OK) return;
    c.writeInt(0);                                   /* 39 no FX spot rates */
    c.note("step 7");
    c.writeText(r.image);
    c.writeInt(0);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (r.classByType) {                             /* 17 name-info list: the cube's class variables */
        c.writeInt(1);
        const int32_t attr[5] = {5, 0, 0, kClassVarMark, 0};
        c.writeNameInfo("INSTTYPE", 0, attr);
    } else {
        c.writeInt(0);
    }
    c.writeInt(0);                                   /* 30 schemas */
    c.writeInt(0);                                   /*    foreign keys the procedure needs */
    c.writeInt(0);                                   /* 41 parameter-matrix tables */
    c.note("step 41");
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    c.note("step 14");
    c.expectJournal();                               /* 14 the two set-up acknowledgements */
    c.expectWord(OSTREL_W_OK);
    c.expectJournal();
    c.expectWord(OSTREL_W_OK);
    if (queries) queries(c);
    c.writeInt(0);                                   /*    the end of the session */
    c.note("end of the run");
    c.expectJournal();
}

/*
** The value query of the portfolio (kind 1, every set) inside a query
** session, and its answer: 8809, the journals, the row count, each row
** with its values, which go to got (one vector per row). levels holds one value per class variable of
** the cube: its text selects that level, an empty one any level. Any
** other word leaves got as it was, after the step's journals.
*/
inline void runValueQuery(ScriptedClient& c, std::vector<std::vector<double>>* got,
                          const std::vector<std::string>& levels = {}) {
    const int32_t classes = static_cast<int32_t>(levels.size());
    c.writeInt(120);                             /* a query record follows */
    OSTREL_CROSINFO rec{};
    rec.queryKind = 1;
    rec.words32[OSTREL_CQ_FIRST_SET] = 1;
    rec.words32[OSTREL_CQ_NUM_SETS] = -1;
    c.writeBytes(&rec, sizeof rec);
    c.writeInt(classes);                         /* the class variables: a level given (0) or any (-1), then the values */
    for (const std::string& v : levels) c.writeInt(v.empty() ? -1 : 0);
    for (const std::string& v : levels) {
        c.writeInt(static_cast<int32_t>(v.size()));
        if (!v.empty()) c.writeBytes(v.data(), static_cast<int64_t>(v.size()));
    }
    c.note("value query");
    if (c.expectInt("word") != OSTREL_W_ROWS) {
        c.expectJournal();
        return;
    }
    c.expectJournal();
    const int32_t rows = c.expectInt("rows");
    for (int32_t i = 0; i < rows && c.ok() && i < 16; ++i) {
        c.expectBytes(static_cast<int64_t>(sizeof(OSTREL_VALUEROW)), "value row");
        for (int32_t j = 0; j < classes; ++j) c.expectInt("level");
        const int32_t K = c.expectInt("key bytes");
        if (K > 0) c.expectBytes(K, "key");
        const int32_t n = c.expectInt("values");
        std::vector<double> v(static_cast<size_t>(n > 0 && n < 1000 ? n : 0));
        if (!v.empty()) memcpy(v.data(), c.expectBytes(static_cast<int64_t>(v.size() * 8), "state values").data(), v.size() * 8);
        got->push_back(v);
    }
    c.expectJournal();
}

/*
** A Captain's price file of n positions by thread: S, the states it holds;
** each thread's share of them and its row length L (the share, the base
** case after it on the last thread, then one closing value); the rows.
** slice.ok is false when the file does not add up.
*/
struct ThreadPrices {
    int32_t S = 0;
    std::vector<int32_t> share;
    std::vector<int64_t> L;
    cbftest::PricesSlice slice;
};

inline ThreadPrices threadPrices(const std::string& bytes, int32_t n, int32_t threads) {
    ThreadPrices p;
    const size_t head = 8 + 2 * ((static_cast<size_t>(n) + 7) / 8 * 8);
    const int64_t values = bytes.size() > head ? static_cast<int64_t>((bytes.size() - head) / 8) : 0;
    p.S = static_cast<int32_t>(values / n) - 1 - threads;
    p.share.assign(static_cast<size_t>(threads), p.S / threads);
    for (int32_t t = 0; t < p.S % threads; ++t) ++p.share[static_cast<size_t>(t)];
    for (int32_t t = 0; t < threads; ++t) p.L.push_back(p.share[static_cast<size_t>(t)] + (t == threads - 1 ? 2 : 1));
    p.slice = cbftest::pricesOf(bytes, p.L);
    return p;
}

/*
** Check the price files of the Captains (in rank order, each holding the
** next states of the run on its T threads, the last thread the base case
** after its states, every thread a closing value last) against the
** methods' formulas: "" when every price is right, else the first wrong one.
*/
inline std::string checkPriceFiles(const std::vector<NodeFiles>& files, int32_t captains, const PricingRun& r,
                                   const std::function<double(int32_t, const std::vector<double>&)>& value = pricedValue) {
    int32_t first = 0;
    for (int32_t cap = 0; cap < captains; ++cap) {
        if (cap >= static_cast<int32_t>(files.size()) || files[static_cast<size_t>(cap)].names.size() < 2)
            return "no file record of Captain " + std::to_string(cap);
        const std::string bytes = readFile(files[static_cast<size_t>(cap)].names[1]);
        const int32_t N = cbftest::intAt(bytes, 0);
        if (N != r.positions) return "Captain " + std::to_string(cap) + " priced " + std::to_string(N) + " positions";
        /* the states of this Captain: a position's row of thread t holds its states, the base
        ** case on the last thread, and one closing value; N x (S + 1 + T) doubles in all */
        const ThreadPrices p = threadPrices(bytes, N, r.threads);
        const int32_t S = p.S;
        const std::vector<int32_t>& share = p.share;
        const std::vector<int64_t>& L = p.L;
        const cbftest::PricesSlice& slice = p.slice;
        if (!slice.ok) return "the price file of Captain " + std::to_string(cap) + " does not add up";
        int32_t state = first;
        for (int32_t t = 0; t < r.threads; ++t) {
            const std::vector<double>& v = slice.threads[static_cast<size_t>(t)];
            const int64_t l = L[static_cast<size_t>(t)];
            const int32_t mine = share[static_cast<size_t>(t)];
            for (int32_t k = 0; k < N; ++k)
                for (int64_t j = 0; j < l - 1; ++j) {
                    const bool isBase = j == mine;
                    const double want = value(k, isBase ? pricingBase() : pricingState(state + static_cast<int32_t>(j)));
                    const double got = v[static_cast<size_t>(k * l + j)];
                    /* written so that a missing value (a NaN) fails too */
                    if (!(std::fabs(got - want) <= 1e-9 * (1 + std::fabs(want))))
                        return "Captain " + std::to_string(cap) + " thread " + std::to_string(t) + " position " +
                               std::to_string(k) + (isBase ? " base case" : " state " + std::to_string(state + j)) +
                               ": " + std::to_string(got) + " instead of " + std::to_string(want);
                }
            state += share[static_cast<size_t>(t)];
        }
        first += S;
    }
    return first == r.states ? "" : "the Captains hold " + std::to_string(first) + " states";
}

}  // namespace ostrelt
