/*
** Tests of the descriptor's objects: every built kind written from a
** fixture state and read in a fresh run into an equal state, the golden
** bytes of the fixed layouts, the options merge, the statistics merge,
** the environment items, the schemas read back beside the run's own, and
** the refusals (a failed write, an oversized length, a credential in a
** library options text, kinds without layout).
*/
#include <algorithm>
#include <cmath>
#include <fstream>

#include "client/cube/twvcubekinds.h"
#include "client/front/twvuserfiles.h"
#include "client/grid/twvmit.h"
#include "client/grid/twvschema.h"
#include "cubetest.h"
#include "client/front/twvenv.h"
#include "methods/sefraneslots.h"
#include "worktable.h"

namespace {

using namespace cubetest;

// Both values are shared by the whole program run, so a test that reads them sets gLoads back to 0
// first. The length is recorded only when the image comes from memory; -1 stands for a load by
// path.
int32_t gLoads = 0;
int32_t gLoadedLength = -1;
// Stands in one slot of the environment's function table, stored there as a plain pointer. The
// compiler therefore can't check the signature against the call, and the parameter list must stay
// in step with the slot's real one by hand.
int32_t loadMinimal(void**, const void*, int32_t len, const char*, int32_t fromMemory, const char*) {
    ++gLoads;
    gLoadedLength = fromMemory != 0 ? len : -1;
    return 0;
}

/* Everything a pricing run leaves in the state for its cube's objects. */
struct Fixture {
    // Seven characters and the NUL fill the array exactly; into() copies sizeof label bytes, so
    // the terminator travels with the text.
    char label[8] = "my cube";
    int32_t values[2] = {1, 2};
    double dates[2] = {23391, 23392};
    char l1[3] = "L1";
    char l2[3] = "L2";
    // The pointer arrays in this struct point at its own members. A copied Fixture would still
    // point into the one it was copied from, and the object has to outlive the state that into()
    // fills.
    char* labels[2] = {l1, l2};
    char intervalText[8] = "WEEKDAY";
    char n1[6] = "VALUE";
    char n2[6] = "CUMPL";
    char* names[2] = {n1, n2};
    int32_t lengths[2] = {5, 5};
    uint32_t types[2] = {3, 5};
    TwvCumulDef cumul{"CUMPL", "PL", "DISC", 2, 12, 1, 2};
    // The first output variable has no cumulation on purpose: a null entry has to come back as
    // null, and the second as a definition of its own.
    TwvCumulDef* cumuls[2] = {nullptr, &cumul};
    TwvStatName a{const_cast<char*>("A"), nullptr};
    TwvStatName b{const_cast<char*>("B"), nullptr};
    TwvStatSelection stats{};
    // The leading number is the length of the name, 6 for "Region" and 8 for "InstType". Both
    // variables are 8 wide, which gives the key length 16 and the second key offset 8 checked
    // after reading.
    TwvCrossClassVar region{6, 0, 8, "Region", nullptr, 1, {}};
    TwvCrossClassVar instType{8, 0, 8, "InstType", nullptr, 2, {}};
    TwvCrossClassVar* cross[2] = {&region, &instType};
    NameInfo crossInfo[2] = {};
    NameInfo vars[3] = {};
    double baseRow[3] = {1.5, 2.5, 3.5};
    // Two slots of 33 bytes, the second one starting at offset 33. The zero fill terminates the
    // names, as into() copies just their four letters.
    char instTypes[66] = {};
    // Two currency codes of three letters with nothing between them; the count in the structure
    // below tells how many there are.
    char codes[7] = "EURUSD";
    double rates[2] = {1.1, 1.0};
    TwvFxSpots fx{2, 0, codes, rates};
    char udir[7] = "/files";
    char f1[4] = "a.x";
    char* unames[1] = {f1};
    TwvUserFiles userFiles{};
    char shortName[2] = "x";
    NameInfo positions[2] = {};

    void into(RGRDStr& s) {
        OSTREL_OPTIONS& o = s.options;
        // The length leaves out the terminator: "/grid/files/" has exactly 12 characters.
        o.filesPrefixLength = 12;
        std::memcpy(o.filesPrefix, "/grid/files/", 12);
        o.marketVarCount = 3;
        o.marketRowWidth = 3;
        // The two bits are chosen for their different fates: 0x8000 has to survive the round trip,
        // while 0x80000 must be gone after it, like 0x400 in the second word.
        o.runFlags = 0x8000u | 0x80000u;
        o.modeFlags = 0x400u;
        o.baseDate = 23390;
        // The name is padded with blanks and has no terminator, so the fill comes first and the
        // two letters go over it. The reading test compares "MC " with one blank to see that the
        // padding is kept.
        std::memset(s.analysisItem.name, ' ', sizeof s.analysisItem.name);
        std::memcpy(s.analysisItem.name, "MC", 2);
        s.analysisItem.method = 7;
        s.analysisItem.spare[0] = s.analysisItem.spare[1] = std::nan("");
        std::memcpy(s.currency, "USD", 3);
        RgrdHorizons& h = s.queryResults.horizons;
        h.count = 2;
        h.values = values;
        h.dates = dates;
        h.labels = labels;
        h.intervalText = intervalText;
        // The numbers of the interval (7, 2, 3, 5, 9) are all different, so two fields swapped
        // between writer and reader show up in the comparisons and in the golden record.
        h.interval.kind = 'd';
        h.interval.code = 7;
        h.interval.multiplier = 2;
        h.interval.shift = 3;
        h.interval.workdays = 5;
        h.interval.weekend[0] = 1;
        h.interval.weekend[6] = 1;
        // Eight characters are copied as they lie in the wide literal, without a terminator. This
        // needs QOVChar to be as wide as wchar_t; nameLen carries the length.
        std::memcpy(h.interval.name, L"WEEKDAY2", 8 * sizeof(QOVChar));
        h.interval.nameLen = 8;
        h.interval.extra = 9;
        TwvOutVarSet& m = s.methodOutVars;
        m.outVarCount = 2;
        m.outVarStrings = names;
        m.outVarLengths = lengths;
        m.outVarTypes = types;
        m.outVarCumul = cumuls;
        m.maxLabelLength = 40;
        // The names form a linked list, and the selection holds count, head and tail. The three
        // must agree: two names, starting at a and ending at b.
        a.next = &b;
        stats.keep = {2, &a, &b};
        s.statSelection = &stats;
        s.classVars.crossCount = 2;
        s.classVars.crossVars = cross;
        // Copied without a terminator, here and for the names below; the zero-initialised records
        // supply it. Code that reuses a record for a shorter name would have to clear it first.
        std::memcpy(crossInfo[0].name, "Region", 6);
        crossInfo[0].kind = 1;
        crossInfo[0].attr[0] = 8;
        crossInfo[0].attr[1] = 0;
        // The stored record takes attr[3] right after attr[0] and attr[1] and skips attr[2]. The
        // odd value 77 makes that visible in the golden bytes.
        crossInfo[0].attr[3] = 77;
        std::memcpy(crossInfo[1].name, "InstType", 8);
        crossInfo[1].kind = 2;
        crossInfo[1].attr[0] = 8;
        crossInfo[1].attr[1] = 8;
        s.classVars.crossNameInfo = crossInfo;
        const char* vn[3] = {"RATE", "FX", "RATING"};
        // Two widths of 8 and one of 12 exercise both forms of the market descriptions. The third
        // variable starts at 8 + 8 = 16, which the reading test expects as its offset.
        const int32_t vw[3] = {8, 8, 12};
        for (int i = 0; i < 3; ++i) {
            std::memcpy(vars[i].name, vn[i], std::strlen(vn[i]));
            vars[i].attr[0] = vw[i];
        }
        s.gridClient.market.vars = vars;
        s.gridClient.items.baseCaseRow = baseRow;
        std::memcpy(instTypes, "BOND", 4);
        std::memcpy(instTypes + 33, "SWAP", 4);
        s.gridClient.positions.instTypes = instTypes;
        s.gridClient.positions.instTypeCount = 2;
        s.gridClient.positions.positionCount = 25;
        s.fxSpots = &fx;
        userFiles.destDir = udir;
        userFiles.srcNames = unames;
        userFiles.srcCount = 1;
        userFiles.destSwitches = TWV_UF_SHARED;
        s.gridSetup.userFiles = &userFiles;
        std::memcpy(s.cubeHeader.label, label, sizeof label);
        // Seconds counted from 1960-01-01: 23376 days of 86400 seconds. The base date 23390 used
        // above counts days from the same start, so it lies 14 days later.
        s.cubeHeader.cubeDateTime = 2019686400;   /* 2024-01-01 00:00:00 */
        s.cubeHeader.shortName = shortName;
        s.runInfo.numReplications = 4;
        s.baseDates.base = 23390;
        s.nodesInUse = 1;
        std::memcpy(positions[0].name, "InstID", 6);
        positions[0].kind = 2;
        positions[0].attr[0] = 8;
        std::memcpy(positions[1].name, "Holding", 7);
        positions[1].kind = 1;
        positions[1].attr[0] = 8;
        positions[1].attr[1] = 8;
        s.gridClient.positions.pos.info = positions;
        s.gridClient.positions.pos.count = 2;
        // Read at the time of the call, so a test has to set the flag before writeCube().
        if (withMitigation) {
            std::memcpy(mitColumns[0].name, "EXPOSUREID", 10);
            mitColumns[0].attr[0] = 12;
            std::memcpy(mitColumns[1].name, "AMOUNT", 6);
            mitColumns[1].kind = 1;
            mitColumns[1].attr[0] = 8;
            // The 12-byte id ends at 12, and the number starts at 16, the next multiple of 8. A
            // reader that added up the lengths would get 12 and fail the comparison.
            mitColumns[1].attr[1] = 16;
            mit = TwvMitState{};
            mit.info = mitColumns;
            mit.count = 2;
            mit.rowSetting = 3;
            s.mitState = &mit;
        }
    }
    /* the run sent mitigation rows of two columns: an id of 12 bytes and a number behind it */
    bool withMitigation = false;
    NameInfo mitColumns[2] = {};
    TwvMitState mit{};
};

/* The built kinds in the order the PRICE sequence writes them. */
constexpr int32_t kWritten[] = {17, 5, 6, 9, 15, 10, 0, 1, 16, 19, 20, 7, 21, 8, 18, 2, 23, 24, 25, 26, 28, 30, 22, 3};

// Gives the tests two halves of a round trip: writeCube() runs a pricing state through to a closed
// descriptor, and openCube() starts a fresh run on it and stops after the version, so that a test
// can add its own slots and flags before it reads the rest.
class CubeObjectTest : public CubeStoreTest {
protected:
    // The state keeps pointers into this object after writeCube(), so it belongs to the test and
    // not to the helper.
    Fixture fx;
    // The run's environment handle points here, so a slot set after openCube() still takes effect
    // in the reads that follow. The SEFRANE_ constants are the indexes.
    void* words[SEFRANE_INSTANCE_WORDS] = {};
    uint32_t storedRunFlags = 0;    /* option flags the pricing run stores with the cube */
    uint32_t storedModeFlags = 0;

