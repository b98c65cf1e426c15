/*
** The readable dump: its listings against records made here (through a
** loader table of the test's own operations), and the whole dump of an
** exported environment, written by VEOEXPORT with CONTENTS= and written
** again from the stores into a recording file that fails or cuts a write.
*/
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "environment/rssenvimp.h"
#include "expdump.h"
#include "expdumpmeth.h"
#include "expstore_test.h"
#include "host/testkit/recfile.h"
#include "methods/qovrskinst.h"
#include "methods/qovrskutil.h"
#include "methods/sefraneslots.h"
#include "qovcmpline.h"
#include "qovext.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;

/* A loader table whose list operations give the records of the test. */
struct FakeLoader {
    // Slots that are not filled stay null, and a listing that calls one would jump to address
    // zero. A test of another section must first put its own operation into loader.table, as the
    // scenario cash flow test does with RSKU_GETSCENCF.
    void* table[SEFRANE_WORDS] = {};
    // Static because the operations are lambdas turned into plain function pointers, which cannot
    // capture an object. A test sets the head of the list it needs and leaves the others null,
    // which means an empty list.
    static inline FilterSpec* filters = nullptr;
    static inline Portfolio* portfolios = nullptr;
    static inline ArraySpec* arrays = nullptr;
    static inline TmxSet* matrices = nullptr;
    /* the pricing runtime's table: its transition-matrix list */
    static inline void* runtime[QRI_GETTMXLIST + 1] = {};
    // The transition matrices are reached in two steps: the loader's RSKU_GETQOVRSKINSTHDL gives
    // the runtime table, and that table's QRI_GETTMXLIST gives the list. The runtime array ends at
    // that slot, so no higher slot may be used with it.
    FakeLoader() {
        runtime[QRI_GETTMXLIST] = reinterpret_cast<void*>(+[](void**, void** out) -> int32_t {
            *out = matrices;
            return 0;
        });
        table[RSKU_GETQOVRSKINSTHDL] = reinterpret_cast<void*>(+[](void**) -> void** { return runtime; });
        table[RSKU_GETFILTERS] = reinterpret_cast<void*>(+[](void**, FilterSpec** out) -> int32_t {
            *out = filters;
            return 0;
        });
        table[RSKU_GETPORTFOLIOSPEC] = reinterpret_cast<void*>(+[](void**, Portfolio** out) -> int32_t {
            *out = portfolios;
            return 0;
        });
        table[RSKU_GETARRAYS] = reinterpret_cast<void*>(+[](void**, ArraySpec** out, int32_t*) -> int32_t {
            *out = arrays;
            return 0;
        });
        // Gives 1 with no list, and the market data listing is expected to end with 0 all the
        // same.
        table[RSKU_GETMARKETDATA] = reinterpret_cast<void*>(+[](void**, MarketDataSource** out, int32_t) -> int32_t {
            *out = nullptr;
            return 1;
        });
        // No variable is ever found by name, so the listings run here without a variable record
        // behind the names they print.
        table[RSKU_FINDVAR] =
            reinterpret_cast<void*>(+[](void**, const char*, int32_t) -> RfVarSpec* { return nullptr; });
    }
    void** inst() { return table; }
};

class DumpListing : public ::testing::Test {
  protected:
    qovt::Kernel k{builtLibraries()};
    QovsSession* session = nullptr;
    FakeLoader loader;
    void SetUp() override {
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
    }
    // The lists are static and would outlive the test, while several of them point at local
    // records of the test body. Clearing them keeps the next test from walking records that no
    // longer exist.
    void TearDown() override {
        FakeLoader::filters = nullptr;
        FakeLoader::portfolios = nullptr;
        FakeLoader::arrays = nullptr;
        FakeLoader::matrices = nullptr;
        qovs_session_destroy(session);
    }
};

TEST_F(DumpListing, RoleCodesAndTheirTexts) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {301, "rf_var"}, {703, "role_undef"}, {851, "ref_vol_fx_for"}, {912, "mit_name_var"}, {0, "role_undef"}};
    for (const auto& c : cases) {
        char buf[32];
        // Filled with 'x' first, so that the zero expected in the last of the 32 bytes can only
        // come from roleCodeToString clearing the whole buffer and not just ending its text.
        std::memset(buf, 'x', sizeof buf);
        roleCodeToString(c.code, buf);
        EXPECT_STREQ(buf, c.text) << c.code;
        EXPECT_EQ(buf[31], '\0') << c.code;
    }
}

/* A filter string of 300 characters is written in pieces of 127, 127 and 46, each whole. */
TEST_F(DumpListing, AFilterStringIsWrittenInPieces) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
    static FilterSpec f{};
    std::strcpy(f.name, "WIDE");
    f.textLen = 300;
    f.text = text.data();
    FakeLoader::filters = &f;
    qovt::RecordingFile out;
    ASSERT_EQ(dumpFilters(&out.file, loader.inst()), 0);
    // A line buffer of 128 bytes holds 127 characters and the closing zero. Written as one
    // formatted line, the text would end after 127 characters; in pieces it comes out as 0-126,
    // 127-253 and 254-299. The name, the label and the line ends are writes of their own.
    const std::vector<std::string> want = {"\nList of FILTER DATA read from store\n",
                                           "WIDE",
                                           "\n",
                                           " string: ",
                                           text.substr(0, 127),
                                           text.substr(127, 127),
                                           text.substr(254),
                                           "\n"};
    EXPECT_EQ(out.writes, want);
    for (int32_t fl : out.flags) EXPECT_EQ(fl, 6);
}

/* Portfolio and market-data headers are 39 and 48 bytes; under GENERIC no path is shown. */
TEST_F(DumpListing, HeadersAndPathsUnderGeneric) {
    static char path[] = "/data/positions";
    static Portfolio p{};
    std::strcpy(p.name, "BOOK");
    p.outputPath = path;
    FakeLoader::portfolios = &p;
    // The same records are listed with the option off and then on, so only the path text may
    // differ between the two rounds.
    for (int32_t generic : {0, 1}) {
        ASSERT_EQ(xoptbst("GENERIC", 7, generic), 0u);
        qovt::RecordingFile out;
        ASSERT_EQ(dumpPortfolios(&out.file, loader.inst()), 0);
        ASSERT_GE(out.writes.size(), 3u);
        EXPECT_EQ(out.writes[0], "\nPortfolio information read from store\n");
        EXPECT_EQ(out.writes[0].size(), 39u);
        EXPECT_EQ(out.writes[2],
                  generic ? "     Outpath name: '<system-specific-path>'" : "     Outpath name: '/data/positions'");
        qovt::RecordingFile md;
        ASSERT_EQ(dumpMarketSources(&md.file, loader.inst()), 0);
        // With no source to list, the section is its header alone.
        ASSERT_EQ(md.writes.size(), 1u);
        EXPECT_EQ(md.writes[0].size(), 48u);
        char lib[] = "/data/lib";
        char none[] = "";
        // The texts that play no part are pointed at empty strings instead of being left null.
        // Type 42 is a code without a name, so its line must read UNKNOWN. The path is the second
        // write and the type the fifth.
        MarketDataSource src{};
        src.name = none;
        src.libraryPath = lib;
        src.libraryName = none;
        src.memberName = none;
        src.type = 42;
        qovt::RecordingFile one;
        ASSERT_EQ(dumpSingleMarketData(&one.file, &src), 0);
        ASSERT_GE(one.writes.size(), 5u);
        EXPECT_EQ(one.writes[1], generic ? "      Libpath: <system-specific-path>\n" : "      Libpath: /data/lib\n");
        EXPECT_EQ(one.writes[4], "      Data Source Type: UNKNOWN\n");
    }
}

