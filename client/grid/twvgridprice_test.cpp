/*
** Tests of the PRICE send sequence against the scripted General in one
** process: golden transcripts of a run without a cube, a market-states-only
** run, a written cube with its file names, FX spots and cross-class values,
** the refusals before the grid is used, and the failures at the General's
** acknowledgements with their messages, ERR rows and exit codes.
*/
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "client/front/twvpmx.h"
#include "client/front/twvstore.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/gridtest.h"
#include "client/tables/tabletest.h"
#include "client/grid/twvbench.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvschema.h"
#include "client/grid/twvinputds.h"
#include "client/grid/twvloadertest.h"
#include "client/grid/twvmarket.h"
#include "client/grid/twvmkttest.h"
#include "client/grid/twvposition.h"
#include "client/scenario/twvscencf.h"
#include "methods/qovrskinst.h"
#include "methods/sefraneslots.h"

namespace {

constexpr int32_t kGroup = 975;

std::string readBytes(const std::string& bytes) {
    return "read bytes " + std::to_string(bytes.size()) + " " + hexOf(bytes) + "\n";
}

const char* const kHandshake = kGeneralHandshake;
const char* const kAck = kGeneralAck;

/* The General's reads of one name-info record without text. */
std::string nameInfoReads(const std::string& name, int kind, int width, int offset, int32_t mark = 0) {
    char b[256];
    std::snprintf(b, sizeof b,
                  "read text 32 \"%s\"\nread bytes 1 %02x\nread i32 %d\nread i32 %d\nread i32 0\nread i32 %d\n"
                  "read i32 0\nread i32 0\n",
                  name.c_str(), kind, width, offset, mark);
    return b;
}

class PriceRunTest : public GridClientTest {
protected:
    QovpTableRef ref{};
    QovpTableRef current{};
    std::string metadata = "METADATA01";
    std::vector<int32_t> horizons{1, 2, 3};
    std::vector<double> times{30.0, 60.0, 90.0};
    MarketLoader loader;      /* market variables X and Y; the position slots from the test loader */
    std::string marketDescs;  /* the General's reads of the market-data descriptions */
    std::string baseCase;     /* and of the base case */

