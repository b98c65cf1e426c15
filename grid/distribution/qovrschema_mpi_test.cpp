/*
** Schemas under mpiexec (2 and 4 ranks, the last the General): step 30
** with three schemas (one of every cube; two giving one primary key
** different values of one foreign key) reads the client's bytes whole and
** answers the golden foreign keys; every Captain holds the same joint
** list and the rows are dealt out once; after step 33 every Captain
** answers every primary key alike, as the grid of threads does with 1
** and 3 Captains. A schema stored with the cube is read by every Captain
** from its file and described to the General by the base Captain alone.
** An update writes each schema whole into a file on every Captain.
*/
#define OMPI_SKIP_MPICXX 1
#include <mpi.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/benchgrid_test.h"
#include "grid/distribution/qovrschema.h"
#include "mpigrid.h"
#include "qov/ext/qovioe.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using benchgrid::Bytes;

int gRank = 0;
int gSize = 0;

constexpr uint32_t kClassFlag = 0x20000000u;

NameInfo var(const char* name, int32_t numeric, int32_t length, int32_t offset, int32_t classIndex = 0, uint32_t flags = 0) {
    NameInfo n{};
    memcpy(n.name, name, strlen(name));
    n.kind = static_cast<uint8_t>(numeric);
    n.attr[0] = length;
    n.attr[1] = offset;
    n.attr[2] = classIndex;
    n.attr[3] = static_cast<int32_t>(flags);
    return n;
}

/* The position variables: CURRENCY (class 1), INSTID (class 0), NOTIONAL. */
const NameInfo kPos[3] = {var("CURRENCY", 0, 3, 8, 1, kClassFlag), var("INSTID", 0, 8, 0, 0, kClassFlag),
                          var("NOTIONAL", 1, 8, 16)};

struct Schema {
    const char* name;
    int32_t pk, cube;
    std::vector<NameInfo> cols;
    std::vector<std::vector<char>> rows;
};

void record(Bytes& b, const NameInfo& c) {
    b.text(c.name, 32, '\0').u8(c.kind).i32(c.attr[0]).i32(c.attr[1]).i32(0).i32(0).i32(0).i32(0);
}

std::vector<char> row(const char* id, const char* value) {
    Bytes b;
    b.text(id, 8).text(value, 8);
    return b.b;
}

const std::vector<Schema> kThree = {
    {"ISSUERS", 0, -1, {var("INSTID", 0, 8, 0), var("ISSUER", 0, 8, 8)}, {row("B01", "ACME"), row("B02", "BETA")}},
    {"SECTORS1", 0, 0, {var("instid", 0, 8, 0), var("SECTOR", 0, 8, 8)}, {row("B01", "BANKS"), row("B02", "UTIL")}},
    {"SECTORS2", 0, 0, {var("INSTID", 0, 8, 0), var("Sector", 0, 8, 8)}, {row("B01", "TELCO"), row("B03", "OIL")}}};

/*
** Step 30 as the client sends it: the schemas (one stored with the cube:
** its file text per Captain and no columns), the rows of the others, then
** the needed keys.
*/
std::vector<char> clientBytes(const std::vector<Schema>& schemas, const std::string& file, int32_t captains,
                              const std::vector<int32_t>& needed) {
    Bytes b;
    b.i32(static_cast<int32_t>(schemas.size())).i32(0);
    const bool stored = !file.empty();
    for (size_t s = 0; s < schemas.size(); ++s) {
        const Schema& x = schemas[s];
        b.text(x.name, 32, '\0').i32(x.pk).i32(x.cube).i32(static_cast<int32_t>(s)).i32(stored ? 1 : 0).i32(0);
        for (int32_t c = 0; stored && c < captains; ++c) b.text(file.c_str(), 512, '\0');
        b.i32(0);
        if (stored) continue;
        b.i32(static_cast<int32_t>(x.cols.size()));
        for (const NameInfo& c : x.cols) record(b, c);
    }
    for (const Schema& x : schemas) {
        if (stored) continue;
        b.i32(static_cast<int32_t>(x.cols.size()));
        for (const NameInfo& c : x.cols) b.i32(c.kind != 0 ? 0x05000000 : 0x06000000 + (c.attr[0] + 7) / 8 * 8);
        b.i32(0).i32(static_cast<int32_t>(x.rows.size()));
        for (const auto& r : x.rows) b.i32(static_cast<int32_t>(r.size())).raw(r.data(), r.size());
        b.i32(0);
    }
    b.i32(static_cast<int32_t>(needed.size()));
    for (int32_t v : needed) b.i32(v);
    return b.b;
}

