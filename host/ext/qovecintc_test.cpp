/*
** Tests of the custom-interval service qovecintc: registration, name
** look-up, definitions read from host tables and the published setting.
*/
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "qov/ext/qovecintc.h"
#include "qov/tables.h"
#include "testkit.h"

namespace {

// Fixture that gives each test its own kernel, with the host tables started, the extension loaded
// and one service made. Member rec is kept because the service is made through it and it has to be
// released at the end.
class Qovecintc : public ::testing::Test {
protected:
    qovt::Kernel k;
    ExtensionRec* rec = nullptr;
    CustomIntervalService* svc = nullptr;
    void SetUp() override {
        ASSERT_EQ(qovh_tables_start(k.h), XO_OK);
        rec = k.h->qovExtensionLoad(k.h, L"qovecintc", 9, nullptr, nullptr);
        ASSERT_NE(rec, nullptr);
        svc = reinterpret_cast<QovecintcExt*>(rec)->createService(reinterpret_cast<QovecintcExt*>(rec), nullptr);
        ASSERT_NE(svc, nullptr);
    }
    // The service goes before the record that made it, and the tables end last. The null checks
    // matter twice: a failed ASSERT in SetUp leaves later members null, and a test may destroy svc
    // itself and clear it.
    void TearDown() override {
        if (svc) svc->destroy(svc);
        if (rec) rec->release(rec);
        qovh_tables_end();
    }
    /* WORK.member with BEGIN and END columns. */
    void table(const char* member, const std::vector<double>& b, const std::vector<double>& e) {
        XoOpenBlock ob{};
        // A libref of eight blanks puts the member in WORK: the tests register ORD with an empty
        // library and UNORD with "WORK", and both tables are found.
        std::memset(ob.libref, ' ', 8);
        ob.memberLen = static_cast<int16_t>(std::strlen(member));
        std::memcpy(ob.member, member, std::strlen(member));
        std::memcpy(ob.memtype, "DATA    ", 8);
        ob.mode = XO_MODE_OUTPUT;
        ob.limit = -1;
        ob.one = 1;
        XoTable* t = nullptr;
        // A failed ASSERT in this helper ends the helper, not the test that called it.
        ASSERT_EQ(xoopen(&t, &ob), XO_OK);
        double vb = 0, ve = 0;
        XoVarList* l = nullptr;
        ASSERT_EQ(xvputi(t, 2, 33, &l), XO_OK);
        XoVarDesc d;
        xvnamei(&d); d.name = "BEGIN"; d.type = XO_NUMERIC; d.length = 8; d.format = "DATE"; d.formatWidth = 9;
        // The descriptor binds the address of vb, not its value, so vb and ve must outlive the
        // list and are refilled for each row.
        ASSERT_EQ(xvputd(l, &d, 0, &vb, 0, 0, 0), XO_OK);
        xvnamei(&d); d.name = "END"; d.type = XO_NUMERIC; d.length = 8;
        ASSERT_EQ(xvputd(l, &d, 0, &ve, 0, 0, 0), XO_OK);
        ASSERT_EQ(xvpute(l), XO_OK);
        for (size_t i = 0; i < b.size(); ++i) {
            vb = b[i];
            ve = e[i];
            // The bound variables are collected into the row here, so both must be set before this
            // call and the write must follow it. Vector e needs at least as many entries as b.
            ASSERT_EQ(xyvput(l, nullptr), XO_OK);
            XoRow row{};
            row.table = t;
            ASSERT_EQ(t->write(&row), XO_OK);
        }
        xvputt(l);
        ASSERT_EQ(xoclose(t, 0), XO_OK);
    }
    QovStatus reg(const wchar_t* name, const wchar_t* lib, const wchar_t* mem) {
        IntervalDsRegistration r{name, (int32_t)wcslen(name), lib, (int32_t)wcslen(lib), mem,
                                 (int32_t)wcslen(mem)};
        return svc->registerTable(svc, &r);
    }
    // Gives the key a name resolves to, or an empty string when nothing matches. The status is 0
    // in both cases, so the key length is what tells them apart.
    std::wstring lookUp(const wchar_t* name) {
        QOVChar key[32];
        CustomDefRef ref{key, -1, nullptr, 0, nullptr, 0};
        int32_t a, b;
        EXPECT_EQ(svc->lookUp(svc, name, (int32_t)wcslen(name), 1, 0, &ref, &a, &b), 0u);
        return std::wstring(key, key + ref.keyLen);
    }
};

}  // namespace

