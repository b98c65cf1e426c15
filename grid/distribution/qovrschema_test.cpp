/*
** Schemas on the grid: step 30 with three schemas on a grid of threads
** with 1 and 3 Captains (the foreign keys to the client against a golden
** transcript, the same joint list, rows and needed keys on every Captain,
** the extended class-variable list of step 33), and the rules by which a
** second schema joins, shortens or drops a foreign key, as one table.
*/
#include "grid/distribution/qovrschema.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "qov/ext/qoveavl.h"
#include "qov/ext/qovioe.h"

#include "grid/cube/cbfmemfile_test.h"
#include "grid/cube/qovrcubefile.h"
#include "grid/datasets/datasets.h"
#include "grid/distribution/benchgrid_test.h"
#include "methods/qovrskutil.h"
#include "qovext.h"
#include "testkit.h"
#include "boundhandle.h"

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
    std::string file = {};      /* stored with the cube: the schema file every Captain is told of */
};

void record(Bytes& b, const NameInfo& c) {
    b.text(c.name, 32, '\0').u8(c.kind).i32(c.attr[0]).i32(c.attr[1]).i32(0).i32(0).i32(0).i32(0);
}

/*
** Step 30 as the client sends it: count, cube-keyed flag, the schemas (one
** stored with the cube with its file text per Captain and no columns),
** the rows of the others, then K needed keys.
*/
std::vector<char> clientBytes(const std::vector<Schema>& schemas, const std::vector<int32_t>& needed, int32_t captains = 1) {
    Bytes b;
    b.i32(static_cast<int32_t>(schemas.size())).i32(0);
    for (size_t s = 0; s < schemas.size(); ++s) {
        const Schema& x = schemas[s];
        const bool stored = !x.file.empty();
        b.text(x.name, 32, '\0').i32(x.pk).i32(x.cube).i32(static_cast<int32_t>(s)).i32(stored ? 1 : 0).i32(0);
        for (int32_t c = 0; stored && c < captains; ++c) b.text(x.file.c_str(), 512, '\0');
        b.i32(0);
        if (stored) continue;
        b.i32(static_cast<int32_t>(x.cols.size()));
        for (const NameInfo& c : x.cols) record(b, c);
    }
    for (const Schema& x : schemas) {
        if (!x.file.empty()) continue;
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
    qovt::BoundHandle bound{k.h};
    ThreadGrid tg;
    std::vector<Node> nodes;
    uint32_t maps[2][2] = {{0x03000000u, 0}, {0x05000000u, 0}};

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
        tg.client = clientBytes(schemas, needed, N);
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

/*
** The value trees of both foreign keys, after step 33 shared every
** Captain's primary keys: every Captain answers every key alike, with 1 or
** 3 Captains. ISSUERS (cube -1) answers in both cubes; SECTORS1 and
** SECTORS2 (cube 0) give B01 different sectors: the first schema's wins.
*/
TEST_P(SchemaGrid, EveryCaptainFindsEachPrimaryKeysForeignKeyAsTheFirstDefiningSchemaGivesIt) {
    const int32_t N = GetParam();
    ASSERT_EQ(step30(N, kThree, {}), std::vector<QovStatus>(static_cast<size_t>(N) + 1, QOV_OK));
    std::vector<std::vector<std::string>> answers(static_cast<size_t>(N));
    for (Node& nd : nodes) nd.ns.base.cubeCount = 2;
    const std::vector<QovStatus> st = runGrid(
        tg, nodes, [](GeneralNode*) { return QOV_OK; },
        [&](CaptainNode* c) {
            NodeState& ns = *c->node;
            QovStatus r = ostrelSchemaKeys(&ns);
            if (r == QOV_OK) r = ShareSchemaPrimaryKeys(&ns);
            for (int32_t f = 0; r == QOV_OK && f < ns.foreignKeyCount; ++f)
                r = SchemaLoadKeyValues(&ns, &ns.foreignKeys[f], ns.ownRank == 0 ? k.h->defaultJournal : nullptr);
            if (r == QOV_OK && SchemaLoadKeyValues(&ns, &ns.foreignKeys[0], nullptr) != QOV_OK) r = QOV_S_FAILED;
            std::vector<std::string>& got = answers[static_cast<size_t>(ns.ownRank)];
            for (int32_t f = 0; r == QOV_OK && f < ns.foreignKeyCount; ++f)
                for (const char* id : {"B01     ", "B02     ", "B03     ", "B04     "})
                    for (int32_t cube : {0, 1}) {
                        const uint8_t* v = SchemaPk2Fk(&ns.foreignKeys[f], reinterpret_cast<const uint8_t*>(id), cube);
                        got.push_back(v != nullptr ? std::string(reinterpret_cast<const char*>(v), 8) : "-");
                    }
            return r;
        });
    ASSERT_FALSE(tg.broken);
    for (size_t r = 0; r < static_cast<size_t>(N); ++r) EXPECT_EQ(st[r], QOV_OK) << "rank " << r;
    /* ISSUER then SECTOR; per key cube 0 then cube 1 */
    const std::vector<std::string> want = {"ACME    ", "ACME    ", "BETA    ", "BETA    ", "-", "-", "-", "-",
                                           "BANKS   ", "-",        "UTIL    ", "-",        "OIL     ", "-", "-", "-"};
    for (size_t r = 0; r < static_cast<size_t>(N); ++r) EXPECT_EQ(answers[r], want) << "Captain " << r;
    if (N == 1) {
        EXPECT_TRUE(logged(L"Duplicate entries were found in foreign key 'SECTOR' for primary key instid='B01'. Only the "
                           L"first value (SECTOR='BANKS') will be used."));
    }
    /* the primary keys every Captain learnt: two rows of each schema in all */
    for (int32_t r = 0; r < N; ++r) {
        const NodeState& ns = nodes[static_cast<size_t>(r)].ns;
        for (int32_t sc = 0; sc < 3 && N > 1; ++sc) {
            int32_t rows = 0;
            for (int32_t o = 0; o < N; ++o) rows += ns.schemas[sc].pkCounts[o];
            EXPECT_EQ(rows, 2) << "schema " << sc << " on Captain " << r;
        }
    }
}

/* A numeric primary key: missing values are one key, -0 is 0, and order does not lose a key among many. */
TEST(SchemaKeys, NumericPrimaryKeysFindTheirValuesAndAbsentKeysNone) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    NodeState ns{};
    ns.base.cubeCount = 1;
    SchemaRecord rec{};
    rec.cubeIndex = 0;
    SchemaForeignKey fk{};
    fk.primaryVar = var("ID", 1, 8, 0);
    fk.foreignVar = var("GROUP", 0, 4, 8);
    std::vector<double> ids;
    for (int32_t i = -50; i <= 50; ++i) ids.push_back(i * 0.5);
    ids.push_back(std::nan(""));
    std::vector<std::string> groups;
    for (size_t i = 0; i < ids.size(); ++i) groups.push_back("G" + std::to_string(100 + i));
    SchemaRecord* defining[1] = {&rec};
    fk.defining = defining;
    fk.definingCount = 1;
    ASSERT_EQ(SchemaLoadKeyValues(&ns, &fk, nullptr), QOV_OK) << "no rows: an empty tree";
    for (size_t i = 0; i < ids.size(); ++i)
        ASSERT_EQ(loadSingleForeignKey(&ns, &rec, 0, &fk, reinterpret_cast<const uint8_t*>(&ids[i]),
                                       reinterpret_cast<const uint8_t*>(groups[i].data()), nullptr),
                  QOV_OK);
    auto find = [&](double id) {
        const uint8_t* v = SchemaPk2Fk(&fk, reinterpret_cast<const uint8_t*>(&id), 0);
        return v != nullptr ? std::string(reinterpret_cast<const char*>(v), 4) : std::string("-");
    };
    EXPECT_EQ(find(-25.0), "G100");
    EXPECT_EQ(find(0.0), "G150");
    EXPECT_EQ(find(-0.0), "G150") << "-0 is 0";
    EXPECT_EQ(find(25.0), "G200");
    EXPECT_EQ(find(0.25), "-");
    EXPECT_EQ(find(std::nan("")), "G201");
    const double special = -std::nan("1");
    EXPECT_EQ(find(special), "G201") << "every missing value is one key";
    EXPECT_EQ(SchemaPk2Fk(&fk, reinterpret_cast<const uint8_t*>(&ids[0]), 1), nullptr) << "another cube";
    fk.fkPool->destroy(fk.fkPool);
    fk.freeLock->destroy(fk.freeLock);
}

/*
** Character primary keys: keys that differ only in case, in a blank at the
** end or in a byte above 0x7F are each their own key, and the same key of
** two cubes keeps each cube's value.
*/
TEST(SchemaKeys, CharacterPrimaryKeysOfMixedCaseFindTheirOwnValuesPerCube) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    NodeState ns{};
    ns.base.cubeCount = 2;
    SchemaRecord first{}, second{};
    first.cubeIndex = 0;
    second.cubeIndex = 1;
    SchemaForeignKey fk{};
    fk.primaryVar = var("CODE", 0, 8, 0);
    fk.foreignVar = var("GROUP", 0, 4, 8);
    SchemaRecord* defining[2] = {&first, &second};
    fk.defining = defining;
    fk.definingCount = 2;
    ASSERT_EQ(SchemaLoadKeyValues(&ns, &fk, nullptr), QOV_OK);
    struct Row {
        const char* code;  /* 8 bytes, blank-padded */
        const char* group; /* cube 0's value; cube 1 holds it with its first letter in lower case */
    };
    const Row rows[] = {{"abc     ", "G001"},   {"ABC     ", "G002"}, {"Abc     ", "G003"}, {" abc    ", "G004"},
                        {"ab\xE9    ", "G005"}, {"A       ", "G006"}, {"a       ", "G007"}, {"zz      ", "G008"}};
    std::vector<std::string> lower;
    for (const Row& r : rows) lower.push_back(std::string("g") + (r.group + 1));
    for (size_t i = 0; i < std::size(rows); ++i) {
        ASSERT_EQ(loadSingleForeignKey(&ns, &first, 0, &fk, reinterpret_cast<const uint8_t*>(rows[i].code),
                                       reinterpret_cast<const uint8_t*>(rows[i].group), nullptr),
                  QOV_OK);
        ASSERT_EQ(loadSingleForeignKey(&ns, &second, 1, &fk, reinterpret_cast<const uint8_t*>(rows[i].code),
                                       reinterpret_cast<const uint8_t*>(lower[i].data()), nullptr),
                  QOV_OK);
    }
    auto find = [&](const char* code, int32_t cube) {
        const uint8_t* v = SchemaPk2Fk(&fk, reinterpret_cast<const uint8_t*>(code), cube);
        return v != nullptr ? std::string(reinterpret_cast<const char*>(v), 4) : std::string("-");
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].code);
        EXPECT_EQ(find(rows[i].code, 0), rows[i].group);
        EXPECT_EQ(find(rows[i].code, 1), lower[i]);
    }
    EXPECT_EQ(find("aBC     ", 0), "-");
    EXPECT_EQ(find("abcd    ", 0), "-");
    fk.fkPool->destroy(fk.fkPool);
    fk.freeLock->destroy(fk.freeLock);
}

