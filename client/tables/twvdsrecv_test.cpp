/*
** Tests of the reception of grid data sets, against a scripted General:
** a table declared from the stream's descriptors (labels from catalogue
** messages, left-out columns, whole rows only, negative counts skipped,
** missing values bit for bit), one table of streams the client must read to
** their end and refuse, each followed by a word that shows the channel is
** still in step, an allocation failure at every point of a stream, the
** acknowledgement rules of the receivers, INSTVALS by
** mode, an empty bridge slot, and BY columns.
*/
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "client/grid/twvgrid.h"
#include "client/grid/twvgridcli.h"
#include "client/tables/tabletest.h"
#include "grid/datasets/ostreldsstream.h"
#include "client/front/morvane.h"
#include "qov/grid.h"
#include "qov/hostapi.h"
#include "qov/sup.h"

namespace {

constexpr int32_t kInStep = 4711;   /* the word every script ends with */

/* One 140-byte column descriptor. */
struct Desc {
    std::string name;
    int32_t numeric = 1;
    int32_t length = 8;
    int32_t offset = 0;
    std::string format;
    int32_t width = -1, decimals = -1;
    int32_t labelCode = 0;
    std::string labelArg;
    int32_t labelArgCount = 0;
};

/* A descriptor of a plain column: no format and no label. */
Desc col(const std::string& name, int32_t numeric, int32_t length, int32_t offset) {
    Desc d;
    d.name = name;
    d.numeric = numeric;
    d.length = length;
    d.offset = offset;
    return d;
}

/* One with a format and a label message. */
Desc labelled(const std::string& name, int32_t numeric, int32_t length, int32_t offset, const std::string& format,
              int32_t width, int32_t decimals, int32_t code, const std::string& arg, int32_t argCount) {
    Desc d = col(name, numeric, length, offset);
    d.format = format;
    d.width = width;
    d.decimals = decimals;
    d.labelCode = code;
    d.labelArg = arg;
    d.labelArgCount = argCount;
    return d;
}

std::string descBytes(const Desc& d) {
    OSTREL_DS_COLUMN c{};
    std::memcpy(c.format, d.format.data(), std::min<size_t>(d.format.size(), sizeof c.format));
    c.formatWidth = d.width;
    c.formatDecimals = d.decimals;
    std::memcpy(c.name, d.name.data(), std::min<size_t>(d.name.size(), sizeof c.name));
    c.numeric = d.numeric;
    c.length = d.length;
    c.offset = d.offset;
    c.labelCode = d.labelCode;
    std::memcpy(c.labelArg, d.labelArg.data(), std::min<size_t>(d.labelArg.size(), sizeof c.labelArg));
    c.labelArgLength = d.labelArgCount;
    return std::string(reinterpret_cast<const char*>(&c), sizeof c);
}

/* The status code of catalogue message n. */
int32_t catalogueCode(int32_t n) { return static_cast<int32_t>(QOV_FAMILY_CATALOGUE + static_cast<uint32_t>(n)); }

/* Script items of a stream: 8806, N, the descriptors, L, the blocks, 0. */
std::string stream(const std::vector<Desc>& cols, int32_t rowLength, const std::vector<std::string>& blocks,
                   int32_t count = -1) {
    std::string s = "write i32 8806\nwrite i32 " + std::to_string(count >= 0 ? count : static_cast<int32_t>(cols.size())) + "\n";
    for (const Desc& d : cols) s += "write bytes 140 " + hexOf(descBytes(d)) + "\n";
    s += "write i32 " + std::to_string(rowLength) + "\n";
    for (const std::string& b : blocks) {
        if (b.rfind("neg", 0) == 0) {
            s += "write i32 -5\n";
            continue;
        }
        s += "write i32 " + std::to_string(b.size()) + "\n";
        if (!b.empty()) s += "write bytes " + std::to_string(b.size()) + " " + hexOf(b) + "\n";
    }
    return s + "write i32 0\n";
}

/* A row of an 8-byte text and a double. */
std::string row(const std::string& id, double price) {
    std::string r = id;
    r.resize(8, ' ');
    r.append(reinterpret_cast<const char*>(&price), 8);
    return r;
}

std::string ack(int32_t word = 8806) { return "write i32 " + std::to_string(word) + "\n"; }
std::string inStep() { return "write i32 " + std::to_string(kInStep) + "\n"; }

class DataSetTest : public TablesTest {
protected:
    /* The next word on the channel, as the run would read it after the reception. */
    int32_t nextWord() {
        int32_t v = 0;
        EXPECT_EQ(state->gridChannel->read(state->gridChannel, &v, 4, intmap), QOV_OK);
        return v;
    }
    bool sawMessage(int32_t number, const std::string& args) {
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 975 && m.number == number && m.args == args) return true;
        return false;
    }
};

