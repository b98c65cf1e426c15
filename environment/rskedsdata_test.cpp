/*
** Tests of instrument data, market data, sources and transition matrices:
** built in the engine, written, loaded in a fresh risk session field by
** field, host tables that follow a moved library through its key, and the
** defaults of older rows.
*/
#include "rskeds.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "risktest.h"
#include "support/skmem.h"

namespace {

// Fixture for these tests, built on DATALIB. A test writes through the base, calls fresh() and
// then loads, so what it compares comes from the stored rows and not from the objects it built.
class DataObjects : public RiskEnvTest {
protected:
    DataObjects() : RiskEnvTest("DATALIB") {}
    // Flattens a pair list into "variable=column" strings in list order, so one comparison covers
    // count, order and text. A null list gives an empty vector.
    static std::vector<std::string> pairs(const RiskColumnPair* p) {
        std::vector<std::string> out;
        for (; p != nullptr; p = p->next) out.push_back(text(p->variable.text, p->variable.length) + "=" + text(p->column, p->columnLen));
        return out;
    }
};

TEST_F(DataObjects, InstrumentAndMarketDataRoundTripFieldByField) {
    RiskObjectHeader* id = object(13, 17, "Positions");
    // The variable is lower case because addPairs asks for upper case on the variable only. The
    // column's bytes are copied as they are.
    NameValue type = nv("Bonds"), table = nv("DATALIB.POS"), v1 = nv("notional"), c1 = nv("NOTL");
    // Layout 3 is stored as the one digit after "FT". The writer takes the layout modulo 10, so
    // only 0 to 9 come back unchanged.
    ASSERT_EQ(rskdatd(rs, &id->payload, &id->usn, nullptr, nullptr, 3, &type, &table, 0), 0);
    ASSERT_EQ(rskdata(rs, static_cast<RiskInstData*>(id->payload), &v1, &c1), 0);
    RiskObjectHeader* plain = object(13, 17, "NoPeriod");
    NameValue bare = nv("justamember");
    ASSERT_EQ(rskdatd(rs, &plain->payload, &plain->usn, nullptr, nullptr, 1, &type, &bare, 0), 0);
    write(17, {id, plain});
    RiskObjectHeader* md = object(40, 19, "Quotes");
    RiskIntervalName month{5, "MONTH"};
    NameValue mt = nv("DATALIB.QUOTES"), row = nv("DATE"), key = nv("ID"), cur = nv("EUR");
    // Type 12 needs both characters that the loader reads at 850. Two of the five flags stay off,
    // so the comparison also catches a flag that is set wrongly. 'E' is written only because an
    // interval is given.
    ASSERT_EQ(rskidsd(rs, &md->payload, &md->usn, nullptr, nullptr, 12, 0.001, &month, 'E', &mt, &row, md, 777, &key, &cur,
                      RSK_MD_VERIFIED | RSK_MD_FX | RSK_MD_SHORT, 0), 0);
    NameValue v2 = nv("spot"), c2 = nv("PX");
    ASSERT_EQ(rskidsa(rs, static_cast<RiskMarketData*>(md->payload), &v2, &c2), 0);
    write(19, {md});
    fresh();
    RiskSymTable* it = load(13);
    auto* d = static_cast<RiskInstData*>(get(it, "POSITIONS")->payload);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->layout, 3);
    EXPECT_EQ(text(d->typeName.text, d->typeName.length), "Bonds");
    EXPECT_EQ(text(d->table, d->tableLen), "DATALIB.POS");
    EXPECT_EQ(pairs(d->pairs), (std::vector<std::string>{"NOTIONAL=NOTL"}));   /* the variable upper-cased */
    auto* w = static_cast<RiskInstData*>(get(it, "NOPERIOD")->payload);
    EXPECT_EQ(text(w->table, w->tableLen), "WORK.justamember");   /* no library part: WORK */
    RiskSymTable* mtab = load(40);
    // The false leaves the object header-only. The type is already 12 at that stage, because the
    // loader reads it before it branches on headerOnly.
    RiskObjectHeader* q = get(mtab, "QUOTES", false);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->payload, nullptr);   /* a header-only load makes the object without its table */
    EXPECT_EQ(static_cast<RiskMarketData*>(q->payload)->headerOnly, 1);
    EXPECT_EQ(static_cast<RiskMarketData*>(q->payload)->tableLen, 0);
    EXPECT_EQ(static_cast<RiskMarketData*>(q->payload)->type, 12);
    // Completes the same object in place. The payload is fetched again afterwards, since the full
    // load passes its address to rskidsd, which may put another one there.
    ASSERT_EQ(rssofiq(rs, q), q);
    auto* m = static_cast<RiskMarketData*>(q->payload);
    EXPECT_EQ(m->type, 12);
    EXPECT_EQ(text(m->table, m->tableLen), "DATALIB.QUOTES");
    EXPECT_EQ(text(m->interval, m->intervalLen), "MONTH");
    EXPECT_EQ(m->align, 'E');
    EXPECT_EQ(m->tolerance, 0.001);
    EXPECT_EQ(m->seed, 777);
    EXPECT_EQ(text(m->rowColumn.text, m->rowColumn.length), "DATE");
    EXPECT_EQ(text(m->lookupColumn.text, m->lookupColumn.length), "ID");
    EXPECT_EQ(text(m->currency, m->currencyLen), "EUR");
    EXPECT_EQ(m->flags, RSK_MD_VERIFIED | RSK_MD_FX | RSK_MD_SHORT);
    EXPECT_EQ(pairs(m->pairs), (std::vector<std::string>{"SPOT=PX"}));
}