TEST_F(Qovecintc, RegistrationsAndNameLookUp) {
    // Registered in lower case, yet found under the key "FISCAL": keys are kept in upper case.
    ASSERT_EQ(reg(L"fiscal", L"", L"FISC"), 0u);
    ASSERT_EQ(reg(L"WEEKS", L"work", L"W1"), 0u);
    EXPECT_EQ(reg(L"BAD", L"TOOLONGLIB", L"W1"), QOV_S_BADARG) << "a library reference has 8 characters";
    EXPECT_EQ(reg(L"BAD", L"", L""), QOV_S_BADARG) << "a member is required";
    struct Case { const wchar_t* name; const wchar_t* key; };
    // A name may carry a multiplier, a shift or both: "FISCAL3.2" still leads to FISCAL. A second
    // shift, a trailing letter or a shortened name such as "WEEK" finds nothing.
    const Case cases[] = {{L"FISCAL", L"FISCAL"}, {L"Fiscal2", L"FISCAL"}, {L"FISCAL3.2", L"FISCAL"},
                          {L"FISCAL.2", L"FISCAL"}, {L"FISCALX", L""}, {L"FISCAL2.2.2", L""},
                          {L"WEEKS", L"WEEKS"}, {L"WEEK", L""}};
    for (const Case& c : cases) {
        EXPECT_EQ(lookUp(c.name), c.key) << c.name;
        // The name check has to agree with the look-up: it gives 0 exactly when a key was found.
        EXPECT_EQ(svc->nameCheck(svc, c.name, (int32_t)wcslen(c.name), nullptr, 0, 0) == 0, *c.key != 0) << c.name;
    }
}

TEST_F(Qovecintc, DefinitionsAreReadOnceAndFlaggedWhenOrdered) {
    // Rows may leave gaps and still count as ordered: 119 is followed by 130. In UNORD the second
    // row begins at 105, before the first one ends at 109.
    table("ORD", {100, 110, 130}, {109, 119, 139});
    table("UNORD", {100, 105, 130}, {109, 119, 139});
    ASSERT_EQ(reg(L"ORD", L"", L"ORD"), 0u);
    ASSERT_EQ(reg(L"UNORD", L"WORK", L"UNORD"), 0u);
    // Registering succeeds although the table does not exist; the failure shows when the
    // definition is asked for.
    ASSERT_EQ(reg(L"NOTABLE", L"", L"NOSUCH"), 0u);
    CustomIntervalDef* d = nullptr;
    ASSERT_EQ(svc->getDefinition(svc, L"ORD", 3, &d), 0u);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->count, 3);
    // One number checks both ends of the second row: 110 * 1000 + 119 = 110119.
    EXPECT_EQ(d->begin[1] * 1000 + d->end[1], 110119);
    EXPECT_EQ(d->season, nullptr);
    EXPECT_EQ(std::wstring(d->fmtName, d->fmtLen) + std::to_wstring(d->fmtWidth), L"DATE9");
    EXPECT_EQ(d->flags, QOVECINTC_DEF_ORDERED);
    CustomIntervalDef* again = nullptr;
    ASSERT_EQ(svc->getDefinition(svc, L"ord", 3, &again), 0u);
    EXPECT_EQ(again, d) << "kept by key";
    ASSERT_EQ(svc->getDefinition(svc, L"UNORD", 5, &d), 0u);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->flags, 0) << "overlapping rows are scanned";
    ASSERT_EQ(svc->getDefinition(svc, L"NOTABLE", 7, &d), 0u);
    EXPECT_EQ(d, nullptr) << "a table that cannot be read gives no definition";
}

TEST_F(Qovecintc, FirstServiceIsPublishedAndWithdrawn) {
    // Reads the published object as another component would, and gives null when the name is not
    // set or holds no object.
    auto published = [&]() -> CustomIntervalService* {
        CustomIntervalServiceObject* o = nullptr;
        int64_t size = sizeof o;
        if (k.h->qovNameValueGet(k.h, L"_QOVECINTC_", 11, QOV_NV_OBJECT, &o, &size) != 0 || !o) return nullptr;
        return o->getService(o, nullptr);
    };
    EXPECT_EQ(published(), svc);
    CustomIntervalService* second =
        reinterpret_cast<QovecintcExt*>(rec)->createService(reinterpret_cast<QovecintcExt*>(rec), nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(published(), svc) << "a live service stays published";
    // Destroying a service that was not the published one must leave the setting alone.
    second->destroy(second);
    EXPECT_EQ(published(), svc);
    svc->destroy(svc);
    // Cleared so that TearDown does not destroy the service a second time.
    svc = nullptr;
    EXPECT_EQ(published(), nullptr);
}
