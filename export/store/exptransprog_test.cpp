/*
** The transformation program on a test store and session: a project's set
** of linear transformations through parameter matrices and a
** transformation method gives one METHOD_ item each (a linear one the
** one-line method calling _LINTRANS), and RFTRANS_FUNCTIONS holds the
** function the method calls; a set naming a matrix the session lacks
** fails the generator with 976/198 and writes nothing.
*/
#include <deque>

#include "expstore.h"
#include "expstore_test.h"

namespace {

constexpr int32_t kRftSetType = 38;
constexpr int32_t kParamMatrixType = 21;

class TransProgramTest : public ExportStoreTest {
  protected:
    // Method lines point into these strings. A deque leaves its elements in place when it grows at
    // the end, so those pointers stay valid, also for short strings that keep their bytes inside
    // the string object.
    std::deque<std::string> texts;
    // The methods' line arrays are slices of this vector, so it must not reallocate once a method
    // has been made.
    std::vector<RiskMethodLine> lines;
    RiskObjectHeader* projectObject = nullptr;

    void SetUp() override {
        ExportStoreTest::SetUp();
        ctx.pool = rs->pool;
    }
    // The result borrows the text, which must outlive it. The const is cast away only to fit the
    // field, and the length leaves out the terminator.
    static NameValue nv(const char* t) {
        return NameValue{32, static_cast<int64_t>(std::strlen(t)), const_cast<char*>(t)};
    }
    // Makes an object, marks it loaded and enters it under its name in the symbol table of its
    // type. A failed ASSERT leaves only this helper, and the calling test runs on.
    void registered(int32_t type, const char* name, void* payload) {
        RiskObjectHeader* o = kit->object(type, name);
        o->payload = payload;
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, type, 0), &o->name, o), 0);
    }
    /* A set of items (type, name) and a project listing it. */
    void projectWithSet(const std::vector<std::pair<int32_t, const char*>>& items) {
        auto* set = static_cast<RiskRftSet*>(rs->pool->alloc(rs->pool, sizeof(RiskRftSet), QOV_ALLOC_ZERO));
        // Holds the address of the link to fill next: first the set's head, then the next field of
        // the last item. The list so keeps the order given without a special first case.
        RiskRftItem** at = &set->items;
        for (const auto& [type, name] : items) {
            // The zeroed memory ends the list after the last item and pads the name buffer. The
            // copy below has no length check, so names must fit nameBuf.
            auto* it = static_cast<RiskRftItem*>(rs->pool->alloc(rs->pool, sizeof(RiskRftItem), QOV_ALLOC_ZERO));
            it->type = type;
            std::memcpy(it->nameBuf, name, std::strlen(name));
            it->name = NameValue{RSK_NAME_MAX, static_cast<int64_t>(std::strlen(name)), it->nameBuf};
            *at = it;
            at = &it->next;
            ++set->count;
        }
        registered(kRftSetType, "LIN", set);
        projectObject = kit->object(30, "Run");
        // This must come before the set is added, because rskprja works on the payload read from
        // the project object.
        ASSERT_EQ(rskprjd(rs, nullptr, nullptr, 0, 0, projectObject), 0);
        NameValue n = nv("LIN");
        ASSERT_EQ(rskprja(rs, static_cast<RiskProject*>(projectObject->payload), RSK_PRJ_RFT_SET, &n, nullptr, 0), 0);
        projectObject->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 30, 0), &projectObject->name, projectObject), 0);
    }
    void matrix(const char* name) {
        registered(kParamMatrixType, name, rs->pool->alloc(rs->pool, sizeof(RiskParamMatrix), QOV_ALLOC_ZERO));
    }
    /* A loaded transformation method of those lines. */
    void method(const char* name, const std::vector<std::string>& body) {
        NameValue n = nv(name);
        RiskObjectHeader* o = rsktrn(rs, &n);
        // Room for 16 lines over all methods of one test. More would move the vector and leave
        // earlier methods pointing at freed memory.
        lines.reserve(16);
        // Start of this method's slice, so that several methods can share the vector.
        const size_t first = lines.size();
        for (const std::string& t : body) {
            texts.push_back(t);
            lines.push_back({static_cast<int32_t>(texts.back().size()), texts.back().data()});
        }
        auto* m = static_cast<RiskMethod*>(o->payload);
        *m = RiskMethod{};
        m->lines = lines.data() + first;
        m->lineCount = static_cast<int32_t>(body.size());
        m->kind = 'T';
        o->loadState = RSK_LOAD_COMPLETE;
    }
    void function(const char* name) {
        // The name goes into the first line, so the source agrees with the name it is registered
        // under: "twice" gives "function twice(a);".
        const std::string l[] = {std::string("function ") + name + "(a);", "  return (a * 2);", "endfunc;"};
        const char* p[] = {l[0].data(), l[1].data(), l[2].data()};
        const int32_t n[] = {static_cast<int32_t>(l[0].size()), static_cast<int32_t>(l[1].size()),
                             static_cast<int32_t>(l[2].size())};
        ASSERT_EQ(rskfund(rs, "FUNCS", 5, name, static_cast<int32_t>(std::strlen(name)), p, n, 3), 0);
    }
};