    /* Write the fixture's cube through the frame and close it. */
    void writeCube() {
        reset(*state, TWV_TASK_PRICE);
        fx.into(*state);
        // Added after into(), which assigns both flag words outright and would wipe bits set
        // earlier.
        state->options.runFlags |= storedRunFlags;
        state->options.modeFlags |= storedModeFlags;
        create(*state);
        for (int32_t which = 0; which < 2; ++which) {
            const auto file = dir / ("env" + std::to_string(which));
            // The stream is a temporary and closes at the end of the statement, so the bytes are
            // on disk before the file is read for the descriptor. Their lengths, 9 and 10, are
            // what the tests look for later.
            std::ofstream(file, std::ios::binary) << (which == 0 ? "METASTORE" : "DATASTORE!");
            const std::wstring w = file.wstring();
            ASSERT_EQ(TwvWriteEnvObject(state.get(), w.c_str(), static_cast<int32_t>(w.size()), which), 0);
        }
        // step() returns the code given to xexit, so 0 shows that the sequence ran to its last
        // line; a refusal on the way would end it with another code such as 1012. A last argument
        // of 8 writes and 1 reads.
        EXPECT_EQ(step([&] {
                      TwvReadWritePositionInfo(state.get(), 8);
                      for (const int32_t kind : kWritten) TwvReadWriteObject(state.get(), kind, 8);
                      TwvReadWriteNameInfo(state.get(), nullptr, 8);
                      xexit(0, 0);
                  }),
                  0)
            << ::testing::PrintToString(notes());
        TwvCloseCubeDesc(state.get(), 1, 1);
    }
    /* A fresh QUERY run with the stored cube open. */
    void openCube() {
        // The reset comes first because it replaces the state: the environment handle, and
        // whatever flags a test wants, must be set after it. A failed ASSERT here leaves just this
        // helper, not the calling test.
        reset(*state, TWV_TASK_QUERY);
        words[SEFRANE_LOAD_MINIMAL] = reinterpret_cast<void*>(&loadMinimal);
        state->riskEnv = words;
        ASSERT_EQ(TwvOpenCubeDesc(state.get()), 0);
        // The version is read straight after opening, ahead of the other items that the tests ask
        // for.
        ASSERT_EQ(step([&] {
                      TwvReadVersion(state.get());
                      xexit(0, 0);
                  }),
                  0);
    }
};

TEST_F(CubeObjectTest, AWrittenCubeReadsBackIntoAnEqualState) {
    writeCube();
    openCube();
    // Other tests read a cube through the same stub, so the counter is cleared just before the
    // read it has to count.
    gLoads = 0;
    void* list = nullptr;
    // The checks inside the lambda are EXPECTs: a failed ASSERT would return from the lambda
    // before xexit, and the step would report a different code than 0.
    ASSERT_EQ(step([&] {
                  EXPECT_EQ(TwvReadPriceCube(state.get(), nullptr, &list), 0);
                  xexit(0, 0);
              }),
              0)
        << ::testing::PrintToString(notes()) << argsOf(432);
    const RGRDStr& s = *state;
    EXPECT_EQ(gLoads, 1);
    EXPECT_EQ(gLoadedLength, 9) << "the metadata image, loaded from memory";
    EXPECT_EQ(s.cubeDesc.envFlags, 0x1) << "a QUERY without user statistics loads only the metadata";
    EXPECT_EQ(s.options.filesPrefixLength, 12);
    EXPECT_EQ(s.options.marketVarCount, 3);
    EXPECT_EQ(s.options.runFlags & 0x8000u, 0x8000u);
    EXPECT_EQ(s.options.runFlags & 0x80000u, 0u) << "cleared when written";
    EXPECT_EQ(s.options.modeFlags & 0x400u, 0u);
    EXPECT_EQ(std::string(s.currency, 3), "USD");
    // The loaded cube's name comes from the analysis item, which into() named "MC"; the short name
    // "x" and the label are kept apart from it.
    EXPECT_EQ(std::string(s.cubeDesc.loadedCubeName, 2), "MC");
    EXPECT_EQ(s.runOptions.workerMemLimit, 0);
    EXPECT_EQ(s.nodesInUse, 1);
    EXPECT_STREQ(s.cubeHeader.label, "my cube");
    EXPECT_EQ(s.cubeHeader.cubeDateTime, 2019686400);
    // into() sets no alert time, and a missing time is NaN. NaN is unequal even to itself, so
    // EXPECT_EQ could not express this.
    EXPECT_TRUE(std::isnan(s.cubeHeader.alertDateTime));
    EXPECT_STREQ(s.cubeHeader.shortName, "x");
    // The writer takes this count from the grid client's positions, but the reader puts it in the
    // price setup.
    EXPECT_EQ(s.priceSetup.positionCount, 25);
    EXPECT_EQ(s.runInfo.numReplications, 4);
    EXPECT_EQ(s.analysisItem.method, 7);
    EXPECT_EQ(std::string(s.analysisItem.name, 3), "MC ");
    const RgrdHorizons& h = s.queryResults.horizons;
    ASSERT_EQ(h.count, 2);
    EXPECT_EQ(h.values[1], 2);
    EXPECT_EQ(h.dates[0], 23391);
    EXPECT_STREQ(h.labels[1], "L2");
    EXPECT_STREQ(h.intervalText, "WEEKDAY");
    EXPECT_EQ(h.interval.multiplier, 2);
    EXPECT_EQ(h.interval.shift, 3);
    EXPECT_EQ(h.interval.code, 7);
    EXPECT_EQ(h.interval.workdays, 5);
    EXPECT_EQ(h.interval.weekend[6], 1);
    EXPECT_EQ(h.interval.nameLen, 8);
    EXPECT_EQ(h.interval.extra, 9);
    const TwvOutVarSet& m = s.methodOutVars;
    ASSERT_EQ(m.outVarCount, 2);
    EXPECT_EQ(std::string(m.outVarStrings[1], 5), "CUMPL");
    EXPECT_EQ(m.outVarTypes[1], 5u);
    EXPECT_EQ(m.outVarCumul[0], nullptr);
    ASSERT_NE(m.outVarCumul[1], nullptr);
    EXPECT_STREQ(m.outVarCumul[1]->discount, "DISC");
    EXPECT_EQ(m.outVarCumul[1]->numHorizons, 12);
    EXPECT_EQ(m.outVarCumul[1]->optimize, 2);
    EXPECT_EQ(s.outVars.outVarCount, 2) << "the actual set is made from the list";
    ASSERT_NE(s.statSelection, nullptr);
    EXPECT_EQ(s.statSelection->keep.count, 2);
    ASSERT_EQ(s.classVars.crossCount, 2);
    EXPECT_EQ(std::string(s.classVars.crossVars[1]->name), "InstType");
    EXPECT_EQ(s.classVars.crossVars[0]->kind, 1);
    // The key is the two class variables side by side, 8 + 8 = 16 bytes, with the second one at
    // offset 8.
    EXPECT_EQ(s.cubeDesc.keyLength, 16);
    EXPECT_EQ(s.cubeDesc.keyOffsets[1], 8);
    EXPECT_EQ(s.cubeDesc.keyOrder[1], 1);
    const auto* infos = static_cast<const NameInfo*>(s.classVars.crossNameInfo);
    EXPECT_EQ(std::string(infos[0].name), "Region");
    EXPECT_EQ(infos[0].attr[3], 77);
    EXPECT_EQ(infos[1].attr[1], 8);
    ASSERT_EQ(s.cubeDesc.mktDescCount, 3);
    EXPECT_STREQ(s.cubeDesc.mktDescs[2].name, "RATING");
    EXPECT_EQ(s.cubeDesc.mktDescs[2].width, 12);
    // The offset is the sum of the widths before it, 8 for RATE and 8 for FX.
    EXPECT_EQ(s.cubeDesc.mktDescs[2].offset, 16);
    ASSERT_EQ(s.cubeDesc.baseCaseCount, 3);
    EXPECT_EQ(s.cubeDesc.baseCase[2], 3.5);
    EXPECT_EQ(s.gridClient.positions.instTypeCount, 2);
    // The names come back in the same slots of 33 bytes in which they were written.
    EXPECT_STREQ(s.gridClient.positions.instTypes + 33, "SWAP");
    const auto* spots = static_cast<const TwvFxSpots*>(s.fxSpots);
    ASSERT_NE(spots, nullptr);
    EXPECT_EQ(std::string(spots->codes, 6), "EURUSD");
    EXPECT_EQ(spots->rates[0], 1.1);
    const auto* u = static_cast<const TwvUserFiles*>(s.gridSetup.userFiles);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->destDir, "/files");
    EXPECT_STREQ(u->srcNames[0], "a.x");
    EXPECT_EQ(u->destSwitches, TWV_UF_SHARED);
    // The bit tells later code that this list was read from a cube and not given by the run; the
    // mask is compared with itself so that the check does not depend on its value.
    EXPECT_EQ(u->stateBits & TWV_UF_READ_BACK, TWV_UF_READ_BACK);
    ASSERT_EQ(s.gridClient.positions.pos.count, 2);
    EXPECT_EQ(std::string(s.gridClient.positions.pos.info[1].name), "Holding");
    EXPECT_EQ(s.gridClient.positions.pos.info[1].attr[1], 8);
    // The fixture gives no output settings, so the values that return are the defaults the writer
    // stored.
    EXPECT_EQ(s.cubeDesc.output.level1, 0.05);
    EXPECT_EQ(s.cubeDesc.output.setting4, 32);
}

