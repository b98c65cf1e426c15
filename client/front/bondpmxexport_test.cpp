/*
** The bond example's environment with a parameter matrix of its own,
** loaded from the environment's plain files and exported through quvirel:
** the data store holds the matrix's element under STATICPMXDATA, with the
** library and member of its market data's table and its row and column
** names in the matrix's width, upper-cased.
*/
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bond-portfolio/bondrun_test.h"
#include "qov/ext/qoveitem.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace bondrun;

// The bytes are in the machine's own order, so the comparisons below expect an element written in
// that same order.
std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// Fills with zero bytes, not blanks: "R1" at width 4 becomes R1 and two NULs. A name longer than
// width would be cut.
std::string padded(const std::string& s, size_t width) {
    std::string out = s;
    out.resize(width, '\0');
    return out;
}

/* The element of a matrix under STATICPMXDATA of the store at path ("" when absent). */
std::string element(const fs::path& path, const std::wstring& name) {
    qovt::Kernel k;
    auto* x = reinterpret_cast<QoveitemExt*>(k.h->qovExtensionLoad(k.h, L"qoveitem", 8, nullptr, nullptr));
    if (x == nullptr) return "";
    const std::wstring w = path.wstring();
    int32_t st = 0;
    std::string out;
    QoveitemStore* s = x->openStore(x, nullptr, w.c_str(), static_cast<int32_t>(w.size()), QOVEITEM_READ, &st);
    // Each open needs the handle before it, so a store, group or item that fails to open leaves
    // the later handles null and the result empty.
    QoveitemStore* g = s != nullptr ? x->openStore(x, s, L"STATICPMXDATA", 13, QOVEITEM_READ, &st) : nullptr;
    QoveitemItem* it = g != nullptr ? x->openItem(x, g, name.c_str(), static_cast<int32_t>(name.size()), QOVEITEM_READ, &st)
                                    : nullptr;
    if (it != nullptr) {
        out.assign(static_cast<size_t>(it->size), '\0');
        // An item of size zero skips the read and gives "", the same result as an absent one.
        if (!out.empty()) it->read(it, out.data(), static_cast<int32_t>(out.size()), nullptr, &st);
        it->close(it);
    }
    // Handles are released in the reverse order of opening, and the extension is unloaded last
    // because the close calls go through it.
    if (g != nullptr) x->closeStore(x, g);
    if (s != nullptr) x->closeStore(x, s);
    x->unload(x);
    return out;
}

TEST(BondPortfolioPmxExport, TheEnvironmentsMatrixIsExportedWithItsTableAndNames) {
    const fs::path work = fs::temp_directory_path() / ("bondpmxexp-" + std::to_string(getpid()));
    // A directory left by an earlier process with the same id would make the copy fail, as
    // fs::copy does not overwrite existing files by default.
    fs::remove_all(work);
    fs::copy(Example{}.dir, work, fs::copy_options::recursive);
    const fs::path env = work / "environment";
    std::ofstream(env / "JQX_PARAMETER_MATRIX.csv", std::ios::binary)
        << "PARAMETER_MATRIX_NM,LABEL_TXT,MARKETDATA_NM,MAXNAMELEN\nRATES,Rates,RATESMD,4\n";
    std::ofstream(env / "JQX_PARAMETER_MATRIX_ITEM_ROW.csv", std::ios::binary)
        << "PARENT_NM,PARAMETER_MATRIX_ITEM_NM\nRATES,r1\nRATES,r2\n";
    std::ofstream(env / "JQX_PARAMETER_MATRIX_ITEM_COL.csv", std::ios::binary)
        << "PARENT_NM,PARAMETER_MATRIX_ITEM_NM\nRATES,c1\n";
    // Appended, so the example's own rows stay. RATESMD ties this row to the matrix, and its RATES
    // and MKT are the member and library expected in the element.
    std::ofstream(env / "JQX_DS_MARKET.csv", std::ios::binary | std::ios::app) << "RATESMD,Rates table,T1,RATES,MKT\n";
    std::ofstream(work / "data" / "rates.csv", std::ios::binary) << "R,C1\nR1,1.5\nR2,2.5\n";
    std::string program = slurp(work / "bond-portfolio.qv");
    const size_t price = program.find("TAVREL TASK=PRICE");
    ASSERT_NE(price, std::string::npos);
    // Drops the first PRICE statement and all that follows it. The shortened program must be
    // written back before edit changes the file, or the edit would be overwritten.
    program.erase(price);
    std::ofstream(work / "bond-portfolio.qv", std::ios::binary | std::ios::trunc) << program;
    ASSERT_TRUE(edit(work / "bond-portfolio.qv", "PRINT TABLE mkt.positions OBS=6;",
                     "IMPORT TABLE mkt.rates FROM 'data/rates.csv' COLUMNS=(R $ 2);"));
    ASSERT_EQ(runCopy(work, ""), 0) << slurp(work / "run.log");
    const std::string log = slurp(work / "run.log");
    EXPECT_EQ(log.find("[976-105]"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;

    const std::string got = element(work / "store" / "_tavrel_data.qoveitem", L"RATES");
    // The minimum of 33 bytes also keeps the substr offsets below in range, including size minus
    // 24.
    ASSERT_GE(got.size(), 4u + 8 + 4 + 5 + 8 + 4) << "no element RATES\n" << log;
    EXPECT_EQ(got.substr(0, 4), i32(1)) << "values from the table";
    EXPECT_EQ(got.substr(4, 8), "MKT     ");
    // The member follows its length: bytes 12 to 15 hold 5, bytes 16 to 20 the name.
    EXPECT_EQ(got.substr(12, 4 + 5), i32(5) + "RATES");
    // The tail is three 4-byte integers (2 rows, 1 column, width 4) and three 4-byte names, 12 +
    // 12 = 24, rows before columns.
    EXPECT_EQ(got.substr(got.size() - 24), i32(2) + i32(1) + i32(4) + padded("R1", 4) + padded("R2", 4) + padded("C1", 4))
        << "counts, width and names at the end";
    fs::remove_all(work);
}

}  // namespace