/* Analyses, projects and output variables: the lines the cases single out. */
TEST_F(DumpListing, AnalysesProjectsAndOutputVariables) {
    OutVarSpec declared{};
    std::strcpy(declared.name, "PV");
    declared.typeFlags = 0x4000;
    qovt::RecordingFile ov;
    // With details 0 the listing stops after the name and the include type, here the text for the
    // flag 0x4000. With details 1 the same record also gives its option lines. Each line begins
    // with its line end, so the text does not finish with one.
    ASSERT_EQ(dumpOutVars(&ov.file, loader.inst(), &declared, 0), 0);
    EXPECT_EQ(ov.text(), "\nPV\n   includeType: ov_declstatement");
    qovt::RecordingFile all;
    ASSERT_EQ(dumpOutVars(&all.file, loader.inst(), &declared, 1), 0);
    EXPECT_NE(all.text().find("\n   alpos: OFF\n   fx: OFF"), std::string::npos) << all.text();
    EXPECT_NE(all.text().find("\n   rollup: SIMPLE"), std::string::npos);

    SimSpec sim{};
    // The seed is 2 to the 40th, 1099511627776, which needs more than 32 bits. Were it narrowed to
    // 32 bits on the way to the line, 0 would be printed.
    sim.seed = int64_t{1} << 40;
    sim.randomKind = 5;
    Analysis a{};
    std::strcpy(a.name, "MC");
    // Kind 15 has no name of its own and gives OTHER, yet the record in spec is still listed as a
    // simulation: the seed and the kind of random follow.
    a.kind = 15;
    a.spec = &sim;
    qovt::RecordingFile an;
    ASSERT_EQ(dumpSingleAnalysis(&an.file, loader.inst(), &a), 0);
    EXPECT_NE(an.text().find("   analysis type: OTHER\n   evaldate: "), std::string::npos) << an.text();
    EXPECT_NE(an.text().find("   seed: 1099511627776\n"), std::string::npos);
    EXPECT_NE(an.text().find("   kind of random: TWISTER\n"), std::string::npos);

    Project p{};
    std::strcpy(p.name, "RUN");
    // Exactly three characters are copied, so the 'X' never arrives and no closing zero is added.
    // The listing has to stop after three by itself; reading on until a zero could run into the
    // fields behind.
    std::memcpy(p.numeraire, "EURX", 3); /* not terminated within its three characters */
    p.name[32] = '\0';
    ProjectLeg leg{};
    std::strcpy(leg.name, "L1");
    leg.startType = 2;
    const uint64_t bits = 0xFFFFFE0000000000ull;
    std::memcpy(&leg.startDate, &bits, 8);
    p.legCount = 1;
    p.legs = &leg;
    qovt::RecordingFile pr;
    ASSERT_EQ(dumpProject(&pr.file, loader.inst(), &p), 0);
    const std::string t = pr.text();
    EXPECT_NE(t.find("   numeraire: EUR\n   cfmax: 0\n"), std::string::npos) << t;
    // The project has no analysis, so the type reads NONE and the line with the analysis name is
    // left out altogether.
    EXPECT_NE(t.find("   analysis type: NONE\n"), std::string::npos);
    EXPECT_EQ(t.find("analysis name"), std::string::npos);
    // The leg has no time grid. Its line is still written, with nothing after the label, and the
    // leg's variable names follow.
    EXPECT_NE(t.find("   grid name: \n   cf leg out var names:\n"), std::string::npos) << t;
}

/* The spline's end conditions and the surface's dimension names follow the interpolation line, in store order. */
TEST_F(DumpListing, SplineAndSurfaceLinesOfArrays) {
    struct Case {
        // For dims, -1 means that the array has no surface record at all, while 0 means a record
        // that counts no dimensions. The first prints no surface line, the second prints "surface
        // dimensions=0".
        int32_t method, lower, upper, dims;
        const char* tail; /* from the interpolation line to the end of the array */
    };
    // Method 4 is the spline and prints both end conditions. Codes 0, 2 and 4 have names, 9 and -1
    // give UNKNOWN, and the values are printed in each case. The linear method 1 carries the codes
    // 2 and 4 as well but must print neither line.
    const Case cases[] = {
        {4, 2, 4, -1,
         "   interp_type=interp_spline, extrap_type=extrap_constant\n"
         "   lower_endpt_type=endpt_slope, lower_endpt_value=1.500000\n"
         "   upper_endpt_type=endpt_natural, upper_endpt_value=-2.250000\n\n"},
        {4, 9, -1, -1,
         "   interp_type=interp_spline, extrap_type=extrap_constant\n"
         "   lower_endpt_type=UNKNOWN, lower_endpt_value=1.500000\n"
         "   upper_endpt_type=UNKNOWN, upper_endpt_value=-2.250000\n\n"},
        {1, 2, 4, 2,
         "   interp_type=interp_linear, extrap_type=extrap_constant\n   surface dimensions=2\n"
         "   surface dimension name 0 =TENOR\n   surface dimension name 1 =STRIKE\n\n"},
        {4, 0, 0, 0,
         "   interp_type=interp_spline, extrap_type=extrap_constant\n"
         "   lower_endpt_type=endpt_none, lower_endpt_value=1.500000\n"
         "   upper_endpt_type=endpt_none, upper_endpt_value=-2.250000\n   surface dimensions=0\n\n"},
    };
    for (const Case& c : cases) {
        ArraySpec arr{};
        std::strcpy(arr.name, "VOLS");
        ArrayInterp ip{};
        ip.method = c.method;
        ip.extrapolation = 2;
        ip.lowerCondition = c.lower;
        ip.lowerValue = 1.5;
        ip.upperCondition = c.upper;
        ip.upperValue = -2.25;
        arr.interp = &ip;
        SurfaceDim strike{}, tenor{};
        std::strcpy(strike.name, "STRIKE");
        std::strcpy(tenor.name, "TENOR");
        // The dimensions form a linked list and are numbered in list order: TENOR is 0 and STRIKE
        // is 1, although strike is declared first.
        tenor.next = &strike;
        SurfaceDims surface{};
        surface.count = c.dims;
        surface.dims = c.dims > 0 ? &tenor : nullptr;
        if (c.dims >= 0) arr.surface = &surface;
        // The record lives for one round of the loop only, so the pointer is set again in each
        // round.
        FakeLoader::arrays = &arr;
        qovt::RecordingFile out;
        ASSERT_EQ(dumpArrays(&out.file, loader.inst()), 0);
        const std::string t = out.text();
        // The comparison runs from the interpolation line to the very end of the output, so an
        // extra line after the expected ones fails the case too, while the lines before it are
        // left out of account.
        const size_t at = t.find("   interp_type=");
        ASSERT_NE(at, std::string::npos) << t;
        EXPECT_EQ(t.substr(at), c.tail) << c.method << " " << c.dims;
    }
}

/* Distribution 4 is "alldist" for a distortion measure but unknown for a user statistic, as is any code above. */
TEST_F(DumpListing, DistributionCodesOfMeasuresAndStatistics) {
    static DistortionMeasure measure{};
    static UserStatistic statistic{};
    // Replaces the slots in this test's own loader; the fixture makes a new one for each test, so
    // nothing is put back. The two records are static because a lambda without captures can then
    // still name them.
    loader.table[RSKU_GETDISTORTIONMEASURES] = reinterpret_cast<void*>(+[](void**, DistortionMeasure** out) -> int32_t {
        *out = &measure;
        return 0;
    });
    loader.table[RSKU_GETUSERSTATISTICS] = reinterpret_cast<void*>(+[](void**, UserStatistic** out) -> int32_t {
        *out = &statistic;
        return 0;
    });
    std::strcpy(measure.name, "WANG");
    std::strcpy(measure.funcName, "F");
    std::strcpy(statistic.name, "S");
    std::strcpy(statistic.funcName, "G");
    const struct {
        uint8_t code;
        const char *measureDist, *statisticDist;
    } cases[] = {
        {3, " dist: contrib\n", " dist: contrib\n"},
        {4, " dist: alldist\n", " dist: unknown\n"},
        {5, " dist: unknown\n", " dist: unknown\n"},
    };
    for (const auto& c : cases) {
        // One code goes into both records in each round, which sets the two tables of names side
        // by side: 3 is contrib in both, 4 is alldist for the measure and unknown for the
        // statistic, 5 is unknown in both.
        measure.distribution = c.code;
        statistic.distribution = c.code;
        qovt::RecordingFile m, u;
        ASSERT_EQ(dumpDistortionMeasures(&m.file, loader.inst()), 0);
        ASSERT_EQ(dumpUserStatistics(&u.file, loader.inst()), 0);
        // The measure's line is looked for right after its nparms line, since other lines surround
        // it. The statistic's output is short enough to be compared whole.
        EXPECT_NE(m.text().find(std::string(" nparms: 0\n") + c.measureDist), std::string::npos) << m.text();
        EXPECT_EQ(u.text(), std::string("\nList of USER-DEFINED STATISTICS DATA read from store\n"
                                        " statistic name: S\n function: G\n") +
                                c.statisticDist)
            << int{c.code};
    }
}