TEST_F(CubeObjectTest, TheFixedLayoutsHoldTheirGoldenBytes) {
    writeCube();
    /* CubeInfo: the block's offsets up to the method */
    const std::string ci = item(cubePath, "CubeInfo");
    // The last number checked in the leading block starts at 404 and ends at 408, so a shorter
    // item has to stop the test before the offsets are used.
    ASSERT_GE(ci.size(), 408u);
    // The explicit length matters: the text has 19 characters, and without the 20 the string would
    // end before its NUL.
    EXPECT_EQ(std::string(ci.data(), 20), std::string("2024-01-01 00:00:00\0", 20));
    // A time is stored as a text field of 33 bytes followed by a number of 8. The second time
    // therefore starts at 33 + 8 = 41, and its number at 41 + 33 = 74.
    EXPECT_EQ(f64At(ci, 33), 2019686400);
    EXPECT_EQ(ci[41], '\0') << "a missing time has an empty text";
    EXPECT_TRUE(std::isnan(f64At(ci, 74)));
    EXPECT_EQ(std::string(ci.data() + 123, 8), std::string("my cube\0", 8));
    // Four-byte numbers follow one another here (380, 384, 388), then an eight-byte date at 392,
    // so the next number is at 400. Inserting a field ahead of them would shift what existing
    // cubes hold.
    EXPECT_EQ(i32At(ci, 380), 25);
    EXPECT_EQ(i32At(ci, 384), 4);
    EXPECT_EQ(i32At(ci, 388), 0);
    EXPECT_EQ(f64At(ci, 392), 23390);
    EXPECT_EQ(i32At(ci, 400), 2);
    EXPECT_EQ(i32At(ci, 404), 7);
    /* the end: grid-file version, the cube name with its NUL, one empty reference per list, no sub-cubes */
    const std::string empty = std::string(8, ' ') + i32(0) + std::string(8, ' ') + i32(0) + i32(0) + i32(1);
    // The length 2 counts the NUL behind "x", unlike the counted texts made by text(), which store
    // the bare characters.
    const std::string tail = i32(113) + i32(2) + std::string("x\0", 2) + i32(1) + empty + i32(1) + empty + i32(0);
    // Compared from the end, so that the bytes between the fixed block and this tail don't have to
    // be spelled out.
    EXPECT_EQ(ci.substr(ci.size() - tail.size()), tail);
    /* the 71-byte interval record */
    const std::string hz = item(cubePath, "Horizons");
    // The order differs from that of the structure: code 7, multiplier 2, extra 9, workdays 5,
    // shift 3. The name is stored with one byte per character in a field of 22 (8 + 14), then come
    // its length, the kind and the seven weekend flags.
    const std::string record = std::string(9, '\0') + i32(0) + i32(0) + i32(7) + i32(2) + i32(9) + i32(5) + i32(3) +
                               std::string("WEEKDAY2") + std::string(14, '\0') + i32(8) + "d" +
                               std::string("\1\0\0\0\0\0\1", 7);
    // Guards the expected value itself: 9 + 7 × 4 + 22 + 4 + 1 + 7 = 71. A miscounted literal
    // would otherwise look like an error of the writer.
    ASSERT_EQ(record.size(), 71u);
    EXPECT_EQ(hz.substr(0, 8 + 71), i32(2) + i32(1) + record);
    /* OutData: 44 bytes of the defaults */
    EXPECT_EQ(item(cubePath, "OutData"), f64(0.05) + i32(1) + i32(0) + i32(5) + i32(32) + i32(0) + f64(0.5) + i32(0) +
                                             i32(0));
    /* Options: the grid-file path length 12 is followed by "12c" */
    const std::string op = item(cubePath, "Options");
    EXPECT_EQ(i32At(op, 52), 12);
    // The fixed block ends at 672 and a counted text follows: four bytes for the length 3, then
    // the characters.
    EXPECT_EQ(op.substr(672, 7), i32(3) + "12c");
    EXPECT_EQ(op.substr(op.size() - 12), i32(0) + i32(0) + i32(0)) << "no filter, no sub-cubes";
    // The codes carry no length of their own; the count 2 gives 2 × 3 = 6 characters, and as many
    // rates follow.
    EXPECT_EQ(item(cubePath, "FxSpots"), i32(2) + "EURUSD" + f64(1.1) + f64(1.0));
    // The counts 2 and 1 add up to the run's three variables. Of the widths only RATING's 12 is
    // stored; RATE and FX come back as 8 without any bytes for it.
    EXPECT_EQ(item(cubePath, "MktVarDescs"), i32(2) + i32(1) + text("RATE") + text("FX") + text("RATING") + i32(12));
    // The kind takes a single byte, then come attr[0], attr[1] and attr[3]: 8, 0, 77 for Region
    // and 8, 8, 0 for InstType.
    EXPECT_EQ(item(cubePath, "ClassVarNameInfo"), text("Region") + std::string("\1") + i32(8) + i32(0) + i32(77) +
                                                      text("InstType") + std::string("\2") + i32(8) + i32(8) + i32(0));
    // Behind the variables lie the key length 16, as a 64-bit number, and one 32-bit offset for
    // each variable, 0 and 8.
    EXPECT_EQ(item(cubePath, "ClassVars"), i32(2) + std::string("\1") + text("Region") + i32(8) + std::string("\2") +
                                               text("InstType") + i32(8) + i64(16) + i32(0) + i32(8));
    /* kinds the run holds nothing for write nothing */
    for (const char* absent : {"CFDates", "Hierarchies", "Compvars", "UIDefaults", "SchemaDescs", "EconomicData", "MITVARDESCS"})
        EXPECT_EQ(item(cubePath, absent), "") << absent;
}