/* A schema file as the cube keeps it: a SCHEMAS block of two character columns of R values each. */
void schemaFile(QOVHandle* h, const std::string& path, const std::vector<NameInfo>& cols,
                const std::vector<std::string>& values, int32_t R) {
    CubeFileContext* w = nullptr;
    ASSERT_EQ(qovrcbfInitCubeFiles(h, nullptr, 0, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &w), QOV_OK);
    cbftest::MemFile f;
    std::vector<int32_t> widths, types;
    for (const NameInfo& c : cols) {
        widths.push_back(c.attr[0]);
        types.push_back(2);
    }
    const uint8_t* pieces[1] = {};
    const int32_t rows[1] = {R};
    CbfSchema sc{};
    strncpy(sc.name, "STORED", 32);
    sc.K = static_cast<int32_t>(cols.size());
    sc.R = R;
    sc.widths = widths.data();
    sc.types = types.data();
    EXPECT_EQ(qovrcbfInitSliceWrite(w, CBF_SLICE_SCHEMAS, f.file()), QOV_OK);
    EXPECT_EQ(qovrcbfSetSchemaDetails(w, &sc), QOV_OK);
    EXPECT_EQ(qovrcbfWriteHeader(w, DBLK_SCHEMAS), QOV_OK);
    for (size_t i = 0; i < cols.size(); ++i) {
        sc.current = static_cast<int32_t>(i);
        snprintf(sc.currentName, sizeof sc.currentName, "%s", cols[i].name);
        sc.pieceCount = 1;
        sc.pieceRows = rows;
        pieces[0] = reinterpret_cast<const uint8_t*>(values[i].data());
        sc.pieces = pieces;
        EXPECT_EQ(qovrcbfWriteRow(w, DBLK_SCHEMAS, nullptr, 0), QOV_OK);
    }
    EXPECT_EQ(qovrcbfWriteCubeFile(w, CBF_SLICE_SCHEMAS), QOV_OK);
    qovrdbReleaseCubeFiles(&w);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
}

/* The General's client: the bytes it reads and what it writes. */
std::vector<char> gClient;
size_t gClientAt = 0;
std::vector<char> gWritten;

QovStatus clientRead(QovGridChannel*, void* buf, int64_t bytes, const uint32_t*, GridFunctionSlots*) {
    if (gClientAt + static_cast<size_t>(bytes) > gClient.size()) return QOVG_S_MISMATCH;
    if (buf != nullptr) memcpy(buf, gClient.data() + gClientAt, static_cast<size_t>(bytes));
    gClientAt += static_cast<size_t>(bytes);
    return QOV_OK;
}
QovStatus clientWrite(QovGridChannel*, const void* buf, int64_t bytes) {
    gWritten.insert(gWritten.end(), static_cast<const char*>(buf), static_cast<const char*>(buf) + bytes);
    return QOV_OK;
}

struct SchemaMpi : ::testing::Test {
    qovt::Kernel k;
    GridFunctionSlots t{};
    QOVPool* pool = nullptr;
    NodeState ns{};
    int32_t N = 0;
    void SetUp() override {
        Exported_QOVHandle = k.h;
        ASSERT_EQ(qovh_grid_mpi_setup(k.h, &t), QOV_OK);
        t.clientRead = clientRead;
        t.clientWrite = clientWrite;
        gridstuff = &t;
        QOVPoolParams pp{};
        pp.flags = QOV_POOL_SERIAL;
        pool = k.h->qovPoolCreate(k.h, &pp, L"SchemaMpi", nullptr);
        N = gSize - 1;
        ns.base.pool = pool;
        ns.client = gRank == N ? reinterpret_cast<QovGridChannel*>(&gClient) : nullptr;
        ns.ownRank = gRank;
        ns.generalRank = N;
        ns.captains = N;
        ns.isGeneral = gRank == N ? 1 : 0;
        ns.workers = createWorkerComm();
        ns.horizons = 1;
        ns.activeCount = N;
        ns.options.runType = OSTREL_TASK_PRICE;
        ns.options.runFlags = OSTREL_RUN_GENERIC;
        ns.posVars = const_cast<NameInfo*>(kPos);
        ns.posVarCount = 3;
        if (gRank == N) ns.taskJnl = k.h->defaultJournal;
    }
    void TearDown() override {
        MPI_Barrier(MPI_COMM_WORLD);
        gridstuff = nullptr;
        if (pool != nullptr) pool->destroy(pool);
        qovh_grid_mpi_teardown(&t);
    }
    /* Step 30 on this rank; the General reads bytes as the client's. */
    QovStatus step30(const std::vector<char>& bytes) {
        std::vector<int32_t> active(static_cast<size_t>(N), 1), activeList;
        for (int32_t a = 0; a < N; ++a) activeList.push_back(a);
        uint32_t maps[2][2] = {{0x03000000u, 0}, {0x05000000u, 0}};
        if (gRank == N) {
            gClient = bytes;
            gClientAt = 0;
            gWritten.clear();
            GeneralNode g{};
            g.node = &ns;
            g.intMap = maps[0];
            g.doubleMap = maps[1];
            g.active = active.data();
            g.activeList = activeList.data();
            return GeneralReceiveSchemas(&g);
        }
        CaptainNode c{};
        c.node = &ns;
        c.isActive = 1;
        c.activeList = activeList.data();
        c.activeMap = active.data();
        return CpnReceiveSchemas(&c);
    }
};