TEST_F(DataObjects, OlderMarketDataRowsTakeTheirDefaults) {
    RiskObjectHeader* md = object(40, 19, "Old");
    // The library part has 15 characters while its column holds 8, so the stored text is AVERYLON.
    NameValue mt = nv("AVERYLONGLIBREF.M"), row = nv("D");
    // Seed 5 and flags 0 differ from the defaults expected below. A stored 0 in PSD_VERIFIED would
    // load as not verified, so the flag can only come from the missing value.
    ASSERT_EQ(rskidsd(rs, &md->payload, &md->usn, nullptr, nullptr, 1, 0, nullptr, 'E', &mt, &row, md, 5, nullptr, nullptr, 0, 0), 0);
    write(19, {md});
    /* Blank ALIGN, missing SEED and PSD_VERIFIED, as older tables have them. */
    KindTable* r = rskedsOpenDS(env.store, 19, KT_READONLY);
    ASSERT_EQ(rskedsReadDS(r), 0);
    // The row is copied before its table is closed. 1032 bytes reach the end of the last column
    // the loader reads, the 8-byte number at 1024.
    std::vector<uint8_t> buf(r->row, r->row + 1032);
    rskedsCloseDS(r);
    EXPECT_EQ(text(reinterpret_cast<const char*>(buf.data() + 884), 8), "AVERYLON");   /* the library part cut to 8 */
    // An interval is needed for the blank ALIGN to matter: without one the loader uses 'B'
    // whatever the column holds.
    std::memcpy(buf.data() + 968, "DAY", 3);
    buf[1000] = ' ';
    std::memcpy(buf.data() + 1016, &skmissv_struct[SKMISS_STANDARD], 8);
    std::memcpy(buf.data() + 1024, &skmissv_struct[SKMISS_STANDARD], 8);
    // Opening for delete and closing at once removes the table, so the edited row is the only one
    // written back.
    KindTable* d = rskedsOpenDS(env.store, 19, KT_DELETE_ON_CLOSE);
    rskedsCloseDS(d);
    KindTable* wt = rskedsOpenDS(env.store, 19, 0);
    std::memcpy(wt->row, buf.data(), buf.size());
    // With no object the row goes out as it stands, past addFP_MARKETDATA, which would fill these
    // columns again.
    ASSERT_EQ(rskedsDefAdd(wt, nullptr), 0);
    rskedsCloseDS(wt);
    KindTable* t = rskedsOpenDS(env.store, 19, KT_READONLY | KT_KEY_INDEX | KT_WITH_CHILDREN);
    ASSERT_EQ(rskedsReadDS(t), 0);
    RiskObjectHeader* o = object(40, 19, "Old");
    // Called directly so that t->row can be examined afterwards. The 0 asks for the complete load,
    // which ends by reading the pairs of kind 20 through t.
    EXPECT_EQ(loadFP_MARKETDATA(t, o, 0), 0);
    auto* m = static_cast<RiskMarketData*>(o->payload);
    EXPECT_EQ(m->seed, 54321);
    EXPECT_EQ(rskRowNum(t->row, 1016), 54321.0);   /* stored back into the row */
    EXPECT_EQ(m->align, 'B');
    EXPECT_NE(m->flags & RSK_MD_VERIFIED, 0);       /* a missing PSD_VERIFIED counts as verified */
    rskedsCloseDS(t);
}