/*
** The mitigation rows' columns are stored with the row setting behind them
** (name, kind, length, offset each) and read back into the mitigation
** state of a run on the cube.
*/
TEST_F(CubeObjectTest, TheMitigationColumnsAreStoredWithTheirSettingAndReadBack) {
    // Set before writeCube(), since the state is filled in there; set later, the item would stay
    // empty as in the test above.
    fx.withMitigation = true;
    writeCube();
    EXPECT_EQ(item(cubePath, "MITVARDESCS"), i32(2) + text("EXPOSUREID") + i32(0) + i32(12) + i32(0) + text("AMOUNT") +
                                                 i32(1) + i32(8) + i32(16) + i32(3));
    openCube();
    // Nothing of the writing run may be left, or the checks below would compare the old columns
    // with themselves.
    ASSERT_EQ(state->mitState, nullptr);
    void* list = nullptr;
    ASSERT_EQ(step([&] {
                  EXPECT_EQ(TwvReadPriceCube(state.get(), nullptr, &list), 0);
                  xexit(0, 0);
              }),
              0)
        << ::testing::PrintToString(notes());
    const TwvMitState* m = state->mitState;
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->count, 2);
    // The reader also hands the count to the mitigation data, so both places have to agree.
    EXPECT_EQ(state->mitigationData.varCount, 2);
    EXPECT_STREQ(m->info[0].name, "EXPOSUREID");
    EXPECT_EQ(m->info[0].kind, 0);
    EXPECT_EQ(m->info[0].attr[0], 12);
    EXPECT_STREQ(m->info[1].name, "AMOUNT");
    EXPECT_EQ(m->info[1].kind, 1);
    EXPECT_EQ(m->info[1].attr[1], 16);
    EXPECT_EQ(m->rowSetting, 3);
}

