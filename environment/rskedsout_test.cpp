/*
** Tests of the output, report and aggregation kinds: built in the engine,
** written, loaded in a fresh risk session and compared whole; the output
** paths the type flags give, refused flags, and the result tables of
** aggregations in their three stored forms.
*/
#include "rskeds.h"

#include <cstring>
#include <string>
#include <vector>

#include "risktest.h"

namespace {

// Object types, used to look objects up and to load them. The numbers 90 to 94 in the tests are
// table kinds, a separate numbering.
constexpr int32_t kOutput = 41, kReport = 17, kAggregation = 35;

// Reads by length, not to a terminator. A null text and an empty one both give "", so the
// comparisons below cannot tell them apart.
std::string str(const NameValue& n) { return n.text != nullptr ? std::string(n.text, static_cast<size_t>(n.length)) : ""; }

/* Every field of an output as one text. */
std::string dump(const RiskOutput* o) {
    // Librefs are eight bytes padded with blanks and carry no terminator, hence the explicit 8.
    // The padding stays in the text, so a change of padding shows as a difference.
    std::string d = "psub=" + str(o->projectSubdir) + " ssub=" + str(o->sequenceSubdir) + " path=" + str(o->outputPath) +
                    " dir=" + str(o->outputDirPath) + " names=" + str(o->project) + "," + str(o->sequence) + "," +
                    str(o->run) + " time=" + std::to_string(o->runTime) + " flags=" + std::to_string(o->typeFlags) +
                    " libs=" + std::string(o->outLibref, 8) + "/" + std::string(o->sequenceLibref, 8) + "/" +
                    std::string(o->outDirLibref, 8) + " tables=";
    // The list is walked by its links and the stored count is added after it, so a count that
    // disagrees with the list also fails the comparison.
    for (const RiskOutputTable* t = o->tables; t != nullptr; t = t->next) d += str(t->name) + ":" + str(t->description) + ";";
    d += std::to_string(o->tableCount) + " cubes=";
    for (const RiskOutputCube* c = o->cubes; c != nullptr; c = c->next) {
        for (const NameValue& f : c->fields) d += str(f) + "|";
        d += ";";
    }
    return d + std::to_string(o->cubeCount);
}

class Outputs : public RiskEnvTest {
protected:
    Outputs() : RiskEnvTest("OUTLIB") {}