TEST_F(TransProgramTest, LinearAndMethodTransformationsWithTheirFunctions) {
    matrix("Pmx1");
    matrix("Pmx2");
    function("twice");
    // No method calls this function, so the expected RFTRANS_FUNCTIONS below holds twice alone.
    function("unused");
    // The comment line is expected to be dropped from the item, while the spelling "Shift" stays
    // in the text although the item is named METHOD_SHIFT.
    method("Shift", {"method Shift kind=trans;", "* a comment", "  rate = twice(rate);", "endmethod;"});
    projectWithSet({{RSK_RFT_LINEAR, "PMX1"}, {RSK_RFT_METHOD, "SHIFT"}, {RSK_RFT_LINEAR, "PMX2"}});
    // Starts at -1 so that the 0 checked below must have been set by the call.
    int32_t prototypes = -1;
    ASSERT_EQ(exportRFTransProgram(&ctx, rs, x, store, projectObject, &prototypes, 0), 0);
    EXPECT_EQ(prototypes, 0);
    EXPECT_EQ(deciphered(item(L"METHOD_PMX1")),
              std::vector<std::string>{"method PMX1 kind=trans; call _LINTRANS('PMX1'); endmethod;"});
    EXPECT_EQ(deciphered(item(L"METHOD_PMX2")),
              std::vector<std::string>{"method PMX2 kind=trans; call _LINTRANS('PMX2'); endmethod;"});
    EXPECT_EQ(deciphered(item(L"METHOD_SHIFT")),
              (std::vector<std::string>{"method Shift kind=trans;", "  rate = twice(rate);", "endmethod;"}));
    EXPECT_EQ(records(item(L"RFTRANS_FUNCTIONS")),
              (std::vector<std::string>{"function twice(a);", "  return (a * 2);", "endfunc;"}));
}

/*
** Only linear transformations: one one-line item each. A transformation
** whose name is over 32 bytes gets 976/115 and no item, and the others are
** still written.
*/
TEST_F(TransProgramTest, LinearTransformationsOnlyAndANameOverThirtyTwoBytes) {
    matrix("Pmx1");
    matrix("Wide");
    matrix("Pmx3");
    // Static because the object's name points at it after the test body has ended.
    static char wide[] = "WIDE_ABCDEFGHIJKLMNOPQRSTUVWXYZ01"; /* 33 bytes */
    NameValue key = nv("WIDE");
    RiskObjectHeader* o = rsksym(rs, rsp_get_rsksymtbl(rs, kParamMatrixType, 0), &key);
    ASSERT_NE(o, nullptr);
    // Renamed only after registration. The set still asks for WIDE, and the expected message is
    // EXP_M_WRITE and not 198, so the matrix is found and the failure comes from its long name.
    o->name = NameValue{33, 33, wide};
    projectWithSet({{RSK_RFT_LINEAR, "PMX1"}, {RSK_RFT_LINEAR, "WIDE"}, {RSK_RFT_LINEAR, "PMX3"}});
    int32_t prototypes = -1;
    qovt::clearHostRecords();
    ASSERT_EQ(exportRFTransProgram(&ctx, rs, x, store, projectObject, &prototypes, 0), 0);
    EXPECT_EQ(qovt::hostMessageNumbers(EXP_MSG_GROUP), std::vector<int32_t>{EXP_M_WRITE});
    EXPECT_EQ(deciphered(item(L"METHOD_PMX1")),
              std::vector<std::string>{"method PMX1 kind=trans; call _LINTRANS('PMX1'); endmethod;"});
    EXPECT_EQ(deciphered(item(L"METHOD_PMX3")),
              std::vector<std::string>{"method PMX3 kind=trans; call _LINTRANS('PMX3'); endmethod;"});
    EXPECT_EQ(item(L"METHOD_WIDE_ABCDEFGHIJKLMNOPQRSTUVWXYZ01"), "<none>");
    // The name cut to 32 bytes is looked up too, so an item written under a shortened name would
    // fail the test.
    EXPECT_EQ(item(L"METHOD_WIDE_ABCDEFGHIJKLMNOPQRSTUVWXYZ0"), "<none>");
    EXPECT_TRUE(records(item(L"RFTRANS_FUNCTIONS")).empty());
}

TEST_F(TransProgramTest, AMissingMatrixFailsTheGeneratorAndWritesNothing) {
    // No matrix is registered in this test, so the set's one name cannot be resolved.
    projectWithSet({{RSK_RFT_LINEAR, "NOSUCH"}});
    int32_t prototypes = 0;
    qovt::clearHostRecords();
    EXPECT_NE(exportRFTransProgram(&ctx, rs, x, store, projectObject, &prototypes, 0), 0);
    EXPECT_EQ(qovt::hostMessageNumbers(EXP_MSG_GROUP), std::vector<int32_t>{198});
    EXPECT_EQ(item(L"RFTRANS_FUNCTIONS"), "<none>");
}

}  // namespace