TEST_F(CubeObjectTest, TheStoredOptionsMergeWithTheRunsOwnBits) {
    writeCube();
    // Each half holds a stored word, the run's word and the result wanted under a mask. The mask
    // narrows the comparison to the bit in question, because the merge leaves other bits in the
    // word; the half a case does not use has mask 0 and compares 0 with 0.
    struct Case {
        const char* name;
        uint32_t stored1, run1, want1, mask1;
        uint32_t stored2, run2, want2, mask2;
    } cases[] = {
        {"hide paths from the run", 0x0, 0x8, 0x8, 0x8, 0, 0, 0, 0},
        {"0x800 set by the run", 0x0, 0x800, 0x800, 0x800, 0, 0, 0, 0},
        {"0x800 kept from the cube", 0x800, 0x0, 0x800, 0x800, 0, 0, 0, 0},
        {"timing trace set by the run", 0x0, 0x1000000, 0x1000000, 0x1000000, 0, 0, 0, 0},
        {"0x2 is the run's: cleared", 0x2, 0x0, 0x0, 0x2, 0, 0, 0, 0},
        {"0x2 is the run's: set", 0x0, 0x2, 0x2, 0x2, 0, 0, 0, 0},
        {"second 0x4000 set by the run", 0, 0, 0, 0, 0x0, 0x4000, 0x4000, 0x4000},
        {"second 0x8 cleared unless the run has it", 0, 0, 0, 0, 0x8, 0x0, 0x0, 0x8},
        {"second 0x8 kept with the run's", 0, 0, 0, 0, 0x8, 0x8, 0x8, 0x8},
        {"second 0x40000 cleared after the read", 0, 0, 0, 0, 0x40000, 0x40000, 0x0, 0x40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        /* the stored words patched in the descriptor's Options item */
        std::string op = item(cubePath, "Options");
        // The words lie at offsets 24 and 36 of the block, and the task at offset 0. The 0x8000
        // bit is kept as the fixture wrote it.
        const uint32_t first = c.stored1 | 0x8000u;
        std::memcpy(op.data() + 24, &first, 4);
        std::memcpy(op.data() + 36, &c.stored2, 4);
        // A task stored by another run must not replace the reader's own; the check on runType
        // after the read looks for that.
        const int32_t storedKind = 5;
        std::memcpy(op.data(), &storedKind, 4);
        std::vector<std::pair<std::string, std::string>> items;
        // Rebuilds the whole store with its other members unchanged, in the order in which they
        // were listed.
        for (const std::string& key : members(cubePath)) items.emplace_back(key, key == "Options" ? op : item(cubePath, key));
        std::filesystem::remove(cubePath);
        writeStore(cubePath, items);
        openCube();
        // Assigned after openCube(), whose reset would drop them, and before the read, which
        // merges them with the stored words. For second 0x8, a stored 0x8 with a run word of 0
        // ends as 0, and with 0x8 in both it stays.
        state->options.runFlags = c.run1;
        state->options.modeFlags = c.run2;
        state->options.interactiveMode = -1;
        ASSERT_EQ(step([&] {
                      EXPECT_EQ(TwvReadPriceCube(state.get(), nullptr, nullptr), 0);
                      xexit(0, 0);
                  }),
                  0);
        EXPECT_EQ(state->options.runFlags & c.mask1, c.want1);
        EXPECT_EQ(state->options.modeFlags & c.mask2, c.want2);
        EXPECT_EQ(state->options.runType, TWV_TASK_QUERY);
        EXPECT_EQ(state->options.interactiveMode, -1);
        // The next round removes and rewrites the file, so it must not be held open.
        closeStore(*state);
    }
}

// The run's own names keep their place at the front and only missing ones are appended: B, C
// merged with the stored A, B gives B, C, A and a count of 3, with B not doubled.
TEST_F(CubeObjectTest, StoredStatisticsAreAddedToTheRunsAndANegativeCountStays) {
    writeCube();   /* stored: A, B */
    openCube();
    TwvStatName b{const_cast<char*>("B"), nullptr};
    TwvStatName c{const_cast<char*>("C"), nullptr};
    b.next = &c;
    TwvStatSelection run{};
    // The state points at this local selection and the merge extends it in place, which is why the
    // result is read from run itself.
    run.keep = {2, &b, &c};
    state->statSelection = &run;
    ASSERT_EQ(TwvReadWriteObject(state.get(), 7, 1), 0);
    std::vector<std::string> names;
    for (const TwvStatName* n = run.keep.head; n != nullptr; n = n->next) names.emplace_back(n->name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(run.keep.count, 3);
    closeStore(*state);
    /* a stored count of -1 with no names of the run's own */
    std::filesystem::remove(cubePath);
    // Written by hand, because the fixture produces a count of 2. The count -1 with empty lists
    // must return as -1: neither rounded up to 0 nor used as a number of names to read.
    writeStore(cubePath, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)},
                          {"Statistics", i32(-1) + i32(0) + i32(0)}});
    openCube();
    ASSERT_EQ(TwvReadWriteObject(state.get(), 7, 1), 0);
    ASSERT_NE(state->statSelection, nullptr);
    EXPECT_EQ(state->statSelection->keep.count, -1);
    EXPECT_EQ(state->statSelection->keep.head, nullptr);
}

TEST_F(CubeObjectTest, EnvironmentFilesAreCopiedWholeThroughTheFixedBuffer) {
    // An empty file and two lengths one byte apart, so that a copy which loses or adds the last
    // piece at that boundary is noticed.
    for (const size_t size : {size_t{0}, size_t{8096}, size_t{8097}}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // The letters run from 'a' to 'w' and start again. In the largest file the last byte, at
        // index 8096 = 352 × 23, is an 'a' once more.
        for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 23);
        const auto file = dir / ("store" + std::to_string(size));
        std::ofstream(file, std::ios::binary) << content;
        reset(*state, TWV_TASK_PRICE);
        create(*state);
        const std::wstring w = file.wstring();
        EXPECT_EQ(TwvWriteEnvObject(state.get(), w.c_str(), static_cast<int32_t>(w.size()), 1), 0);
        TwvCloseCubeDesc(state.get(), 1, 1);
        // The content follows a 64-bit length; for the empty file the item is just those eight
        // zero bytes.
        EXPECT_EQ(item(cubePath, "RiskDatastore"), i64(static_cast<int64_t>(size)) + content);
        openCube();
        void* data = nullptr;
        // Starts at -1 so that a size of 0 for the empty file must have been set by the read.
        int64_t got = -1;
        EXPECT_EQ(ReadEnvObject(state.get(), nullptr, nullptr, &data, &got), 0);
        EXPECT_EQ(got, static_cast<int64_t>(size));
        // With no content the pointer may be null, and memcmp must not be given a null pointer
        // even for a length of 0.
        if (size > 0) {
            EXPECT_EQ(std::memcmp(data, content.data(), size), 0);
        }
        closeStore(*state);
        std::filesystem::remove(cubePath);
    }
    /* a file that cannot be opened: 277, and the descriptor is marked failed */
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    const std::wstring none = (dir / "none").wstring();
    // Earlier notes are dropped, since the comparison below wants 277 and nothing else.
    qovt::clearHostRecords();
    // The failure is reported by the return value 1 and does not end the run, so no step() is
    // needed around the call.
    EXPECT_EQ(TwvWriteEnvObject(state.get(), none.c_str(), static_cast<int32_t>(none.size()), 0), 1);
    EXPECT_EQ(notes(), std::vector<int32_t>{277});
    EXPECT_EQ(state->cubeDesc.failed, 1);
}

// Just an address to hand out: the stub returns a pointer that is not null and the value behind it
// is not read here.
int32_t gStats = 0;
int32_t userStatistics(void**, void** out) {
    *out = &gStats;
    return 0;
}
int32_t gCreated = 0;
int32_t gDestroyed = 0;
// The table is static because the caller keeps the pointer after the call. It is a different array
// from the test's words, so the test can tell the new environment from the old one.
void** createInstance(ExtensionRec*, void*) {
    ++gCreated;
    static void* fresh[SEFRANE_INSTANCE_WORDS] = {};
    return fresh;
}
QovStatus destroyInstance(ExtensionRec*, void*) {
    ++gDestroyed;
    return QOV_OK;
}

TEST_F(CubeObjectTest, AQueryWithUserStatisticsLoadsBothStoresAndReleasingFreesThem) {
    writeCube();
    openCube();
    // Offering user statistics is what makes this query load the second store too, so the flags
    // become 0x3 where the plain query has 0x1.
    words[SEFRANE_GET_USER_STATISTICS] = reinterpret_cast<void*>(&userStatistics);
    ASSERT_EQ(step([&] {
                  EXPECT_EQ(TwvReadPriceCube(state.get(), nullptr, nullptr), 0);
                  xexit(0, 0);
              }),
              0);
    EXPECT_EQ(state->cubeDesc.envFlags, 0x3);
    ASSERT_NE(state->gridClient.items.envImages[1], nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(state->gridClient.items.envImages[1]), 10), "DATASTORE!");
    /* releasing: the loaded copies freed, the flags and the project cleared, a fresh risk environment */
    SefraneExtRec loader{};
    // The release goes through these two hooks, and the counters prove one destruction and one
    // creation, no more.
    loader.CreateInstance = createInstance;
    loader.DestroyInstance = destroyInstance;
    state->sefraneExt = reinterpret_cast<ExtensionRec*>(&loader);
    std::memcpy(state->envName, "TESTPROJ", 9);
    gCreated = gDestroyed = 0;
    EXPECT_EQ(ReleaseLoadedCubeDesc(state.get()), 0);
    EXPECT_EQ(state->cubeDesc.envFlags, 0);
    EXPECT_EQ(state->gridClient.items.envImages[0], nullptr);
    EXPECT_EQ(state->gridClient.items.envImages[1], nullptr);
    EXPECT_EQ(state->envName[0], '\0');
    EXPECT_EQ(gDestroyed, 1);
    EXPECT_EQ(gCreated, 1);
    EXPECT_NE(state->riskEnv, static_cast<void*>(words));
    // The loader is a local of this test; the state outlives it and must not keep the pointer.
    state->sefraneExt = nullptr;
}

