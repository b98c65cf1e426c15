/*
** LAGDATA of the data store from a history table: the choice of the market
** data, the rows and columns taken, the bytes written, the refusals, and a
** failed write that gives the store up and keeps the earlier file.
*/
#include <filesystem>
#include <string>
#include <vector>

#include "expstore_test.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "riskstore.h"
#include "worktable.h"

namespace {

namespace fs = std::filesystem;

// A quiet NaN stands for a missing cell. NaN never equals itself, so expectations that contain it
// must be compared as item bytes, not as vectors of doubles.
constexpr double kMissing = __builtin_nan("");

// Builds a session by hand: variable() lists the wanted series, market() and project() register
// what the export chooses from, open() creates the store. A test then exports and calls written(),
// which closes the store and reads the item back.
class LagDataTest : public ExportContextTest {
protected:
    // Sized up front and never grown: the registered objects keep pointers to these elements as
    // payload, which a reallocation would leave dangling. A session can therefore take at most
    // four of each.
    std::vector<RiskMarketData> marketData = std::vector<RiskMarketData>(4);
    std::vector<RiskProject> projects = std::vector<RiskProject>(4);
    size_t usedMd = 0, usedProjects = 0;

    LagDataTest() {
        poolName = L"lag test";
        storeFile = "_tavrel_data.qoveitem";
    }
    void open() {
        const std::wstring w(path.begin(), path.end());
        int32_t st = 0;
        ctx.dataStore = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_CREATE, &st);
        ASSERT_NE(ctx.dataStore, nullptr);
    }
    // Appends at the tail because list order is the order of the series in the item, whatever the
    // order of the table's columns.
    void variable(const char* name) {
        RiskObjectHeader* o = kit->object(12, name);
        if (rs->variables.tail != nullptr) rs->variables.tail->next = o;
        else rs->variables.head = o;
        rs->variables.tail = o;
        ++rs->variables.count;
    }
    RiskObjectHeader* registered(int32_t type, const char* name, void* payload) {
        RiskObjectHeader* o = kit->object(type, name);
        o->payload = payload;
        o->loadState = RSK_LOAD_COMPLETE;
        EXPECT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
        return o;
    }
    // The table name is kept by pointer, not copied, so callers must pass text that outlives the
    // export, such as a literal. Type 1 marks a history here.
    RiskObjectHeader* market(const char* name, int32_t type, const char* table) {
        RiskMarketData& d = marketData[usedMd++];
        d.type = type;
        d.table = const_cast<char*>(table);
        d.tableLen = static_cast<int32_t>(std::strlen(table));
        return registered(40, name, &d);
    }
    // The names are not looked up, so a project may refer to market data that is not registered.
    void project(const char* name, std::vector<const char*> mds) {
        RiskProject& p = projects[usedProjects++];
        RiskDataSetRef** link = &p.marketData;
        for (const char* m : mds) {
            auto* r = static_cast<RiskDataSetRef*>(rs->pool->alloc(rs->pool, sizeof(RiskDataSetRef), QOV_ALLOC_ZERO));
            // The name points into the node's own buffer, so a node must not be moved or copied
            // bytewise. The zeroed allocation also leaves next null, which ends the list.
            r->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(m)), r->nameBuf};
            std::memcpy(r->nameBuf, m, std::strlen(m));
            *link = r;
            // Moving to the new node's next keeps the references in the order given, which the
            // choice of the last entry depends on.
            link = &r->next;
            ++p.marketDataCount;
        }
        registered(30, name, &p);
    }
    /* The LAGDATA bytes of the closed store, or "<none>". */
    std::string written() {
        // The item is read from the file, so the store is closed first. Clearing the pointer
        // prevents a second close and lets a test call this with no store open.
        if (ctx.dataStore != nullptr) x->closeStore(x, ctx.dataStore);
        ctx.dataStore = nullptr;
        return storeLeaf(x, std::wstring(path.begin(), path.end()), L"LAGDATA");
    }
    std::vector<int32_t> numbers() { return qovt::hostMessageNumbers(976); }
};

