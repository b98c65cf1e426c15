/* The metadata module's least form: store file, queries and their quoting, the connection operations. */
#include "qov/vzq.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "qov/fmod.h"
#include "qov/rskpds.h"

namespace {

struct Metadata : ::testing::Test {
    std::string path = "/tmp/vzq_test_" + std::to_string(::getpid()) + ".store";
    char repo[VZQ_ID_MAX] = {};
    VzqConnection* c = nullptr;

    void SetUp() override {
        std::remove(path.c_str());
        ASSERT_EQ(wiinstl(VZQ_MODULE_ID, VZQ_MODULE_NAME, 2), 0);
        VzqConfig cfg{path.c_str(), "user@host", "Platform Services"};
        ASSERT_EQ(vzqConfigure(&cfg), 0);
        ASSERT_EQ(vzqAddRepository("Foundation", 10, repo), 0);
        ASSERT_EQ(vzqdefc(&c), 0);
    }
    void TearDown() override {
        if (c != nullptr) c->ops->release(c);
        vzqConfigure(nullptr);
        std::remove(path.c_str());
    }
    int32_t query(const std::string& q, VzqResultList** out) {
        return c->ops->getObjects(c, repo, q.data(), static_cast<int32_t>(q.size()), VZQ_MAX_OBJECTS, out);
    }
    std::string quote(const std::string& v) {
        char buf[512];
        return vzqQuote(v.data(), static_cast<int32_t>(v.size()), buf, sizeof buf) < 0 ? std::string() : buf;
    }
};

TEST_F(Metadata, QueriesSelectByAttributesAndParentChainAndValuesKeepTheirQuotesAndBrackets) {
    char root[VZQ_ID_MAX], comp[VZQ_ID_MAX], a[VZQ_ID_MAX], b[VZQ_ID_MAX];
    ASSERT_EQ(vzqAddRoot(repo, "SoftwareComponent", "Top", 3, root), 0);
    ASSERT_EQ(c->ops->createObject(c, root, "Members", "SoftwareComponent", "Comp", 4, comp), 0);
    const std::string tricky = "it's ['x'],^y:z[]";
    ASSERT_EQ(c->ops->createObject(c, comp, "Extensions", "Extension", tricky.data(), static_cast<int32_t>(tricky.size()), a), 0);
    ASSERT_EQ(c->ops->createObject(c, comp, "Extensions", "Extension", "it", 2, b), 0);
    ASSERT_EQ(c->ops->setAttribute(c, a, "Value", "/lib'x", 6), 0);

    const std::string chain = ",^Extensions:SoftwareComponent[@Name='Comp',^Members:SoftwareComponent[@Name='Top']]]";
    VzqResultList* l = nullptr;
    ASSERT_EQ(query("vzqobj:Extension[@Name=" + quote(tricky) + chain, &l), 0);
    ASSERT_EQ(l->count, 1);
    EXPECT_STREQ(l->ids[0], a);
    c->ops->freeList(c, l);
    ASSERT_EQ(query("vzqobj:Extension[@Name=" + quote(tricky) + ",@Value=" + quote("/lib'x") + "]", &l), 0);
    EXPECT_EQ(l->count, 1);
    c->ops->freeList(c, l);
    EXPECT_EQ(query("vzqobj:Extension[@Name='it',^Extensions:SoftwareComponent[@Name='Other']]", &l), VZQ_S_NONE);
    EXPECT_EQ(l, nullptr);
    ASSERT_EQ(query("vzqobj:Extension[]", &l), 0);
    EXPECT_EQ(l->count, 2);
    c->ops->freeList(c, l);

    /* texts that are not queries select nothing */
    for (const char* bad : {"Extension[]", "vzqobj:Extension[@Name='it'", "vzqobj:Extension[@Name='it'']",
                            "vzqobj:Extension[@Name=it]", "vzqobj:Extension[] x", "vzqobj:[@Name='it']",
                            "vzqobj:Extension[@Name='it',]"}) {
        EXPECT_EQ(query(bad, &l), VZQ_S_BADQUERY) << bad;
        EXPECT_EQ(l, nullptr);
    }

    /* deleting the component takes what its associations hold; the store reads back after the rewrite */
    ASSERT_EQ(c->ops->deleteObject(c, comp), 0);
    EXPECT_EQ(query("vzqobj:Extension[]", &l), VZQ_S_NONE);
    ASSERT_EQ(query("vzqobj:SoftwareComponent[]", &l), 0);
    EXPECT_EQ(l->count, 1);
    EXPECT_STREQ(l->ids[0], root);
    c->ops->freeList(c, l);
}

TEST_F(Metadata, PathQueriesFollowWhatAssociationsHoldWithoutRegardToCase) {
    char lib[VZQ_ID_MAX], other[VZQ_ID_MAX], schema[VZQ_ID_MAX], table[VZQ_ID_MAX], col[VZQ_ID_MAX];
    ASSERT_EQ(c->ops->createRoot(c, repo, "YXULibrary", "MEM", 3, lib), 0);
    ASSERT_EQ(c->ops->setAttribute(c, lib, "Libref", "MEM", 3), 0);
    ASSERT_EQ(c->ops->createRoot(c, repo, "YXULibrary", "OTH", 3, other), 0);
    ASSERT_EQ(c->ops->setAttribute(c, other, "Libref", "OTH", 3), 0);
    ASSERT_EQ(c->ops->createRoot(c, repo, "DatabaseSchema", "MEM", 3, schema), 0);
    ASSERT_EQ(c->ops->associate(c, schema, "UsedByPackages", lib), 0);
    ASSERT_EQ(c->ops->createRoot(c, repo, "PhysicalTable", "o'x", 3, table), 0);
    ASSERT_EQ(c->ops->associate(c, table, "TablePackage", schema), 0);
    ASSERT_EQ(c->ops->createObject(c, table, "Columns", "Column", "A", 1, col), 0);
    EXPECT_EQ(c->ops->associate(c, table, "Trees", "R9.00000001"), VZQ_S_NONE);
    EXPECT_EQ(c->ops->createRoot(c, "R9", "Tree", "t", 1, col), VZQ_S_NONE);

    struct Case {
        std::string query;
        int32_t count;   /* objects selected, 0 for none */
    } cases[] = {
        {"vzqobj:YXULibrary?@libref='mem'", 1},   /* attribute names and values without regard to case */
        {"vzqobj:YXULibrary?@Libref='ME'", 0},
        {"vzqobj:YXULibrary?*", 2},
        {"vzqobj:DatabaseSchema?*[UsedByPackages/YXULibrary[@libref='mem']]", 1},
        {"vzqobj:DatabaseSchema?*[UsedByPackages/YXULibrary[@libref='oth']]", 0},
        {"vzqobj:PhysicalTable?*[@Name=" + quote("O'X") + "][TablePackage/DatabaseSchema/UsedByPackages/"
         "YXULibrary[@Libref='Mem']]", 1},
        {"vzqobj:PhysicalTable?*[@Name='o'][TablePackage/DatabaseSchema]", 0},
        {"vzqobj:PhysicalTable?*[Columns/Column[@Name='a']]", 1},   /* objects made in the association */
    };
    for (const Case& k : cases) {
        VzqResultList* l = nullptr;
        EXPECT_EQ(query(k.query, &l), k.count > 0 ? 0 : VZQ_S_NONE) << k.query;
        EXPECT_EQ(l != nullptr ? l->count : 0, k.count) << k.query;
        c->ops->freeList(c, l);
    }
    for (const char* bad : {"vzqobj:YXULibrary?", "vzqobj:YXULibrary?*[UsedByPackages]", "vzqobj:T?*[A/B[@x='y']",
                            "vzqobj:T?@x=y", "vzqobj:T?*[A/]"}) {
        VzqResultList* l = nullptr;
        EXPECT_EQ(query(bad, &l), VZQ_S_BADQUERY) << bad;
    }
    char text[32];
    int32_t n = 0;
    ASSERT_EQ(c->ops->getAttribute(c, lib, "Libref", text, sizeof text, &n), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "MEM");
    EXPECT_EQ(c->ops->getAttribute(c, lib, "Desc", text, sizeof text, &n), VZQ_S_NONE);

    /* deleting the table takes its columns and its associations, not the objects they named */
    ASSERT_EQ(c->ops->deleteObject(c, table), 0);
    VzqResultList* l = nullptr;
    EXPECT_EQ(query("vzqobj:Column?*", &l), VZQ_S_NONE);
    ASSERT_EQ(query("vzqobj:DatabaseSchema?*[UsedByPackages/YXULibrary[@libref='MEM']]", &l), 0);
    c->ops->freeList(c, l);
    std::string store;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[4096];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) store.append(buf, got);
    std::fclose(f);
    EXPECT_EQ(store.find("TablePackage"), std::string::npos);
    EXPECT_NE(store.find("UsedByPackages"), std::string::npos);
}

