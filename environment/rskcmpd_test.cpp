/*
** Tests of the names a compilation in a risk session declares from the
** session's variables: suffixes (case-blind, "VOL" and "SVOL" aside),
** curves and arrays as matrices of missing values with their scalar
** sizes, transition matrices, character variables and cash-flow names.
*/
#include <cmath>
#include <cstring>
#include <string>

#include "qovimage.h"
#include "risktest.h"
#include "rskmeth.h"

namespace {

class RiskNames : public RiskSessionTest {
protected:
    RskMethodState* st = nullptr;
    CmpRecord* r = nullptr;
    void SetUp() override {
        RiskSessionTest::SetUp();
        variable("Curve", 70, 0);
        variable("Arr", 60, 3);
        variable("TM", 80, 0);
        variable("Name", 2, 0);
        variable("Spot", 1, 0);
        variable("_cashflow_1", 1, 0);
        st = rskcompi(nullptr, rs, nullptr, nullptr, cmphact, 0, 0);
        ASSERT_NE(st, nullptr);
        r = st->compiler;
    }
    void TearDown() override {
        rskcompe(r);
        RiskSessionTest::TearDown();
    }
    void variable(const char* name, int32_t kind, int32_t elements) {
        auto* v = reinterpret_cast<RiskVariable*>(rskedsTakeObject(rs, RSK_FREE_VARIABLES));
        ASSERT_NE(v, nullptr);
        rsk_object_names(&v->h);
        std::string up(name);
        for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rskname(rs, &v->h.usn, name, static_cast<int64_t>(std::strlen(name)));
        rskname(rs, &v->h.name, up.data(), static_cast<int64_t>(up.size()));
        v->h.type = 12;
        v->kind = kind;
        for (int32_t i = 0; i < elements; ++i) {
            std::string e = "e" + std::to_string(i);
            NameValue nv{32, static_cast<int64_t>(e.size()), e.data()};
            ASSERT_EQ(rskarya(rs, v, &nv), 0);
        }
        ASSERT_EQ(rsksymd(rs, rsp_get_rsksymtbl(rs, 12, 0), &v->h.name, &v->h), 0);
    }
};

TEST_F(RiskNames, DeclarationsFollowTheVariablesAndTheirSuffixes) {
    struct Case {
        const char* name;
        char type1, type2;     /* declared with */
        int32_t dims;          /* matrix dimensions, 0 none */
        int64_t rows, cols;
        double value;          /* scalar value, NAN none */
    };
    const Case cases[] = {
        {"Curve.VOL", 'v', 'n', 0, 0, 0, NAN},      /* the caller's letters */
        {"Curve.SVOL", 'v', 'n', 0, 0, 0, NAN},
        {"Curve.nrows", 'v', 'n', 0, 0, 0, 10},     /* a suffix compares without regard to case */
        {"Curve.NDIMS", 'v', 'n', 0, 0, 0, 10},
        {"Curve.DIM", 'v', 'n', 0, 0, 0, 10},
        {"Curve", 'a', 'n', 2, 10, 10, NAN},
        {"Curve.MAT", 'a', 'n', 2, 10, 10, NAN},
        {"Arr", 'a', 'n', 1, 3, 1, NAN},
        {"Arr.DIM", 'v', 'n', 0, 0, 0, 3},
        {"Spot.LAGS", 'a', 'n', 1, 1, 1, NAN},      /* a lag suffix makes any variable an array */
        {"TM", 'm', 'n', 2, 1, 1, NAN},
        {"Name", 'v', 'c', 0, 0, 0, NAN},
        {"Spot", 'v', 'n', 0, 0, 0, NAN},
        {"nothere", 'v', 'n', 0, 0, 0, NAN},
        {".VOL", 'v', 'n', 0, 0, 0, NAN},           /* a leading "." is no suffix */
        {"_cashflow_1.MATDATE", 'm', 'n', 1, 100, 100, NAN},
        {"_cashflow_1.NUM", 'v', 'n', 0, 0, 0, NAN},
    };
    for (const Case& c : cases) {
        CmpSymbol* s = rskcmpd(c.name, -1, 'v', 'n', r);
        ASSERT_NE(s, nullptr) << c.name;
        EXPECT_EQ(s->type1, c.type1) << c.name;
        EXPECT_EQ(s->type2, c.type2) << c.name;
        if (c.dims == 0) {
            EXPECT_EQ(s->matrix, nullptr) << c.name;
        } else {
            ASSERT_NE(s->matrix, nullptr) << c.name;
            EXPECT_EQ(s->matrix->dims, c.dims) << c.name;
            EXPECT_EQ(s->matrix->rows, c.rows) << c.name;
            EXPECT_EQ(s->matrix->cols, c.cols) << c.name;
        }
        if (!std::isnan(c.value)) {
            ASSERT_NE(s->value, nullptr) << c.name;
            EXPECT_EQ(*s->value, c.value) << c.name;
        }
        EXPECT_EQ(rskcmpd(c.name, -1, 'v', 'c', r), s) << c.name;   /* known names stay as declared */
    }
    /* matrix elements start as the standard missing value; cash-flow matrices have none */
    CmpSymbol* curve = cmpsyms(r, "CURVE", 5);
    uint64_t bits = 0;
    std::memcpy(&bits, &curve->matrix->elements[99], 8);
    EXPECT_EQ(bits, 0xFFFFFE0000000000ull);
    EXPECT_EQ(cmpsyms(r, "_cashflow_1.MATDATE", 19)->matrix->elements, nullptr);
    EXPECT_EQ(r->errorStatus, 0);
}

TEST_F(RiskNames, ASuffixOfATransitionMatrixFailsTheCompilation) {
    EXPECT_EQ(rskcmpd("TM.MAT", -1, 'v', 'n', r), nullptr);
    EXPECT_EQ(r->errorStatus, 3000);
    EXPECT_TRUE(anyLineHas("The suffix MAT is not valid for transition matrix TM."));
}

}  // namespace