    void SetUp() override {
        GridClientTest::SetUp();
        loader.add({"X"});
        loader.add({"Y", 2});
        void** positionSlots = static_cast<void**>(fakeLoaderInstance(FakeLoaderSpec{}));
        for (int32_t k = 0; k < SEFRANE_INSTANCE_WORDS; ++k)
            if (loader.words[k] == nullptr) loader.words[k] = positionSlots[k];
        state->riskEnv = loader.words;
        runOfKind(OSTREL_TASK_PRICE);
        state->crossClassDefined = 1;
        RgrdHorizons& h = state->queryResults.horizons;
        h.count = 3;
        h.values = horizons.data();
        h.dates = times.data();
        std::vector<std::vector<TableCell>> rows;
        for (int i = 1; i <= 5; ++i)
            rows.push_back({std::string("BOND"), std::string("P") + std::to_string(i), static_cast<double>(i)});
        writeWorkTable("book", {{"InstType", 8}, {"InstID", 8}, {"Holding", 0}}, rows);
        std::strcpy(ref.libref, "WORK");
        std::strcpy(ref.member, "book");
        ref.nameKind = 2;
        state->priceStmtValues.instData = &ref;
        marketData();
    }
    /* The current market data of the base case (method 1): X and Y on the base date, their reads captured. */
    void marketData() {
        state->options.baseDate = 23390;
        state->priceSetup.historyStart = state->priceSetup.historyEnd = missingValue();
        ASSERT_TRUE(qovt::writePortfolioTable("WORK", "cur", "_date_,X,Y\n23390,1.5,2.5\n"));
        std::strcpy(current.libref, "WORK");
        std::strcpy(current.member, "CUR");
        state->marketData.currentData = &current;
        ASSERT_EQ(qovt::runAsStep([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
        WriteRecorder rec;
        state->gridChannel = &rec.rec;
        ASSERT_EQ(sendMarketDataDescs(state.get()), 0);
        marketDescs = readBytes(rec.bytes());
        rec.writes.clear();
        ASSERT_EQ(sendBaseCase(state.get()), 0);
        baseCase = readBytes(rec.bytes());
        state->gridChannel = nullptr;
    }
    void TearDown() override {
        TwvCloseMarketTables(state.get());
        TwvClosePositionTable(state.get());
        endRun();
        GridClientTest::TearDown();
    }

    /* Put the state back as it was before a case, releasing the position table and binding the
    ** case opened (the saved state does not know them). */
    void restore(const RGRDStr& saved) {
        TwvPositions& p = state->gridClient.positions;
        if (p.columnGet != nullptr && p.columnGet != saved.gridClient.positions.columnGet) xvgett(p.columnGet);
        if (p.table != nullptr && p.table != saved.gridClient.positions.table) xoclose(p.table, 0);
        std::memcpy(static_cast<void*>(state.get()), &saved, sizeof saved);
    }

    /*
    ** The options stream as the sequence writes it for this state (its content has tests of its own),
    ** carrying the run's position count as the position set-up before it finds it.
    */
    std::string options(int32_t positions = 5) {
        state->nodesInUse = 1;   /* as the one-process start leaves it */
        TwvPriceRunItems(state.get());
        const int32_t keep = state->gridClient.positions.positionCount;
        state->gridClient.positions.positionCount = positions;
        std::string s = optionsScript();
        state->gridClient.positions.positionCount = keep;
        return s;
    }
    /* Steps 11 to 19 of a run with the metadata file, no static data, no user files, three horizons. */
    std::string environmentToBaseCase(bool statesOnly) {
        std::string s = "read i32 " + std::to_string(metadata.size()) + "\n" + readBytes(metadata) +
                        "read i32 0\n" + kAck + "read i32 0\n" + kAck;
        s += "read i32 3\nread i32 1\nread i32 2\nread i32 3\nread f64 30\nread f64 60\nread f64 90\n";
        s += "read i32 0\nread i32 0\n";          /* no output variables, no computed columns */
        s += marketDescs;
        if (!statesOnly) s += "read i32 0\n";     /* scenario cash-flow objects */
        s += baseCase;
        return s;
    }
    /*
    ** Steps 22 to 28 for the five positions; with states sent, step 25 reads one more acknowledgement;
    ** afterRow gives the reads after position i's row (its scenario cash flows), none when not given.
    */
    std::string pricing(bool statesSent = false, const std::function<std::string(int)>& afterRow = nullptr,
                        const std::string& mitigation = "", const std::string& statesTable = "") {
        /* a cross-class variable's record carries its mark */
        const int32_t mark = state->classVars.crossCount > 0 ? 0x20000000 : 0;
        std::string s = "read i32 0\nread i32 0\n" + std::string(kAck);   /* reference data, parameter matrices */
        s += mitigation;                          /* the mitigation blocks come before the position descriptions */
        s += "read i32 3\n" + nameInfoReads("InstType", 0, 8, 0, mark) + nameInfoReads("InstID", 0, 8, 8) +
             nameInfoReads("Holding", 1, 8, 16) + "read i32 0\nread i32 0\nread i32 0\nread i32 0\n";
        s += "read i32 0\nread i32 100\n";        /* scenario cash flows: none, batch size */
        s += std::string(kAck) + kAck;            /* first return file (none) between two */
        if (statesSent) s += kAck;
        s += statesTable;                         /* the states the grid made, when the run writes them */
        s += kAck;                                /* the schemas' */
        s += "read i32 0\nread i32 0\n";          /* schema tables, SCHEMAVARS selection */
        s += "write i32 8806\nread i32 3\nread bytes 16 08000006080000060000000500000000\nread i32 0\nread i32 24\n";
        for (int i = 1; i <= 5; ++i) {
            char b[25] = {};
            std::snprintf(b, sizeof b, "BOND    P%-7d", i);
            double h = i;
            std::memcpy(b + 16, &h, 8);
            s += "read i32 24\n" + readBytes(std::string(b, 24));
            if (afterRow) s += afterRow(i);
        }
        s += "read i32 -1\njournal begin\njournal end\nread i32 0\nread i32 0\n";
        s += "write i32 8806\n";                  /* priced */
        return s;
    }
    /* Step 32 with no user files, then the end's acknowledgement of step 34. */
    static std::string closing() {
        return std::string("journal begin\njournal end\n") + "read i32 0\n" + kAck + "read i32 0\n" + kAck + kAck +
               kAck;
    }

    void useMetadataFile() {
        const std::string path = general->writeFile("meta.qoveitem", metadata);
        std::snprintf(state->storePaths.project, sizeof state->storePaths.project, "%s", path.c_str());
    }
    /* Run the sequence on script (the General then reads a 99 from the test); the step's return code. */
    int32_t run(const std::string& script) {
        createChannel(script + "read i32 99\n");
        useMetadataFile();
        qovt::clearHostRecords();
        return qovt::runAsStep([&] { GridCommPrice(state.get()); });
    }
    std::string transcript() {
        put(99);
        return finish();
    }
    std::vector<std::string> progress() { return progressOf("TWV_PRICE"); }
    void historicalRun(std::string* states);
};

/* ------------------------------------------------------------------ golden */

TEST(PriceRunItems, TheRiskFactorCountIsTheBoundMarketVariablesWithoutTheTwoHeadColumns) {
    /* covariance data over 30 variables: a market-variable table of 32 entries; a QUERY binds none and
       takes a stored delta-normal cube's 30 risk factors, or else the stored table's count */
    struct Case { int32_t bound, table, method, storedFactors, sent; };
    NameInfo names[30] = {};
    for (const Case c : {Case{30, 32, 10, 0, 30}, Case{1, 4, 6, 0, 1}, Case{0, 32, 8, 0, 32}, Case{0, 32, 10, 30, 30},
                         Case{0, 32, 10, 0, 32}, Case{0, 32, 8, 30, 32}, Case{30, 32, 10, 12, 30}}) {
        std::unique_ptr<RGRDStr> state{new RGRDStr{}};
        state->gridClient.market.numMarketVars = c.bound;
        state->options.marketVarCount = c.table;
        state->analysisItem.method = c.method;
        state->cubeDesc.simRfCount = c.storedFactors;
        state->cubeDesc.simRfNames = c.storedFactors > 0 ? names : nullptr;
        TwvPriceRunItems(state.get());
        EXPECT_EQ(state->gridClient.items.cube.stateVarCount, c.sent)
            << c.bound << " of " << c.table << ", method " << c.method << ", stored " << c.storedFactors;
    }
}

TEST_F(PriceRunTest, APricingRunWithoutACubeSendsEveryBlockInOrderAndEndsWithTheFiniRow) {
    const std::string script =
        std::string(kHandshake) + options() + environmentToBaseCase(false) + pricing() + closing();
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    EXPECT_EQ(progress(), (std::vector<std::string>{"TWV_PRICE_INIT:Pricing:0", "TWV_PRICE_FINI:Pricing done:0"}));
    EXPECT_TRUE(noted(12));
    EXPECT_FALSE(noted(103));
    EXPECT_EQ(state->gridClient.positions.positionCount, 5);
}

/*
** A PRICE run with a mitigation table: its count goes out with the
** options, its descriptions after the parameter matrices and before the
** position descriptions, and its rows after the General accepts them.
*/
TEST_F(PriceRunTest, AMitigationTableGoesOutBeforeThePositionDescriptionsAndItsRowsAfterTheGeneralAcceptsThem) {
    FakeLoaderSpec spec;
    spec.roleVars = {{"EXPOSUREID", 1, 12, 2}, {"MITIGANTID", 1, 12, 2}};
    void** slots = static_cast<void**>(fakeLoaderInstance(spec));
    for (int32_t k = 0; k < SEFRANE_INSTANCE_WORDS; ++k)
        if (slots[k] != nullptr) loader.words[k] = slots[k];
    writeWorkTable("mits", {{"EXPOSUREID", 4}, {"MITIGANTID", 4}},
                   {{std::string("P1"), std::string("P2")}, {std::string("P3"), std::string("P4")}});
    QovpTableRef mits{};
    std::strcpy(mits.libref, "WORK");
    std::strcpy(mits.member, "mits");
    mits.nameKind = 2;
    state->mitigationData.request.ref = &mits;
    ASSERT_EQ(qovt::runAsStep([&] { PrepareMitData(state.get(), nullptr); }), -1);
    ASSERT_EQ(state->options.mitCount, 2);
    std::string mitigation = "read i32 2\n" + nameInfoReads("EXPOSUREID", 0, 4, 0) + nameInfoReads("MITIGANTID", 0, 4, 8) +
                             "read i32 16\n" + kAck + "read i32 2\nread bytes 12 080000060800000600000000\n";
    for (const char* row : {"P1  \0\0\0\0P2  \0\0\0\0", "P3  \0\0\0\0P4  \0\0\0\0"})
        mitigation += "read i32 16\n" + readBytes(std::string(row, 16));
    mitigation += "read i32 0\n";
    const std::string script =
        std::string(kHandshake) + options() + environmentToBaseCase(false) + pricing(false, nullptr, mitigation) + closing();
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    state->mitigationData.request.ref = nullptr;
}

/* The environment's parameter-matrix definitions as the method runtime lists them, and that runtime. */
PmxMatrix* gMatrices = nullptr;
void* gMatrixRuntime[ANDRITH_WORDS] = {};
int32_t matrixList(void**, void** out) {
    *out = gMatrices;
    return 0;
}
void** matrixRuntime(void**) { return gMatrixRuntime; }

/* A name-info record as the column-description block writes it (index: its fifth attribute). */
Bytes& columnRecord(Bytes& b, const std::string& name, uint8_t kind, int32_t width, int32_t offset, int32_t index = 0) {
    std::string n = name;
    n.resize(32, '\0');
    return b.text(n).raw(&kind, 1).i32(width).i32(offset).i32(0).i32(0).i32(index).i32(0);
}

/*
** The whole PRICE sequence with every kind of reference data: an
** economic-data table, a parameter-matrix table, a mitigation pair,
** counterparties, a schema and a benchmark. After the base case the data
** reference names WORK.hist and streams its columns and rows; the matrix
** RATES goes out with its counts, after the General's first 8806 its
** description and columns, after the second its rows with their count, and
** the journals and 8806 close the step. As tables are read on the nodes,
** the options are followed by an empty list of input requests and the
** matrices by an empty list of write requests. The mitigation pair and the
** counterparty descriptions come before the position descriptions; the
** schema's description, the General's foreign key and the schema's rows,
** then the benchmark's description, the General's result layout and its
** rows, then the counterparty rows come before the position map.
*/
TEST_F(PriceRunTest, APricingRunWithEveryKindOfReferenceDataSendsEachTableInItsPlace) {
    /* counterparties C1 and C2 of type BANK with their rating, PD their output variable; one mitigation pair */
    FakeLoaderSpec roles;
    roles.roleVars = {{"EXPOSUREID", 1, 12, 2}, {"MITIGANTID", 1, 12, 2}, {"RATING", 1, 11}, {"PD", 902, 0}};
    roles.cptyMethods = true;
    void** slots = static_cast<void**>(fakeLoaderInstance(roles));
    for (int32_t k = 0; k < SEFRANE_INSTANCE_WORDS; ++k)
        if (slots[k] != nullptr) loader.words[k] = slots[k];
    writeWorkTable("mits", {{"EXPOSUREID", 4}, {"MITIGANTID", 4}}, {{std::string("P1"), std::string("P2")}});
    QovpTableRef mits{};
    std::strcpy(mits.libref, "WORK");
    std::strcpy(mits.member, "mits");
    mits.nameKind = 2;
    state->mitigationData.request.ref = &mits;
    ASSERT_EQ(qovt::runAsStep([&] { PrepareMitData(state.get(), nullptr); }), -1);
    writeWorkTable("cptys", {{"CPTYID", 6}, {"CptyType", 5}, {"Rating", 0}},
                   {{std::string("C1"), std::string("BANK"), 1.0}, {std::string("C2"), std::string("BANK"), 2.0}});
    QovpTableRef cptys{};
    std::strcpy(cptys.libref, "WORK");
    std::strcpy(cptys.member, "cptys");
    cptys.nameKind = 2;
    state->counterpartyData.request.ref = &cptys;
    ASSERT_EQ(qovt::runAsStep([&] { PrepareCptyData(state.get(), nullptr); }), -1);
    ASSERT_EQ(state->options.mitCount, 1);
    ASSERT_EQ(state->options.cptyCount, 2);
    /* a benchmark table keyed by CURRENCY, as the BENCHMARKS statement records it (set 0) */
    writeWorkTable("bench", {{"CURRENCY", 3}, {"TARGET", 0}}, {{std::string("EUR"), 1.5}});
    QovpTableRef benchRef{};
    std::strcpy(benchRef.libref, "WORK");
    std::strcpy(benchRef.member, "bench");
    benchRef.nameKind = 2;
    TwvBenchEntry bench{};
    bench.table.stmtRef = &benchRef;
    bench.table.allowDirect = 1;
    ASSERT_EQ(qovt::runAsStep([&] { EXPECT_EQ(TwvProcessInputDataset(state.get(), &bench.table), 0); }), -1);
    bench.table.index = 0;
    state->benchmarks.head = state->benchmarks.tail = &bench;
    state->benchmarks.count = state->benchmarks.loadable = 1;
    state->options.benchmarksPresent = 1;
    /* a schema of the positions' issuers keyed by the first cross-class variable, streamed by the client */
    writeWorkTable("iss", {{"InstID", 8}, {"Issuer", 8}}, {{std::string("P1"), std::string("ACME")}});
    QovpTableRef issRef{};
    std::strcpy(issRef.libref, "WORK");
    std::strcpy(issRef.member, "iss");
    issRef.nameKind = 2;
    TwvSchemaEntry issuers{};
    std::strcpy(issuers.name, "issuers");
    std::strcpy(issuers.classVar, "InstID");
    issuers.table.stmtRef = &issRef;
    issuers.table.allowDirect = 1;
    issuers.fromStatement = 1;
    ASSERT_EQ(qovt::runAsStep([&] { EXPECT_EQ(TwvProcessInputDataset(state.get(), &issuers.table), 0); }), -1);
    issuers.table.present = 1;
    issuers.table.index = 0;
    state->schemaInfo.head = state->schemaInfo.tail = &issuers;
    state->schemaInfo.count = 1;

    writeWorkTable("hist", {{"DATE", 0}, {"EUR_Z3M", 0}}, {{23700.0, 0.25}});
    QovpTableRef hist{};
    std::strcpy(hist.libref, "WORK");
    std::strcpy(hist.member, "hist");
    hist.nameKind = 2;
    InputTableRef& econ = state->inputTable.ref;
    econ = InputTableRef{};
    econ.stmtRef = &hist;
    econ.allowDirect = 1;
    ASSERT_EQ(qovt::runAsStep([&] { EXPECT_EQ(TwvProcessInputDataset(state.get(), &econ), 0); }), -1);

    writeWorkTable("rates", {{"_name_", 2}, {"C1", 0}}, {{std::string("R1"), 1.5}, {std::string("R2"), 2.5}});
    char r1[] = "R1", r2[] = "R2", c1[] = "C1";
    char* rowNames[] = {r1, r2};
    char* colNames[] = {c1};
    int32_t rowLengths[] = {2, 2}, colLengths[] = {2};
    PmxMatrix rates{};
    rates.name = "RATES";
    rates.rowNames = rowNames;
    rates.rowNameLens = rowLengths;
    rates.rows = 2;
    rates.colNames = colNames;
    rates.colNameLens = colLengths;
    rates.columns = 1;
    rates.nameLen = 2;
    std::memcpy(rates.library, "WORK    ", 8);
    std::memset(rates.engine, ' ', 8);
    std::strcpy(rates.member, "rates");
    rates.sourceKind = 2;
    gMatrices = &rates;
    gMatrixRuntime[QRI_GETPMXLIST] = reinterpret_cast<void*>(&matrixList);
    void* const kept = loader.words[169];
    loader.words[169] = reinterpret_cast<void*>(&matrixRuntime);
    ASSERT_EQ(qovt::runAsStep([&] {
                  EXPECT_EQ(LoadPmxTableRefsFromExp(state.get()), QOV_OK);
                  FinalizePmxTableRefs(state.get());
              }),
              -1);
    loader.words[169] = kept;

    /* the data reference: present, set 0, streamed, its name; its columns and its one row */
    Bytes ref;
    ref.i32(1).i32(0).i32(0).i32(4).text("hist").i32(2);
    columnRecord(ref, "DATE", 1, 8, 0);
    columnRecord(ref, "EUR_Z3M", 1, 8, 8);
    ref.i32(2).i32(0x05000000).i32(0x05000000).i32(0).i32(1).i32(16).f64(23700.0).f64(0.25).i32(0);
    /* the matrix table: T, L (one sub-cube), Amax */
    Bytes counts;
    counts.i32(1).i32(1).i32(1);
    /* RATES marked for sub-cube 0, no LINTRANS, set 0, not in HDFS, member, longest 2, R1 R2, C1; the columns */
    Bytes desc;
    std::string name = "RATES";
    name.resize(33, '\0');
    desc.i32(1).text(name).text(std::string("\1", 1)).i32(0).i32(0).i32(0).i32(5).text("rates");
    desc.i32(2).i32(2).i32(2).text("R1").i32(2).text("R2").i32(1).i32(2).text("C1").i32(2);
    columnRecord(desc, "_name_", 0, 2, 0);
    columnRecord(desc, "C1", 1, 8, 8);
    /* the rows with their count */
    Bytes rows;
    rows.i32(2).i32(0x06000008).i32(0x05000000).i32(0).i32(2);
    for (const auto& [row, value] : {std::pair<std::string, double>{"R1", 1.5}, {"R2", 2.5}}) {
        std::string cell = row;
        cell.resize(8, '\0');
        rows.i32(16).text(cell).f64(value);
    }
    rows.i32(0);

    /*
    ** Tables read on the nodes: after the options the empty list of input
    ** requests, and after the matrices the empty list of write requests,
    ** each with the empty write options (no selection, horizons, legs,
    ** dates, scenario or horizon list, no base case)
    */
    Bytes requests;
    requests.i32(0).i32(0).i32(0).i32(0).f64(missingValue()).f64(missingValue()).i32(0).i32(0).i32(0);
    /* the mitigation pair's descriptions and row length, the General's answer, its rows */
    std::string mitigation = "read i32 2\n" + nameInfoReads("EXPOSUREID", 0, 4, 0) + nameInfoReads("MITIGANTID", 0, 4, 8) +
                             "read i32 16\n" + kAck + "read i32 2\nread bytes 12 080000060800000600000000\n" +
                             "read i32 16\n" + readBytes(std::string("P1  \0\0\0\0P2  \0\0\0\0", 16)) + "read i32 0\n";
    /* the counterparty columns (no output index but PD's) and PD, then later the two rows */
    Bytes cptyDescs;
    cptyDescs.i32(3);
    columnRecord(cptyDescs, "CPTYID", 0, 8, 0, -1);
    columnRecord(cptyDescs, "CptyType", 0, 8, 8, -1);
    columnRecord(cptyDescs, "Rating", 1, 8, 16, -1);
    cptyDescs.i32(1);
    columnRecord(cptyDescs, "PD", 1, 8, 0);
    Bytes cptyRows;
    cptyRows.i32(3).i32(0x06000008).i32(0x06000008).i32(0x05000000).i32(0);
    for (const auto& [id, rating] : {std::pair<std::string, double>{"C1", 1.0}, {"C2", 2.0}}) {
        std::string key = id, type = "BANK";
        key.resize(8, ' ');
        type.resize(8, ' ');
        cptyRows.i32(24).text(key).text(type).f64(rating);
    }
    cptyRows.i32(0);

    std::string price = pricing(false, nullptr, mitigation + readBytes(cptyDescs.s));
    const std::string none = std::string("read i32 0\nread i32 0\n") + kAck;
    ASSERT_EQ(price.compare(0, none.size(), none), 0);
    price.replace(0, none.size(),
                  readBytes(ref.s + counts.s) + "write i32 8806\n" + readBytes(desc.s) + "write i32 8806\n" +
                      readBytes(rows.s) + kAck + readBytes(requests.s));
    /*
    ** The benchmark after the schemas: its settings, set, name, columns and
    ** no hierarchies; the General takes 2 columns and answers the result
    ** layout (BM_TARGET), its journals; then the rows with their count and
    ** the General's 8806.
    */
    Bytes benchInfo;
    benchInfo.i32(1).i32(0).i32(0).i32(0).i32(0).i32(5).text("bench").i32(2);
    columnRecord(benchInfo, "CURRENCY", 0, 3, 0);
    columnRecord(benchInfo, "TARGET", 1, 8, 8);
    benchInfo.i32(0);
    std::string target = "BM_TARGET";
    target.resize(32, '\0');
    Bytes benchRows;
    benchRows.i32(2).i32(0x06000008).i32(0x05000000).i32(0).i32(1).i32(16).text(std::string("EUR\0\0\0\0\0", 8)).f64(1.5).i32(0);
    const std::string benchmark = readBytes(benchInfo.s) + "write i32 2\nwrite i32 1\nwrite bytes 32 " + hexOf(target) +
                                  "\nwrite bytes 1 01\nwrite i32 8\nwrite i32 0\nwrite i32 0\njournal begin\njournal end\n" +
                                  readBytes(benchRows.s) + "write i32 8806\n";
    /*
    ** The schema: its count, not joined, its name, key, cube, set, mode,
    ** not static, no path, its columns; the General's foreign key Issuer;
    ** then its rows with their count, and no SCHEMAVARS selection.
    */
    std::string schemaName = "issuers";
    schemaName.resize(32, '\0');
    Bytes schemaInfo;
    schemaInfo.i32(1).i32(0).text(schemaName).i32(0).i32(0).i32(0).i32(0).i32(0).i32(0).i32(2);
    columnRecord(schemaInfo, "InstID", 0, 8, 0);
    columnRecord(schemaInfo, "Issuer", 0, 8, 8);
    std::string issuer = "Issuer";
    issuer.resize(32, '\0');
    Bytes schemaRows;
    schemaRows.i32(2).i32(0x06000008).i32(0x06000008).i32(0).i32(1).i32(16).text("P1      ").text("ACME    ").i32(0);
    const std::string schema = readBytes(schemaInfo.s) + "write i32 1\nwrite i32 0\nwrite i32 0\nwrite bytes 32 " +
                               hexOf(issuer) + "\nwrite bytes 1 00\nwrite i32 8\nwrite i32 0\nwrite i32 0\n" +
                               "write i32 0\nwrite i32 0\nwrite i32 0\n" + readBytes(schemaRows.s) + "read i32 0\n";
    const std::string noSchema = "read i32 0\nread i32 0\n";
    const std::string positionMap = "write i32 8806\nread i32 3\n";
    ASSERT_NE(price.find(positionMap), std::string::npos);
    price.insert(price.find(positionMap), benchmark + readBytes(cptyRows.s) + "journal begin\njournal end\n");
    ASSERT_NE(price.rfind(noSchema, price.find(benchmark)), std::string::npos);
    price.replace(price.rfind(noSchema, price.find(benchmark)), noSchema.size(), schema);
    const std::string script = std::string(kHandshake) + options() + readBytes(requests.s) + environmentToBaseCase(false) + price + closing();
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    EXPECT_FALSE(noted(2113)) << "the matrix table was accepted";
    EXPECT_FALSE(noted(858)) << "the benchmark was accepted";
    ASSERT_EQ(state->schemaInfo.foreignKeyCount, 1);
    EXPECT_STREQ(static_cast<const TwvForeignKey*>(state->schemaInfo.foreignKeys)->info.name, "Issuer");
    EXPECT_EQ(state->benchmarks.resultColumns, 1);
    gMatrices = nullptr;
    state->mitigationData.request.ref = nullptr;
    state->counterpartyData.request.ref = nullptr;
    TwvCloseBenchTables(state.get());
    state->benchmarks = RgrdBenchmarks{};
    TwvCloseInputDataset(&issuers.table);
    state->schemaInfo = RgrdSchemaInfo{};
    TwvClosePmxTables(state.get());
    state->pmxTables = RgrdPmxTables{};   /* its name lists are this test's */
    TwvCloseInputDataset(&econ);
    econ = InputTableRef{};
}

/* The environment's one scenario cash-flow object: CFS over WORK.flows, keyed by InstID, leg Coupon. */
int32_t scenCfObjects(void**, ScenCfDesc** out) {
    static char lib[] = "WORK", member[] = "flows", key[] = "InstID", coupon[] = "Coupon";
    static char* names[1] = {coupon};
    static ScenCfDesc d = [] {
        ScenCfDesc x{};
        std::strcpy(x.name, "CFS");
        x.kind = 48;
        x.caseRule = 73;
        x.nameCount = 1;
        x.names = names;
        x.source.libraryName = lib;
        x.source.memberName = member;
        x.source.extraText = key;
        return x;
    }();
    *out = &d;
    return 1;
}

/* Little-endian bytes of a transcript line. */
struct Wire {
    std::string s;
    Wire& i32(int32_t v) {
        s.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    Wire& f64(double v) {
        s.append(reinterpret_cast<const char*>(&v), 8);
        return *this;
    }
    Wire& text(const std::string& t) {
        s += t;
        return *this;
    }
};

/*
** The whole PRICE sequence with a scenario cash-flow table read by random
** access: its rows come in another key order than the positions (P3
** before P1), and one of P1's rows is for replication 2 at horizon 3,
** state 6 of the 2 x 3 states and the base case. The description goes out
** at step 10 and is acknowledged; the data step sends no object (nothing
** to stream in key order); after each position's row come its blocks: P1's
** base-case row and its state-6 row, P3's base-case row, the other
** positions the end mark only.
*/
TEST_F(PriceRunTest, APricingRunWithARandomAccessTableSendsEachPositionsFlowsAfterItsRow) {
    const double none = missingValue();
    writeWorkTable("flows",
                   {{"InstID", 8}, {"ValType", 12}, {"ValDate", 0}, {"ValAmount", 0}, {"SimulationReplication", 0},
                    {"SimulationTime", 0}},
                   {{std::string("P3"), std::string("Coupon"), 101.0, 2.5, none, none},
                    {std::string("P1"), std::string("Coupon"), 100.0, 1.5, none, none},
                    {std::string("P1"), std::string("coupon"), 102.0, 3.5, 2.0, 3.0}});
    loader.words[SCEN_SLOT_SCENCF] = reinterpret_cast<void*>(&scenCfObjects);
    state->runInfo.numReplications = 2;
    constexpr int32_t S = 7;
    Wire d;
    d.i32(1).i32(33).text(std::string("CFS") + std::string(30, '\0'));
    d.i32(1).i32(1).i32(2).i32(8).i32(1).i32(0).i32(1);   /* cash flows by instrument, 2 keys of 8, states by index */
    d.i32(S).i32(1).i32(6).text("COUPON").i32(0);         /* the states, the leg, no horizons */
    d.i32(2);                                             /* the largest block */
    std::string env = environmentToBaseCase(false);
    const std::string noObjects = "read i32 0\n" + baseCase;
    ASSERT_NE(env.find(noObjects), std::string::npos);
    env.replace(env.find(noObjects), noObjects.size(), readBytes(d.s) + kAck + baseCase);
    const auto flows = [](int i) {
        Wire b;
        if (i == 1) {
            b.i32(0).i32(8).text("P1      ");
            for (int32_t v : {0, 1, 1, 1, 1, 1, 1}) b.i32(v);   /* first observation per state */
            for (int32_t v : {1, 0, 0, 0, 0, 0, 1}) b.i32(v);   /* observations per state */
            b.i32(2).i32(0).i32(0).f64(100).f64(1.5).f64(102).f64(3.5);
        } else if (i == 3) {
            b.i32(0).i32(8).text("P3      ");
            for (int32_t v : {0, 1, 1, 1, 1, 1, 1}) b.i32(v);
            for (int32_t v : {1, 0, 0, 0, 0, 0, 0}) b.i32(v);
            b.i32(1).i32(0).f64(101).f64(2.5);
        }
        b.i32(-1);
        return readBytes(b.s);
    };
    const std::string script = std::string(kHandshake) + options() + env + pricing(false, flows) + closing();
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    EXPECT_FALSE(noted(103)) << "the run is not refused";
}

/*
** A historical run (state method 8) over a daily history of eight rows:
** five windows of the horizons 1, 2 and 3 follow the base case, and the
** General acknowledges the states once more after the first return file.
*/
/*
** The historical run of the test: method 8 over a table of eight days of
** X and Y, its market blocks captured for the script; in states the
** General's reads of its fifteen states.
*/
void PriceRunTest::historicalRun(std::string* out) {
    static twvrec::SimSpec sim{};
    static IntervalDesc day{};
    sim = twvrec::SimSpec{};
    sim.replications = -1;
    sim.startDate = sim.endDate = missingValue();
    sim.overlap = 1;
    qovzintstr(L"DAY", 3, &day);
    sim.intervalDesc = &day;
    state->priceSetup.simSpec = &sim;
    state->analysisItem.method = 8;
    qovzintstr(L"DAY", 3, &state->queryResults.horizons.interval);
    std::string csv = "DATE,X,Y\n";
    for (int i = 0; i < 8; ++i) csv += std::to_string(23390 + i) + "," + std::to_string(1.0 + i) + ",2\n";
    ASSERT_TRUE(qovt::writePortfolioTable("WORK", "hist", csv));
    QovpTableRef hist{};
    std::strcpy(hist.libref, "WORK");
    std::strcpy(hist.member, "HIST");
    TwvCloseMarketTables(state.get());
    state->gridClient.market = TwvMarket{};
    state->gridClient.market.statesTable = twvmkt::openRef(&hist);
    ASSERT_NE(state->gridClient.market.statesTable, nullptr);
    ASSERT_EQ(qovt::runAsStep([&] { SetupCurrentAndMarketXV(state.get()); }), -1);
    ASSERT_EQ(qovt::runAsStep([&] { SetNumSamples(state.get(), -1); }), -1);
    ASSERT_EQ(state->runInfo.numReplications, 5) << "a window per new row while three more follow";
    /* the blocks' content has tests of its own; here their place in the run */
    WriteRecorder rec;
    state->gridChannel = &rec.rec;
    ASSERT_EQ(sendMarketDataDescs(state.get()), 0);
    marketDescs = readBytes(rec.bytes());
    rec.writes.clear();
    ASSERT_EQ(sendBaseCase(state.get()), 0);
    baseCase = readBytes(rec.bytes());
    rec.writes.clear();
    ASSERT_EQ(sendMarketData(state.get()), 0);
    const std::string states = readBytes(rec.bytes());
    state->gridChannel = nullptr;
    ASSERT_GT(states.size(), 15 * 16u) << "fifteen states of two variables";
    *out = states;
}

TEST_F(PriceRunTest, AHistoricalRunSendsItsStatesAfterTheBaseCaseAndOneMoreAcknowledgement) {
    std::string states;
    historicalRun(&states);
    ASSERT_FALSE(HasFatalFailure());
    const std::string script =
        std::string(kHandshake) + options() + environmentToBaseCase(false) + states + pricing(true) + closing();
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    EXPECT_EQ(progress(), (std::vector<std::string>{"TWV_PRICE_INIT:Pricing:0", "TWV_PRICE_FINI:Pricing done:0"}));
}

/*
** OUTSTATES= of the historical run: the states the grid made come after the
** acknowledgement of their making and before the schemas', into the table
** opened before the grid was used, the base case first.
*/
TEST_F(PriceRunTest, AStatesTableTakesTheGridsStatesBeforeTheSchemas) {
    std::string states;
    historicalRun(&states);
    ASSERT_FALSE(HasFatalFailure());
    QovpTableRef table{};
    std::strcpy(table.libref, "WORK");
    std::strcpy(table.member, "pst");
    state->outputRequests.states.ref = &table;
    state->options.runFlags |= OSTREL_RUN_SIMSTATE_OUT;
    /* the base case and two states of the market variables X and Y, the row's replication and date first */
    std::string stream = "write i32 8804\n";
    for (const std::vector<double>& v : {std::vector<double>{0, 23390, 1.5, 2.5}, std::vector<double>{1, 23391, 2, 2},
                                         std::vector<double>{2, 23392, 3, 2}}) {
        const std::string bytes(reinterpret_cast<const char*>(v.data()), 32);
        stream += "write i32 32\nwrite bytes 32 " + hexOf(bytes) + "\n";
    }
    stream += "write i32 0\n";
    const std::string script = std::string(kHandshake) + options() + environmentToBaseCase(false) + states +
                               pricing(true, nullptr, "", stream) + closing();
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    state->outputRequests.states.ref = nullptr;
    const TableDump d = dumpWork("pst");
    ASSERT_EQ(d.rows.size(), 3u);
    EXPECT_EQ(d.text(0, "AnalysisName").substr(0, 8), "BASECASE");
    /* replications 1 and 2 at the first of the run's three horizons */
    const double numbers[3] = {0, 1, 4};
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(d.number(r, "StateNumber"), numbers[r]);
        EXPECT_EQ(d.number(r, "X"), r == 0 ? 1.5 : 1.0 + static_cast<double>(r));
        EXPECT_EQ(d.number(r, "Y"), r == 0 ? 2.5 : 2.0);
    }
    EXPECT_EQ(state->openOutputTables[TWV_OUT_STATES], nullptr) << "closed once written";
}

/*
** A balance table: the grid's balances come after the journals that end
** the positions' step and before the user files are removed; the table
** gets a row per from-state and to-state and is closed, and the run's
** request is spent.
*/
TEST_F(PriceRunTest, TheBalancesFollowTheJournalsAfterThePricesAndFillTheirTable) {
    QovpTableRef table{};
    std::strcpy(table.libref, "WORK");
    std::strcpy(table.member, "tmx");
    TwvKeepOutputTable(state.get(), &table, TWV_OUT_TMXBALANCE);
    state->options.modeFlags |= OSTREL_MODE_TMX_BALANCE;
    const std::vector<double> v = {0.5, 0.5, 0, 1};
    const std::string balances =
        "write i32 1\nwrite i32 4\nwrite i32 2\nwrite i32 1\nwrite bytes 1 52\n"
        "write i32 2\nwrite i32 1\nwrite bytes 1 41\nwrite i32 1\nwrite bytes 1 42\n"
        "write i32 4\nwrite bytes 32 " +
        hexOf(std::string(reinterpret_cast<const char*>(v.data()), 32)) + "\n";
    const std::string journals = "journal begin\njournal end\n", end = closing();
    ASSERT_EQ(end.rfind(journals, 0), 0u);
    const std::string script = std::string(kHandshake) + options() + environmentToBaseCase(false) + pricing() +
                               journals + balances + end.substr(journals.size());
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    EXPECT_EQ(state->options.modeFlags & OSTREL_MODE_TMX_BALANCE, 0u);
    EXPECT_EQ(state->openOutputTables[TWV_OUT_TMXBALANCE], nullptr) << "closed once written";
    const TableDump d = dumpWork("tmx");
    ASSERT_EQ(d.rows.size(), 4u);
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(d.text(r, "From_State")[0], r < 2 ? 'A' : 'B');
        EXPECT_EQ(d.text(r, "To_State")[0], r % 2 == 0 ? 'A' : 'B');
        EXPECT_EQ(d.number(r, "Balance"), v[r]);
    }
}

TEST_F(PriceRunTest, AStatesOnlyRunEndsAfterTheBaseCaseWithoutPositionsOrCube) {
    state->options.runFlags |= OSTREL_RUN_STATES_ONLY;
    state->crossClassDefined = 0;
    const std::string script = std::string(kHandshake) + options() + environmentToBaseCase(true);
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    EXPECT_EQ(progress(), (std::vector<std::string>{"TWV_PRICE_INIT:Pricing:0", "TWV_PRICE_FINI:Pricing done:0"}));
    EXPECT_FALSE(noted(227));
}

/* ------------------------------------------------------------ a written cube */

/* One machine record as the General sends it: all zero bytes (a node without files). */
std::string emptyMachineRecord() { return "write text \"\\0\"*6808\n"; }

class PriceCubeTest : public PriceRunTest {
protected:
    TwvCrossClassVar cross{};
    TwvCrossClassVar* crossList[1] = {&cross};
    QovsHostPool* hostPool = nullptr;

    void SetUp() override {
        PriceRunTest::SetUp();
        state->options.filesPrefixLength = 4;
        cross.nameLength = 8;
        cross.name = "InstType";
        cross.kind = 2;
        cross.length = 8;
        state->classVars.crossCount = 1;
        state->classVars.crossVars = crossList;
        hostPool = xmpoolc(16384, 16384, 6);
        state->procMemPool = hostPool;
    }
    void TearDown() override {
        state->procMemPool = nullptr;
        xmpoold(hostPool);
        PriceRunTest::TearDown();
    }
    /* Everything up to the file names of the two machines (the Captain, then the General). */
    std::string uptoFileNames() {
        return std::string(kHandshake) + options() + environmentToBaseCase(false) + pricing() +
               "journal begin\njournal end\nread i32 0\n" + kAck + "read i32 0\n" + kAck + kAck +
               emptyMachineRecord() + emptyMachineRecord();
    }
};

TEST_F(PriceCubeTest, AZeroFxCountKeepsAnEmptyListAndTheClassValuesComeLast) {
    const std::string script = uptoFileNames() + "write i32 0\n" + kAck + "write i32 7\n";
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    ASSERT_NE(state->fxSpots, nullptr);
    EXPECT_EQ(state->gridClient.task.fx.count, 0);
    EXPECT_EQ(state->gridClient.task.fx.codes, nullptr);
    ASSERT_EQ(state->gridClient.task.classVarCount, 1);
    EXPECT_EQ(state->gridClient.task.classVarValues[0], 7);
    EXPECT_EQ(state->gridClient.cubeMachineCount, 2);
    EXPECT_TRUE(noted(235));
    /* no descriptor is open: the cube objects have nowhere to go and nothing is refused */
    for (const qovt::HostMessage& m : qovt::hostMessages())
        EXPECT_FALSE(m.group == QOVS_GROUP_HOST && m.number == QOVS_MSG_NOTAVAIL) << m.args;
}

TEST_F(PriceCubeTest, FxSpotsAreKeptWithTheirCodesAndRates) {
    const std::string script = uptoFileNames() + "write i32 2\nread i32 0\nwrite text \"EURGBP\"\n" +
                               "write f64 1.25\nwrite f64 0.5\n" + kAck + "write i32 3\n";
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    const TwvFxSpots& fx = state->gridClient.task.fx;
    ASSERT_EQ(fx.count, 2);
    EXPECT_EQ(std::string(fx.codes, 6), "EURGBP");
    EXPECT_EQ(fx.rates[0], 1.25);
    EXPECT_EQ(fx.rates[1], 0.5);
}

/* The state's pool, refusing the 8000 bytes of a thousand FX rates (the real pool does the rest). */
QOVPool* gRealPool = nullptr;
void* noRates(QOVPool*, uint64_t size, uint32_t flags) {
    return size == 8000 ? nullptr : gRealPool->alloc(gRealPool, size, flags);
}

TEST_F(PriceCubeTest, FxArraysThatCannotBeHadAreRefusedAndNothingIsKept) {
    const std::string script = uptoFileNames() + "write i32 1000\nread i32 " +
                               std::to_string(static_cast<int32_t>(0x803FC002u)) + "\n" + kAck + "write i32 7\n";
    createChannel(script + "read i32 99\n");
    useMetadataFile();
    gRealPool = pool;
    QOVPool limited = *pool;
    limited.alloc = noRates;
    int32_t rc = 0;
    rc = qovt::runAsStep([&] {
        state->procPool = &limited;
        GridCommPrice(state.get());
    });
    state->procPool = pool;
    EXPECT_EQ(rc, -1);
    expectPlayed(transcript());
    EXPECT_EQ(state->fxSpots, nullptr);
    EXPECT_EQ(state->gridClient.task.classVarValues[0], 7);
}

/* --------------------------------------------------- refusals and failures */

TEST_F(PriceRunTest, ChecksBeforeTheGridEndTheRunWithTheirMessageAndCode) {
    struct Case {
        const char* name;
        std::function<void(RGRDStr*)> set;
        int32_t message;
        int32_t code;
    };
    const Case cases[] = {
        {"negative state count", [](RGRDStr* s) { s->runInfo.numReplications = -1; }, 209, 1012},
        {"reader required", [](RGRDStr* s) { s->engineFlags = 0x2000; }, 291, 1012},
        {"no cross-class variables", [](RGRDStr* s) { s->crossClassDefined = 0; }, 227, 1012},
        {"no cross-class variables, states table",
         [](RGRDStr* s) {
             s->crossClassDefined = 0;
             s->options.runFlags |= OSTREL_RUN_STATES_TABLE;
         },
         239, 1012},
        {"11 states, 2 threads by positions",
         [](RGRDStr* s) {
             s->options.baseCell = 1;
             s->cubeKind = 3;
             s->runInfo.numReplications = 11;
         },
         2082, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RGRDStr saved;
        std::memcpy(static_cast<void*>(&saved), state.get(), sizeof saved);
        c.set(state.get());
        qovt::clearHostRecords();
        EXPECT_EQ(qovt::runAsStep([&] { GridCommPrice(state.get()); }), c.code);
        EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), c.message);
        EXPECT_EQ(state->gridConnected, 0) << "the grid is not used";
        restore(saved);
    }
    /* 12 states pass the same partition check (12 is not less than 6 x 2) */
    state->options.baseCell = 1;
    state->cubeKind = 3;
    state->runInfo.numReplications = 12;
    state->crossClassDefined = 0;
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] { GridCommPrice(state.get()); }), 1012);
    EXPECT_EQ(qovt::hostMessageNumbers(kGroup).back(), 227);
}