TEST_F(DataSetTest, AStreamIsDeclaredFromItsDescriptorsAndAppendedWholeRowsOnly) {
    const std::vector<Desc> cols = {
        labelled("InstId", 0, 8, 0, "$", 8, -1, catalogueCode(3), "POSITIONS", 9),
        col("LeftOut", 1, 0, 0),
        labelled("Price", 1, 8, 8, "NLNUM", 16, 2, catalogueCode(4), "x", 1),
    };
    std::string two = row("A", 1.5) + row("B", bitsAsDouble(kSpecialSBits)) + std::string(8, 'z');
    start(stream(cols, 16, {"neg", two, row("C", bitsAsDouble(kMissingBits))}) + ack() + inStep());
    openSlot(TWV_OUT_ALLPRICE, "allprice");
    EXPECT_EQ(HandleAllPriceDataSet(state.get()), QOV_OK);
    EXPECT_EQ(nextWord(), kInStep);
    EXPECT_EQ(state->gridClient.outputs[3].table, nullptr);
    const TableDump d = dumpWork("allprice");
    ASSERT_EQ(d.names(), (std::vector<std::string>{"InstId", "Price"}));
    EXPECT_EQ(d.columns[0].label, "The Quvirel extension POSITIONS cannot be loaded.");
    EXPECT_EQ(d.columns[1].label, "");   /* a message of more than one argument gives no label */
    EXPECT_EQ(d.columns[1].format, "NLNUM");
    EXPECT_EQ(d.columns[1].width, 16);
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(d.text(0, "InstId"), "A       ");
    EXPECT_EQ(d.number(0, "Price"), 1.5);
    EXPECT_EQ(d.bits(1, "Price"), kSpecialSBits);
    EXPECT_EQ(d.bits(2, "Price"), kMissingBits);
    expectPlayed(finish());
    /* without the left-out column the rows are the table's records and go over in place: the same table */
    start(stream({cols[0], cols[2]}, 16, {"neg", two, row("C", bitsAsDouble(kMissingBits))}) + ack() + inStep());
    openSlot(TWV_OUT_ALLPRICE, "inplace");
    EXPECT_EQ(HandleAllPriceDataSet(state.get()), QOV_OK);
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    const TableDump same = dumpWork("inplace");
    EXPECT_EQ(same.names(), d.names());
    EXPECT_EQ(same.rows, d.rows);
}