    // The result points into t without copying, so the string must outlive it and stay unchanged
    // while it is in use.
    static NameValue text(const std::string& t) {
        return NameValue{static_cast<int64_t>(t.size()), static_cast<int64_t>(t.size()), const_cast<char*>(t.data())};
    }
    /* An output with its subdirectory (the project's), names and flags. */
    RiskObjectHeader* output(const char* name, const char* sub, const char* seq, int32_t flags) {
        RiskObjectHeader* o = object(kOutput, 90, name);
        NameValue s = nv(sub);
        EXPECT_EQ(rskoutd(rs, &o->payload, &o->usn, nullptr, nullptr, &s, "        ", 0, o, 1, 0), 0);
        auto* out = static_cast<RiskOutput*>(o->payload);
        rskname(rs, &out->project, "ALM", 3);
        rskname(rs, &out->run, "RUN7", 4);
        // With a sequence the subdirectory moves from the project to the sequence: the text goes
        // into the sequence's buffer with its length, and length 0 empties the project's.
        if (seq != nullptr) {
            rskname(rs, &out->sequence, seq, static_cast<int64_t>(std::strlen(seq)));
            std::memcpy(out->sequenceSubdirBuf, sub, std::strlen(sub));
            out->sequenceSubdir.length = static_cast<int64_t>(std::strlen(sub));
            out->projectSubdir.length = 0;
            std::memcpy(out->sequenceLibref, "SEQLIB  ", 8);
        }
        out->runTime = 1.5e9;
        out->typeFlags = flags;
        return o;
    }
    RiskOutput* payload(RiskObjectHeader* o) { return static_cast<RiskOutput*>(o->payload); }
    RiskObjectHeader* loaded(int32_t type, const char* name) {
        RiskObjectHeader* o = get(rsp_get_rsksymtbl(rs, type, 0), name);
        EXPECT_NE(o, nullptr) << name;
        return o;
    }
};

TEST_F(Outputs, OutputsReportsAndAggregationsRoundTripThroughAFreshSession) {
    // The pair covers both sources of the subdirectory and library columns: the first output fills
    // them from its sequence, the second from its project. The first also has no tables or cubes.
    RiskObjectHeader* seq = output("BySequence", "nightly", "CLOSE", 0);
    RiskObjectHeader* prj = output("ByProject", "adhoc", nullptr, 0);
    RiskOutput* p = payload(prj);
    std::memcpy(p->outLibref, "OUTLIB  ", 8);
    NameValue tn = nv("RESULTS"), td = nv("Value at risk by desk");
    ASSERT_EQ(rskoutad(rs, p, &tn, &td), 0);
    tn = nv("PNL");
    // An empty description checks that a table without one still comes back in its place in the
    // list.
    td = nv("");
    ASSERT_EQ(rskoutad(rs, p, &tn, &td), 0);
    const std::string folder(1024, 'f');
    std::vector<std::string> texts = {"CUBE1", "MOLAP", folder, "IM1", "The cube", "Its map", "CUBE_1", "olap.host",
                                      "SCHEMA", "DOMAIN", "/out/" + std::string(100, 'x')};
    std::vector<NameValue> values;
    // The views point into texts, so texts must be complete before this loop and stay unchanged
    // until the cube is added.
    for (const std::string& t : texts) values.push_back(text(t));
    const NameValue* fields[RSK_CUBE_FIELDS];
    // Addresses are taken only once values is full, because a growing vector would move its
    // elements and leave these pointers dangling.
    for (int32_t i = 0; i < RSK_CUBE_FIELDS; ++i) fields[i] = &values[static_cast<size_t>(i)];
    ASSERT_EQ(rskoutac(rs, p, fields), 0);

    RiskObjectHeader* rep = object(kReport, 93, "Daily");
    NameValue file = nv("/reports/daily.html"), type = nv("HTML");
    ASSERT_EQ(rskrepd(rs, &rep->payload, &rep->usn, nullptr, nullptr, &file, &type, rep), 0);
    RiskObjectHeader* agg = object(kAggregation, 94, "Rollup");
    NameValue in = nv("OUTLIB.POSITIONS"), member = nv("TOTALS"), resLib = nv("RESLIB");
    ASSERT_EQ(rskagmd(rs, rs->pool, rs->pool2, &agg->payload, &agg->usn, nullptr, nullptr, &in, &member, &resLib, 1, agg),
              0);

    // Rows are expected in the order given here, so the column checks below depend on it.
    write(90, {seq, prj});
    write(93, {rep});
    write(94, {agg});
    EXPECT_EQ(column(90, 849, 64), (std::vector<std::string>{"nightly", "adhoc"}));
    EXPECT_EQ(column(90, 1027, 8), (std::vector<std::string>{"SEQLIB", "OUTLIB"}));
    EXPECT_EQ(column(91, 32, 32), (std::vector<std::string>{"D", "RESULTS", "PNL"})) << "no tables: one deletion row";
    EXPECT_EQ(column(92, 32, 32), (std::vector<std::string>{"D", "CUBE1"}));
    /* The project's output takes its path from its library; everything else stays as built. */
    const std::string before[] = {dump(payload(seq)), dump(p)};
    // The row is already written, so this changes only the expected text: the loaded output should
    // carry the path of OUTLIB, which it did not have when it was built.
    std::memcpy(p->outputPathBuf, lib.data(), lib.size());
    p->outputPath.length = static_cast<int64_t>(lib.size());
    const std::string withPath = dump(p);
    // The expected texts are held in strings of their own, so nothing after this point reads the
    // old session's payloads.
    fresh();
    load(kOutput);
    load(kReport);
    load(kAggregation);
    // Names are looked up in upper case although the objects were built with mixed case.
    EXPECT_EQ(dump(payload(loaded(kOutput, "BYSEQUENCE"))), before[0]);
    EXPECT_EQ(dump(payload(loaded(kOutput, "BYPROJECT"))), withPath);
    // Guards the check above: were the library's path empty, both texts would be equal and the
    // path would go untested.
    EXPECT_NE(withPath, before[1]);
    const auto* r = static_cast<RiskReport*>(loaded(kReport, "DAILY")->payload);
    EXPECT_EQ(str(r->file) + "|" + str(r->typeName), "/reports/daily.html|HTML");
    const auto* a = static_cast<RiskAggregation*>(loaded(kAggregation, "ROLLUP")->payload);
    EXPECT_EQ(str(a->input) + "|" + str(a->result) + "|" + str(a->resultLibref) + "|" + std::to_string(a->checkParent),
              "OUTLIB.POSITIONS|TOTALS|RESLIB|1");
}

TEST_F(Outputs, TypeFlagsChooseTheOutputPathAndWideFlagsAreRefused) {
    const std::string dir = keyedLibrary("CUBES", "cubes");
    RiskObjectHeader* rebuilt = output("Rebuilt", "daily", nullptr, 6);
    // Lower case on purpose: both the stored column and the loaded libref are expected as CUBES.
    std::memcpy(payload(rebuilt)->outDirLibref, "cubes   ", 8);
    RiskObjectHeader* derived = output("Derived", "weekly", nullptr, 2);
    RiskObjectHeader* own = output("Own", "monthly", nullptr, 1);
    std::memcpy(payload(own)->outLibref, "CUBES   ", 8);
    write(90, {rebuilt, derived, own});
    // The same column holds CUBES whether the output set outDirLibref or only outLibref, and is
    // blank for the output with neither.
    EXPECT_EQ(column(90, 1048, 8), (std::vector<std::string>{"CUBES", "", "CUBES"}));

    // The type code has room for one digit, so 10 is the smallest value that does not fit.
    RiskObjectHeader* wide = output("Wide", "x", nullptr, 10);
    // The table is opened directly so that the status of this single write can be checked.
    KindTable* t = rskedsOpenDS(env.store, 90, KT_WITH_CHILDREN);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rskedsWriteDS(t, wide), 8);
    rskedsCloseDS(t);
    EXPECT_EQ(column(90, 0, 32).size(), 3u) << "the refused output writes no row";
    EXPECT_TRUE(logged("TYPE_CD"));