TEST_F(PriceRunTest, RefusalsAtTheAcknowledgementsFailWithTheirMessageAndTheErrRow) {
    const std::string head = std::string(kHandshake) + options();
    const std::string env = environmentToBaseCase(false);
    const std::string untilEnvAck = env.substr(0, env.find("write i32 8806"));
    const std::string untilPriced = head + env + pricing();
    struct Case {
        const char* name;
        std::string script;
        int32_t message;
    };
    const Case cases[] = {
        {"no 8806 after the environment files", head + untilEnvAck + "write i32 8807\n", 201},
        {"no journals after the environment files", head + untilEnvAck.substr(0, untilEnvAck.rfind("journal begin")) +
                                                         "write i32 0\n", 301},
        {"no 8806 after the positions",
         untilPriced.substr(0, untilPriced.rfind("write i32 8806")) + "write i32 8807\njournal begin\njournal end\n",
         269},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RGRDStr saved;
        std::memcpy(static_cast<void*>(&saved), state.get(), sizeof saved);
        EXPECT_EQ(run(c.script), 1012);
        const std::vector<int32_t> n = qovt::hostMessageNumbers(kGroup);
        ASSERT_GE(n.size(), 2u);
        EXPECT_EQ(n[n.size() - 2], c.message);
        EXPECT_EQ(n.back(), 103);
        EXPECT_EQ(progress().back(), "TWV_PRICE_ERR:" + text(c.message) + ":1");
        finish();
        restore(saved);
    }
}