/*
** ALLPRICE= HORIZON_INDEXES: the rows of the listed horizons (by their
** SimulationTime) and, for BASECASE (-1), the base case's (no time); the
** kept rows in the stream's order, in place or copied alike.
*/
TEST_F(DataSetTest, AllPriceKeepsTheRowsOfItsHorizonIndexes) {
    const std::vector<Desc> cols = {col("InstId", 0, 8, 0), col("SimulationTime", 1, 8, 8)};
    const double m = bitsAsDouble(kMissingBits);
    /* the base case and three horizons, twice over in two blocks */
    const std::string block = row("B", m) + row("H1", 1) + row("H2", 2) + row("H3", 3);
    struct Case {
        std::vector<double> list;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {{-1}, {"B", "B"}},
        {{2}, {"H2", "H2"}},
        {{-1, 1, 3}, {"B", "H1", "H3", "B", "H1", "H3"}},
        {{4}, {}},
        {{}, {"B", "H1", "H2", "H3", "B", "H1", "H2", "H3"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string member = "hidx" + std::to_string(n++);
        SCOPED_TRACE(member);
        std::vector<double> list = c.list;
        state->priceSetup.horizonIndexes = list.empty() ? nullptr : list.data();
        state->priceSetup.horizonIndexCount = static_cast<int32_t>(list.size());
        start(stream(cols, 16, {block, block}) + ack() + inStep());
        openSlot(TWV_OUT_ALLPRICE, member.c_str());
        EXPECT_EQ(HandleAllPriceDataSet(state.get()), QOV_OK);
        EXPECT_EQ(nextWord(), kInStep);
        expectPlayed(finish());
        const TableDump d = dumpWork(member.c_str());
        std::vector<std::string> ids;
        for (size_t r = 0; r < d.rows.size(); ++r) {
            std::string id = d.text(r, "InstId");
            ids.push_back(id.substr(0, id.find(' ')));
        }
        EXPECT_EQ(ids, c.kept);
    }
    state->priceSetup.horizonIndexes = nullptr;
    state->priceSetup.horizonIndexCount = 0;
}

TEST_F(DataSetTest, StreamsThatCannotBeTakenAreReadToTheirEndAndRefused) {
    const std::string twoRows = row("A", 1) + row("B", 2);
    std::string unterminated(36, 'N');
    struct Case {
        const char* what;
        std::string script;
        QovStatus status;
        bool tableLeft;            /* the table exists with the rows below */
        size_t rows;
        int32_t message;           /* 975 message with "ALLPRICE", or 0 */
    };
    const Case cases[] = {
        {"no columns", stream({}, 16, {twoRows}), 0x803FC009u, true, 0, 0},
        {"offset past the row", stream({col("Id", 0, 8, 0), col("P", 1, 8, 12)}, 16, {twoRows}), 0x803FC009u, false, 0, 3052},
        {"row length 0 with blocks", stream({col("P", 1, 8, 0)}, 0, {std::string(8, 'q')}), 0x803FC009u, false, 0, 3052},
        {"negative length", stream({col("P", 1, -8, 0)}, 16, {twoRows}), 0x803FC009u, false, 0, 3052},
        {"refused", "write i32 8807\njournal begin\njournal line \"grid says no\"\njournal end\n", 0x803FC009u, true, 0,
         0},
        {"unterminated name", stream({labelled(unterminated, 1, 8, 0, "F", 8, 0, catalogueCode(73), unterminated, 99)}, 8,
                                     {std::string(8, '\0')}),
         QOV_OK, true, 1, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qovt::clearHostRecords();
        const std::string member = "bad" + std::to_string(n++);
        start(c.script + ack() + inStep());
        openSlot(TWV_OUT_ALLPRICE, member.c_str());
        EXPECT_EQ(HandleAllPriceDataSet(state.get()), c.status);
        EXPECT_EQ(nextWord(), kInStep);
        expectPlayed(finish());
        const TableDump d = dumpWork(member.c_str());
        if (c.tableLeft) {
            EXPECT_EQ(d.rows.size(), c.rows);
        }
        if (c.message != 0) {
            EXPECT_TRUE(sawMessage(c.message, "ALLPRICE"));
        }
        if (std::string(c.what) == "refused") {
            EXPECT_TRUE(sawMessage(637, ""));
        }
        if (std::string(c.what) == "unterminated name") {
            ASSERT_EQ(d.columns.size(), 1u);
            EXPECT_EQ(d.columns[0].name, std::string(32, 'N'));
            EXPECT_EQ(d.columns[0].label.substr(0, 45), "The type argument (fourth) to the function NN");
            EXPECT_NE(d.columns[0].label.find(std::string(36, 'N') + " must"), std::string::npos);
        }
    }
}

TEST_F(DataSetTest, AnAllocationFailureAnywhereInAStreamReadsItToItsEndAndKeepsTheChannelInStep) {
    /* blocks of one row, then three (the block buffer grows), then one */
    const std::vector<Desc> cols = {col("InstId", 0, 8, 0), col("Price", 1, 8, 8)};
    const std::string script =
        stream(cols, 16, {row("A", 1), row("B", 2) + row("C", 3) + row("D", 4), row("E", 5)}) + ack() + inStep();
    bool sawMidStream = false;
    int32_t n = 1;
    for (;; ++n) {
        ASSERT_LT(n, 200) << "the reception never ran without a failure";
        SCOPED_TRACE(n);
        qovt::clearHostRecords();
        const std::string member = "fail" + std::to_string(n);
        start(script);
        openSlot(TWV_OUT_ALLPRICE, member.c_str());
        QovStatus st = QOV_OK;
        qovh_pool_fail_after(state->procPool, n);
        const int32_t code = qovt::runAsStep([&] { st = HandleAllPriceDataSet(state.get()); });
        qovh_pool_fail_after(state->procPool, 0);
        if (code != -1) {
            /* only the row record's allocation ends the run, and then as a resource failure */
            EXPECT_EQ(code, TWV_RC_RESOURCE);
            finish();
            closeSlot(TWV_OUT_ALLPRICE);   /* the end of the procedure would close it */
            continue;
        }
        EXPECT_EQ(nextWord(), kInStep);
        expectPlayed(finish());
        const TableDump d = dumpWork(member.c_str());
        if (st == QOV_OK) {
            ASSERT_EQ(d.rows.size(), 5u);
            EXPECT_EQ(d.number(4, "Price"), 5);
            break;
        }
        EXPECT_EQ(st, 0x803FC002u);
        if (d.rows.size() == 1) {
            /* the first block went in; the second could not be held and was read past, and so was the third */
            sawMidStream = true;
            EXPECT_EQ(d.text(0, "InstId"), "A       ");
        } else {
            EXPECT_EQ(d.rows.size(), 0u);
        }
    }
    EXPECT_TRUE(sawMidStream);
    EXPECT_GT(n, 3);
}

/* The state whose run ends, for the exit handler below (a plain function). */
RGRDStr* gEndingState = nullptr;

/* What the end of the run releases before the stack unwinds: the output tables, then the procedure pool. */
void releaseAsTheRunEnds() {
    CloseDataSets(gEndingState, 0);
    gEndingState->procPool->destroy(gEndingState->procPool);
    gEndingState->procPool = nullptr;
}

/*
** A stream cut off after its first block (as a run's time limit cuts the
** grid off) ends the run inside the reception, whose exit handler closes
** the table and destroys the pool before the reception's own buffers and
** column list would be given back: the run ends with the read's failure,
** and the block that came is in the closed table.
*/
TEST_F(DataSetTest, AStreamCutOffEndsTheRunAfterItsTablesAndPoolAreReleased) {
    const std::vector<Desc> cols = {col("InstId", 0, 8, 0), col("Price", 1, 8, 8)};
    std::string script = stream(cols, 16, {row("A", 1) + row("B", 2)});
    script.erase(script.rfind("write i32 0\n"));
    start(script);
    openSlot(TWV_OUT_ALLPRICE, "cutoff");
    gEndingState = state.get();
    const int32_t code = qovt::runAsStep([this] {
        ASSERT_EQ(xytexit(releaseAsTheRunEnds), QOV_OK);
        HandleAllPriceDataSet(state.get());
    });
    gEndingState = nullptr;
    pool = nullptr; /* destroyed by the handler */
    EXPECT_EQ(code, TWV_RC_IO);
    finish();
    const TableDump d = dumpWork("cutoff");
    ASSERT_EQ(d.rows.size(), 2u);
    EXPECT_EQ(d.text(1, "InstId"), "B       ");
}

TEST_F(DataSetTest, AcknowledgementsEndTheRunOrReturnTheFailureByTable) {
    /* ALLPRICE: a missing acknowledgement ends the run with 1012 */
    start(stream({col("P", 1, 8, 0)}, 8, {}) + ack(8807));
    openSlot(TWV_OUT_ALLPRICE, "ackprice");
    EXPECT_EQ(qovt::runAsStep([this] { HandleAllPriceDataSet(state.get()); }), 1012);
    EXPECT_TRUE(sawMessage(616, "ALLPRICE"));
    expectPlayed(finish());
    /* SCENTRANS and SIMVAL2 go on with 0x803FC009 */
    for (int32_t slot : {TWV_OUT_SCENTRANS, TWV_OUT_SIMVAL2}) {
        qovt::clearHostRecords();
        start(stream({col("P", 1, 8, 0)}, 8, {}) + ack(8807) + inStep());
        openSlot(slot, slot == TWV_OUT_SCENTRANS ? "ackscen" : "acksim");
        EXPECT_EQ(slot == TWV_OUT_SCENTRANS ? HandleScenTransDataSet(state.get()) : HandleSimVal2DataSet(state.get()),
                  0x803FC009u);
        EXPECT_TRUE(sawMessage(616, slot == TWV_OUT_SCENTRANS ? "SCENTRANS" : "SIMVAL2"));
        EXPECT_EQ(nextWord(), kInStep);
        expectPlayed(finish());
    }
}

TEST_F(DataSetTest, InstrumentValuesByModeAndAnEmptyBridgeSlot) {
    const std::string journal = "journal begin\njournal line \"node 0\"\njournal end\n";
    /* mode 0: nothing is received, the journals and the acknowledgement are still read */
    state->gridClient.instValsMode = 0;
    start(journal + ack() + inStep());
    EXPECT_EQ(HandleInstValDataSet(state.get()), QOV_OK);
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    /* mode 2: the table is written */
    state->gridClient.instValsMode = 2;
    start(stream({col("Value", 1, 8, 0)}, 8, {std::string(8, '\0')}) + journal + ack() + inStep());
    openSlot(TWV_OUT_INSTVALS, "instvals");
    EXPECT_EQ(HandleInstValDataSet(state.get()), QOV_OK);
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    EXPECT_EQ(dumpWork("instvals").rows.size(), 1u);
    /* mode 1 with no table: the bridge's status word only, and the mode goes back to 0 */
    state->gridClient.instValsMode = 1;
    start("write i32 8806\n" + journal + ack() + inStep());
    EXPECT_EQ(HandleInstValDataSet(state.get()), QOV_OK);
    EXPECT_EQ(state->gridClient.instValsMode, 0);
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    /* a bridge slot without a table: the status is read and 0 returned without the bridge */
    state->gridClient.outputs[3].forBridge = 1;
    start("write i32 8806\n" + ack() + inStep());
    EXPECT_EQ(HandleAllPriceDataSet(state.get()), QOV_OK);
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
}

/*
** A table the nodes write through the bridge: the bridge takes their rows
** only after the grid's closing word says every node ended it whole. When
** a node failed after ending its part the word says so, the run ends with
** 1012 and no row was taken.
*/
TEST_F(DataSetTest, TheBridgeTakesTheNodesRowsOnlyAfterEveryNodeSaidTheTableIsWhole) {
    static int32_t taken;
    QovBridgeOps ops{};
    ops.receiveOutput = [](QovBridgeRec*, int32_t) -> QovStatus {
        ++taken;
        return QOV_OK;
    };
    QovBridgeRec rec{};
    rec.eyeCatcher = QOVG_BRIDGE_EYECATCHER;
    rec.ops = &ops;
    wsesblk()->bridge = &rec;
    struct Case {
        const char* what;
        int32_t verdict;
        int32_t status; /* the step's exit code, -1 when it returns */
        int32_t taken;
    };
    const Case cases[] = {
        {"every node ended it", 8806, -1, 1},
        {"a node failed after ending its part", 8807, 1012, 0},
    };
    state->gridClient.outputs[3].forBridge = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        taken = 0;
        qovt::clearHostRecords();
        start("write i32 8806\n" + ack(c.verdict) + inStep());
        openSlot(TWV_OUT_ALLPRICE, "bridged");
        void* table = *twvSlotHandle(state.get(), TWV_OUT_ALLPRICE);
        EXPECT_EQ(qovt::runAsStep([this] { HandleAllPriceDataSet(state.get()); }), c.status);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(sawMessage(616, "ALLPRICE"), c.verdict != 8806);
        if (c.verdict == 8806) {
            EXPECT_EQ(nextWord(), kInStep);
        }
        expectPlayed(finish());
        xoclose(static_cast<XoTable*>(table), 0);
        *twvSlotHandle(state.get(), TWV_OUT_ALLPRICE) = nullptr;
    }
    wsesblk()->bridge = nullptr;
}

/*
** A bridge that keeps the handed tables by pointer: each receive follows
** its script (a status and the tables it takes and closes, or leaves to
** the client), drop gives a table back, and the state says which is which.
*/
struct ScriptedBridge {
    struct Receive {
        QovStatus status;
        std::vector<void*> takes;  /* taken and closed */
        std::vector<void*> leaves; /* could not be taken: left to the client */
    };
    static inline std::vector<Receive> script;
    static inline size_t receives = 0;
    static inline std::map<void*, int32_t> states;
    static inline std::vector<void*> dropped;
    /* with byId set the receive takes as the host's bridge does: the named output, or every one (0) */
    static inline bool byId = false;
    static inline std::map<int32_t, void*> ids;
    static inline std::vector<int32_t> asked;
    QovBridgeOps ops{};
    QovBridgeRec rec{};

    ScriptedBridge() {
        script.clear();
        receives = 0;
        states.clear();
        dropped.clear();
        byId = false;
        ids.clear();
        asked.clear();
        ops.receiveOutput = [](QovBridgeRec*, int32_t id) -> QovStatus {
            asked.push_back(id);
            if (byId) {
                ++receives;
                for (const auto& [handedId, t] : ids) {
                    if ((id != 0 && handedId != id) || states[t] != QOVG_BRIDGE_OUT_HANDED) continue;
                    xoclose(static_cast<XoTable*>(t), 0);
                    states[t] = QOVG_BRIDGE_OUT_TAKEN;
                }
                return QOV_OK;
            }
            if (receives >= script.size()) return QOV_S_FAILED;
            const Receive& r = script[receives++];
            for (void* t : r.takes) {
                xoclose(static_cast<XoTable*>(t), 0);
                states[t] = QOVG_BRIDGE_OUT_TAKEN;
            }
            for (void* t : r.leaves) states[t] = QOVG_BRIDGE_OUT_LEFT;
            return r.status;
        };
        ops.dropOutput = [](QovBridgeRec*, void* t) -> QovStatus {
            if (states[t] != QOVG_BRIDGE_OUT_HANDED) return QOV_S_BADARG;
            states[t] = QOVG_BRIDGE_OUT_UNKNOWN;
            dropped.push_back(t);
            return QOV_OK;
        };
        ops.outputState = [](QovBridgeRec*, void* t, int32_t* st) -> QovStatus {
            *st = states.count(t) != 0 ? states[t] : QOVG_BRIDGE_OUT_UNKNOWN;
            return QOV_OK;
        };
        rec.eyeCatcher = QOVG_BRIDGE_EYECATCHER;
        rec.ops = &ops;
        wsesblk()->bridge = &rec;
    }
    ~ScriptedBridge() { wsesblk()->bridge = nullptr; }
    static void hand(void* t) { states[t] = QOVG_BRIDGE_OUT_HANDED; }
    static void hand(void* t, int32_t type) {
        hand(t);
        ids[type * 100 + 1] = t;
    }
};

/*
** SCENTRANS and SIMVAL2 go on after a closing word that says the nodes'
** table is not whole: the bridge gives the table back, so that no later
** receive takes its rows, and the client closes it; nothing is taken.
*/
TEST_F(DataSetTest, ATableTheGridDidNotEndWholeGoesBackFromTheBridgeAndTheClientClosesIt) {
    ScriptedBridge bridge;
    struct Case {
        int32_t slot;
        const char* name;
        QovStatus (*handler)(RGRDStr*);
    };
    const Case cases[] = {
        {TWV_OUT_SCENTRANS, "SCENTRANS", HandleScenTransDataSet},
        {TWV_OUT_SIMVAL2, "SIMVAL2", HandleSimVal2DataSet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qovt::clearHostRecords();
        ScriptedBridge::dropped.clear();
        ScriptedBridge::receives = 0;
        state->gridClient.outputs[c.slot == TWV_OUT_SCENTRANS ? 5 : 6].forBridge = 1;
        start("write i32 8806\n" + ack(8807) + inStep());
        const std::string member = std::string("back") + c.name;
        openSlot(c.slot, member.c_str());
        void* table = *twvSlotHandle(state.get(), c.slot);
        ScriptedBridge::hand(table);
        EXPECT_NE(c.handler(state.get()), QOV_OK);
        EXPECT_EQ(ScriptedBridge::receives, 0u) << "rows taken from a table that is not whole";
        ASSERT_EQ(ScriptedBridge::dropped.size(), 1u);
        EXPECT_EQ(ScriptedBridge::dropped[0], table);
        EXPECT_EQ(*twvSlotHandle(state.get(), c.slot), nullptr);
        EXPECT_TRUE(sawMessage(616, c.name));
        EXPECT_EQ(nextWord(), kInStep);
        expectPlayed(finish());
        EXPECT_TRUE(dumpWork(member.c_str()).exists) << "the client closed the table";
    }
}

/*
** One receive takes every handed output that is complete. The client asks
** the bridge after it: a table the bridge took and closed is forgotten
** (never closed twice), one it left stays the client's to close with the
** step, and a receive that took only other tables is made again.
*/
TEST_F(DataSetTest, AfterAReceiveTheClientKeepsOnlyTheTablesTheBridgeDidNotClose) {
    struct Case {
        const char* what;
        bool firstFails; /* the receive that takes CASHFLOW cannot take ALLPRICE */
        int32_t status;  /* the step's exit code, -1 when it returns */
        size_t receives;
    };
    const Case cases[] = {
        {"ALLPRICE cannot be taken after CASHFLOW was", true, 1012, 1},
        {"the first receive takes only CASHFLOW", false, -1, 2},
    };
    state->gridClient.outputs[1].forBridge = 1;
    state->gridClient.outputs[3].forBridge = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedBridge bridge;
        qovt::clearHostRecords();
        start("write i32 8806\n" + ack() + inStep());
        openSlot(TWV_OUT_ALLPRICE, "bprice");
        openSlot(TWV_OUT_CASHFLOW, "bflow");
        void* price = *twvSlotHandle(state.get(), TWV_OUT_ALLPRICE);
        void* flow = *twvSlotHandle(state.get(), TWV_OUT_CASHFLOW);
        ScriptedBridge::hand(price);
        ScriptedBridge::hand(flow);
        if (c.firstFails) {
            ScriptedBridge::script = {{QOV_S_FAILED, {flow}, {price}}};
        } else {
            ScriptedBridge::script = {{QOV_OK, {flow}, {}}, {QOV_OK, {price}, {}}};
        }
        EXPECT_EQ(qovt::runAsStep([this] { HandleAllPriceDataSet(state.get()); }), c.status);
        EXPECT_EQ(ScriptedBridge::receives, c.receives);
        EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_CASHFLOW), nullptr) << "a table the bridge closed is kept";
        if (c.firstFails) {
            EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_ALLPRICE), price) << "a table left to the client is lost";
            EXPECT_TRUE(sawMessage(467, ""));
            closeSlot(TWV_OUT_ALLPRICE);
        } else {
            EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_ALLPRICE), nullptr);
            EXPECT_EQ(nextWord(), kInStep);
            EXPECT_EQ(ScriptedBridge::states[price], QOVG_BRIDGE_OUT_TAKEN);
        }
        expectPlayed(finish());
    }
}

