/*
** PROTO_SOURCE: the prototype rows of a compiled-model store written field
** by field (owner exactly "PROTO"), libraries of the method compiler each
** once, a library without a store passed over, and a failed write that
** fails the item instead of leaving a cut record behind.
*/
#include <string>
#include <vector>

#include "environment/cmpxml.h"
#include "expstore_test.h"
#include "qov/risk_methods.h"

namespace {

// The result points at s itself, so the text must outlive it; the callers here pass literals.
cmpxml_vstring vs(const char* s) { return cmpxml_vstring{0, static_cast<int64_t>(std::strlen(s)), s}; }

// writeStore puts these values into a table and record builds the expected bytes from the same
// values, so a test states each row once.
struct ProtoRow {
    const char* owner;
    const char* type;
    const char* subtype;
    const char* name;
    double value;
    std::string xml;
};

class PrototypeTest : public ExportStoreTest {
  protected:
    /* Rows of model in the compiled-model table (prefix "P"). */
    static void writeStore(const char* table, const char* model, const std::vector<ProtoRow>& rows) {
        cmpxml_vstring t = vs(table), m = vs(model), pfx = vs("P");
        int32_t out = 0;
        cmpxml_handle* h = cmpxml_output_prefix(&t, &m, &pfx, &out);
        ASSERT_NE(h, nullptr);
        for (const ProtoRow& r : rows) {
            cmpxml_resetRecord(h);
            ASSERT_EQ(cmpxml_setOwner(h, r.owner, -1), 0);
            ASSERT_EQ(cmpxml_setType(h, r.type, -1), 0);
            // An empty subtype is not set at all; record still expects its length, eight zero
            // bytes with no text after them.
            if (r.subtype[0] != '\0') {
                ASSERT_EQ(cmpxml_setSubtype(h, r.subtype, -1), 0);
            }
            ASSERT_EQ(cmpxml_setName(h, r.name, -1), 0);
            cmpxml_setValue(h, r.value);
            cmpxml_insertReset(h);
            ASSERT_EQ(cmpxml_setXmlBuffer(h, r.xml.data(), static_cast<int32_t>(r.xml.size())), 0);
            ASSERT_EQ(cmpxml_writeRecord(h), 0);
        }
        cmpxml_cleanup(h);
    }
    /* The record write_lib2file gives a row of that key. */
    static std::string record(const std::string& key, const ProtoRow& r) {
        // Texts carry an int64 length in front, but the value is eight raw bytes without one. With
        // key "P.M1", the first row of kRows takes 12 + 16 + 8 + 10 + 8 + 19 = 73 bytes.
        std::string b;
        auto text = [&](const std::string& t) {
            const int64_t n = static_cast<int64_t>(t.size());
            b.append(reinterpret_cast<const char*>(&n), 8).append(t);
        };
        text(key);
        text(r.type);
        text(r.subtype);
        text(r.name);
        b.append(reinterpret_cast<const char*>(&r.value), 8);
        text(r.xml);
        return b;
    }
    int32_t writeLib(const char* library) {
        ExpLeaf leaf;
        // EXPECT rather than ASSERT, which can only be used in a function returning void.
        EXPECT_EQ(expLeafOpen(x, store, L"PROTO_SOURCE", -1, &leaf), 0);
        const int32_t rc = write_lib2file(&leaf, library, static_cast<int32_t>(std::strlen(library)));
        expLeafClose(&leaf);
        return rc;
    }
};

// Only the first and last rows qualify: "proto" has the right length but differs in case, and
// "PROTOX" starts with the five letters but is six long.
const std::vector<ProtoRow> kRows = {
    {"PROTO", "Function", "", "f1", 2.5, "<F n=\"f1\"/>"},
    {"proto", "Function", "", "lower", 1, "<F/>"},
    {"PROTOX", "Function", "", "longer", 1, "<F/>"},
    {"PROTO", "Struct", "S", "s2", 0, std::string(2500, 'x')},
};

TEST_F(PrototypeTest, OnlyRowsOwnedByProtoAreWrittenFieldByField) {
    writeStore("WORK.PROTOS", "M1", kRows);
    EXPECT_EQ(writeLib("WORK.PROTOS"), 0);
    EXPECT_EQ(item(L"PROTO_SOURCE"), record("P.M1", kRows[0]) + record("P.M1", kRows[3]));
}

TEST_F(PrototypeTest, ALibraryWithoutAStoreIsPassedOver) {
    EXPECT_EQ(writeLib("WORK.NOSTORE"), -1);
    // The item was opened before the library was looked for, so it exists and is empty.
    EXPECT_EQ(item(L"PROTO_SOURCE"), "");
    EXPECT_TRUE(qovt::hostMessageNumbers(976).empty());
}

TEST_F(PrototypeTest, TheCompilersLibrariesAreWrittenOnceEach) {
    writeStore("WORK.PROTOS", "M1", {kRows[0]});
    writeStore("WORK.OTHER", "M2", {kRows[3]});
    const char* line = "f1: return 1;";
    const int32_t len = static_cast<int32_t>(std::strlen(line));
    // The second name differs from the first only in case, and nameKey folds both to one key, so
    // its rows must not appear twice. The last has no store: its -1 neither logs 202 nor ends the
    // loop.
    for (const char* lib : {"WORK.PROTOS", "work.protos", "WORK.OTHER", "WORK.NOSTORE"})
        ASSERT_EQ(rskfund(rs, lib, static_cast<int32_t>(std::strlen(lib)), "f1", 2, &line, &len, 1), 0);
    ASSERT_EQ(exportPrototypes(&ctx, rs, x, store, 1, 0, 0), 0);
    EXPECT_EQ(item(L"PROTO_SOURCE"), record("P.M1", kRows[0]) + record("P.M2", kRows[3]));
    EXPECT_TRUE(qovt::hostMessageNumbers(976).empty());
}

// Reports the failure both ways, through the status and the result, and takes no bytes.
int32_t failingWrite(QoveitemItem*, const void*, int32_t, int32_t* status) {
    *status = QOVEITEM_S_NOMEM;
    return QOVEITEM_S_NOMEM;
}

/* A failed write cuts the library's record: 115 and 202, and the prototypes fail (the store is given up). */
TEST_F(PrototypeTest, AFailedWriteFailsThePrototypes) {
    writeStore("WORK.PROTOS", "M1", {kRows[0]});
    const char* line = "f1: return 1;";
    const int32_t len = static_cast<int32_t>(std::strlen(line));
    ASSERT_EQ(rskfund(rs, "WORK.PROTOS", 11, "f1", 2, &line, &len, 1), 0);
    // The opener is replaced in a copy, so x itself keeps the real one.
    QoveitemExt wrapped = *x;
    // Static because the lambda below must convert to a plain function pointer and so cannot
    // capture a local.
    static QoveitemItem* (*realOpen)(QoveitemExt*, QoveitemStore*, const QOVChar*, int32_t, int32_t, int32_t*);
    realOpen = x->openItem;
    wrapped.openItem = [](QoveitemExt* e, QoveitemStore* s, const QOVChar* n, int32_t l, int32_t m, int32_t* st) {
        QoveitemItem* it = realOpen(e, s, n, l, m, st);
        // A negative length means the name ends at its zero. Other items keep their real write, so
        // PROTOSRC_OPTIONS succeeds and the failure falls within the library's record.
        if (it != nullptr && std::wstring(n, static_cast<size_t>(l < 0 ? std::wcslen(n) : l)) == L"PROTO_SOURCE")
            it->write = failingWrite;
        return it;
    };
    qovt::clearHostRecords();
    EXPECT_EQ(exportPrototypes(&ctx, rs, &wrapped, store, 1, 0, 0), 1);
    // Each message comes once: the first failed write ends the chain of fields, write_lib2file
    // returns 1, writeLibrary adds 202, and the loop over the libraries stops.
    EXPECT_EQ(qovt::hostMessageNumbers(976), (std::vector<int32_t>{EXP_M_WRITE, 202}));
}

}  // namespace