/* The loaded environment's collation object as its method instance hands it out. */
QOVCollator* gCollation = nullptr;
QOVCollator* collationSlot(void**) { return gCollation; }

/*
** Character primary keys sort in the environment's collating order (lower
** case before upper, an accented letter beside its base letter), not in
** byte order; a control character before a blank; a key of a full
** multiple of 8 bytes keeps its last byte; cubes still come first.
*/
TEST(SchemaKeys, CharacterPrimaryKeysSortInTheEnvironmentsCollatingOrder) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    QOVLangService* ls = k.h->languageService;
    ASSERT_NE(ls, nullptr);
    ASSERT_EQ(ls->caseFoldCreate(ls, QOV_ENC_LATIN1, 0, &gCollation, k.h), QOV_OK);
    QOVTranscoder* toWide = ls->toKernelCreate(ls, QOV_ENC_LATIN1, 0, 0);
    ASSERT_NE(toWide, nullptr);
    void* instance[RSKU_GETSMH + 1] = {};
    instance[RSKU_GETSMH] = reinterpret_cast<void*>(&collationSlot);
    NodeState ns{};
    ns.base.cubeCount = 2;
    ns.methodInstance = instance;
    ns.toWide = toWide;
    SchemaRecord rec{};
    rec.cubeIndex = -1;
    SchemaForeignKey fk{};
    fk.primaryVar = var("CODE", 0, 8, 0);
    fk.foreignVar = var("GROUP", 0, 4, 8);
    SchemaRecord* defining[1] = {&rec};
    fk.defining = defining;
    fk.definingCount = 1;
    ASSERT_EQ(SchemaLoadKeyValues(&ns, &fk, nullptr), QOV_OK);
    /* loaded in byte order; the rank is the place in the collating order */
    struct Row {
        const char* code; /* 8 bytes, blank-padded */
        const char* group;
        int32_t rank;
    };
    const Row rows[] = {
        {"A       ", "G001", 2},    {"B       ", "G002", 6}, {"Z       ", "G003", 10},   {"a       ", "G004", 1},
        {"a\x01b     ", "G005", 0}, {"ab      ", "G006", 4}, {"ab\x01     ", "G007", 3}, {"b       ", "G008", 5},
        {"e       ", "G009", 7},    {"f       ", "G010", 9}, {"\xE9       ", "G011", 8}, {"zzzzzzzz", "G012", 11},
        {"zzzzzzzy", "G013", 12},
    };
    for (const Row& r : rows)
        ASSERT_EQ(loadSingleForeignKey(&ns, &rec, 0, &fk, reinterpret_cast<const uint8_t*>(r.code),
                                       reinterpret_cast<const uint8_t*>(r.group), nullptr),
                  QOV_OK);
    struct Walk {
        std::vector<std::pair<int32_t, std::string>> seen;
    } w;
    ASSERT_EQ(fk.avl->walk(
                  fk.tree,
                  [](void* node, void* ctx) {
                      const auto* n = static_cast<const ForeignKeyNode*>(node);
                      static_cast<Walk*>(ctx)->seen.emplace_back(
                          n->cube, std::string(reinterpret_cast<const char*>(n->fkValue), 4));
                      return 0;
                  },
                  &w),
              QOV_OK);
    std::vector<std::pair<int32_t, std::string>> expected;
    for (int32_t cube = 0; cube < 2; ++cube)
        for (int32_t rank = 0; rank < static_cast<int32_t>(std::size(rows)); ++rank)
            for (const Row& r : rows)
                if (r.rank == rank) expected.emplace_back(cube, r.group);
    /* the last two sort by their last byte: y before z */
    std::swap(expected[11], expected[12]);
    std::swap(expected[24], expected[25]);
    EXPECT_EQ(w.seen, expected);
    for (const Row& r : rows)
        for (int32_t cube = 0; cube < 2; ++cube) {
            const uint8_t* v = SchemaPk2Fk(&fk, reinterpret_cast<const uint8_t*>(r.code), cube);
            EXPECT_EQ(v != nullptr ? std::string(reinterpret_cast<const char*>(v), 4) : "-", r.group)
                << r.code << " in cube " << cube;
        }
    EXPECT_EQ(SchemaPk2Fk(&fk, reinterpret_cast<const uint8_t*>("\xC9       "), 0), nullptr) << "upper-case e acute";
    fk.fkPool->destroy(fk.fkPool);
    fk.freeLock->destroy(fk.freeLock);
    toWide->destroy(toWide);
    gCollation->destroy(gCollation);
    gCollation = nullptr;
}

