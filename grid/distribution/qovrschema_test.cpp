/*
** Schemas on the grid: step 30 with three schemas on a grid of threads
** with 1 and 3 Captains (the foreign keys to the client against a golden
** transcript, the same joint list, rows and needed keys on every Captain,
** the extended class-variable list of step 33), and the rules by which a
** second schema joins, shortens or drops a foreign key, as one table.
*/
#include "grid/distribution/qovrschema.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid/datasets/datasets.h"
#include "grid/distribution/benchgrid_test.h"
#include "qovext.h"
#include "testkit.h"

namespace {

using namespace benchgrid;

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

/* Step 30 as the client sends it: count, cube-keyed flag, the schemas, their rows, then K needed keys. */
std::vector<char> clientBytes(const std::vector<Schema>& schemas, const std::vector<int32_t>& needed) {
    Bytes b;
    b.i32(static_cast<int32_t>(schemas.size())).i32(0);
    for (size_t s = 0; s < schemas.size(); ++s) {
        const Schema& x = schemas[s];
        b.text(x.name, 32, '\0').i32(x.pk).i32(x.cube).i32(static_cast<int32_t>(s)).i32(0).i32(0).i32(0);
        b.i32(static_cast<int32_t>(x.cols.size()));
        for (const NameInfo& c : x.cols) record(b, c);
    }
    for (const Schema& x : schemas) {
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

std::vector<char> row(const char* id, const char* value) {
    Bytes b;
    b.text(id, 8).text(value, 8);
    return b.b;
}

struct SchemaGrid : ::testing::TestWithParam<int32_t> {
    qovt::Kernel k;
    ThreadGrid tg;
    std::vector<Node> nodes;
    uint32_t maps[2][2] = {{0x03000000u, 0}, {0x05000000u, 0}};

    void SetUp() override { Exported_QOVHandle = k.h; }
    void TearDown() override { reset(); }
    void reset() {
        for (Node& nd : nodes)
            if (nd.pool != nullptr) nd.pool->destroy(nd.pool);
        nodes.clear();
        tg.q.clear();
        tg.client.clear();
        tg.clientAt = 0;
        tg.written.clear();
        gridstuff = nullptr;
        grid = nullptr;
    }
    std::vector<QovStatus> step30(int32_t N, const std::vector<Schema>& schemas, const std::vector<int32_t>& needed) {
        reset();
        buildGrid(k.h, tg, nodes, N, maps);
        for (Node& nd : nodes) {
            nd.ns.posVars = const_cast<NameInfo*>(kPos);
            nd.ns.posVarCount = 3;
        }
        nodes.back().ns.taskJnl = k.h->defaultJournal;
        k.captured.lines.clear();
        tg.client = clientBytes(schemas, needed);
        return runGrid(tg, nodes, [](GeneralNode* g) { return GeneralReceiveSchemas(g); },
                       [](CaptainNode* c) { return CpnReceiveSchemas(c); });
    }
    bool logged(const wchar_t* part) const {
        for (const qovt::Line& l : k.captured.lines)
            if (l.text.find(part) != std::wstring::npos) return true;
        return false;
    }
};

const std::vector<Schema> kThree = {
    {"ISSUERS", 0, -1, {var("INSTID", 0, 8, 0), var("ISSUER", 0, 8, 8)}, {row("B01", "ACME"), row("B02", "BETA")}},
    {"SECTORS1", 0, 0, {var("instid", 0, 8, 0), var("SECTOR", 0, 8, 8)}, {row("B01", "BANKS"), row("B02", "UTIL")}},
    {"SECTORS2", 0, 0, {var("INSTID", 0, 8, 0), var("Sector", 0, 8, 8)}, {row("B01", "TELCO"), row("B03", "OIL")}}};

TEST_P(SchemaGrid, ThreeSchemasGiveTheClientAndEveryCaptainTheSameForeignKeys) {
    const int32_t N = GetParam();
    const std::vector<QovStatus> st = step30(N, kThree, {3});
    ASSERT_FALSE(tg.broken) << "a node waited for a transfer that never came";
    for (size_t r = 0; r < st.size(); ++r) EXPECT_EQ(st[r], QOV_OK) << "rank " << r;
    EXPECT_EQ(tg.clientAt, tg.client.size()) << "every byte the client sent is read";
    /* golden: two foreign keys of primary key INSTID (class 0), numbered after the two class variables */
    Bytes want;
    want.i32(2).i32(0).i32(2);
    record(want, var("ISSUER", 0, 8, 8));
    want.i32(0).i32(3);
    record(want, var("SECTOR", 0, 8, 8));
    EXPECT_EQ(tg.written, want.b);
    EXPECT_TRUE(logged(L"The foreign key 'Sector' has already been defined.")) << "joined within one cube, with a note";

    int32_t rows[3] = {};
    for (Node& nd : nodes) {
        NodeState& ns = nd.ns;
        ASSERT_EQ(ns.schemaCount, 3);
        ASSERT_EQ(ns.foreignKeyCount, 2);
        const SchemaForeignKey* issuer = ns.foreignKeys;
        const SchemaForeignKey* sector = issuer->next;
        ASSERT_NE(sector, nullptr);
        EXPECT_EQ(sector->next, nullptr);
        EXPECT_EQ(issuer->variable, 2);
        EXPECT_EQ(sector->variable, 3);
        EXPECT_EQ(std::string(sector->foreignVar.name), "SECTOR");
        ASSERT_EQ(sector->definingCount, 2);
        EXPECT_EQ(sector->defining[0], &ns.schemas[1]);
        EXPECT_EQ(sector->defining[1], &ns.schemas[2]);
        EXPECT_EQ(issuer->needed, 0);
        EXPECT_EQ(sector->needed, 1);
        EXPECT_EQ(std::string(ns.schemas[1].name), "SECTORS1");
        ASSERT_EQ(ostrelSchemaKeys(&ns), QOV_OK);
        ASSERT_EQ(ns.keyVarCount, 4);
        EXPECT_EQ(std::string(ns.keyVars[0].name), "INSTID") << "the class variables in class order";
        EXPECT_EQ(std::string(ns.keyVars[1].name), "CURRENCY");
        EXPECT_EQ(std::string(ns.keyVars[3].name), "SECTOR");
        if (ns.isGeneral != 0) continue;
        for (int32_t s = 0; s < 3; ++s) {
            EXPECT_EQ(ns.schemas[s].pkLength, 8);
            rows[s] += static_cast<int32_t>(QovDSGetNumRows(static_cast<DSController*>(ns.dsController), SCHEMA_DS_TYPE, s));
        }
    }
    for (int32_t s = 0; s < 3; ++s) EXPECT_EQ(rows[s], 2) << "every row of schema " << s << " on one Captain";
}

INSTANTIATE_TEST_SUITE_P(Captains, SchemaGrid, ::testing::Values(1, 3));

/* A second schema's definition of foreign key X against the first one's (X $8 at offset 8, cube 0). */
TEST_F(SchemaGrid, ASecondDefinitionOfAForeignKeyIsJoinedShortenedOrDropped) {
    const struct {
        const char* what;
        int32_t cube;
        NameInfo x;                /* the second schema's column X */
        int32_t defining;          /* schemas defining X afterwards */
        int32_t length;            /* X's length in the list */
        const wchar_t* message;    /* a part of the message, or null for none */
    } cases[] = {
        {"same cube: joined with a note", 0, var("X", 0, 8, 8), 2, 8, L"has already been defined. Foreign keys"},
        {"other cube: joined silently", 1, var("X", 0, 8, 8), 2, 8, nullptr},
        {"other cube, shorter: joined at the shorter length", 1, var("x", 0, 5, 8), 2, 5,
         L"Schema data values will be truncated to the smaller length"},
        {"other offset: dropped", 0, var("X", 0, 8, 16), 1, 8, L"specifies its offset"},
        {"other offset, shorter: dropped, yet shortened", 0, var("X", 0, 4, 16), 1, 4, L"specifies its offset"},
        {"other kind: dropped", 0, var("X", 1, 8, 8), 1, 8, L"its data type (num or char)"},
    };
    for (const auto& c : cases) {
        const std::vector<Schema> two = {{"FIRST", 0, 0, {var("INSTID", 0, 8, 0), var("X", 0, 8, 8)}, {}},
                                         {"SECOND", 0, c.cube, {var("INSTID", 0, 8, 0), c.x, var("pad", 0, 8, 24)}, {}}};
        const std::vector<QovStatus> st = step30(1, two, {});
        ASSERT_FALSE(tg.broken) << c.what;
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK) << c.what;
        const NodeState& ns = nodes.back().ns;
        ASSERT_EQ(ns.foreignKeyCount, 2) << c.what << ": X, then PAD of the second schema";
        EXPECT_EQ(ns.foreignKeys->definingCount, c.defining) << c.what;
        EXPECT_EQ(ns.foreignKeys->foreignVar.attr[0], c.length) << c.what;
        EXPECT_EQ(nodes[0].ns.foreignKeys[0].foreignVar.attr[0], c.length) << c.what << ": the Captain's list";
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message)) << c.what;
        } else {
            EXPECT_TRUE(k.captured.lines.empty()) << c.what;
        }
    }
}