/*
** Two tables the nodes wrote through the bridge, both ended on every node:
** the receive after CASHFLOW's closing word names CASHFLOW only. SIMVAL2's
** own word then says a Captain failed: its rows were never taken, the
** bridge gives the table back and the client closes it without them.
*/
TEST_F(DataSetTest, AReceiveTakesOnlyItsOwnTableSoALaterFailedCaptainKeepsTheOtherEmpty) {
    ScriptedBridge bridge;
    ScriptedBridge::byId = true;
    state->gridClient.outputs[1].forBridge = 1;
    state->gridClient.outputs[6].forBridge = 1;
    openSlot(TWV_OUT_CASHFLOW, "capflow");
    openSlot(TWV_OUT_SIMVAL2, "capsim");
    void* flow = *twvSlotHandle(state.get(), TWV_OUT_CASHFLOW);
    void* sim = *twvSlotHandle(state.get(), TWV_OUT_SIMVAL2);
    ScriptedBridge::hand(flow, TWV_DS_CASHFLOW);
    ScriptedBridge::hand(sim, TWV_DS_SIMVAL2);
    start("write i32 8806\n" + ack() + "write i32 8806\n" + ack(8807) + inStep());
    EXPECT_EQ(HandleCashFlowDataSet(state.get()), QOV_OK);
    EXPECT_EQ(ScriptedBridge::asked, (std::vector<int32_t>{TWV_DS_CASHFLOW * 100 + 1}));
    EXPECT_EQ(ScriptedBridge::states[flow], QOVG_BRIDGE_OUT_TAKEN);
    EXPECT_EQ(ScriptedBridge::states[sim], QOVG_BRIDGE_OUT_HANDED) << "SIMVAL2 taken before its own word was read";
    EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_CASHFLOW), nullptr);
    EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_SIMVAL2), sim);
    EXPECT_NE(HandleSimVal2DataSet(state.get()), QOV_OK);
    EXPECT_EQ(ScriptedBridge::asked.size(), 1u) << "rows taken from a table a Captain did not end";
    EXPECT_EQ(ScriptedBridge::dropped, (std::vector<void*>{sim}));
    EXPECT_EQ(*twvSlotHandle(state.get(), TWV_OUT_SIMVAL2), nullptr);
    EXPECT_TRUE(sawMessage(616, "SIMVAL2"));
    EXPECT_EQ(nextWord(), kInStep);
    expectPlayed(finish());
    EXPECT_TRUE(dumpWork("capsim").exists) << "the client closed the table";
}