TEST_F(DataObjects, AMarketTableWrittenWithOneLibrefLoadsUnderAnotherThroughItsKey) {
    std::string data = work() + "/quotes";
    ::mkdir(data.c_str(), 0700);
    assign("A", data);
    ASSERT_EQ(rskpths2(rs, &env, "A", LIB_NAMED), 0);
    RiskObjectHeader* md = object(40, 19, "Moved");
    NameValue mt = nv("A.PRICES"), row = nv("DATE");
    ASSERT_EQ(rskidsd(rs, &md->payload, &md->usn, nullptr, nullptr, 1, 0, nullptr, 0, &mt, &row, md, 1, nullptr, nullptr, 0, 0), 0);
    // Must come before the write, because the row stores the libref's key beside its name. Without
    // the key the load would have only the name A to go by.
    ASSERT_EQ(rskpthSaveEnvLibs(rs, nullptr), 0);   /* gives A its key for the environment */
    write(19, {md});
    close();
    // A is dropped so that the load cannot succeed through the old name. The libref is padded with
    // blanks to eight characters.
    ASSERT_EQ(xhldas2("A       "), XO_OK);
    fresh();
    assign("B", data);
    ASSERT_EQ(rskpthLoadEnvLibs(rs, &env), 0);
    RiskObjectHeader* q = get(load(40), "MOVED");
    ASSERT_NE(q, nullptr);
    auto* m = static_cast<RiskMarketData*>(q->payload);
    EXPECT_EQ(text(m->table, m->tableLen), "B.PRICES");
}

TEST_F(DataObjects, SourcesKeepTheirDataSetsInOrderAndSkipUnknownOnes) {
    RiskObjectHeader* id1 = object(13, 17, "Bonds");
    RiskObjectHeader* id2 = object(13, 17, "Loans");
    NameValue type = nv("T"), table = nv("DATALIB.X");
    // The source's loader looks up each name, so Bonds and Loans need real objects. Ghost gets
    // none.
    for (RiskObjectHeader* o : {id1, id2}) ASSERT_EQ(rskdatd(rs, &o->payload, &o->usn, nullptr, nullptr, 0, &type, &table, 0), 0);
    write(17, {id1, id2});
    RiskObjectHeader* src = object(9, 64, "Book");
    ASSERT_EQ(rskposd(rs, &src->payload, &src->usn, 0, 0, src), 0);
    auto* sp = static_cast<RiskSource*>(src->payload);
    NameValue loans = nv("Loans"), bonds = nv("Bonds"), ghost = nv("Ghost");
    // Loans, Ghost and Bonds are stored with INDEX 0, 1 and 2. This is not alphabetical, so a load
    // that sorted by name would fail the comparison.
    ASSERT_EQ(rskpdsd(rs, sp, &loans), 0);
    ASSERT_EQ(rskpdsd(rs, sp, &ghost), 0);
    ASSERT_EQ(rskpdsd(rs, sp, &bonds), 0);
    write(64, {src});
    fresh();
    // Instrument data comes first, so that rskdat can find Loans and Bonds while the source loads.
    // A name that none of the three lookups finds is dropped without an error.
    load(13);
    RiskObjectHeader* b = get(load(9), "BOOK");
    ASSERT_NE(b, nullptr);
    auto* got = static_cast<RiskSource*>(b->payload);
    ASSERT_NE(got, nullptr);
    std::vector<std::string> names;
    for (const RiskDataSetRef* r = got->lists[0]; r != nullptr; r = r->next) names.push_back(text(r->name.text, r->name.length));
    EXPECT_EQ(names, (std::vector<std::string>{"LOANS", "BONDS"}));   /* INDEX order, the unknown one skipped */
    EXPECT_EQ(got->count[1] + got->count[2], 0);
}

}  // namespace

namespace {

// Collects the state names in list order. Each is copied by its length, so no terminator is relied
// on.
std::vector<std::string> states(const RiskTmxDef* d) {
    std::vector<std::string> out;
    for (const RiskTmxState* s = d->states; s != nullptr; s = s->next) out.emplace_back(s->name->text, static_cast<size_t>(s->name->length));
    return out;
}

}  // namespace