TEST_F(PriceRunTest, ByPositionsOnOneMachinePricesByStatesWithItsNote) {
    /* the options go as for pricing by states */
    const std::string script =
        std::string(kHandshake) + options() + environmentToBaseCase(false) + pricing() + closing();
    state->cubeKind = 3;
    EXPECT_EQ(run(script), -1);
    expectPlayed(transcript());
    EXPECT_EQ(state->cubeKind, 1);
    EXPECT_TRUE(noted(2066));
}

}  // namespace

#if defined(TWV_TEST_NODE)
#include "mpigridtest.h"

namespace {

/*
** The same run with two Captains under mpiexec: the representation check,
** then exactly the node-name synchronisation (the General first) and the
** job information exchange besides the one-process transcript.
*/
TEST_F(PriceRunTest, UnderMpiexecTheRunAddsTheNodeNamesAndTheJobInformation) {
    if (!MpiGrid::available()) GTEST_SKIP() << "mpiexec is not installed";
    /* as the synchronisation leaves them: Captains on machines 1 and 0, the head node on machine 0 */
    int32_t index[3] = {2, 1, -1};
    state->nodesRequested = state->nodesInUse = 2;
    state->gridClient.items.storedNodeCount = 2;
    state->gridClient.machineIndex = index;
    qovh_set_text(k.h, "OSENV.GRIDINSTALLLOC", "/opt/grid");   /* grid mode: the compiler options differ */
    qovh_set_text(k.h, "OSENV.GRIDHOST", "localhost 127.0.0.1");
    TwvPriceRunItems(state.get());
    WriteRecorder rec;
    state->gridChannel = &rec.rec;
    state->gridClient.positions.positionCount = 5;   /* the run's five positions, as its position set-up counts them */
    sendOptions(state.get(), &state->options);
    state->gridClient.positions.positionCount = 0;
    state->gridChannel = nullptr;
    state->gridClient.machineIndex = nullptr;
    const std::string opts = "read bytes " + std::to_string(rec.bytes().size()) + " " + hexOf(rec.bytes()) + "\n" +
                             kAck + "read i32 0\nread i32 0\n";
    auto name = [](const std::string& n) {
        return "write text \"" + n + "\" \"\\0\"*" + std::to_string(512 - n.size()) + "\n";
    };
    const std::string names = "write i32 2\nread i32 0\n" + name("localhost") + name("127.0.0.1") + name("spare") +
                              "read i32 0\n";
    const std::string job = "write i32 8806\nwrite i32 0\nwrite i32 8806\nwrite i32 600\nwrite i32 8806\nwrite i32 0\n";
    qovt::ScriptedGeneral g("reps\n" + std::string(kHandshake) + names + opts + job + environmentToBaseCase(false) +
                            pricing() + closing() + "read i32 0\n");
    const std::string path = g.writeFile("meta.qoveitem", metadata);
    std::snprintf(state->storePaths.project, sizeof state->storePaths.project, "%s", path.c_str());
    MpiGrid grid(k.h, state.get(), g);
    qovt::clearHostRecords();
    EXPECT_EQ(qovt::runAsStep([&] {
                  rgrdPublish(state.get());
                  GridCommPrice(state.get());
                  xexit(0, 0);
              }),
              0);
    closeChannel();
    const std::string t = g.transcript();
    expectPlayed(t);
    EXPECT_EQ(t.substr(0, 12), "reps client ");
    EXPECT_EQ(state->runInfo.maxRunTime, 600);
    EXPECT_EQ(progress().back(), "TWV_PRICE_FINI:Pricing done:0");
}

}  // namespace
#endif