/* The bytes the method loader's own tests read as LAGDATA: k, n, the dates, then per series a 40-byte name and its values. */
std::string lagBytes(const std::vector<double>& dates, const std::vector<std::pair<std::string, std::vector<double>>>& s) {
    qovt::LagDesc d;
    d.grid = dates;
    d.series = s;
    const qovt::ItemWriter w = qovt::writeLagData(d);
    return std::string(w.bytes.begin(), w.bytes.end());
}

/* Rows 3 and 7 without a date are left out of every column; a character column is a note; order is the variables'. */
TEST_F(LagDataTest, HistoryRowsAndColumns) {
    std::vector<std::vector<TableCell>> rows;
    for (int i = 1; i <= 8; ++i) {
        const double date = i == 3 || i == 7 ? kMissing : 22000.0 + i;
        // The cells follow the table's order DATE, V2, V3, V1. Row 5 has a date but no V1, so it
        // must stay, with a missing value, unlike rows 3 and 7.
        rows.push_back({date, 1.5 * i, std::string("t"), i == 5 ? kMissing : -1.0 * i});
    }
    writeWorkTable("HIST", {{"DATE", 0}, {"V2", 0}, {"V3", 4}, {"V1", 0}}, rows);
    // V4 has no column in the table; it yields no series and does not make the export fail.
    for (const char* v : {"V1", "V2", "V3", "V4"}) variable(v);
    RiskObjectHeader* h = market("H", 1, "WORK.HIST");
    project("P1", {"H"});
    open();
    ASSERT_EQ(exportLAGData(&ctx, nullptr, 0), 0);
    EXPECT_EQ(ctx.historyMarketData, h);
    // The single 218 belongs to the character column V3, as in the WORK.CHARS case below; the two
    // 212 match the two undated rows.
    EXPECT_EQ(numbers(), (std::vector<int32_t>{218, 212, 212}));
    const std::vector<double> dates = {22001, 22002, 22004, 22005, 22006, 22008};
    std::vector<double> v1, v2;
    for (int i : {1, 2, 4, 5, 6, 8}) {
        v1.push_back(i == 5 ? kMissing : -1.0 * i);
        v2.push_back(1.5 * i);
    }
    // Six of the eight rows remain. Row 5 is the fourth of them, where V1 holds the missing value
    // and V2 holds 7.5.
    EXPECT_EQ(written(), lagBytes(dates, {{"V1", v1}, {"V2", v2}}));
}