TEST_F(DataSetTest, ByColumnsSortTheTableByTheFirstFiveNamesIgnoringCase) {
    const std::vector<Desc> cols = {col("CptyId", 0, 8, 0), col("Gone", 1, 0, 0), col("StateNumber", 1, 8, 8), col("Value", 1, 8, 16)};
    auto r = [](const char* cpty, double st, double v) {
        std::string s = cpty;
        s.resize(8, ' ');
        s.append(reinterpret_cast<const char*>(&st), 8);
        s.append(reinterpret_cast<const char*>(&v), 8);
        return s;
    };
    const std::string rows = r("B", 1, 1) + r("A", 2, 2) + r("A", 1, 9) + r("A", 1, 3);
    start(stream(cols, 24, {rows}) + inStep());
    openSlot(TWV_OUT_ALLSCORE, "scores");
    const TwvByColumn by[6] = {{"cptyid", 6}, {"STATENUMBER", 11}, {"Gone", 4}, {"nothing", 7}, {"none", 4}, {"Value", 5}};
    EXPECT_EQ(HandleDataSetToClient(state.get(), TWV_OUT_ALLSCORE, by, 6, "ALLSCORE"), QOV_OK);
    EXPECT_EQ(nextWord(), kInStep);
    const TwvTableWork& w = *twvTableWork(state.get());
    ASSERT_EQ(w.sortCount, 2);   /* the left-out "Gone" is no column: no key, and it shifts none */
    EXPECT_EQ(w.sortKeys[0], 1);
    EXPECT_EQ(w.sortKeys[1], 2);
    closeSlot(TWV_OUT_ALLSCORE);
    expectPlayed(finish());
    const TableDump d = dumpWork("scores");
    ASSERT_EQ(d.rows.size(), 4u);
    const double want[4][2] = {{1, 9}, {1, 3}, {2, 2}, {1, 1}};   /* stable: the 6th name, Value, is not a key */
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(d.number(i, "StateNumber"), want[i][0]) << i;
        EXPECT_EQ(d.number(i, "Value"), want[i][1]) << i;
    }
    EXPECT_EQ(d.text(3, "CptyId"), "B       ");
}

}  // namespace