/* Keys longer than the comparer's stack room still collate; without a collation object the bytes decide. */
TEST(SchemaKeys, LongCharacterKeysCollateAndBytesDecideWithoutACollation) {
    qovt::Kernel k;
    const qovt::BoundHandle bound(k.h);
    QOVLangService* ls = k.h->languageService;
    ASSERT_NE(ls, nullptr);
    QOVCollator* coll = nullptr;
    ASSERT_EQ(ls->caseFoldCreate(ls, QOV_ENC_LATIN1, 0, &coll, k.h), QOV_OK);
    QOVTranscoder* toWide = ls->toKernelCreate(ls, QOV_ENC_LATIN1, 0, 0);
    ASSERT_NE(toWide, nullptr);
    constexpr int32_t kLen = 300;
    struct Key {
        ForeignKeyNode n;
        char text[kLen + 1];
    };
    auto key = [&](char last, const SchemaKeyComparer* c) {
        Key x{};
        x.n.comparer = c;
        x.n.keyLength = kLen;
        std::memset(x.text, 'x', kLen - 1);
        x.text[kLen - 1] = last;
        return x;
    };
    const SchemaKeyComparer collating{coll, toWide}, bytes{nullptr, nullptr};
    struct Case {
        const SchemaKeyComparer* c;
        char a, b;
        int32_t sign;
    } cases[] = {{&collating, 'b', 'B', -1}, {&collating, 'B', 'b', 1}, {&collating, 'b', 'b', 0},
                 {&bytes, 'b', 'B', 1},      {&bytes, 'B', 'b', -1},    {&collating, '\xE9', 'f', -1}};
    for (const Case& c : cases) {
        Key a = key(c.a, c.c), b = key(c.b, c.c);
        const int32_t r = qovrskavlschema_comp(&a.n, &b.n);
        EXPECT_EQ(r < 0 ? -1 : (r > 0 ? 1 : 0), c.sign) << c.a << " against " << c.b;
    }
    toWide->destroy(toWide);
    coll->destroy(coll);
}

