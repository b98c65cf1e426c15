/*
** The method programs' common items on a test store and session: the
** enciphered pieces of METHOD_<NAME> and the lines left out, a cipher that
** cannot run as a failed write, the referenced functions of a generated
** program and the prototype items.
*/
#include "expstore_test.h"

namespace {

/* A method object of the test kit over lines. */
class MethodItemTest : public ExportStoreTest {
protected:
    std::vector<std::string> texts;
    std::vector<RiskMethodLine> lines;
    RiskMethod payload{};

    RiskObjectHeader* method(const char* name, std::vector<std::string> src) {
        texts = std::move(src);
        lines.clear();
        for (const std::string& t : texts) lines.push_back({static_cast<int32_t>(t.size()), t.data()});
        payload = RiskMethod{};
        payload.lines = lines.data();
        payload.lineCount = static_cast<int32_t>(lines.size());
        payload.kind = 'P';
        RiskObjectHeader* o = kit->object(99, name);
        o->payload = &payload;
        return o;
    }
};

std::string pattern(size_t n, char seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (seed + i * 7) % 26);
    return s;
}

/* Lines of 32000, 32001 and 64001 bytes give 1, 2 and 3 records that decipher to their pieces. */
TEST_F(MethodItemTest, LongLinesAreCutIntoPieces) {
    const std::string a = pattern(32000, 0), b = pattern(32001, 1), c = pattern(64001, 2);
    ASSERT_EQ(exportMethod(&ctx, rs, method("abc", {a, b, c}), x, store), 0);
    const std::vector<std::string> want = {a, b.substr(0, 32000), b.substr(32000), c.substr(0, 32000),
                                           c.substr(32000, 32000), c.substr(64000)};
    EXPECT_EQ(deciphered(item(L"METHOD_ABC")), want);
}

/* Empty and comment lines are left out, blank lines and later stars are kept; a method of comments has an empty item. */
TEST_F(MethodItemTest, LinesLeftOutAndKept) {
    ASSERT_EQ(exportMethod(&ctx, rs, method("MixedCase", {"", "   * note", "   ", "x = a*b;", "*"}), x, store), 0);
    ASSERT_EQ(exportMethod(&ctx, rs, method("only_notes", {"* one", "", "  *two"}), x, store), 0);
    EXPECT_EQ(deciphered(item(L"METHOD_MIXEDCASE")), (std::vector<std::string>{"   ", "x = a*b;"}));
    EXPECT_EQ(item(L"METHOD_ONLY_NOTES"), "");
}

/* A key set that cannot encipher is a failed write (976/115, result 1), never an empty record. */
TEST_F(MethodItemTest, CipherFailureIsAWriteFailure) {
    ASSERT_EQ(qovh_set_text(k.h, "OSENV.TAVREL_METHODKEYS", "1:1:1"), QOV_OK);
    qovt::clearHostRecords();
    EXPECT_EQ(exportMethod(&ctx, rs, method("m", {"x = 1;"}), x, store), 1);
    EXPECT_EQ(qovt::hostMessageNumbers(976), (std::vector<int32_t>{115}));
    EXPECT_EQ(item(L"METHOD_M"), "");
}

/* Referenced functions are written line by line; prototype functions set the flag; marked ones are passed over. */
TEST_F(MethodItemTest, ReferencedFunctions) {
    static const char kMain[] = "function f(x);\0  return x * 2;\0endfunction;";
    static const char kOther[] = "function g();\0endfunction;";
    RiskGenFunction unreferenced{nullptr, 0x00, 0x00, nullptr, kOther, 2, NameValue{}};
    RiskGenFunction marked{&unreferenced, 0x40, 0x08, nullptr, kOther, 2, NameValue{}};
    RiskGenFunction proto{&marked, 0x40, 0x40, nullptr, kOther, 2, NameValue{}};
    RiskGenFunction main{&proto, 0x40, 0x00, &main, kMain, 3, NameValue{}};
    int32_t sentinel = 0;
    RiskGenProgram program{nullptr, &main, &sentinel};
    ExpLeaf leaf;
    ASSERT_EQ(expLeafOpen(x, store, L"PRICING_FUNCTIONS", -1, &leaf), 0);
    int32_t prototypes = 0;
    ASSERT_EQ(exportReferencedFunctions(&program, &leaf, &prototypes), 0);
    expLeafClose(&leaf);
    EXPECT_EQ(prototypes, 1);
    EXPECT_EQ(program.currentFunction, &sentinel);
    std::string want;
    for (const std::string l : {"function f(x);", "  return x * 2;", "endfunction;"}) {
        const int64_t n = static_cast<int64_t>(l.size());
        want.append(reinterpret_cast<const char*>(&n), 8).append(l);
    }
    EXPECT_EQ(item(L"PRICING_FUNCTIONS"), want);

    /* a prototype-library reference alone sets the flag */
    RiskProtoRef ref{nullptr, NameValue{}};
    RiskGenProgram refsOnly{&ref, nullptr, nullptr};
    prototypes = 0;
    EXPECT_EQ(exportReferencedFunctions(&refsOnly, &leaf, &prototypes), 0);
    EXPECT_EQ(prototypes, 1);
}

TEST_F(MethodItemTest, PrototypeOptions) {
    ASSERT_EQ(exportPrototypes(&ctx, rs, x, store, 0, 1, 1), 0);
    const int32_t want[] = {1, 0, 1, 1};
    EXPECT_EQ(item(L"PROTOSRC_OPTIONS"), std::string(reinterpret_cast<const char*>(want), sizeof want));
    EXPECT_EQ(item(L"PROTO_SOURCE"), "");
}

}  // namespace

namespace {

/* The matrices' CDF functions are marked referenced; one the program lacks stops with 975/2208 or 2209. */
TEST_F(MethodItemTest, TransitionMatrixCdfFunctions) {
    static char cdfA[] = "normcdf", invA[] = "NORMINV", cdfB[] = "tcdf";
    RiskGenFunction inv{nullptr, 0, 0, nullptr, nullptr, 0, NameValue{7, 7, const_cast<char*>("NORMINV")}};
    RiskGenFunction cdf{&inv, 0, 0, nullptr, nullptr, 0, NameValue{7, 7, const_cast<char*>("NORMCDF")}};
    RiskGenProgram program{nullptr, &cdf, nullptr};
    RiskTmxDef defA{}, defB{};
    defA.cdf = NameValue{7, 7, cdfA};
    defA.inverseCdf = NameValue{7, 7, invA};
    RiskTransMat a{}, b{};
    a.def = &defA;
    b.def = &defB;
    for (auto [name, tm] : {std::pair<const char*, RiskTransMat*>{"TM1", &a}, {"TM2", &b}}) {
        RiskObjectHeader* o = kit->object(28, name);
        o->payload = tm;
        o->loadState = RSK_LOAD_COMPLETE;
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 28, 0), &o->name, o), 0);
    }
    EXPECT_EQ(markTMXCDFs(rs, &program), 0);
    EXPECT_EQ(cdf.flags1 & 0x40, 0x40);
    EXPECT_EQ(inv.flags1 & 0x40, 0x40);

    defB.inverseCdf = NameValue{4, 4, cdfB};
    qovt::clearHostRecords();
    EXPECT_EQ(markTMXCDFs(rs, &program), 1);
    ASSERT_EQ(qovt::hostMessages().size(), 1u);
    EXPECT_EQ(qovt::hostMessages()[0].group, 975);
    EXPECT_EQ(qovt::hostMessages()[0].number, 2209);
    EXPECT_EQ(qovt::hostMessages()[0].args, "tcdf TM2");
}

}  // namespace