TEST_F(Metadata, RepositoriesIdentityAndRefusals) {
    char id[VZQ_ID_MAX];
    EXPECT_EQ(c->ops->findRepository(c, "Foundation", 10, id), 0);
    EXPECT_STREQ(id, repo);
    EXPECT_EQ(c->ops->findRepository(c, "Elsewhere", 9, id), VZQ_S_NONE);
    char text[64];
    int32_t n = 0;
    ASSERT_EQ(c->ops->identity(c, text, sizeof text, &n), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "user@host");
    ASSERT_EQ(c->ops->platformComponent(c, text, sizeof text, &n), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)), "Platform Services");
    EXPECT_EQ(c->ops->createObject(c, "R9.00000001", "Extensions", "Extension", "x", 1, id), VZQ_S_NONE);
    EXPECT_EQ(c->ops->setAttribute(c, "R9.00000001", "Desc", "x", 1), VZQ_S_NONE);

    /* a store file that is not one refuses the connection */
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("not a store\n", f);
    std::fclose(f);
    VzqConnection* d = nullptr;
    EXPECT_EQ(vzqdefc(&d), VZQ_S_STORE);
    EXPECT_EQ(d, nullptr);
    vzqConfigure(nullptr);
    EXPECT_EQ(vzqdefc(&d), VZQ_S_NOTINSTALLED);
}

}  // namespace