TEST_F(SchemaMpi, ThreeSchemasGiveTheClientTheGoldenForeignKeysAndEveryCaptainTheSameAnswers) {
    QovStatus st = step30(clientBytes(kThree, "", N, {3}));
    ASSERT_EQ(st, QOV_OK) << "rank " << gRank;
    if (gRank == N) {
        EXPECT_EQ(gClientAt, gClient.size()) << "every byte the client sent is read";
        /* golden: two foreign keys of primary key INSTID (class 0), numbered after the two class variables */
        Bytes want;
        want.i32(2).i32(0).i32(2);
        record(want, var("ISSUER", 0, 8, 8));
        want.i32(0).i32(3);
        record(want, var("SECTOR", 0, 8, 8));
        EXPECT_EQ(gWritten, want.b);
    }
    ASSERT_EQ(ns.schemaCount, 3);
    ASSERT_EQ(ns.foreignKeyCount, 2);
    const SchemaForeignKey* issuer = ns.foreignKeys;
    const SchemaForeignKey* sector = issuer->next;
    ASSERT_NE(sector, nullptr);
    EXPECT_EQ(issuer->variable, 2);
    EXPECT_EQ(sector->variable, 3);
    EXPECT_EQ(std::string(sector->foreignVar.name), "SECTOR");
    ASSERT_EQ(sector->definingCount, 2);
    EXPECT_EQ(sector->defining[0], &ns.schemas[1]);
    EXPECT_EQ(sector->defining[1], &ns.schemas[2]);
    EXPECT_EQ(issuer->needed, 0);
    EXPECT_EQ(sector->needed, 1);
    ASSERT_EQ(ostrelSchemaKeys(&ns), QOV_OK);
    ASSERT_EQ(ns.keyVarCount, 4);
    EXPECT_EQ(std::string(ns.keyVars[0].name), "INSTID");
    EXPECT_EQ(std::string(ns.keyVars[3].name), "SECTOR");

    /* the rows dealt out: every row of each schema on one Captain */
    int32_t mine[3] = {}, rows[3] = {};
    for (int32_t s = 0; s < 3 && gRank < N; ++s)
        mine[s] = static_cast<int32_t>(QovDSGetNumRows(static_cast<DSController*>(ns.dsController), SCHEMA_DS_TYPE, s));
    MPI_Allreduce(mine, rows, 3, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(rows[s], 2) << "schema " << s;

    /* step 33 on the Captains, then every primary key's foreign keys in both cubes */
    ns.base.cubeCount = 2;
    if (gRank == N) return;
    st = ShareSchemaPrimaryKeys(&ns);
    for (int32_t f = 0; st == QOV_OK && f < ns.foreignKeyCount; ++f)
        st = SchemaLoadKeyValues(&ns, &ns.foreignKeys[f], nullptr);
    ASSERT_EQ(st, QOV_OK) << "Captain " << gRank;
    EXPECT_EQ(SchemaLoadKeyValues(&ns, &ns.foreignKeys[0], nullptr), QOV_OK) << "loaded once, then kept";
    std::vector<std::string> got;
    for (int32_t f = 0; f < ns.foreignKeyCount; ++f)
        for (const char* id : {"B01     ", "B02     ", "B03     ", "B04     "})
            for (int32_t cube : {0, 1}) {
                const uint8_t* v = SchemaPk2Fk(&ns.foreignKeys[f], reinterpret_cast<const uint8_t*>(id), cube);
                got.push_back(v != nullptr ? std::string(reinterpret_cast<const char*>(v), 8) : "-");
            }
    /* ISSUER then SECTOR; per key cube 0 then cube 1; B01's sector is the first defining schema's */
    const std::vector<std::string> want = {"ACME    ", "ACME    ", "BETA    ", "BETA    ", "-", "-", "-", "-",
                                           "BANKS   ", "-",        "UTIL    ", "-",        "OIL     ", "-", "-", "-"};
    EXPECT_EQ(got, want) << "Captain " << gRank;
    for (int32_t sc = 0; sc < 3 && N > 1; ++sc) {
        int32_t learnt = 0;
        for (int32_t o = 0; o < N; ++o) learnt += ns.schemas[sc].pkCounts[o];
        EXPECT_EQ(learnt, 2) << "schema " << sc << " on Captain " << gRank;
    }
}

/*
** ISSUERS stored with the cube: every Captain reads the whole table from
** the file, the base Captain describes its columns to the General, and
** every Captain answers every key alike, the first row of a key winning.
*/
TEST_F(SchemaMpi, AStoredSchemaIsDescribedByTheBaseCaptainAndEveryCaptainAnswersFromItsFile) {
    char path[256] = {};
    if (gRank == N) {
        snprintf(path, sizeof path, "/tmp/qovrschema_mpi_%d", static_cast<int>(getpid()));
        schemaFile(k.h, path, {var("INSTID", 0, 8, 0), var("ISSUER", 0, 8, 8)},
                   {std::string("B01     B02     B01     ", 24), std::string("ACME    BETA    OTHER   ", 24)}, 3);
    }
    MPI_Bcast(path, sizeof path, MPI_CHAR, N, MPI_COMM_WORLD);
    MPI_Barrier(MPI_COMM_WORLD);
    const QovStatus st = step30(clientBytes({{"ISSUERS", 0, -1, {}, {}}}, path, N, {-1}));
    EXPECT_EQ(st, QOV_OK) << "rank " << gRank;
    MPI_Barrier(MPI_COMM_WORLD);
    if (gRank == N) {
        std::remove(path);
        EXPECT_EQ(gClientAt, gClient.size()) << "every byte the client sent is read";
        /* ISSUER numbered after the two class variables: length 8, its ordinal 1 in the file */
        Bytes want;
        want.i32(1).i32(0).i32(2).text("ISSUER", 32, '\0').u8(0).i32(8).i32(0).i32(1).i32(0).i32(0).i32(0);
        EXPECT_EQ(gWritten, want.b);
    }
    if (st != QOV_OK) return;
    ASSERT_EQ(ns.foreignKeyCount, 1) << "rank " << gRank;
    ns.base.cubeCount = 2;
    if (gRank == N) return;
    QovStatus r = ostrelSchemaKeys(&ns);
    if (r == QOV_OK) r = ShareSchemaPrimaryKeys(&ns);
    if (r == QOV_OK) r = SchemaLoadKeyValues(&ns, &ns.foreignKeys[0], nullptr);
    ASSERT_EQ(r, QOV_OK) << "Captain " << gRank;
    std::vector<std::string> got;
    for (const char* id : {"B01     ", "B02     ", "B03     "})
        for (int32_t cube : {0, 1}) {
            const uint8_t* v = SchemaPk2Fk(&ns.foreignKeys[0], reinterpret_cast<const uint8_t*>(id), cube);
            got.push_back(v != nullptr ? std::string(reinterpret_cast<const char*>(v), 8) : "-");
        }
    const std::vector<std::string> want = {"ACME    ", "ACME    ", "BETA    ", "BETA    ", "-", "-"};
    EXPECT_EQ(got, want) << "Captain " << gRank;
}

/*
** UPDATECUBE: every Captain writes ISSUERS into a file it names in the
** cube's work path and SECTORS1 into the file the client names for it,
** each file holding the whole table; the client gets every file's name
** and size, schema by schema, Captain by Captain.
*/
TEST_F(SchemaMpi, AnUpdateWritesEachSchemaWholeOnEveryCaptainAndTellsTheClientItsFiles) {
    char dir[256] = {};
    if (gRank == N) {
        snprintf(dir, sizeof dir, "/tmp/qovrschema_mpi_update_%d/", static_cast<int>(getpid()));
        ASSERT_EQ(system((std::string("rm -rf ") + dir + " && mkdir -p " + dir).c_str()), 0);
    }
    MPI_Bcast(dir, sizeof dir, MPI_CHAR, N, MPI_COMM_WORLD);
    const std::string prefix = std::string(dir) + "cube";
    const NameInfo cross[2] = {var("INSTID", 0, 8, 0), var("CURRENCY", 0, 3, 8)};
    ns.options.runType = OSTREL_TASK_UPDATECUBE;
    ns.nameInfo = const_cast<NameInfo*>(cross);
    ns.nameInfoCount = 2;
    memcpy(ns.options.filesPrefix, prefix.data(), prefix.size());
    ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
    ns.ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
    ASSERT_NE(ns.ioe, nullptr);
    /* the client: two schemas made static, the second with a file text per Captain; their rows */
    Bytes b;
    b.i32(2).i32(0);
    b.text("ISSUERS", 32, '\0').i32(0).i32(-1).i32(0).i32(2).i32(0).i32(0);
    b.i32(2);
    for (const NameInfo& c : kThree[0].cols) record(b, c);
    b.text("SECTORS1", 32, '\0').i32(0).i32(0).i32(1).i32(2).i32(1);
    for (int32_t c = 0; c < N; ++c) b.text((std::string(dir) + "sectors-" + std::to_string(c)).c_str(), 512, '\0');
    b.i32(0).i32(2);
    for (const NameInfo& c : kThree[1].cols) record(b, c);
    for (int32_t s = 0; s < 2; ++s) {
        b.i32(2).i32(0x06000008).i32(0x06000008).i32(0).i32(2);
        for (const auto& r : kThree[static_cast<size_t>(s)].rows) b.i32(static_cast<int32_t>(r.size())).raw(r.data(), r.size());
        b.i32(0);
    }
    const QovStatus st = step30(b.b);
    EXPECT_EQ(st, QOV_OK) << "rank " << gRank;
    MPI_Barrier(MPI_COMM_WORLD);
    if (gRank == N) {
        EXPECT_EQ(gClientAt, gClient.size()) << "every byte the client sent is read";
        Bytes keys;
        keys.i32(2).i32(0).i32(2);
        record(keys, var("ISSUER", 0, 8, 8));
        keys.i32(0).i32(3);
        record(keys, var("SECTOR", 0, 8, 8));
        ASSERT_EQ(gWritten.size(), keys.b.size() + 2u * static_cast<size_t>(N) * 520u);
        EXPECT_EQ(std::vector<char>(gWritten.begin(), gWritten.begin() + static_cast<long>(keys.b.size())), keys.b);
        for (int32_t sc = 0; sc < 2; ++sc) {
            std::string first;
            for (int32_t r = 0; r < N; ++r) {
                const char* at = gWritten.data() + keys.b.size() + (static_cast<size_t>(sc) * N + r) * 520u;
                const std::string name(at, strnlen(at, 512));
                uint64_t size = 0;
                memcpy(&size, at + 512, 8);
                char made[32];
                snprintf(made, sizeof made, "_C%06d_", r);
                if (sc == 0) {
                    EXPECT_EQ(name.rfind(prefix + made, 0), 0u) << name;
                    EXPECT_EQ(name.substr(name.size() - 15), "_ISSUERS_schema") << name;
                } else {
                    EXPECT_EQ(name, std::string(dir) + "sectors-" + std::to_string(r));
                }
                std::ifstream in(name, std::ios::binary);
                const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                EXPECT_EQ(size, bytes.size()) << name;
                if (r == 0) first = bytes;
                EXPECT_EQ(bytes, first) << "every Captain's file holds the same table: " << name;
                SchemaRecord back{};
                snprintf(back.nodeFile, sizeof back.nodeFile, "%s", name.c_str());
                ASSERT_EQ(LoadSchemaDataFromGrid(&ns, &back, 1), QOV_OK) << name;
                EXPECT_EQ(back.gridRows, 2) << "the whole table in " << name;
                EXPECT_EQ(back.gridVarCount, 2);
            }
        }
        ASSERT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
    }
    k.h->qovExtensionRelease(k.h, &ns.ioe->base);
    ns.ioe = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &gRank);
    MPI_Comm_size(MPI_COMM_WORLD, &gSize);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = gSize >= 2 ? RUN_ALL_TESTS() : 1;
    int worst = 0;
    MPI_Allreduce(&rc, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