TEST_F(DataObjects, TransitionMatricesRoundTripWithTheirStatesInIndexOrder) {
    // Three names in one literal, separated by null characters. The literal's own terminator ends
    // the last.
    const char st[] = "AAA\0BB\0default";
    write(25, {transitionMatrix(rs, object(28, 25, "Ratings"), 3, "DATALIB.TRANS", st, 3),
               transitionMatrix(rs, object(28, 25, "Empty"), 1, "", "", 0)});
    /* Stored states in INDEX order 2, 0, 1 reach the engine as 0, 1, 2. */
    KindTable* items = rskedsOpenDS(env.store, 26, KT_READONLY);
    // Keeps the first 96 bytes of each row, up to the end of INDEX at 88, so the cases below can
    // rebuild the table.
    std::vector<std::vector<uint8_t>> rows;
    while (rskedsReadDS(items) == 0) rows.emplace_back(items->row, items->row + 96);
    rskedsCloseDS(items);
    ASSERT_EQ(rows.size(), 4u);   /* three states, and the deleted marker of the matrix without states */
    fresh();
    RiskSymTable* t = load(28);
    auto* m = static_cast<RiskTransMat*>(get(t, "RATINGS")->payload);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->def, nullptr);
    EXPECT_EQ(m->def->type, 3);
    EXPECT_EQ(text(m->def->table, m->def->tableLen), "DATALIB.TRANS");
    EXPECT_EQ(text(m->def->timeVariable.text, m->def->timeVariable.length), "TIME");
    EXPECT_EQ(text(m->def->cdf.text, m->def->cdf.length), "PROBNR");
    EXPECT_EQ(m->def->inverseCdf.length, 0);
    EXPECT_EQ(text(m->def->interval, m->def->intervalLen), "QUARTER");
    EXPECT_EQ(m->def->align, 'M');
    EXPECT_EQ(m->def->continuous, 1);
    EXPECT_EQ(m->def->transitionFrom, 2);
    EXPECT_EQ(states(m->def), (std::vector<std::string>{"AAA", "BB", "default"}));   /* names as stored */
    EXPECT_EQ(m->states3, 3);   /* a type-3 definition's state count */
    auto* e = static_cast<RiskTransMat*>(get(t, "EMPTY")->payload);
    ASSERT_NE(e->def, nullptr);
    EXPECT_EQ(e->def->tableLen, 0);   /* no host table: empty text, no message */
    EXPECT_EQ(e->def->stateCount, 0);
    /* Reordered and out-of-range INDEX values. */
    struct Case {
        // Value i replaces the INDEX of stored row i. With {2, 0, 1}, AAA moves to 2, BB to 0 and
        // default to 1, which reads BB, default, AAA. In {0, 3, 1} the 3 lies outside 0 to 2.
        std::vector<double> index;
        int32_t rc;
        std::vector<std::string> order;
    } cases[] = {{{2, 0, 1}, 0, {"BB", "default", "AAA"}}, {{0, 3, 1}, 8, {}}};
    for (const Case& c : cases) {
        close();
        env.store = rskedsOpen(rs, "DATALIB ", &env, nullptr, 0, 0);
        KindTable* d = rskedsOpenDS(env.store, 26, KT_DELETE_ON_CLOSE);
        rskedsCloseDS(d);
        KindTable* w = rskedsOpenDS(env.store, 26, 0);
        // Only the rows of Ratings are written back; the fourth, the marker for Empty, is left
        // out.
        for (size_t i = 0; i < 3; ++i) {
            std::memcpy(w->row, rows[i].data(), 96);
            rskRowSetNum(w->row, 88, c.index[i]);
            ASSERT_EQ(rskedsDefAdd(w, nullptr), 0);
        }
        rskedsCloseDS(w);
        fresh();
        // Fetched header-only, so that the complete load runs in the call below, where its status
        // can be checked.
        RiskObjectHeader* o = get(load(28), "RATINGS", false);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(rskedsLoadRiskObject(rs, o), c.rc == 0 ? 0 : 17);   /* the loader's 8 fails the object's load */
        if (c.rc == 0) {
            EXPECT_EQ(states(static_cast<RiskTransMat*>(o->payload)->def), c.order);
        }
    }
    // The message sits among other log lines, so all of them are searched. Only the second case,
    // with its 3, gives cause for it.
    bool noted = false;
    for (const qovs::LogLine& l : s()->lines) noted = noted || l.text.find("index 3 is out of range") != std::string::npos;
    EXPECT_TRUE(noted);
}