/* The method loader's data import (its slot 3) reads the written item back as its lag data, dates and series in order. */
TEST_F(LagDataTest, TheLoaderImportsTheWrittenItem) {
    // B stands before A in the table while the variables are listed A, B, so the import shows
    // which order was stored.
    writeWorkTable("HIST", {{"DATE", 0}, {"B", 0}, {"A", 0}}, {{22001.0, 1.0, 10.0}, {22002.0, 2.0, 20.0}});
    for (const char* v : {"A", "B"}) variable(v);
    market("H", 1, "work.hist");
    project("P1", {"H"});
    open();
    ASSERT_EQ(exportLAGData(&ctx, nullptr, 0), 0);
    // Besides checking the item, this call closes the store, which has to happen before the loader
    // opens the same path.
    ASSERT_NE(written(), "<none>");
    ExtensionRec* rec = k.h->qovExtensionLoad(k.h, L"sefrane", 7, nullptr, nullptr);
    ASSERT_NE(rec, nullptr);
    QOVJournal* j = nullptr;
    ASSERT_EQ(k.h->qovJnlCreate(k.h, nullptr, L"LagJnl", &j), QOV_OK);
    void** inst = reinterpret_cast<void** (*)(ExtensionRec*, void*)>(qovExtWords(rec)[1])(rec, j);
    ASSERT_NE(inst, nullptr);
    const std::wstring w(path.begin(), path.end());
    auto import = reinterpret_cast<int32_t (*)(void**, const QOVChar*, int32_t, int32_t, int32_t)>(inst[SEFRANE_IMPORT_DATA]);
    EXPECT_EQ(import(inst, w.c_str(), static_cast<int32_t>(w.size()), 1, 0), 0);
    void** rt = rskPrivate(inst)->andrith;
    void* out = nullptr;
    // The returned status is not looked at; out starts as null, so the assertion on lag catches a
    // call that delivered nothing.
    reinterpret_cast<int32_t (*)(void**, void**)>(rt[QRI_GETLAGDATA])(rt, &out);
    const auto* lag = static_cast<const LagData*>(out);
    ASSERT_NE(lag, nullptr);
    ASSERT_EQ(lag->points, 2);
    ASSERT_EQ(lag->series, 2);
    EXPECT_EQ(std::vector<double>(lag->grid, lag->grid + 2), (std::vector<double>{22001, 22002}));
    const char* names[] = {"A", "B"};
    const std::vector<double> values[] = {{10, 20}, {1, 2}};
    for (int i = 0; i < 2; ++i) {
        // The name is a 40-byte field that need not end in a zero byte, hence the bounded length.
        EXPECT_EQ(std::string(lag->data[i].name, strnlen(lag->data[i].name, 40)), names[i]);
        EXPECT_EQ(std::vector<double>(lag->data[i].values, lag->data[i].values + 2), values[i]) << names[i];
    }
    // The instance goes before the record whose functions it uses, and the journal it was given
    // goes last. lag came from the instance's runtime, so its values are read before this.
    EXPECT_EQ(reinterpret_cast<QovStatus (*)(ExtensionRec*, void*)>(qovExtWords(rec)[2])(rec, inst), QOV_OK);
    rec->release(rec);
    j->destroy(j);
}

/* What is chosen: the named project's first history, else its last entry; without a name the first project's history. */
TEST_F(LagDataTest, MarketDataChoice) {
    // Each table has one row with its own date and value, so the bytes alone tell which table was
    // taken: 10 from A, 20 from B, 30 from C.
    writeWorkTable("A", {{"DATE", 0}, {"X", 0}}, {{1.0, 10.0}});
    writeWorkTable("B", {{"DATE", 0}, {"X", 0}}, {{2.0, 20.0}});
    writeWorkTable("C", {{"DATE", 0}, {"X", 0}}, {{3.0, 30.0}});
    variable("X");
    market("CUR", 2, "WORK.A");
    market("LAST", 2, "WORK.B");
    market("HIST", 1, "WORK.C");
    // Without a history the last entry, LAST, is taken, giving date 2 and value 20. With no
    // project named, this project is passed over for the one that has a history.
    project("NOHIST", {"CUR", "MISSING", "LAST"});
    project("WITHHIST", {"CUR", "HIST"});
    struct Case {
        const char* project;
        int32_t rc;
        std::string bytes;
    } cases[] = {
        {"nohist", 0, lagBytes({2}, {{"X", {20}}})},
        {"withhist", 0, lagBytes({3}, {{"X", {30}}})},
        {"", 0, lagBytes({3}, {{"X", {30}}})},
        {"unknown", -1, "<none>"},
    };
    for (const Case& c : cases) {
        qovt::clearHostRecords();
        open();
        EXPECT_EQ(exportLAGData(&ctx, c.project, static_cast<int32_t>(std::strlen(c.project))), c.rc) << c.project;
        EXPECT_EQ(written(), c.bytes) << c.project;
    }
    // The records are cleared before each case, so this sees only the messages of the last one,
    // the unknown project.
    EXPECT_EQ(numbers(), (std::vector<int32_t>{163}));
}

