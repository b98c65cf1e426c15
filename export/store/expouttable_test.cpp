/*
** Tests of the output-table helpers: a results table of three columns in
** memory or in a utility file copied into a WORK table, the second column
** named DATE with its own label, every first value decreased by one in the
** output and in the results table, and a utility file that cannot be had.
*/
#include "expouttable.h"

#include <string>
#include <vector>

#include "expstore_test.h"
#include "worktable.h"

namespace {

class OutputTable : public ExportContextTest {
  protected:
    double current[3] = {};
    QovResultsColumn cols[3] = {{"HORIZON", nullptr, &current[0]},
                                {"WHEN", "the horizon's date", &current[1]},
                                {"VALUE", "value at the horizon", &current[2]}};
    QovResultsTable t{0, 3, cols, nullptr, nullptr, nullptr};

    /* The table written through both helpers: 0 and the rows read back, or the status of the first failing one. */
    int32_t copy(const char* member) {
        const XoOpenBlock ob = workOpenBlock(member, XO_MODE_OUTPUT);
        XoTable* out = nullptr;
        EXPECT_EQ(xoopen(&out, &ob), XO_OK);
        if (out == nullptr) return -1;
        XoVarList* put = nullptr;
        int32_t st = setupQOVOutputFile(&t, out, &put);
        XoRow rec{};
        rec.table = out;
        if (st == 0) st = createOutputFromTable(&t, put, &rec);
        if (put != nullptr) xvputt(put);
        EXPECT_EQ(xoclose(out, 0), XO_OK);
        return st;
    }
    /* The columns ("name/label") and rows of WORK.member. */
    std::vector<std::string> readBack(const char* member, std::vector<std::vector<double>>* rows) {
        std::vector<std::string> names;
        const XoOpenBlock ob = workOpenBlock(member, XO_MODE_READ);
        XoTable* in = nullptr;
        EXPECT_EQ(xoopen(&in, &ob), XO_OK);
        if (in == nullptr) return names;
        int32_t n = 0;
        EXPECT_EQ(xvallvr(in, &n), XO_OK);
        for (int32_t v = 1; v <= n; ++v) {
            XoVarDesc d{};
            EXPECT_EQ(xvname(in, v, &d), XO_OK);
            names.push_back(std::string(d.name, static_cast<size_t>(d.nameLen)) + "/" +
                            (d.label != nullptr ? std::string(d.label, static_cast<size_t>(d.labelLen)) : ""));
        }
        while (xybyget(in) == XO_OK) {
            std::vector<double> r(static_cast<size_t>(n));
            std::memcpy(r.data(), in->record, static_cast<size_t>(n) * 8);
            rows->push_back(r);
        }
        xoclose(in, 0);
        return names;
    }
};

TEST_F(OutputTable, RowsInMemoryLeaveWithTheirFirstValueLessOneUnderTheDateColumn) {
    double r1[] = {1, 20240331, 0.5}, r2[] = {2, 20240430, 0.25}, r3[] = {3, 20240531, -1};
    QovResultsRow rows[3] = {{&rows[1], r1}, {&rows[2], r2}, {nullptr, r3}};
    t.rows = rows;
    ASSERT_EQ(copy("RESULTS"), 0);
    std::vector<std::vector<double>> got;
    EXPECT_EQ(readBack("RESULTS", &got),
              (std::vector<std::string>{"HORIZON/", "DATE/the horizon's date", "VALUE/value at the horizon"}));
    EXPECT_EQ(got, (std::vector<std::vector<double>>{{0, 20240331, 0.5}, {1, 20240430, 0.25}, {2, 20240531, -1}}));
    EXPECT_EQ(r1[0], 0);
    EXPECT_EQ(r2[0], 1);
    EXPECT_EQ(r3[0], 2);
}

/* A utility file of rows handed out two at a time. */
struct Rows : QovUtilFile {
    std::vector<double> all; /* 3 values a row */
    double buffer[6] = {};
    int64_t loads = 0;
    Rows() {
        info = [](QovUtilFile* f, int32_t code, void* out) -> int32_t {
            auto* r = static_cast<Rows*>(f);
            if (code == QOV_UTIL_ROWBUFFER) *static_cast<uint8_t**>(out) = reinterpret_cast<uint8_t*>(r->buffer);
            else *static_cast<int64_t*>(out) = 24;
            return 0;
        };
        load = [](QovUtilFile* f, int64_t delivered) -> int64_t {
            auto* r = static_cast<Rows*>(f);
            ++r->loads;
            const int64_t left = static_cast<int64_t>(r->all.size()) / 3 - delivered;
            const int64_t n = left < 2 ? left : 2;
            std::memcpy(r->buffer, r->all.data() + delivered * 3, static_cast<size_t>(n) * 24);
            return n;
        };
    }
};
Rows* gRows = nullptr;

TEST_F(OutputTable, RowsOfAUtilityFileLeaveAsTheyAreLoadedAndAMissingFileIsReported) {
    Rows rows;
    rows.all = {1, 10, 100, 2, 20, 200, 3, 30, 300};
    gRows = &rows;
    t.storage = 1;
    t.utilityFile = [](QovResultsTable*, int32_t code) -> QovUtilFile* { return code == 3 ? gRows : nullptr; };
    ASSERT_EQ(copy("FROMFILE"), 0);
    std::vector<std::vector<double>> got;
    readBack("FROMFILE", &got);
    EXPECT_EQ(got, (std::vector<std::vector<double>>{{0, 10, 100}, {1, 20, 200}, {2, 30, 300}}));
    EXPECT_EQ(rows.loads, 3); /* 2, 1, then 0 */

    rows.all.clear();
    ASSERT_EQ(copy("EMPTYFILE"), 0);
    got.clear();
    readBack("EMPTYFILE", &got);
    EXPECT_TRUE(got.empty());

    t.utilityFile = nullptr;
    qovt::clearHostRecords();
    EXPECT_EQ(copy("NOFILE"), 1);
    bool logged = false;
    for (const qovt::LogLine& l : qovt::logLines())
        logged = logged || l.text.find("Failed to get utility file from results table.") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