    // The bad code is put into the stored row afterwards, since it cannot be produced through the
    // integer flags. The blank in "OWN " keeps the match to that whole name.
    patch(90, [](uint8_t* r) {
        if (std::memcmp(r, "OWN ", 4) == 0) r[1025] = '?';
    });
    fresh();
    load(kOutput);
    const RiskOutput* o = payload(loaded(kOutput, "REBUILT"));
    EXPECT_EQ(str(o->outputDirPath), dir);
    EXPECT_EQ(str(o->outputPath), dir + "/daily") << "the library's path joined with the project's subdirectory";
    EXPECT_EQ(std::string(o->outDirLibref, 8), "CUBES   ");
    EXPECT_EQ(std::string(o->outLibref, 8), "        ") << "the libref is assigned for the empty path held before";
    // With no library to resolve, the path is the subdirectory joined with the run name that
    // output() sets: weekly and RUN7.
    EXPECT_EQ(str(payload(loaded(kOutput, "DERIVED"))->outputPath), "weekly/RUN7");
    RiskObjectHeader* bad = object(kOutput, 90, "OWN");
    EXPECT_EQ(loadRow(90, bad, loadFP_OUTPUT), 8) << "a type code that is not a digit";
}

TEST_F(Outputs, AggregationResultsGivenApartSplitOrInWork) {
    struct Case { const char* name; const char* result; const char* libref; const char* storedLib; const char* storedMember; };
    // A separate libref is stored as given, RES.TOTALS is split at its period, and a bare member
    // goes to WORK. With no result at all both columns stay blank, so WORK is not filled in there.
    const Case cases[] = {
        {"APART", "Totals", "mylib", "mylib", "Totals"},
        {"SPLIT", "RES.TOTALS", "", "RES", "TOTALS"},
        {"BARE", "TOTALS", "", "WORK", "TOTALS"},
        {"NONE", "", "", "", ""},
    };
    std::vector<RiskObjectHeader*> os;
    for (const Case& c : cases) {
        RiskObjectHeader* o = object(kAggregation, 94, c.name);
        // Here lib is the case's libref and hides the fixture's library path of the same name.
        NameValue in = nv("POSITIONS"), member = nv(c.result), lib = nv(c.libref);
        ASSERT_EQ(rskagmd(rs, rs->pool, rs->pool2, &o->payload, &o->usn, nullptr, nullptr, &in, &member, &lib, 0, o), 0);
        os.push_back(o);
    }
    write(94, os);
    std::vector<std::string> libs, members;
    for (const Case& c : cases) {
        libs.push_back(c.storedLib);
        members.push_back(c.storedMember);
    }
    EXPECT_EQ(column(94, 937, 8), libs);
    EXPECT_EQ(column(94, 905, 32), members);
    EXPECT_EQ(column(94, 881, 8), (std::vector<std::string>(4, "WORK"))) << "an input member alone is in WORK";
    fresh();
    load(kAggregation);
    const auto* split = static_cast<RiskAggregation*>(loaded(kAggregation, "SPLIT")->payload);
    EXPECT_EQ(str(split->result) + "|" + str(split->resultLibref), "TOTALS|RES");
    const auto* apart = static_cast<RiskAggregation*>(loaded(kAggregation, "APART")->payload);
    // The libref was stored as mylib, so the upper-casing happens on loading; the member name
    // keeps its case.
    EXPECT_EQ(str(apart->result) + "|" + str(apart->resultLibref), "Totals|MYLIB");
}

}  // namespace