/* Numeric keys: by cube, then by value with missing values first and equal, whatever the bytes. */
TEST(SchemaKeys, NumericKeyOrderIsByCubeThenValueWithMissingFirst) {
    auto node = [](int32_t cube, double v) {
        struct {
            ForeignKeyNode n;
            double key;
        } k{};
        k.n.cube = cube;
        k.n.numeric = 1;
        k.key = v;
        return k;
    };
    const double nan = std::nan(""), other = -std::nan("7");
    struct Case {
        int32_t ca;
        double a;
        int32_t cb;
        double b;
        int32_t order;
    } cases[] = {
        {0, nan, 0, 0.0, -1}, {0, 0.0, 0, nan, 1},  {0, nan, 0, other, 0}, {0, -1.0, 0, 1.0, -1},
        {0, -0.0, 0, 0.0, 0}, {0, 2.0, 0, -3.0, 1}, {1, -5.0, 0, 5.0, 1},  {0, 9.0, 1, nan, -1},
    };
    for (const Case& c : cases) {
        auto a = node(c.ca, c.a), b = node(c.cb, c.b);
        EXPECT_EQ(qovrskavlschema_comp(&a.n, &b.n), c.order) << c.ca << ":" << c.a << " against " << c.cb << ":" << c.b;
    }
}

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