/* Scenario cash flows: a count of 0 (or below) lists none, nor their value data, even with entries at hand. */
TEST_F(DumpListing, ScenarioCashFlowsOfCountZeroListNothing) {
    static ScenCfDesc entry{};
    static int32_t count = 0;
    // This operation returns the number of entries and not a status, so 0 is no sign of success
    // here and a negative value counts as none. It always hands out a valid entry, so a listing
    // that goes by the pointer instead of the count would print it and fail.
    loader.table[RSKU_GETSCENCF] = reinterpret_cast<void*>(+[](void**, ScenCfDesc** out) -> int32_t {
        *out = &entry;
        return count;
    });
    const struct {
        int32_t count;
        char kind;
    } cases[] = {{0, '1'}, {0, '2'}, {-1, '1'}};
    for (const auto& c : cases) {
        count = c.count;
        entry.kind = c.kind;
        qovt::RecordingFile out;
        ASSERT_EQ(dumpScenarioCashFlows(&out.file, loader.inst()), 0);
        EXPECT_EQ(out.text(), "List of all scenariocf objects\n") << c.count;
    }
}

/* A write that fails ends the listing with 1; the structure of a hidden method shows no arguments. */
TEST_F(DumpListing, FailedWritesAndHiddenMethods) {
    static ArraySpec arr{};
    std::strcpy(arr.name, "CURVE");
    static ArrayInterp ip{};
    ip.method = 4;
    arr.interp = &ip;
    FakeLoader::arrays = &arr;
    // The first run fails nowhere and tells how many writes the listing makes; that number drives
    // the loop below. Its end condition is left at 0, which prints as endpt_none.
    qovt::RecordingFile whole;
    ASSERT_EQ(dumpArrays(&whole.file, loader.inst()), 0);
    EXPECT_NE(whole.text().find("   lower_endpt_type=endpt_none, lower_endpt_value=0.000000\n"), std::string::npos);
    // One run for each write, with failAt counted from 1. If the listing makes N writes, there are
    // N runs, and in run number at the call count must stop at exactly that number: the failure is
    // returned at once and not noticed only at the end.
    for (int32_t at = 1; at <= whole.calls; ++at) {
        qovt::RecordingFile out;
        out.failAt = at;
        EXPECT_EQ(dumpArrays(&out.file, loader.inst()), 1) << at;
        EXPECT_EQ(out.calls, at) << "nothing is written after the failed write";
    }
    MethodSpec m{};
    std::strcpy(m.name, "SECRET");
    m.kind = 3;
    m.hidden = 1;
    // The count says one argument, but no argument record is set. The listing must therefore test
    // hidden before it follows the arguments.
    m.argCount = 1;
    qovt::RecordingFile out;
    ASSERT_EQ(dumpMethodStructure(&out.file, &m), 0);
    EXPECT_EQ(out.text(), "SECRET Kind= PRICE \n   <hidden arguments>\n");
}

/*
** A stored line whose length is negative, beyond the item or above the
** limit, or an enciphered line that does not decipher, fails the method's
** listing before anything of that line is written; nothing empty is printed.
** A sound line of 5000 bytes after the first is printed whole.
*/
TEST_F(DumpListing, DamagedMethodLinesFailTheListing) {
    // The stores are read through the exported handle, so the fixture's kernel takes its place for
    // this test and the former handle is put back in the last step.
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    const std::string path =
        (fs::temp_directory_path() / ("dumplines." + std::to_string(getpid()) + ".qoveitem")).string();
    const std::wstring wide(path.begin(), path.end());
    ZscodeKeySet keys{};
    ASSERT_EQ(qovcmpMethodKeys(&keys), 0);
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"damaged lines", nullptr);
    CipherLineBuffer good{};
    good.pool = pool;
    const char line[] = "x = 1;";
    ASSERT_EQ(qovcmpObfuscateLine(&good, &keys, reinterpret_cast<const uint8_t*>(line), 6), 0);
    const std::string first(reinterpret_cast<const char*>(good.data), static_cast<size_t>(good.length));
    const std::string damaged = first.substr(0, first.size() - 1); /* a line short of what its header holds */
    // Builds a stored line: the length as eight bytes, then the data. The length is passed apart
    // from the data so that the two can disagree: counted(1000, "abc") makes 11 bytes that promise
    // 1,000, and counted(-1, "") is the bare prefix.
    auto counted = [](int64_t len, const std::string& bytes) {
        return std::string(reinterpret_cast<const char*>(&len), 8) + bytes;
    };
    /* a sound line of 5000 bytes, past the listing's first line buffer, is printed whole */
    std::string big(5000, 'a');
    // The letters run through the alphabet, so a missing, doubled or misplaced stretch of the text
    // would show in the comparison, which 5,000 equal letters would hide.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    CipherLineBuffer bigLine{};
    bigLine.pool = pool;
    ASSERT_EQ(qovcmpObfuscateLine(&bigLine, &keys, reinterpret_cast<const uint8_t*>(big.data()), 5000), 0);
    const std::string bigStored(reinterpret_cast<const char*>(bigLine.data), static_cast<size_t>(bigLine.length));
    qovcmpLineBufferFree(&bigLine);
    const struct {
        const char* what;
        std::string second; /* the bytes after a good first line */
        int32_t result = 1;
        // The defaults describe a damaged line: result 1 and no further writes. Only the sound
        // line overrides both, and it expects its 5,000 bytes in a single write, not in pieces of
        // 127 like the filter text.
        std::vector<std::string> after = {}; /* writes after the first line's */
    } cases[] = {
        {"negative length", counted(-1, "")},
        {"length beyond the item", counted(1000, "abc")},
        {"length above the limit", counted(DUMP_LINE_MAX + 1, "abc")},
        {"line that does not decipher", counted(static_cast<int64_t>(damaged.size()), damaged)},
        {"5000-byte line", counted(static_cast<int64_t>(bigStored.size()), bigStored), 0, {big, "\n"}},
    };
    for (const auto& c : cases) {
        // Each case starts without a store file, so the item holds just this case's two lines.
        std::remove(path.c_str());
        auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        int32_t st = 0;
        QoveitemStore* s = x->openStore(x, nullptr, wide.c_str(), static_cast<int32_t>(wide.size()), 14, &st);
        ASSERT_NE(s, nullptr);
        QoveitemItem* it = x->openItem(x, s, L"METHOD_M", 8, 6, &st);
        ASSERT_NE(it, nullptr);
        // The item is the good first line followed by the line under test. With the good line in
        // front, the test can tell that a failure in the second line leaves the first one listed.
        const std::string bytes = counted(static_cast<int64_t>(first.size()), first) + c.second;
        it->write(it, bytes.data(), static_cast<int32_t>(bytes.size()), &st);
        // The item, the store and the extension are closed in this order before the listing is
        // called, because dumpMethodSource opens the store again by its path.
        it->close(it);
        ASSERT_EQ(x->closeStore(x, s), 0);
        x->unload(x);
        MethodSpec m{};
        std::strcpy(m.name, "M");
        qovt::RecordingFile out;
        EXPECT_EQ(
            dumpMethodSource(&out.file, 131, wide.c_str(), path.c_str(), static_cast<int32_t>(path.size()), &m, pool),
            c.result)
            << c.what;
        // The heading, the first line and its line end are expected in all cases, failed ones
        // included. What was written before the damage stays in the output.
        std::vector<std::string> want = {"----- METHOD ----- M -----\n", "x = 1;", "\n"};
        want.insert(want.end(), c.after.begin(), c.after.end());
        EXPECT_EQ(out.writes, want) << c.what;
    }
    qovcmpLineBufferFree(&good);
    pool->destroy(pool);
    std::remove(path.c_str());
    Exported_QOVHandle = saved;
}