/* Nothing to write, and the refusals with their messages. */
TEST_F(LagDataTest, NothingToWriteAndRefusals) {
    // With neither variables nor projects the export succeeds silently and creates no item.
    open();
    EXPECT_EQ(exportLAGData(&ctx, nullptr, 0), 0);
    EXPECT_TRUE(numbers().empty());
    EXPECT_EQ(written(), "<none>");

    writeWorkTable("CHARS", {{"DATE", 0}, {"V", 8}}, {{1.0, std::string("a")}});
    writeWorkTable("EMPTY", {{"DATE", 0}, {"V", 0}}, {});
    writeWorkTable("CDATE", {{"DATE", 8}, {"V", 0}}, {{std::string("x"), 1.0}});
    variable("V");
    struct Case {
        const char* table;
        int32_t rc;
        std::vector<int32_t> messages;
    } cases[] = {
        {"WORK.CHARS", 0, {218, 211}},
        {"WORK.EMPTY", 1, {214}},
        {"WORK.CDATE", 1, {215}},
        {"WORK.NOSUCH", 1, {164}},
    };
    for (const Case& c : cases) {
        newSession();
        // The helpers build into rs but the export reads the session from ctx, so ctx must follow
        // the new session.
        ctx.session = rs;
        usedMd = usedProjects = 0;
        variable("V");
        market("H", 1, c.table);
        project("P", {"H"});
        qovt::clearHostRecords();
        open();
        EXPECT_EQ(exportLAGData(&ctx, "P", 1), c.rc) << c.table;
        EXPECT_EQ(numbers(), c.messages) << c.table;
        EXPECT_EQ(written(), "<none>") << c.table;
    }
}

int32_t failingWrite(QoveitemItem*, const void*, int32_t, int32_t* status) {
    *status = QOVEITEM_S_NOMEM;
    return QOVEITEM_S_NOMEM;
}

/* A failed write: 115, result 1, the market data not recorded; the store given up keeps the earlier file. */
TEST_F(LagDataTest, FailedWriteKeepsTheEarlierStore) {
    writeWorkTable("HIST", {{"DATE", 0}, {"X", 0}}, {{1.0, 2.0}});
    variable("X");
    market("H", 1, "WORK.HIST");
    project("P", {"H"});
    open();
    ASSERT_EQ(exportLAGData(&ctx, nullptr, 0), 0);
    const std::string before = written();

    open();
    QoveitemExt wrapped = *x;
    // Static because the lambda below has to convert to a plain function pointer and so cannot
    // capture a local.
    static QoveitemItem* (*realOpen)(QoveitemExt*, QoveitemStore*, const QOVChar*, int32_t, int32_t, int32_t*);
    realOpen = x->openItem;
    wrapped.openItem = [](QoveitemExt* e, QoveitemStore* s, const QOVChar* n, int32_t l, int32_t m, int32_t* st) {
        QoveitemItem* it = realOpen(e, s, n, l, m, st);
        // The item is opened for real and only its write is replaced, so the failure comes after a
        // successful open.
        if (it != nullptr) it->write = failingWrite;
        return it;
    };
    ctx.items = &wrapped;
    // The first export set this; without the reset the null check below could not tell whether the
    // failed one recorded anything.
    ctx.historyMarketData = nullptr;
    qovt::clearHostRecords();
    EXPECT_EQ(exportLAGData(&ctx, nullptr, 0), 1);
    EXPECT_EQ(qovt::hostMessages().size(), 1u);
    EXPECT_EQ(qovt::hostMessages()[0].number, EXP_M_WRITE);
    EXPECT_EQ(ctx.historyMarketData, nullptr);
    ctx.items = x;
    // Discarding instead of closing is what leaves the earlier file in place; written() then finds
    // no open store and only reads.
    x->discardStore(x, ctx.dataStore);
    ctx.dataStore = nullptr;
    EXPECT_EQ(written(), before);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path())) files += e.is_regular_file() ? 1 : 0;
    // Just the store itself may remain in the directory, so a leftover working file would fail
    // here.
    EXPECT_EQ(files, 1u);
}

}  // namespace