/*
** A schema file as the cube keeps it: a SCHEMAS block of the given
** columns, each column's values one after another (one row of zeros when
** none are given).
*/
std::string schemaFile(QOVHandle* h, const std::string& path, const std::vector<NameInfo>& cols,
                       const std::vector<std::string>& values = {}, int32_t R = 1) {
    CubeFileContext* w = nullptr;
    EXPECT_EQ(qovrcbfInitCubeFiles(h, nullptr, 0, 1, 0, -1, CBF_FORMAT_VERSION, 0, 0, 1, 0, &w), QOV_OK);
    cbftest::MemFile f;
    std::vector<int32_t> widths, types;
    for (const NameInfo& c : cols) {
        widths.push_back(c.kind != 0 ? 8 : c.attr[0]);
        types.push_back(c.kind != 0 ? 1 : 2);
    }
    static const uint8_t zeros[64] = {};
    const uint8_t* pieces[1] = {zeros};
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
        pieces[0] = values.empty() ? zeros : reinterpret_cast<const uint8_t*>(values[i].data());
        sc.pieces = pieces;
        EXPECT_EQ(qovrcbfWriteRow(w, DBLK_SCHEMAS, nullptr, 0), QOV_OK);
    }
    EXPECT_EQ(qovrcbfWriteCubeFile(w, CBF_SLICE_SCHEMAS), QOV_OK);
    qovrdbReleaseCubeFiles(&w);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
    return path;
}

/*
** Schemas stored with the cube: every Captain reads its schema file and
** the base Captain describes its columns to the General, which joins or
** drops their foreign keys as for any schema: a second definition stored
** otherwise (DROP1) or at another ordinal (DROP2) is dropped, one at the
** same ordinal is joined. Captains without the file stop every node
** after the journals have gone to the client.
*/
TEST_P(SchemaGrid, ASchemaStoredWithTheCubeIsDescribedByTheBaseCaptainAndJoinedOrDropped) {
    const int32_t N = GetParam();
    const std::string dir = ::testing::TempDir() + "schemagrid-" + std::to_string(getpid()) + "-";
    const std::string first = schemaFile(k.h, dir + "first", {var("INSTID", 0, 8, 0), var("X", 0, 8, 8)});
    const std::string moved = schemaFile(k.h, dir + "moved", {var("INSTID", 0, 8, 0), var("PAD", 1, 8, 8), var("X", 0, 8, 16)});
    const std::string same = schemaFile(k.h, dir + "same", {var("INSTID", 0, 8, 0), var("X", 0, 8, 8), var("PAD", 1, 8, 16)});
    const struct {
        const char* what;
        Schema second;
        int32_t defining;          /* schemas defining X afterwards */
        const wchar_t* message;
    } cases[] = {
        {"stored, then not stored: dropped", {"SECOND", 0, 0, {var("INSTID", 0, 8, 0), var("X", 0, 8, 8)}, {}}, 1,
         L"specifies that it is stored (or not stored) on the grid"},
        {"both stored, another ordinal: dropped", {"SECOND", 0, 0, {}, {}, moved}, 1, L"specifies its ordinal position"},
        {"both stored, the same ordinal: joined", {"SECOND", 0, 0, {}, {}, same}, 2, L"has already been defined. Foreign keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Schema> two = {{"FIRST", 0, 0, {}, {}, first}, c.second};
        const std::vector<QovStatus> st = step30(N, two, {});
        ASSERT_FALSE(tg.broken) << c.what;
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK) << c.what;
        EXPECT_EQ(tg.clientAt, tg.client.size()) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
        for (Node& nd : nodes) {
            const NodeState& ns = nd.ns;
            ASSERT_GE(ns.foreignKeyCount, 1) << c.what;
            const SchemaForeignKey& x = *ns.foreignKeys;
            EXPECT_EQ(std::string(x.foreignVar.name), "X") << c.what;
            EXPECT_EQ(x.foreignVar.attr[2], 1) << c.what << ": the column's ordinal in the first schema's file";
            EXPECT_EQ(x.definingCount, c.defining) << c.what;
        }
        /* X first, numbered after the two class variables, as the client hears it: length 8, ordinal 1 */
        Bytes head;
        head.i32(0).i32(2).text("X", 32, '\0').u8(0).i32(8).i32(0).i32(1).i32(0).i32(0).i32(0);
        ASSERT_GE(tg.written.size(), 4 + head.b.size()) << c.what;
        EXPECT_EQ(std::vector<char>(tg.written.begin() + 4, tg.written.begin() + 4 + static_cast<long>(head.b.size())), head.b)
            << c.what;
    }
    /*
    ** The file is missing: no Captain can read it, and after the vote every
    ** node stops in order (no abort): the client gets the foreign-key count
    ** -1, then the journals naming the schema, instead of a run without it.
    */
    const std::vector<QovStatus> st = step30(N, {{"LOST", 0, 0, {}, {}, dir + "nosuch"}}, {});
    ASSERT_FALSE(tg.broken);
    for (size_t r = 0; r < st.size(); ++r) EXPECT_EQ(st[r], TWVS1_CONTROLLED_STOP) << "rank " << r;
    EXPECT_FALSE(logged(L"The primary key 'INSTID' was not found for schema 'LOST'.")) << "not dropped and run on";
    /* the fixture's Captains keep no journals: the relay is the word and its end */
    EXPECT_EQ(tg.written, Bytes{}.i32(-1).i32(static_cast<int32_t>(OSTREL_W_JOURNAL)).i32(static_cast<int32_t>(OSTREL_W_END)).b);
    for (const std::string& f : {first, moved, same}) std::remove(f.c_str());
}