/* A prototype's empty field prints no label; a missing value prints "."; the options line comes first. */
/*
** Transition matrices: one with its initial data and a horizon of
** probabilities, one without initial data whose horizon holds thresholds
** only, and a third with neither; each listed whole, the missing data
** simply absent.
*/
TEST_F(DumpListing, TransitionMatricesWithAndWithoutInitialData) {
    char name1[] = "RATINGS", name2[] = "NODATA", name3[] = "EMPTY";
    char a[33] = "AAA", b[33] = "BBB";
    char* states[2] = {a, b};
    // Two states make matrices of 2 x 2, held as four values one row after the other: index = row
    // * 2 + column, so initData[2] is 0.25, the first value of the second row.
    double initial[4] = {0.9, 0.1, 0.25, 0.75}, probabilities[4] = {0.8, 0.2, 0.3, 0.7},
           thresholds[4] = {-1, 1, -0.5, 0.5};
    TmxHorizon h1{}, h2{};
    const std::u32string k1 = U"ONE_YEAR", k2 = U"TWO";
    // The horizon's name is held in 32-bit characters. Only the letters are copied; the closing
    // zero comes from the record having been cleared.
    std::copy(k1.begin(), k1.end(), h1.name);
    std::copy(k2.begin(), k2.end(), h2.name);
    h1.value = 12;
    h1.probabilities = probabilities;
    h2.value = 24;
    // This horizon has no probabilities, so its thresholds are printed under the same label,
    // hznData. A reader of the dump cannot tell from the label which of the two was stored.
    h2.thresholds = thresholds;
    // The list runs first, second, third. In the second, matrix stays null although states is 2,
    // so the initData lines must be left out on the pointer and not on the count.
    TmxSet third{}, second{}, first{};
    third.name = name3;
    second.name = name2;
    second.type = 3;
    second.states = 2;
    second.horizonCount = 1;
    second.stateNames = states;
    second.horizons = &h2;
    second.next = &third;
    first.name = name1;
    std::strcpy(first.text1, "TIME");
    std::strcpy(first.cdfName, "PROBNORM");
    std::strcpy(first.invcdfName, "PROBIT");
    first.type = 1;
    first.states = 2;
    first.horizonCount = 1;
    first.stateNames = states;
    first.matrix = initial;
    first.horizons = &h1;
    first.next = &second;
    FakeLoader::matrices = &first;
    qovt::RecordingFile out;
    ASSERT_EQ(dumpTransitionMatrices(&out.file, loader.inst()), 0);
    // The writes are joined before the comparison: the test fixes the text, not how it is split
    // into writes.
    std::string got;
    for (const std::string& w : out.writes) got += w;
    // Gives the six lines that each matrix has. The third matrix sets nothing but its name and
    // still prints them, with empty texts and zeros, and no further lines.
    auto header = [](const char* t, const char* c, const char* i, int type, int n, int h) {
        return std::string("   timeVar: ") + t + "\n   cdf: " + c + "\n   invCdf: " + i +
               "\n   matType: " + std::to_string(type) + "\n   numRating: " + std::to_string(n) +
               "\n   numHorizon: " + std::to_string(h) + "\n";
    };
    const std::string want =
        "\nList of all transition matrices read from store\nRATINGS\n" + header("TIME", "PROBNORM", "PROBIT", 1, 2, 1) +
        "   rating[0]: AAA\n   rating[1]: BBB\n"
        "   initData[0]: 0.900000\n   initData[1]: 0.100000\n   initData[2]: 0.250000\n   initData[3]: 0.750000\n"
        "   key: ONE_YEAR\n   horizon: 12\n"
        "   hznData[0]: 0.800000\n   hznData[1]: 0.200000\n   hznData[2]: 0.300000\n   hznData[3]: 0.700000\n"
        "NODATA\n" +
        header("", "", "", 3, 2, 1) +
        "   rating[0]: AAA\n   rating[1]: BBB\n"
        "   key: TWO\n   horizon: 24\n"
        "   hznData[0]: -1.000000\n   hznData[1]: 1.000000\n   hznData[2]: -0.500000\n   hznData[3]: 0.500000\n"
        "EMPTY\n" +
        header("", "", "", 0, 0, 0);
    EXPECT_EQ(got, want);
}

TEST_F(DumpListing, PrototypesWithEmptyFields) {
    QOVHandle* saved = Exported_QOVHandle;
    Exported_QOVHandle = k.h;
    const std::string path =
        (fs::temp_directory_path() / ("dumpprotos." + std::to_string(getpid()) + ".qoveitem")).string();
    const std::wstring wide(path.begin(), path.end());
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"prototypes", nullptr);
    // Unlike the helper in the test of damaged lines, this one takes the length from the data
    // itself, so the stored fields are always sound. An empty field is eight zero bytes.
    auto counted = [](const std::string& bytes) {
        const int64_t len = static_cast<int64_t>(bytes.size());
        return std::string(reinterpret_cast<const char*>(&len), 8) + bytes;
    };
    const struct {
        const char* subtype;
        double value;
        const char* want;
    } cases[] = {
        {"", 2.5, "Version: 3 Referenced: pricing=1, rft=0\n\nKey: K1 Type: FUNC Name: F Nvalue: 2.500000\nsrc;\n"},
        {"SUB", std::nan(""),
         "Version: 3 Referenced: pricing=1, rft=0\n\nKey: K1 Type: FUNC Subtype: SUB Name: F Nvalue: .\nsrc;\n"},
    };
    for (const auto& c : cases) {
        std::remove(path.c_str());
        auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
        ASSERT_NE(x, nullptr);
        int32_t st = 0;
        QoveitemStore* s = x->openStore(x, nullptr, wide.c_str(), static_cast<int32_t>(wide.size()), 14, &st);
        ASSERT_NE(s, nullptr);
        // Three 32-bit values in twelve bytes, printed in this order: 3 is the version, 1 the
        // reference from pricing and 0 the one from rft.
        const int32_t options[3] = {3, 1, 0};
        QoveitemItem* it = x->openItem(x, s, L"PROTOSRC_OPTIONS", 16, 6, &st);
        ASSERT_NE(it, nullptr);
        it->write(it, options, 12, &st);
        it->close(it);
        // The order of the fields is the format: key, type, subtype, name, the value as eight bare
        // bytes, then the source. The value has no length in front of it, so shifting any field
        // would make the rest unreadable. A NaN as value is what the listing shows as ".".
        std::string bytes = counted("K1") + counted("FUNC") + counted(c.subtype) + counted("F");
        bytes.append(reinterpret_cast<const char*>(&c.value), 8);
        bytes += counted("src;");
        it = x->openItem(x, s, L"PROTO_SOURCE", 12, 6, &st);
        ASSERT_NE(it, nullptr);
        it->write(it, bytes.data(), static_cast<int32_t>(bytes.size()), &st);
        it->close(it);
        ASSERT_EQ(x->closeStore(x, s), 0);
        x->unload(x);
        qovt::RecordingFile out;
        EXPECT_EQ(dumpPrototypes(&out.file, wide.c_str(), path.c_str(), static_cast<int32_t>(path.size()), pool), 0);
        // In the first case the empty subtype takes its label away as well: "Type: FUNC" is
        // followed directly by "Name: F". The second case has a subtype and shows it between the
        // two.
        EXPECT_EQ(out.text(), c.want) << c.subtype;
    }
    pool->destroy(pool);
    std::remove(path.c_str());
    Exported_QOVHandle = saved;
}

