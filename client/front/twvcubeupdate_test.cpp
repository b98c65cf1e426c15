/*
** The cube update through its last step with the tests' cube store: the
** schemas made static go to the scripted General, each Captain's file of
** each comes back, and the descriptor is written again (the environment,
** then the bundle with the machine records) with those schemas recorded
** as kept on the nodes.
*/
#include <cstring>
#include <string>

#include "client/front/morvane.h"
#include "client/grid/twvgrid.h"
#include "client/grid/twvschema.h"
#include "testlib/frontfixture.h"
#include "testlib/recordgrid.h"

namespace {

// The test puts the cube, its machines, a cross variable and three chained schemas into the state,
// scripts the exchange with the General, runs the update as one step, and then compares the played
// script, the notes, the recorded cube writes and the schema entries.
class CubeUpdateTest : public FrontTest {};

// Pads a name with NULs to its 32-byte message field; n may have at most 32 characters, since
// memcpy copies all of them.
std::string name32(const char* n) {
    std::string t(32, '\0');
    std::memcpy(t.data(), n, std::strlen(n));
    return t;
}

TEST_F(CubeUpdateTest, TheStaticSchemasFilesAreKeptAndTheDescriptorIsWrittenAgainWithThem) {
    state->taskKind = TWV_TASK_UPDATECUBE;
    state->options.runType = OSTREL_TASK_UPDATECUBE;
    state->cubeKind = 1;
    char path[] = "/cubes/c1";
    state->cubeDesc.path = path;
    state->cubeDesc.pathLength = 9;
    TwvCubeMachine machines[2] = {};
    state->gridClient.cubeMachines = machines;
    state->gridClient.cubeMachineCount = 2;
    NameInfo cross[1] = {};
    std::strcpy(cross[0].name, "InstID");
    cross[0].attr[0] = 8;
    state->classVars.crossNameInfo = cross;
    state->classVars.crossCount = 1;
    const std::string options = optionsScript();   /* one Captain */
    // Record what the client's own writer emits for the cross variable, so the script can expect
    // those bytes without spelling them out; the channel is unset again before the scripted run.
    WriteRecorder rec;
    state->gridChannel = &rec.rec;
    TwvGridWriteNameInfo(state.get(), cross, 1);
    state->gridChannel = nullptr;

    TwvSchemaEntry e[3] = {};
    const char* names[3] = {"issuers", "plain", "kept"};
    const int32_t modes[3] = {2, 0, 1};
    for (int32_t i = 0; i < 3; ++i) {
        std::strcpy(e[i].name, names[i]);
        e[i].mode = modes[i];
        e[i].table.present = 1;
        e[i].table.direct = 1;
        if (i + 1 < 3) e[i].next = &e[i + 1];
    }
    // Only kept (mode 1) starts with a node file. The path of issuers (mode 2) must come from the
    // General, and plain (mode 0) ends with none.
    ASSERT_EQ(TwvAllocSchemaFileInfo(state->procPool, 1, &e[2]), 0);
    std::strcpy(e[2].nodeFiles, "/grid/kept_schema");
    state->schemaInfo.head = &e[0];
    state->schemaInfo.tail = &e[2];
    state->schemaInfo.count = 3;

    Bytes cross4;
    cross4.i32(1).text(rec.bytes());
    Bytes info;
    info.i32(1).i32(0).text(name32("issuers")).i32(0).i32(0).i32(0).i32(2).i32(0).i32(0);
    const char* file = "/grid/c1_C000000_issuers_schema";
    // The path fills a 512-byte field, its 31 characters followed by 481 NULs; the 64-bit value
    // after it must end up in nodeValues[0].
    const std::string script = options + "read bytes " + std::to_string(cross4.s.size()) + " " + hexOf(cross4.s) + "\n" +
                               "read bytes " + std::to_string(info.s.size()) + " " + hexOf(info.s) + "\n" +
                               "write i32 0\nwrite text \"" + file + "\" \"\\0\"*" +
                               std::to_string(512 - std::strlen(file)) + "\nwrite i64 4096\n";
    start(script);
    *fakeCubeWrites() = FakeCubeWrites{};
    int32_t index[2] = {1, 0};
    state->gridClient.machineIndex = index;
    // Starts at a value other than 0, so the check below shows that the call returned.
    int32_t rc = -7;
    EXPECT_EQ(step([&] { rc = TwvUpdateCube(state.get()); }), -1);
    state->gridClient.machineIndex = nullptr;
    EXPECT_EQ(rc, 0);
    expectPlayed(finish());
    EXPECT_EQ(notes(), std::vector<int32_t>{2168});
    EXPECT_EQ(argsOf(2168), "/cubes/c1 1") << "the path and the number of schemas updated";
    EXPECT_STREQ(fakeCubeWrites()->calls, "env,price+machines");
    EXPECT_EQ(state->cubeDescComplete, 1) << "the replacement is kept at the task end";
    EXPECT_STREQ(fakeCubeWrites()->schemas,
                 "issuers:1:/grid/c1_C000000_issuers_schema,plain:0:,kept:1:/grid/kept_schema");
    EXPECT_EQ(e[0].nodeValues[0], 4096);
    // The state lives on into the fixture's teardown, but the arrays it points to are local to
    // this test, so the pointers are cleared here.
    state->schemaInfo = RgrdSchemaInfo{};
    state->classVars.crossNameInfo = nullptr;
    state->classVars.crossCount = 0;
    state->gridClient.cubeMachines = nullptr;
    state->gridClient.cubeMachineCount = 0;
    state->cubeDesc.path = nullptr;
    state->cubeDescComplete = 0;
    state->taskKind = 0;
}

}  // namespace