/*
** A stored schema's values: each Captain's file holds the whole table
** (ISSUERS, every cube), which each loads alone; every Captain answers
** every key alike, with 1 or 3 Captains, the first row of a key winning.
*/
TEST_P(SchemaGrid, EveryCaptainFindsTheForeignKeysOfAStoredSchemaFromItsOwnFile) {
    const int32_t N = GetParam();
    const std::string file = schemaFile(k.h, ::testing::TempDir() + "schemagrid-rows-" + std::to_string(getpid()),
                                        {var("INSTID", 0, 8, 0), var("ISSUER", 0, 8, 8)},
                                        {std::string("B01     B02     B01     ", 24), std::string("ACME    BETA    OTHER   ", 24)}, 3);
    ASSERT_EQ(step30(N, {{"ISSUERS", 0, -1, {}, {}, file}}, {-1}), std::vector<QovStatus>(static_cast<size_t>(N) + 1, QOV_OK));
    std::vector<std::vector<std::string>> answers(static_cast<size_t>(N));
    for (Node& nd : nodes) nd.ns.base.cubeCount = 2;
    const std::vector<QovStatus> st = runGrid(
        tg, nodes, [](GeneralNode*) { return QOV_OK; },
        [&](CaptainNode* c) {
            NodeState& ns = *c->node;
            QovStatus r = ostrelSchemaKeys(&ns);
            if (r == QOV_OK) r = ShareSchemaPrimaryKeys(&ns);
            if (r == QOV_OK && ns.foreignKeyCount != 1) r = QOV_S_FAILED;
            if (r == QOV_OK) r = SchemaLoadKeyValues(&ns, &ns.foreignKeys[0], nullptr);
            std::vector<std::string>& got = answers[static_cast<size_t>(ns.ownRank)];
            for (const char* id : {"B01     ", "B02     ", "B03     "})
                for (int32_t cube : {0, 1}) {
                    const uint8_t* v = r == QOV_OK ? SchemaPk2Fk(&ns.foreignKeys[0], reinterpret_cast<const uint8_t*>(id), cube) : nullptr;
                    got.push_back(v != nullptr ? std::string(reinterpret_cast<const char*>(v), 8) : "-");
                }
            return r;
        });
    ASSERT_FALSE(tg.broken);
    for (size_t r = 0; r < static_cast<size_t>(N); ++r) EXPECT_EQ(st[r], QOV_OK) << "rank " << r;
    const std::vector<std::string> want = {"ACME    ", "ACME    ", "BETA    ", "BETA    ", "-", "-"};
    for (size_t r = 0; r < static_cast<size_t>(N); ++r) EXPECT_EQ(answers[r], want) << "Captain " << r;
    std::remove(file.c_str());
}