/* The environment of the export tests: one priced instrument, its market data and a project. */
const char* const kFiles[][2] = {
    {"env/JQX_VARIABLE.csv",
     "VARIABLE_NM,LABEL_TXT,KIND_CD,DATATYPE_CD,ROLE_CD,VAR_LENGTH,CURRENCY_CD,BASE_VARIABLE_NM\n"
     "Notional,Face amount,K1,D1,R3,8,,\n"
     "Rate,,K1,D1,R321,8,EUR,\n"},
    {"env/JQX_INSTRUMENT.csv", "INSTRUMENT_NM,LABEL_TXT\nBond,Plain bond\n"},
    {"env/JQX_INSTRUMENT_ITEM_VARIABLE.csv", "PARENT_NM,INST_ITEM_VARIABLE_NM\nBOND,NOTIONAL\n"},
    {"env/JQX_INSTRUMENT_ITEM_METHOD.csv",
     "PARENT_NM,INST_ITEM_METHOD_NM,INST_ITEM_METHOD_ACTION_CD,INST_ITEM_METHOD_ROLE_NM,INST_ITEM_METHOD_FROM_NM\n"
     "BOND,BondPV,A1,,\n"},
    {"env/JQX_DS_INSTRUMENT.csv", "INSTDATA_NM,DATA_SET_FORMAT,DATA_SET_NM,LIBREF_NM\nPOSITIONS,FT1,POSITIONS,MKT\n"},
    {"env/JQX_DS_INSTRUMENT_ITEM.csv", "PARENT_NM,INSTDATA_ITEM_NM,YXU_NM\nPOSITIONS,NOTIONAL,NOTIONAL\n"},
    {"env/JQX_DS_MARKET.csv", "MARKETDATA_NM,DATA_SET_TYPE,DATA_SET_NM,LIBREF_NM\nHIST,T1,HIST,MKT\n"},
    {"env/JQX_DS_MARKET_ITEM.csv", "PARENT_NM,MARKETDATA_ITEM_NM,YXU_NM\nHIST,RATE,RATE\n"},
    {"env/JQX_PROJECT.csv", "PROJECT_NM,CURRENCY_CD\nRun,eur\n"},
    {"env/JQX_PROJECT_ITEM_INPUTDS.csv", "PARENT_NM,INPUTDS_NM,INDEX\nRUN,POSITIONS,0\nRUN,HIST,1\n"},
    {"bond.mth",
     "METHOD BondPV KIND=PRICE;\n  BEGINBLOCK MAIN;\n    _value_ = notional / (1 + rate);\n  ENDBLOCK;\nENDMETHOD;\n"},
    {"data/positions.csv", "INSTID,INSTTYPE,NOTIONAL\nB1,BOND,100\n"},
    {"data/hist.csv", "DATE,RATE\n1,0.02\n2,0.03\n"},
};

class DumpOfExport : public ::testing::Test {
  protected:
    qovt::Kernel k{builtLibraries()};
    QovsSession* session = nullptr;
    fs::path dir;
    QOVHandle* saved = nullptr;