std::vector<twvrec::MarketDataSource> gSources;
// Hands out the vector's own storage, so the pointer holds only until gSources is next changed.
int32_t marketSources(void**, int32_t* count, twvrec::MarketDataSource** out) {
    *count = static_cast<int32_t>(gSources.size());
    *out = gSources.empty() ? nullptr : gSources.data();
    return 0;
}

/*
** After the environment is read, the first of its market-data sources whose
** use flag is set becomes the run's: its value, its name (not one of 256
** characters or more) and a copy of its text; releasing the cube forgets it.
*/
TEST_F(CubeObjectTest, TheFirstMarketDataSourceMarkedForUseBecomesTheRuns) {
    char current[] = "CURRENT", hist[] = "HIST", other[] = "OTHER", curLib[] = "CURLIB", histLib[] = "HISTLIB",
         otherLib[] = "OTHERLIB", key[] = "KEYCOL";
    // The shortest name that is too long. Its source is still chosen, and the name alone is left
    // empty.
    std::string longName(256, 'N');
    // The use flag travels in extraNumber and the text in extraText; the rest of the record stays
    // zero.
    auto src = [](char* name, char* lib, char* text, int32_t use) {
        twvrec::MarketDataSource m{};
        m.name = name;
        m.libraryName = lib;
        m.extraText = text;
        m.extraNumber = use;
        return m;
    };
    struct Case {
        const char* what;
        std::vector<twvrec::MarketDataSource> sources;
        bool set;
        std::string value, name, text;
    };
    // The expected value is the library name in eight characters: "HISTLIB" has seven and gets a
    // blank, "OTHERLIB" fills the field. In the second case OTHER is marked as well, but HIST
    // stands before it and wins.
    const Case cases[] = {
        {"none marked", {src(current, curLib, nullptr, 0)}, false, "", "", ""},
        {"the first marked of two", {src(current, curLib, nullptr, 0), src(hist, histLib, key, 1), src(other, otherLib, nullptr, 1)},
         true, "HISTLIB ", "HIST", "KEYCOL"},
        {"a name too long to keep", {src(longName.data(), otherLib, nullptr, 1)}, true, "OTHERLIB", "", ""},
        {"no sources", {}, false, "", "", ""},
    };
    writeCube();
    // One written cube serves all the rounds, as they differ just in what the environment offers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openCube();
        gSources = c.sources;
        words[SEFRANE_GET_MKT_DATA_SRCS] = reinterpret_cast<void*>(&marketSources);
        ASSERT_EQ(step([&] {
                      EXPECT_EQ(TwvReadPriceCube(state.get(), nullptr, nullptr), 0);
                      xexit(0, 0);
                  }),
                  0);
        const TwvRunMarketSource& m = state->cubeDesc.marketSource;
        EXPECT_EQ(m.set, c.set ? 1 : 0);
        if (c.set) {
            EXPECT_EQ(std::string(m.value, 8), c.value);
            EXPECT_EQ(std::string(m.name), c.name);
            EXPECT_EQ(m.text != nullptr ? std::string(m.text) : std::string(), c.text);
            // Compares the pointers, not the characters: the run's text must have storage apart
            // from the source's.
            if (m.text != nullptr) {
                EXPECT_NE(m.text, key) << "the text is copied";
            }
        }
        EXPECT_EQ(ReleaseLoadedCubeDesc(state.get()), 0);
        EXPECT_EQ(state->cubeDesc.marketSource.set, 0);
        closeStore(*state);
    }
    // The entries point at arrays of this test that are about to go out of scope.
    gSources.clear();
}

int32_t gOverrideResult = 0;
int32_t gOverrideCalls = 0;
// The result is set per case: 0 accepts the override and -1 refuses it. The counter shows whether
// the call was made at all.
int32_t loadOverride(void**, const void*, int32_t, void*, int32_t) {
    ++gOverrideCalls;
    return gOverrideResult;
}
twvrec::MethodName gPvName{"PVMETH", nullptr};
bool gHasPvNames = false;
// A null list says that the environment has no post-pricing methods.
int32_t pvNames(void**, twvrec::MethodName** out) {
    *out = gHasPvNames ? &gPvName : nullptr;
    return 0;
}

/*
** Reading the metadata store: an override store is loaded over it (one the
** environment refuses is reported with its library and forgotten), and
** post-pricing or pre-query methods asked for are no longer asked for when
** the loaded environment has none.
*/
TEST_F(CubeObjectTest, TheEnvironmentReadLoadsTheOverrideAndDropsMethodRequestsTheEnvironmentCannotServe) {
    struct Case {
        const char* what;
        const char* overridePath;
        int32_t overrideResult;
        bool pvNames;
        bool expect758, expectPostPricing;
    };
    // The request bit and the override are independent: the second case loads its override without
    // complaint and still loses the post-pricing request, while the third is refused its override
    // and keeps the request.
    const Case cases[] = {
        {"no override, post-pricing methods present", "", 0, true, false, true},
        {"an override loaded, no post-pricing methods", "/lib/over.store", 0, false, false, false},
        {"an override refused", "/lib/over.store", -1, true, true, true},
    };
    /* the cube was priced with post-pricing variables and pre-query methods */
    storedRunFlags = 0x4000u;
    storedModeFlags = 0x100000u;
    writeCube();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openCube();
        words[SEFRANE_LOAD_OVERRIDE] = reinterpret_cast<void*>(&loadOverride);
        words[SEFRANE_GET_PV_METHOD_NAMES] = reinterpret_cast<void*>(&pvNames);
        gOverrideResult = c.overrideResult;
        gOverrideCalls = 0;
        gHasPvNames = c.pvNames;
        // Library names are padded to eight characters; the message below shows the name without
        // its trailing blank.
        char lib[] = "OVERLIB ";
        state->overrideLibref = lib;
        std::snprintf(state->storePaths.projectOverride, sizeof state->storePaths.projectOverride, "%s", c.overridePath);
        qovt::clearHostRecords();
        ASSERT_EQ(step([&] {
                      EXPECT_EQ(TwvReadPriceCube(state.get(), nullptr, nullptr), 0);
                      xexit(0, 0);
                  }),
                  0);
        // With an empty path the loader must not be called at all.
        EXPECT_EQ(gOverrideCalls, c.overridePath[0] != '\0' ? 1 : 0);
        const std::vector<int32_t> n = notes();
        EXPECT_EQ(std::count(n.begin(), n.end(), 758), c.expect758 ? 1 : 0);
        if (c.expect758) {
            EXPECT_EQ(argsOf(758), "7 OVERLIB");
            // A refused override is forgotten, so that nothing later in the run uses it; an
            // accepted path stays as it was.
            EXPECT_EQ(state->storePaths.projectOverride[0], '\0');
        } else {
            EXPECT_STREQ(state->storePaths.projectOverride, c.overridePath);
        }
        // The stored bit 0x4000 remains where the environment names a post-pricing method and is
        // cleared in the second case, where the list is null.
        EXPECT_EQ((state->options.runFlags & 0x4000u) != 0, c.expectPostPricing);
        /* the environment has no pre-query methods in any case */
        EXPECT_EQ(state->options.modeFlags & 0x100000u, 0u);
        // lib ends with this round, so the state must not keep pointing at it.
        state->overrideLibref = nullptr;
    }
}