/*
** UPDATECUBE's step 30 as the client sends it: every schema made static in
** the run (mode 2), with one node file text per Captain where texts are
** given, its columns, then the rows; no needed keys follow.
*/
std::vector<char> updateBytes(const std::vector<Schema>& schemas, const std::vector<std::vector<std::string>>& texts) {
    Bytes b;
    b.i32(static_cast<int32_t>(schemas.size())).i32(0);
    for (size_t s = 0; s < schemas.size(); ++s) {
        const Schema& x = schemas[s];
        b.text(x.name, 32, '\0').i32(x.pk).i32(x.cube).i32(static_cast<int32_t>(s)).i32(2).i32(texts[s].empty() ? 0 : 1);
        for (const std::string& t : texts[s]) b.text(t.c_str(), 512, '\0');
        b.i32(0).i32(static_cast<int32_t>(x.cols.size()));
        for (const NameInfo& c : x.cols) record(b, c);
    }
    for (const Schema& x : schemas) {
        b.i32(static_cast<int32_t>(x.cols.size()));
        for (const NameInfo& c : x.cols) b.i32(c.kind != 0 ? 0x05000000 : 0x06000000 + (c.attr[0] + 7) / 8 * 8);
        b.i32(0).i32(static_cast<int32_t>(x.rows.size()));
        for (const auto& r : x.rows) b.i32(static_cast<int32_t>(r.size())).raw(r.data(), r.size());
        b.i32(0);
    }
    return b.b;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/*
** UPDATECUBE writes every schema into a file on every Captain, each file
** holding the whole table (read back here through the reader of stored
** schemas), and the client gets each file's name and size, schema by
** schema, Captain by Captain. A file the client names is used as named;
** one it does not is made in the cube's work path, the schema's name made
** safe for it. A name the Captain cannot open, or one that is a link, is
** reported; that Captain sends zeros and the others still write theirs.
*/
TEST_P(SchemaGrid, AnUpdateWritesEverySchemaWholeOnEveryCaptainAndTellsTheClientItsFiles) {
    const int32_t N = GetParam();
    const std::string dir = ::testing::TempDir() + "schemaupdate-" + std::to_string(getpid()) + "-" + std::to_string(N) + "/";
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()), 0);
    const std::string prefix = dir + "cube";
    const std::string target = dir + "target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (dir + "link").c_str()), 0);
    const Schema issuers{"../ISSUERS", 0, -1, {var("INSTID", 0, 8, 0), var("ISSUER", 0, 8, 8)},
                         {row("B01", "ACME"), row("B02", "BETA"), row("B03", "GAMMA")}};
    const Schema sectors{"SECTORS", 0, 0, {var("INSTID", 0, 8, 0), var("SECTOR", 0, 8, 8), var("RATING", 1, 8, 16)},
                         {[] {
                             Bytes b;
                             b.text("B01", 8).text("BANKS", 8);
                             return b.f64(2.5).b;
                         }()}};
    const NameInfo cross[2] = {var("INSTID", 0, 8, 0), var("CURRENCY", 0, 3, 8)};
    const int32_t bad = N - 1;    /* the Captain given an unusable name */
    const struct {
        const char* what;
        std::string badText;      /* the last Captain's node file text of SECTORS */
        bool fails;
    } cases[] = {
        {"every name usable", dir + "sectors-" + std::to_string(bad), false},
        {"a directory that is not there", dir + "missing/sectors", true},
        {"a link", dir + "link", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        /* a made name is never taken over: each case starts without the last one's files */
        ASSERT_EQ(system(("rm -f '" + dir + "'cube_* '" + dir + "'sectors-*").c_str()), 0);
        reset();
        buildGrid(k.h, tg, nodes, N, maps);
        tg.t.opMax = 0x77;
        QovIoeExt* ioe = reinterpret_cast<QovIoeExt*>(k.h->qovExtensionLoad(k.h, L"qovioe", 6, nullptr, nullptr));
        ASSERT_NE(ioe, nullptr);
        for (Node& nd : nodes) {
            NodeState& ns = nd.ns;
            ns.options.runType = OSTREL_TASK_UPDATECUBE;
            ns.nameInfo = const_cast<NameInfo*>(cross);
            ns.nameInfoCount = 2;
            ns.ioe = ioe;
            memcpy(ns.options.filesPrefix, prefix.data(), prefix.size());
            ns.options.filesPrefixLength = static_cast<int32_t>(prefix.size());
        }
        nodes[static_cast<size_t>(bad)].ns.taskJnl = k.h->defaultJournal;
        k.captured.lines.clear();
        std::vector<std::string> texts;
        for (int32_t r = 0; r < N; ++r) texts.push_back(r == bad ? c.badText : dir + "sectors-" + std::to_string(r));
        tg.client = updateBytes({issuers, sectors}, {{}, texts});
        const std::vector<QovStatus> st = runGrid(tg, nodes, [](GeneralNode* g) { return GeneralReceiveSchemas(g); },
                                                  [](CaptainNode* cp) { return CpnReceiveSchemas(cp); });
        ASSERT_FALSE(tg.broken);
        for (QovStatus s : st) EXPECT_EQ(s, QOV_OK);
        EXPECT_EQ(tg.clientAt, tg.client.size());
        /* the foreign keys as in any run, then 520 bytes per schema and Captain */
        Bytes keys;
        keys.i32(3).i32(0).i32(2);
        record(keys, var("ISSUER", 0, 8, 8));
        keys.i32(0).i32(3);
        record(keys, var("SECTOR", 0, 8, 8));
        keys.i32(0).i32(4);
        record(keys, var("RATING", 1, 8, 16));
        ASSERT_EQ(tg.written.size(), keys.b.size() + 2u * static_cast<size_t>(N) * 520u);
        EXPECT_EQ(std::vector<char>(tg.written.begin(), tg.written.begin() + static_cast<long>(keys.b.size())), keys.b);
        const bool badFails = c.fails;
        std::vector<std::string> contents[2];
        for (int32_t sc = 0; sc < 2; ++sc)
            for (int32_t r = 0; r < N; ++r) {
                const char* at = tg.written.data() + keys.b.size() + (static_cast<size_t>(sc) * N + r) * 520u;
                const std::string name(at, strnlen(at, 512));
                uint64_t size = 0;
                memcpy(&size, at + 512, 8);
                if (sc == 1 && r == bad && badFails) {
                    EXPECT_EQ(name, "") << "Captain " << r;
                    EXPECT_EQ(size, 0u);
                    continue;
                }
                if (sc == 0) {
                    char want[64];
                    snprintf(want, sizeof want, "_C%06d_%010lld____ISSUERS_schema", r,
                             static_cast<long long>(getpid() & 0xFFFFFFFFll));
                    EXPECT_EQ(name, prefix + want) << "Captain " << r << ": made in the work path, the name made safe";
                } else {
                    EXPECT_EQ(name, texts[static_cast<size_t>(r)]) << "Captain " << r << ": as the client named it";
                }
                const std::string bytes = fileBytes(name);
                EXPECT_EQ(size, bytes.size()) << "Captain " << r;
                contents[sc].push_back(bytes);
                /* what a later run reads back from it */
                SchemaRecord back{};
                snprintf(back.nodeFile, sizeof back.nodeFile, "%s", name.c_str());
                ASSERT_EQ(LoadSchemaDataFromGrid(&nodes[0].ns, &back, 1), QOV_OK) << "Captain " << r;
                ASSERT_EQ(back.gridVarCount, sc == 0 ? 2 : 3);
                ASSERT_EQ(back.gridRows, sc == 0 ? 3 : 1) << "the whole table on Captain " << r;
                std::vector<std::string> rows;
                for (int32_t i = 0; i < back.gridRows; ++i)
                    rows.push_back(std::string(reinterpret_cast<const char*>(back.gridValues[0]) + 8 * i, 8) +
                                   std::string(reinterpret_cast<const char*>(back.gridValues[1]) + 8 * i, 8));
                std::sort(rows.begin(), rows.end());
                if (sc == 0) {
                    EXPECT_EQ(rows, (std::vector<std::string>{"B01     ACME    ", "B02     BETA    ", "B03     GAMMA   "}));
                } else {
                    EXPECT_EQ(rows, std::vector<std::string>{"B01     BANKS   "});
                    double rating = 0;
                    memcpy(&rating, back.gridValues[2], 8);
                    EXPECT_EQ(rating, 2.5);
                    EXPECT_EQ(back.gridNumeric[2], 1);
                }
            }
        for (const auto& files : contents)
            for (const std::string& f : files) EXPECT_EQ(f, files.front()) << "every Captain's file holds the same table";
        if (badFails) {
            EXPECT_TRUE(logged((L"Failed to open the file '" + std::wstring(c.badText.begin(), c.badText.end()) + L"'.").c_str()));
        }
        EXPECT_EQ(fileBytes(target), "keep") << "a link is not written through";
        k.h->qovExtensionRelease(k.h, &ioe->base);
    }
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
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

namespace {

/*
** The foreign keys the procedure needs out of the extended list: all of
** them (-1) as the list's own tail, the marked ones (a count) as copies in
** list order, none (0, -2) as nothing; and their keys in the same order.
*/
TEST(SchemaKeys, TheProceduresForeignKeysAreTheMarkedOnesOfTheExtendedListInItsOrder) {
    qovt::Kernel k;
    QOVPoolParams pp{};
    QOVPool* pool = k.h->qovPoolCreate(k.h, &pp, L"schemas", nullptr);
    NameInfo extended[5] = {var("INSTID", 0, 8, 0), var("CCY", 0, 3, 8), var("ISSUER", 0, 8, 16),
                            var("SECTOR", 0, 4, 24), var("RATING", 1, 8, 32)};
    SchemaForeignKey keys[3]{};
    for (int32_t f = 0; f < 3; ++f) {
        keys[f].foreignVar = extended[2 + f];
        keys[f].variable = 2 + f;
        keys[f].next = f < 2 ? &keys[f + 1] : nullptr;
    }
    struct Case {
        int32_t count;
        std::vector<int32_t> marked;
        std::vector<std::string> want;
    };
    for (const Case& c : {Case{-1, {}, {"ISSUER", "SECTOR", "RATING"}}, Case{2, {0, 2}, {"ISSUER", "RATING"}},
                          Case{3, {1}, {"SECTOR"}}, Case{0, {0}, {}}, Case{-2, {}, {}}}) {
        SCOPED_TRACE(c.count);
        for (SchemaForeignKey& f : keys) f.needed = 0;
        for (int32_t m : c.marked) keys[m].needed = 1;
        if (c.count == -1)
            for (SchemaForeignKey& f : keys) f.needed = 1;
        int32_t needed = c.count;
        NameInfo* list = extended;
        ASSERT_EQ(FinalizeProcSchemaVars(nullptr, pool, 2, keys, 5, extended, &needed, &list), QOV_OK);
        std::vector<std::string> got;
        for (int32_t i = 0; list != nullptr && i < needed; ++i)
            got.emplace_back(list[i].name, strnlen(list[i].name, 32));
        EXPECT_EQ(got, c.want);
        if (c.count == -1) {
            EXPECT_EQ(list, extended + 2) << "the list's own foreign-key part";
        }
        if (c.want.empty()) {
            EXPECT_EQ(list, nullptr);
        }
        /* the Captain's keys of those variables, in the same order */
        NodeState ns{};
        ns.foreignKeys = keys;
        ns.foreignKeyCount = 3;
        ns.neededKeyCount = c.count;
        ns.procSchemaCount = c.want.empty() ? 0 : needed;
        for (int32_t i = 0; i < ns.procSchemaCount; ++i) {
            const SchemaForeignKey* fk = procSchemaKey(&ns, i);
            ASSERT_NE(fk, nullptr);
            EXPECT_EQ(std::string(fk->foreignVar.name, 32), std::string(list[i].name, 32));
        }
        EXPECT_EQ(procSchemaKey(&ns, ns.procSchemaCount), nullptr);
    }
    pool->destroy(pool);
}

}  // namespace