    void SetUp() override {
        // The process number keeps two test runs at the same time out of each other's folder. What
        // an earlier process of the same number left behind is removed first, since an old store
        // could stand in for one that was not written.
        dir = fs::temp_directory_path() / ("dumpexport." + std::to_string(getpid()));
        fs::remove_all(dir);
        for (const char* d : {"envlib", "riskcur", "out"}) fs::create_directories(dir / d);
        for (const auto& f : kFiles) {
            fs::create_directories((dir / f[0]).parent_path());
            std::ofstream(dir / f[0], std::ios::binary) << f[1];
        }
        QovsSessionConfig cfg{};
        cfg.quiet = 1;
        session = qovs_session_create(k.h, &cfg);
        ASSERT_NE(session, nullptr);
        // Gives the session the routine that carries out IMPORT ENVIRONMENT; exportRun depends on
        // it for envlib.risk.
        ASSERT_EQ(qovs_session_set_env_import(session, rssenvImportStatement), QOV_OK);
        // The program text names its folders and files relatively ('envlib', 'data/hist.csv').
        // With this directory set, they are found in the test's own folder.
        ASSERT_EQ(qovs_session_set_directory(session, dir.c_str()), QOV_OK);
        saved = Exported_QOVHandle;
        Exported_QOVHandle = k.h;
    }
    void TearDown() override {
        Exported_QOVHandle = saved;
        qovs_session_destroy(session);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    int32_t exportRun(const std::string& options, std::string* messages, const std::string& out = "out",
                      const std::string& before = "", const std::string& statements = "") {
        // The text has two places for additions: before is put between the imports and VEOEXPORT,
        // statements between the VEOEXPORT statement and its QUIT. The libraries and the
        // environment must come first, as the export refers to them.
        const std::string text =
            "LIBRARY envlib 'envlib';\nLIBRARY _riskcur 'riskcur';\nLIBRARY mkt 'data';\nLIBRARY out '" + out +
            "';\n"
            "IMPORT ENVIRONMENT envlib.risk FROM 'env' METHODS='bond.mth';\n"
            "IMPORT TABLE mkt.positions FROM 'data/positions.csv' COLUMNS=(INSTID $ 8, INSTTYPE $ 32);\n"
            "IMPORT TABLE mkt.hist FROM 'data/hist.csv';\n" +
            before + "VEOEXPORT ENV=envlib.risk PROJECT=Run " + options + " ITEMSTORELOCATION=out;\n" + statements +
            "QUIT;";
        // Drops the records of earlier runs, so the loop below sees only this one's messages. They
        // are appended to the caller's string, one line each, as the number and its arguments:
        // "1101 5 DUMPF". A caller that wants one run alone passes an empty string.
        qovt::clearHostRecords();
        // Starts at -1, so a run that never sets its result cannot pass for a successful export.
        int32_t rc = -1;
        qovs_session_run(session, text.data(), static_cast<int64_t>(text.size()), &rc);
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 976) *messages += std::to_string(m.number) + (m.args.empty() ? "" : " " + m.args) + "\n";
        return rc;
    }
    std::string file(const fs::path& p) {
        // A file that is missing gives the same empty text as an empty file. A test that has to
        // tell the two apart asks fs::exists as well.
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string projectPath() const { return (dir / "out" / "_tavrel_proj.qoveitem").string(); }
};

/* The stores loaded by a loader instance of their own, for dumpAllSections. */
struct Loaded {
    ExtensionRec* ext = nullptr;
    void** inst = nullptr;
    QOVPool* pool = nullptr;
    std::wstring wide;
    // When the extension or the instance is not there, the constructor returns early and leaves
    // inst null, so the user has to check inst before calling dump. The results of the two imports
    // are not passed on either; a store that was not read shows only in what is listed.
    Loaded(QOVHandle* h, const std::string& project, const std::string& data) : wide(project.begin(), project.end()) {
        ext = h->qovExtensionLoad(h, L"sefrane", 7, nullptr, nullptr);
        if (ext == nullptr) return;
        inst = reinterpret_cast<SefraneExtRec*>(ext)->CreateInstance(ext, nullptr);
        QOVPoolParams pp{};
        pool = h->qovPoolCreate(h, &pp, L"dump test", nullptr);
        if (inst == nullptr) return;
        // dumpSlot builds the function type from the types of its arguments, so each must have
        // exactly the type the operation takes. A bare nullptr would be passed as std::nullptr_t,
        // which is why it is cast to const char* here.
        dumpSlot<int32_t>(inst, RSKU_IMPORTMETADATA, static_cast<const QOVChar*>(wide.c_str()),
                          static_cast<int32_t>(wide.size()), static_cast<const char*>(nullptr), int32_t{1}, int32_t{0});
        const std::wstring wd(data.begin(), data.end());
        dumpSlot<int32_t>(inst, RSKU_IMPORTDATA, static_cast<const QOVChar*>(wd.c_str()),
                          static_cast<int32_t>(wd.size()), int32_t{1}, int32_t{0});
    }
    ~Loaded() {
        // The instance goes first, since the extension that made it also has to destroy it; only
        // then is the extension released.
        if (inst != nullptr) reinterpret_cast<SefraneExtRec*>(ext)->DestroyInstance(ext, inst);
        if (ext != nullptr) ext->release(ext);
        if (pool != nullptr) pool->destroy(pool);
    }
    int32_t dump(qovt::RecordingFile& out, const std::string& project) {
        return dumpAllSections(&out.file, inst, pool, project.c_str(), wide.c_str(), static_cast<int32_t>(wide.size()));
    }
};

/*
** VEOEXPORT with CONTENTS= writes the dump of the stores it wrote and ends
** 0: every section in its order, the method's lines deciphered; a blank
** or unknown fileref writes no dump and the export still ends 0.
*/
TEST_F(DumpOfExport, ContentsWritesTheDump) {
    const std::string path = (dir / "out" / "dump.txt").string();
    // A fileref is eight characters filled up with blanks, plus the closing zero, which makes nine
    // bytes. The option below spells it in lower case and the message still names DUMPF.
    char ref[9] = "DUMPF   ";
    ASSERT_EQ(xxrasgn(ref, nullptr, path.c_str(), -1), 0u);
    std::string msgs;
    ASSERT_EQ(exportRun("CONTENTS=dumpf", &msgs), 0) << msgs;
    EXPECT_EQ(msgs.find("900"), std::string::npos) << msgs;
    EXPECT_NE(msgs.find("1101 5 DUMPF"), std::string::npos) << msgs;
    EXPECT_EQ(msgs.find("1104"), std::string::npos) << msgs;
    const std::string t = file(path);
    // Pieces chosen to mark the sections in turn. Between them the dump may hold other lines, so a
    // new section does not break the test, but a moved one does.
    const char* const inOrder[] = {
        "Item Store version information:\n      version ",
        " (EX:131)\n",
        "List of all arrays/elements/maturities\n",
        "List of all variables read from store\n",
        "   RATE\n      maturity=",
        " currency=EUR, fromcur=---, mlevel=",
        "   NOTIONAL\n      Face amount\n",
        " currency=---, fromcur=---, mlevel=",
        "\nList of all variable category formats read from store\n_VALUE_FMT_\n   fmtname: NLNUM, fmtw: 16, fmtd: 2\n",
        "\nReference rezu:\n",
        "\nList of all PRICING Methods read from store\n",
        "BONDPV Kind= PRICE \n",
        "\nList of all instruments read from store\n",
        "   instrument / price : Bond / BONDPV\n",
        "\nList of project 'Run' information read from store \n",
        "   numeraire: EUR\n",
        "\nList of all parameter matrices read from store\n",
        "List of all scenariocf objects\n",
        "\nList of LAG DATA read from store\nRATE\n Date: 1960-01-02 Value: 0.02\n",
        "\n\nList of PRICING source code read from store\n",
        "----- METHOD ----- BONDPV -----\n",
        "METHOD BondPV KIND=PRICE;\nBEGINBLOCK MAIN;\n_value_ = notional / (1 + rate);\n",
        "\n\nList of PROTO source code read from store\n",
        "\nPortfolio information read from store\n",
        "\nMarket data source information read from store\n Historical Data:\n      MARKETDATA name: HIST\n",
        "\nList of FILTER DATA read from store\n",
    };
    size_t at = 0;
    for (const char* want : inOrder) {
        const size_t found = t.find(want, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << want << "\n" << t;
        // The search goes on behind the piece just found. This is what proves the order: a piece
        // that stands only earlier in the text is not found any more.
        at = found + std::strlen(want);
    }

    // The first text names a fileref that was never assigned, the second leaves the option out.
    // Both exports end with 0, so a dump that cannot be opened does not fail the export; only the
    // first one leaves a message.
    for (const char* bad : {"CONTENTS=nosuch", ""}) {
        std::string m;
        EXPECT_EQ(exportRun(bad, &m), 0) << bad << ": " << m;
        if (*bad != '\0') {
            EXPECT_NE(m.find("1107 NOSUCH"), std::string::npos) << m;
        }
    }
}

/* The dump of the environment of every kind. */
const char* const kEveryKindDump = R"dump(Item Store version information:
      version 5.2 (EX:131)
List of all arrays/elements/maturities
CURVE
   Implicit with 2 elements.
   RATE, maturity=-nan
   NOTIONAL, maturity=-nan
   role_code=rf_ir
   interp_type=interp_none, extrap_type=extrap_none

List of all variables read from store
   SPREAD
      maturity=-nan, post=0, role=role_undef
      svol=-nan currency=---, fromcur=---, mlevel=0
   CURVE
      maturity=-nan, post=0, role=rf_ir
      svol=-nan currency=EUR, fromcur=---, mlevel=0
   RATE
      maturity=-nan, post=0, role=rf_ir
      svol=-nan currency=EUR, fromcur=---, mlevel=0
   NOTIONAL
      Face amount
      maturity=-nan, post=0, role=role_undef
      svol=-nan currency=---, fromcur=---, mlevel=0

List of all predef var formats read from store

List of all variable category formats read from store
_VALUE_FMT_
   fmtname: NLNUM, fmtw: 16, fmtd: 2
_NUM_FMT_
   fmtname: NLNUM, fmtw: 12, fmtd: 5
_PCT_FMT_
   fmtname: NLPCT, fmtw: 8, fmtd: 2
_DATE_FMT_
   fmtname: NLDATE, fmtw: 0, fmtd: 0
_DATETIME_FMT_
   fmtname: NLDATM, fmtw: 0, fmtd: 0
_CFNOTE_FMT_
   fmtname: NLNUM, fmtw: 16, fmtd: 2

Reference rezu:
   RATE = EUR : 1Y resolves to SPREAD

Auto Reference rezu:

Reference types:

List of all POSTVAR Methods read from store

List of all PRICING Methods read from store
BONDPV Kind= PRICE 
   0 CASHFLOW vars:
   0 REFERENCE vars:
   0 CASTVARS vars:
   2 ARGUMENTS:
     RATE INPUT
     NOTIONAL INPUT

List of all CPTY Methods read from store

List of all MODEL Methods read from store

List of all MODEL_OVERRIDE Methods read from store

List of all RFT Methods read from store
SHIFTRATE Kind= RFT 
   0 CASHFLOW vars:
   0 REFERENCE vars:
   0 CASTVARS vars:
   1 ARGUMENTS:
     RATE OUTPUT

List of all MIT Methods read from store

List of all analyses read from store

List of all instruments read from store
   instrument / price : _SYSCASH_ / _QUAD_VALUE_

   instrument / price : Bond / BONDPV


List of all counterparty types read from store

List of all time grid specifications read from store
G4
nelements: 2

   number: 6.000000
   Unit: MONTH
   years:   0.5000

   number: 1.000000
   Unit: YEAR
   years:   1.0000

List of project 'Run' information read from store 
   numeraire: EUR
   cfmax: 10000
   cfd_value: Ratio
   cfd_ratio: -nan
   rundate: 0.000000
   analysis type: NONE
   nlegs: 0

  Options for this project:
    fix: 0
    pca: 0
    compress: 0.000000
    alpha: 0.050000
    bandwidth: 0.500000
    ndens: 32
    kernel: 0
    pctldef: 1

List of project RFT Method Names read from store 
    SHIFTRATE

List of all parameter matrices read from store

List of all transition matrices read from store
RATINGS
   timeVar: RATINGS
   cdf: 
   invCdf: 
   matType: 1
   numRating: 2
   numHorizon: 0
   rating[0]: AAA
   rating[1]: D
   initData[0]: 0.900000
   initData[1]: 0.100000
   initData[2]: 0.000000
   initData[3]: 1.000000
List of all scenariocf objects

List of LAG DATA read from store
RATE
 Date: 1960-01-02 Value: 0.02
 Date: 1960-01-03 Value: 0.03


List of INPUT source code read from store


List of PRICING source code read from store
----- METHOD ----- BONDPV -----
METHOD BondPV KIND=PRICE;
BEGINBLOCK MAIN;
_value_ = notional / (1 + rate);
ENDBLOCK;
ENDMETHOD;
----- METHOD ----- _QUAD_VALUE_ -----


List of SCORING source code read from store


List of MODEL source code read from store


List of MODEL_OVERRIDE source code read from store


List of MITIGATION source code read from store


List of POSTVAR source code read from store


List of PREQUERY source code read from store


List of ROLLUP source code read from store


List of RFT source code read from store
----- METHOD ----- SHIFTRATE -----
METHOD ShiftRate KIND=TRANS;
BEGINBLOCK MAIN;
rate = rate + 0.01;
ENDBLOCK;
ENDMETHOD;


List of PROTO source code read from store


List of DISTMEASURE functions read from store

function wangf(p);
  return (p * 0.9);
endfunc;


List of USERSTAT functions read from store

function tailmean(v[*], n);
  return (v[1] / n);
endfunc;

Portfolio information read from store
  Portfolio name: BOOK
     Outpath name: '<dir>/envlib/_JQX_PORTS/book'

Market data source information read from store
 Historical Data:
      MARKETDATA name: HIST
      Libpath: <dir>/data
      Libname: MKT     
      Member name: HIST
      Data Source Type: TIME SERIES
      Interval code: 0


List of DRIVER DATA read from store
RATES
 driver label: Curves
 level: 2
 riskfactor[0]: RATE

List of FILTER DATA read from store
BIG
 string: Notional > 50

List of DISTMEASURE DATA read from store
 measure: DM
 function: wangf
 nparms: 0
 dist: standard
 profit_type: 1
 minreps: 500


List of USER-DEFINED STATISTICS DATA read from store
 statistic name: es
 function: tailmean
 dist: contrib
)dump";

/* The files that add every other kind to the export tests' environment. */
const char* const kEveryKind[][2] = {
    {"env/JQX_VARIABLE.csv",
     "VARIABLE_NM,LABEL_TXT,KIND_CD,DATATYPE_CD,ROLE_CD,VAR_LENGTH,CURRENCY_CD,BASE_VARIABLE_NM\n"
     "Notional,Face amount,K1,D1,R3,8,,\n"
     "Rate,,K1,D1,R321,8,EUR,\n"
     "Curve,,K1,D60,R321,2,EUR,\n"
     "Spread,,K2,D1,R3,8,,\n"},
    {"env/JQX_VARIABLE_ARRAY_ELEMENT.csv", "PARENT_NM,VARIABLE_ARRAY_ELEMENTS_NM\nCURVE,RATE\nCURVE,NOTIONAL\n"},
    {"env/JQX_VARIABLE_REF_MAP.csv",
     "PARENT_NM,VARIABLE_REF_MAP_NM,VARIABLE_NM,VARIABLE_VALUE_TXT\nSPREAD,1,RATE,EUR:1Y\n"},
    {"env/JQX_TIMEGRID.csv", "TIMEGRID_NM\nG4\n"},
    {"env/JQX_TIMEGRID_ITEM.csv", "PARENT_NM,TIMEGRID_ITEM_NM,TIME_UOM_AMT,TIME_UOM_CD\nG4,1,6,TG3\nG4,2,1,TG4\n"},
    {"env/JQX_DISTORTION_MEASURE.csv",
     "DISTMSR_NM,LABEL_TXT,DFUNC_NM,DISTTYPE_CD,MSRTYPE_FLG,MINREPS_CNT\nDM,Wang,wangf,DT1,1,500\n"},
    {"env/JQX_TRANSITION_MATRIX.csv",
     "TRANSMAT_NM,DATA_SET_NM,LIBREF_NM,MATRIX_TYPE,TIMEVAR\nRATINGS,RATINGS,MKT,MT1,\n"},
    {"env/JQX_TRANSITION_MATRIX_ITEM.csv", "PARENT_NM,TRANSMAT_ITEM_NM,INDEX\nRATINGS,AAA,0\nRATINGS,D,1\n"},
    {"data/ratings.csv", "AAA,D\n0.9,0.1\n0,1\n"},
    {"env/JQX_PORTFOLIO.csv", "PORTFOLIO_NM\nBook\n"},
    {"env/JQX_DRIVER.csv", "DRIVER_NM,LABEL_TXT,LEVEL\nRATES,Curves,2\n"},
    {"env/JQX_DRIVER_RISKFACTOR.csv", "PARENT_NM,RISKFACTOR_NM\nRATES,Rate\n"},
    {"env/JQX_FILTER.csv", "FILTER_NM,SEQUENCE_NO,TOTAL_FILTER_TXT_AMT,FILTER_TXT\nBIG,0,13,Notional > 50\n"},
    {"env/JQX_RFTRANS_SET.csv", "RFT_SET_NM\nSHIFTS\n"},
    {"env/JQX_RFTRANS_SET_ITEM.csv", "PARENT_NM,RFT_SET_ITEM_NM,ITEM_TYPE_CD\nSHIFTS,SHIFTRATE,IT3\n"},
    {"env/JQX_PROJECT_ITEM_RFT_SET.csv", "PARENT_NM,RFT_SET_NM\nRUN,SHIFTS\n"},
};

/*
** An environment holding every kind the export writes (an array, a
** reference map, a time grid, a distortion measure and a user statistic
** with their functions, a transition matrix with its values, a portfolio,
** a driver, a filter and a transformation, besides the instrument, its
** method, market data and the project), and macro variables: VEOEXPORT
** with CONTENTS= and EXPORTMACROS=YES ends 0 and the dump is this text,
** the work folder written <dir>.
*/
TEST_F(DumpOfExport, EveryKindGivesItsGoldenText) {
    // The variable file replaces the one the fixture wrote, and the others are added to it. Their
    // folders env and data exist already, made by SetUp. This must come before exportRun, which
    // imports the files.
    for (const auto& f : kEveryKind) std::ofstream(dir / f[0], std::ios::binary) << f[1];
    // Appended, because the project's instrument still needs BondPV from the same file. The
    // functions wangf and tailmean are the ones that the distortion measure file and the USERSTAT
    // statement name.
    std::ofstream(dir / "bond.mth", std::ios::app)
        << "METHOD ShiftRate KIND=TRANS;\n  BEGINBLOCK MAIN;\n    rate = rate + 0.01;\n  ENDBLOCK;\nENDMETHOD;\n"
        << "function wangf(p);\n  return (p * 0.9);\nendfunc;\n"
        << "function tailmean(v[*], n);\n  return (v[1] / n);\nendfunc;\n";
    const std::string path = (dir / "out" / "dump.txt").string();
    char ref[9] = "DUMPF   ";
    ASSERT_EQ(xxrasgn(ref, nullptr, path.c_str(), -1), 0u);
    std::string msgs;
    // The ratings table is imported before the export because the transition matrix takes its
    // values from it. USERSTAT is a statement within VEOEXPORT and therefore goes after it, ahead
    // of QUIT.
    ASSERT_EQ(exportRun("CONTENTS=dumpf EXPORTMACROS=YES", &msgs, "out",
                        "IMPORT TABLE mkt.ratings FROM 'data/ratings.csv';\nLET greeting = 'hello';\n",
                        "USERSTAT es FUNC=tailmean DIST_TYPE=CONTRIB;\n"),
              0)
        << msgs;
    EXPECT_EQ(msgs.find("900"), std::string::npos) << msgs;
    std::string t = file(path);
    // The work folder has the process number in its name and differs from run to run, so it is
    // replaced before the comparison. The search resumes where the replacement was put, and as
    // "<dir>" does not contain the folder's name, the loop ends.
    for (size_t at = t.find(dir.string()); at != std::string::npos; at = t.find(dir.string(), at))
        t.replace(at, dir.string().size(), "<dir>");
    EXPECT_EQ(t, kEveryKindDump);
    /* the macro variable reached the data store, which the dump does not list */
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    const std::string data = (dir / "out" / "_tavrel_data.qoveitem").string();
    const std::string macros = storeLeaf(x, std::wstring(data.begin(), data.end()), L"MACROVARDATA");
    x->unload(x);
    // The expected leaf is two texts, each with a 32-bit length, low byte first: 4 + 8 + 4 + 5 =
    // 21 bytes. The size has to be given, as the literal contains zero bytes and would otherwise
    // end after the first one. The name is stored in upper case, the value without its quotes.
    EXPECT_EQ(macros, std::string("\x08\0\0\0GREETING\x05\0\0\0hello", 21));
}

/*
** Stores in a folder named in letters outside ASCII: both are found and
** read by the dump, which lists the project's method and the data store's
** lag data.
*/
TEST_F(DumpOfExport, StoresInAFolderNamedInLettersOutsideAsciiAreDumped) {
    // The two bytes \xc3\xa9 are one letter in UTF-8, so the path has more bytes than letters.
    // Widening it byte by byte, as other tests here do with their ASCII paths, would name a
    // different folder.
    const std::string folder = "magasin-\xc3\xa9t\xc3\xa9";
    fs::create_directories(dir / folder);
    const std::string path = (dir / folder / "dump.txt").string();
    char ref[9] = "DUMPF   ";
    ASSERT_EQ(xxrasgn(ref, nullptr, path.c_str(), -1), 0u);
    std::string msgs;
    ASSERT_EQ(exportRun("CONTENTS=dumpf", &msgs, folder), 0) << msgs;
    // Messages 176 and 177 stand for a data store and a project store that could not be read, 1104
    // for a section that failed. The export ends with 0 even without a good dump, so its result
    // alone would not show them.
    for (const char* refused : {"176", "177", "1104"})
        EXPECT_EQ(msgs.find(refused), std::string::npos) << refused << ": " << msgs;
    const std::string t = file(path);
    for (const char* want :
         {"BONDPV Kind= PRICE \n", "\nList of LAG DATA read from store\nRATE\n Date: 1960-01-02 Value: 0.02\n"})
        EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
    // Looks for the stores under the exact folder name, so that stores written to and read from a
    // wrongly converted name do not pass.
    EXPECT_TRUE(fs::exists(dir / folder / "_tavrel_proj.qoveitem"));
    EXPECT_TRUE(fs::exists(dir / folder / "_tavrel_data.qoveitem"));
}

/*
** The entry's set-up: a blank fileref writes nothing and says nothing; an
** unknown one gives 1107; a project store the loader cannot read gives 177
** and an empty file; a data store that cannot be read gives 176 and the
** whole listing with the data sections' headers alone.
*/
TEST_F(DumpOfExport, SetUpFailures) {
    std::string msgs;
    // One export without CONTENTS= makes the two stores that the cases then use, with no dump of
    // its own.
    ASSERT_EQ(exportRun("", &msgs), 0) << msgs;
    const std::string path = (dir / "out" / "entry.txt").string();
    char ref[9] = "ENTRY   ";
    ASSERT_EQ(xxrasgn(ref, nullptr, path.c_str(), -1), 0u);
    const std::string project = projectPath();
    const std::string data = (dir / "out" / "_tavrel_data.qoveitem").string();
    // Never created; it takes the place of one store or the other. A missing project store ends
    // the dump with 1, a missing data store lets it go on and end with 0.
    const std::string nowhere = (dir / "out" / "nowhere.qoveitem").string();
    const struct {
        const char* what;
        const char* fileref;
        std::string project;
        std::string data;
        int32_t rc;
        std::string messages;
        const char* inFile; /* null: no file, "": an empty file */
    } cases[] = {
        {"blank fileref", "        ", project, data, 1, "", nullptr},
        {"unknown fileref", "NOSUCH  ", project, data, 1, "1107 NOSUCH;", nullptr},
        {"project store not read", "ENTRY   ", nowhere, data, 1, "1101 5 ENTRY;177;", ""},
        {"data store not read", "ENTRY   ", project, nowhere, 0, "1101 5 ENTRY;176;",
         "\nList of all parameter matrices read from store\n\nList of all transition matrices read from store\nList of "
         "all "
         "scenariocf objects\n\nList of LAG DATA read from store\n\n\nList of INPUT"},
    };
    for (const auto& c : cases) {
        // Removed before each case, because the check for "no file" would otherwise find the one
        // that an earlier case or run left.
        fs::remove(path);
        qovt::clearHostRecords();
        // The entry takes the data store first and the project store second, the reverse of the
        // order in the case records. Both are plain texts, so the compiler would not notice an
        // exchange.
        EXPECT_EQ(dumpRiskMetadata(c.data.c_str(), c.project.c_str(), c.fileref), c.rc) << c.what;
        std::string got;
        for (const qovt::HostMessage& m : qovt::hostMessages())
            if (m.group == 976) got += std::to_string(m.number) + (m.args.empty() ? "" : " " + m.args) + ";";
        EXPECT_EQ(got, c.messages) << c.what;
        if (c.inFile == nullptr) {
            EXPECT_FALSE(fs::exists(path)) << c.what;
        } else if (*c.inFile == '\0') {
            // An empty text would also come back for a missing file. That the file was opened is
            // shown by message 1101 among the expected ones.
            EXPECT_EQ(file(path), "") << c.what;
        } else {
            EXPECT_NE(file(path).find(c.inFile), std::string::npos) << c.what << "\n" << file(path);
        }
    }
}

/*
** The method lines of a store of version 59 on are written deciphered,
** before 59 as stored; a line the file cut is followed by the note; a
** write that fails among the variables names VARIABLE and ends the dump.
*/
TEST_F(DumpOfExport, MethodLinesCutLinesAndAFailedSection) {
    std::string msgs;
    ASSERT_EQ(exportRun("", &msgs), 0) << msgs;
    const std::string project = projectPath();
    Loaded l(k.h, project, (dir / "out" / "_tavrel_data.qoveitem").string());
    ASSERT_NE(l.inst, nullptr);

    MethodSpec* prc = nullptr;
    ASSERT_EQ(dumpSlot<int32_t>(l.inst, RSKU_GETPRCMETHODS, &prc), 0);
    ASSERT_NE(prc, nullptr);
    // A copy cut off from the list, so that only this method's source is written. The loader's own
    // record keeps its next pointer, which the full dumps further down still need.
    MethodSpec one = *prc;
    one.next = nullptr;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    ASSERT_NE(x, nullptr);
    const std::string stored = storeLeaf(x, l.wide, L"METHOD_BONDPV");
    x->unload(x);
    ASSERT_GT(stored.size(), 8u);
    int64_t firstLen = 0;
    // The item begins with the eight-byte length of its first line, followed by the line as
    // stored. The size check above makes sure that there are eight bytes to copy.
    std::memcpy(&firstLen, stored.data(), 8);
    const struct {
        int32_t version;
        std::string firstLine;
    } cases[] = {
        {131, "METHOD BondPV KIND=PRICE;"}, {59, "METHOD BondPV KIND=PRICE;"}, {58, stored.substr(8, firstLen)}};
    for (const auto& c : cases) {
        qovt::RecordingFile out;
        ASSERT_EQ(dumpMethodSource(&out.file, c.version, l.wide.c_str(), project.c_str(),
                                   static_cast<int32_t>(project.size()), &one, l.pool),
                  0)
            << c.version;
        ASSERT_GE(out.writes.size(), 3u);
        EXPECT_EQ(out.writes[0], "----- METHOD ----- BONDPV -----\n");
        EXPECT_EQ(out.writes[1], c.firstLine) << c.version;
        EXPECT_EQ(out.writes[2], "\n");
    }

    qovt::RecordingFile cut;
    // The second write is the text of the first method line. The cut is reported only after that
    // line's own line end, so the note stands on a line by itself, and the listing then goes on
    // with the next method line and still ends with 0.
    cut.cutAt = 2;
    ASSERT_EQ(dumpMethodSource(&cut.file, 131, l.wide.c_str(), project.c_str(), static_cast<int32_t>(project.size()),
                               &one, l.pool),
              0);
    ASSERT_GE(cut.writes.size(), 5u);
    EXPECT_EQ(cut.writes[2], "\n");
    EXPECT_EQ(cut.writes[3], "*** Record above truncated ***\n");
    EXPECT_EQ(cut.writes[4], "BEGINBLOCK MAIN;");

    qovt::RecordingFile whole;
    ASSERT_EQ(l.dump(whole, project), 0);
    // A complete dump is recorded first to find where the variable RATE is written. No array is
    // set up in this environment, so the first such write belongs to the variables.
    size_t varLine = 0;
    while (varLine < whole.writes.size() && whole.writes[varLine] != "   RATE\n") ++varLine;
    ASSERT_LT(varLine, whole.writes.size());
    qovt::clearHostRecords();
    qovt::RecordingFile failing;
    // The index in writes counts from 0 and failAt from 1: if the line is the write at index 7,
    // the eighth call has to fail.
    failing.failAt = static_cast<int32_t>(varLine) + 1;
    EXPECT_EQ(l.dump(failing, project), 1);
    EXPECT_EQ(failing.calls, failing.failAt) << "nothing is written after the failed write";
    std::string got;
    for (const qovt::HostMessage& m : qovt::hostMessages())
        if (m.group == 976) got += std::to_string(m.number) + " " + m.args + ";";
    // Exactly one message, naming the section that failed. A second one would mean that a later
    // section had been tried after the failure.
    EXPECT_EQ(got, "1104 VARIABLE;");
}

}  // namespace