TEST_F(CubeObjectTest, NodeItemsAreNotedByTheirEndsAndADescriptorWithoutOutDataHasTheDefaults) {
    reset(*state, TWV_TASK_PRICE);
    create(*state);
    // The elements start zeroed, which gives the unused paths their empty text and terminates the
    // nine characters copied below.
    std::vector<TwvCubeMachine> nodes(10);
    for (int32_t i = 0; i < 10; ++i) {
        nodes[static_cast<size_t>(i)].sequence = i;
        std::snprintf(nodes[static_cast<size_t>(i)].machine, TWV_PATH_BYTES, "m%d", i);
    }
    std::memcpy(nodes[3].files[8], "/p/params", 9);
    nodes[3].sizes[8] = 99;
    state->gridClient.cubeMachines = nodes.data();
    state->gridClient.cubeMachineCount = 10;
    // One less than the number of machines: the run that reads this 9 back gets ten machine items.
    state->nodesInUse = 9;
    state->debugFlag = 1;
    qovt::clearHostRecords();
    ASSERT_EQ(TwvReadWriteMachineNames(state.get(), 8, 0), 0);
    // Ten items leave four notes rather than ten, so a large grid does not flood the log;
    // debugFlag is switched on above for them.
    EXPECT_EQ(notes(), (std::vector<int32_t>{545, 546, 547, 546}));
    EXPECT_EQ(argsOf(547), "MACHINE 8");
    ASSERT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_NNODES, 8), 0);
    TwvCloseCubeDesc(state.get(), 1, 1);
    /* an empty path is a length 0 with no bytes */
    const std::string m0 = item(cubePath, "Machine0");
    EXPECT_EQ(m0.substr(0, 4 + 2 + 4), text("m0") + i32(0));
    openCube();
    qovt::clearHostRecords();
    // The node count is read ahead of the machine items, in line with the ten machines expected
    // from it.
    ASSERT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_NNODES, 1), 0);
    ASSERT_EQ(TwvReadWriteMachineNames(state.get(), 1, 0), 0);
    ASSERT_EQ(state->cubeDesc.machineCount, 10);
    const auto* read = static_cast<const TwvCubeMachine*>(state->cubeDesc.machines);
    EXPECT_STREQ(read[9].machine, "m9");
    EXPECT_STREQ(read[3].files[8], "/p/params");
    EXPECT_EQ(read[3].sizes[8], 99);
    EXPECT_EQ(read[3].files[0][0], '\0');
    /* no "OutData": the eight settings take their defaults, without a note */
    state->cubeDesc.output = TwvOutputSettings{};
    qovt::clearHostRecords();
    EXPECT_EQ(TwvReadWriteObject(state.get(), 10, 1), 0);
    EXPECT_TRUE(notes().empty());
    const TwvOutputSettings& o = state->cubeDesc.output;
    EXPECT_EQ(o.level1, 0.05);
    EXPECT_EQ(o.level2, 0.5);
    EXPECT_EQ(std::vector<int32_t>({o.setting1, o.setting2, o.setting3, o.setting4, o.setting5, o.setting6}),
              std::vector<int32_t>({1, 0, 5, 32, 0, 0}));
}

TEST_F(CubeObjectTest, RefusalsOfAFailedWriteAnOversizedLengthACredentialAndKindsWithoutLayout) {
    /* a write that fails ends the run; the descriptor is then never marked finished */
    reset(*state, TWV_TASK_PRICE);
    fx.into(*state);
    create(*state);
    // Counted from the writes already done by create(), so that the failure falls inside the
    // object and not in opening the store.
    faults.failWriteAt = faults.writes + 3;
    EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), 17, 8); }), 1012);
    EXPECT_EQ(state->cubeDesc.failed, 1);
    // The close is called just as after a good run; the earlier failure decides the outcome. The
    // version then has four numbers, 16 bytes, where the finished ones written by hand below have
    // five.
    TwvCloseCubeDesc(state.get(), 1, 1);
    EXPECT_EQ(item(cubePath, "Version").size(), 16u);
    std::filesystem::remove(cubePath);
    // Switched off again before the items below are written.
    faults.failWriteAt = 0;

    /* a counted text longer than the item holds, or than its field */
    struct Bad {
        const char* name;
        const char* key;
        std::string bytes;
        int32_t kind;
    } bads[] = {
        {"output-variable name beyond the item", "OutVars", i32(1) + i32(0) + i32(10000) + "VALUE", 6},
        {"market-variable name beyond its field", "MktVarDescs", i32(1) + i32(0) + text(std::string(40, 'M')), 15},
        /* the block and the settings (107 bytes without a grid-file path), then a filter text */
        {"a filter text beyond the item", "Options", std::string(672 + 107, '\0') + i32(10000) + "x=1", 0},
        {"a stored hierarchy", "Hierarchies", i32(1), 19},
        {"cash-flow buckets cut after their leg count", "CFDates", i32(1), 9},
    };
    // The stored lengths lie in different ways: 10000 with three or five bytes behind it, 40
    // characters that are present but don't fit the field, and 672 + 107 = 779 filler bytes that
    // bring the reader exactly to the filter's length. The last two items end right after their
    // first number.
    for (const Bad& b : bads) {
        SCOPED_TRACE(b.name);
        closeStore(*state);
        std::filesystem::remove(cubePath);
        writeStore(cubePath, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)}, {b.key, b.bytes}});
        openCube();
        // Agrees with the counts 1 + 0 stored in the market descriptions, so that the overlong
        // name is left as the thing to refuse.
        state->options.marketVarCount = 1;
        // Nothing in the lambda calls xexit, so the code 1012 can only come from the reader.
        EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), b.kind, 1); }), 1012);
        EXPECT_TRUE(noted(432)) << ::testing::PrintToString(notes());
    }
    closeStore(*state);
    std::filesystem::remove(cubePath);

    /* a library options text is stored without its credential value */
    reset(*state, TWV_TASK_PRICE);
    fx.into(*state);
    QovpTableRef ref{};
    std::memcpy(ref.libref, "HIST", 4);
    std::memcpy(ref.member, "DATES", 5);
    ref.options = "USER=risk PWD=s3cret SCHEMA=x";
    // Attached before the object is written; ref is a local, and the state borrows it for that
    // write.
    state->cubeHeader.histDatesTable.ref = &ref;
    create(*state);
    ASSERT_EQ(TwvReadWriteObject(state.get(), 17, 8), 0);
    TwvCloseCubeDesc(state.get(), 1, 1);
    const std::string ci = item(cubePath, "CubeInfo");
    EXPECT_EQ(ci.find("s3cret"), std::string::npos);
    // The keyword goes together with its value and one separator, so the neighbours stay properly
    // divided.
    EXPECT_NE(ci.find(text("USER=risk SCHEMA=x")), std::string::npos);
    char out[64];
    // The match ignores case and takes a whole keyword, so XPWD stays. A quoted value is removed
    // up to its closing quote, blank included, and a removal in the middle leaves one semicolon,
    // not two.
    struct Strip { const char* in; const char* out; } strips[] = {
        {"PWD=abc", ""}, {"USER=a;PWD=abc;DB=b", "USER=a;DB=b"}, {"user=a pwd='x y' db=b", "user=a db=b"},
        {"XPWD=keep", "XPWD=keep"},
    };
    for (const Strip& s : strips) {
        twvCubeWithoutCredentials(s.in, out, sizeof out);
        EXPECT_STREQ(out, s.out) << s.in;
    }
}