TEST_F(SchemaGrid, ASchemaWithoutItsPrimaryKeyOrWithAClassVariableColumnAddsNothingOfIt) {
    const std::vector<Schema> schemas = {
        {"NOKEY", 0, 0, {var("OTHER", 0, 8, 0), var("Y", 0, 8, 8)}, {row("B01", "A")}},
        {"OUTSIDE", 7, 0, {var("INSTID", 0, 8, 0), var("Z", 0, 8, 8)}, {}},
        {"CLASH", 0, 0, {var("INSTID", 0, 8, 0), var("CURRENCY", 0, 3, 8), var("W", 1, 8, 16)}, {}}};
    const std::vector<QovStatus> st = step30(3, schemas, {});
    ASSERT_FALSE(tg.broken);
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(tg.clientAt, tg.client.size());
    EXPECT_TRUE(logged(L"The primary key 'INSTID' was not found for schema 'NOKEY'."));
    EXPECT_TRUE(logged(L"was not found for schema 'OUTSIDE'")) << "a key index outside the class variables";
    EXPECT_TRUE(logged(L"The foreign key 'CURRENCY' has already been defined as a primary key."));
    for (Node& nd : nodes) {
        ASSERT_EQ(nd.ns.foreignKeyCount, 1);
        EXPECT_EQ(std::string(nd.ns.foreignKeys[0].foreignVar.name), "W");
        EXPECT_EQ(nd.ns.foreignKeys[0].variable, 2);
    }
}

TEST_F(SchemaGrid, NoSchemaIsOneCountAndNeedsNoKeys) {
    reset();
    buildGrid(k.h, tg, nodes, 3, maps);
    tg.client = Bytes{}.i32(0).i32(-2).b;
    const std::vector<QovStatus> st = runGrid(tg, nodes, [](GeneralNode* g) { return GeneralReceiveSchemas(g); },
                                              [](CaptainNode* c) { return CpnReceiveSchemas(c); });
    for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
    EXPECT_EQ(tg.clientAt, 8u) << "the count, and the needed keys the client sends all the same";
    EXPECT_TRUE(tg.written.empty());
    for (Node& nd : nodes) {
        EXPECT_EQ(nd.ns.schemaCount, 0);
        EXPECT_EQ(nd.ns.neededKeyCount, -2);
        ASSERT_EQ(ostrelSchemaKeys(&nd.ns), QOV_OK);
        EXPECT_EQ(nd.ns.keyVarCount, 0);
    }
}

}  // namespace