/*
** The run's schemas stored in "SchemaDescs" with no files on the nodes; read
** by a later run that defines one of the names itself, the stored one of
** that name leaves the run's definition alone and the other joins the list,
** its table opened again. A schema whose files the nodes keep stores each
** node's file and size, and is read back with them, not reopened; a record
** of fewer nodes than the cube has is refused.
*/
TEST_F(CubeObjectTest, SchemasAreStoredAndJoinTheLaterRunsOwn) {
    writeWorkTable("iss", {{"InstID", 8}, {"Issuer", 8}}, {{"A", "Acme"}});
    writeWorkTable("sec", {{"InstID", 8}, {"Sector", 8}}, {{"A", "Banks"}});
    // Builds an entry as the SCHEMA statement would leave it. The path is kept as a pointer, so
    // its array has to outlive the entry; library and engine are blank-padded to eight characters,
    // which is also how they are stored.
    auto entry = [](const char* name, int32_t key, const char* member, char* path) {
        TwvSchemaEntry e{};
        std::strcpy(e.name, name);
        e.classIndex = key;
        std::memcpy(e.table.libref, "WORK    ", 8);
        std::memcpy(e.table.engine, "BASE    ", 8);
        std::strcpy(e.table.member, member);
        e.table.path = path;
        e.fromStatement = 1;
        return e;
    };
    // Hides the test class's directory of the same name for the rest of this test.
    char dir[] = "/data/risk";
    TwvSchemaEntry written[2] = {entry("issuers", 1, "iss", nullptr), entry("sectors", 0, "sec", dir)};
    written[0].next = &written[1];
    reset(*state, TWV_TASK_PRICE);
    fx.into(*state);
    state->schemaInfo.head = &written[0];
    // Head, tail and count are set by hand here and must match the link made above.
    state->schemaInfo.tail = &written[1];
    state->schemaInfo.count = 2;
    create(*state);
    // The lambda returns normally, and step() reports that as -1.
    ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_SCHEMA, 8), 0); }), -1);
    // The list consists of locals, so the state lets go of it before the descriptor is closed.
    state->schemaInfo = RgrdSchemaInfo{};
    TwvCloseCubeDesc(state.get(), 1, 1);
    // A null path is stored as a length of 0 with no characters, as for the first schema; the
    // second has its counted text in the same place.
    const std::string descs = i32(2) + text("issuers") + i32(1) + i32(0) + "WORK    BASE    " + text("iss") + i32(0) +
                              i32(0) + text("sectors") + i32(0) + i32(0) + "WORK    BASE    " + text("sec") + i32(0) +
                              text("/data/risk");
    EXPECT_EQ(item(cubePath, "SchemaDescs"), descs);
    // One number per schema, in the order of the list; 0 says that no node files follow.
    EXPECT_EQ(item(cubePath, "SchemaGridFiles"), i32(0) + i32(0));

    /* a QUERY run whose own SCHEMA statement defines "ISSUERS" on another table */
    openCube();
    // Differs from the stored "issuers" in case, table and key, which shows that names are matched
    // without regard to case and that nothing of the stored entry replaces the run's.
    TwvSchemaEntry own = entry("ISSUERS", 2, "sec", nullptr);
    own.table.present = 1;   /* as its statement left it */
    state->schemaInfo.head = state->schemaInfo.tail = &own;
    state->schemaInfo.count = 1;
    ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_SCHEMA, 1), 0); }), -1);
    std::vector<const TwvSchemaEntry*> list;
    for (auto* e = static_cast<const TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next) list.push_back(e);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], &own);
    EXPECT_STREQ(own.table.member, "sec") << "the run's own definition stays";
    EXPECT_EQ(own.classIndex, 2);
    EXPECT_STREQ(list[1]->name, "sectors");
    EXPECT_EQ(list[1]->classIndex, 0);
    EXPECT_STREQ(list[1]->table.path, "/data/risk");
    EXPECT_EQ(state->schemaInfo.count, 2);
    EXPECT_EQ(list[1]->table.present, 1) << "its table opened again";
    // The tables are numbered by their place in the joined list, so the stored schema that was
    // added gets 1 although it was also second when written.
    EXPECT_EQ(own.table.index, 0);
    EXPECT_EQ(list[1]->table.index, 1);
    // The tables opened by the read are closed before the list is dropped, as no other pointer to
    // them is left afterwards.
    for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next)
        TwvCloseInputDataset(&e->table);
    state->schemaInfo = RgrdSchemaInfo{};
    closeStore(*state);
    std::filesystem::remove(cubePath);

    /* a schema whose files the nodes keep: each node's file and size, written and read back; never reopened */
    reset(*state, TWV_TASK_PRICE);
    fx.into(*state);
    TwvSchemaEntry kept = entry("sectors", 0, "sec", nullptr);
    kept.mode = 1;
    ASSERT_EQ(TwvAllocSchemaFileInfo(state->procPool, 2, &kept), 0);
    // The file names lie in one block with a fixed step of TWV_SCHEMA_NODE_FILE_BYTES, so node n
    // starts at n times that step. The sizes are a parallel array.
    std::strcpy(kept.nodeFiles, "/grid/c0_sectors_schema");
    std::strcpy(kept.nodeFiles + TWV_SCHEMA_NODE_FILE_BYTES, "/grid/c1_sectors_schema");
    kept.nodeValues[0] = 96;
    kept.nodeValues[1] = 104;
    state->schemaInfo.head = state->schemaInfo.tail = &kept;
    state->schemaInfo.count = 1;
    // Tells how many node records belong to a schema. It has to be set again after openCube(),
    // since the reset clears the state.
    state->cubeDesc.nodeCount = 2;
    create(*state);
    ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_SCHEMA, 8), 0); }), -1);
    state->schemaInfo = RgrdSchemaInfo{};
    TwvCloseCubeDesc(state.get(), 1, 1);
    // The leading 1 is this schema's mark that files follow; then comes a counted name and a
    // 64-bit size for each of the two nodes.
    const std::string files = i32(1) + text("/grid/c0_sectors_schema") + i64(96) + text("/grid/c1_sectors_schema") + i64(104);
    EXPECT_EQ(item(cubePath, "SchemaGridFiles"), files);
    openCube();
    state->cubeDesc.nodeCount = 2;
    ASSERT_EQ(step([&] { EXPECT_EQ(TwvReadWriteObject(state.get(), TWV_CUBEOBJ_SCHEMA, 1), 0); }), -1);
    const auto* back = static_cast<const TwvSchemaEntry*>(state->schemaInfo.head);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mode, 1);
    ASSERT_EQ(back->nodeFileCount, 2);
    EXPECT_STREQ(back->nodeFiles + TWV_SCHEMA_NODE_FILE_BYTES, "/grid/c1_sectors_schema");
    EXPECT_EQ(back->nodeValues[1], 104);
    state->schemaInfo = RgrdSchemaInfo{};
    closeStore(*state);
    std::filesystem::remove(cubePath);

    /* files of fewer nodes than the cube has: refused, never read past */
    writeStore(cubePath, {{"Version", i32(175) + i32(502) + i32(128) + i32(1) + i32(0)},
                          {"SchemaDescs", i32(1) + text("x") + i32(0) + i32(0) + "WORK    BASE    " + text("sec") + i32(0) + i32(0)},
                          {"SchemaGridFiles", i32(1) + text("/grid/c0") + i64(8)}});
    openCube();
    state->cubeDesc.nodeCount = 2;
    EXPECT_EQ(step([&] { TwvReadWriteObject(state.get(), TWV_CUBEOBJ_SCHEMA, 1); }), 1012);
    // The refused read may already have put its entry on the list, so whatever is there is closed
    // before the list is cleared.
    for (auto* e = static_cast<TwvSchemaEntry*>(state->schemaInfo.head); e != nullptr; e = e->next)
        TwvCloseInputDataset(&e->table);
    state->schemaInfo = RgrdSchemaInfo{};
}

}  // namespace
