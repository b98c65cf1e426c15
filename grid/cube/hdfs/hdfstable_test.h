/*
** What the block table tests share: a kernel bound as the library's
** handle, environment variables set for one test, and a small table of
** three columns (a number, a text of 20 and a number) with its rows.
*/
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grid/cube/hdfs/hdfstable.h"
#include "qovext.h"
#include "testkit.h"

namespace hdfst {

/* Set (or unset, value null) a variable for the life of the guard. */
class Env {
  public:
    Env(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Env() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

  private:
    std::string name_, old_;
    bool had_ = false;
};

class Bound : public ::testing::Test {
  protected:
    qovt::Kernel k;
    QOVHandle* previous = Exported_QOVHandle;
    void SetUp() override {
        ASSERT_NE(k.h, nullptr);
        Exported_QOVHandle = k.h;
    }
    void TearDown() override { Exported_QOVHandle = previous; }
};

/* The table: AMOUNT (8, numeric, format "F12.2"), NAME (char 20, no format), LEVEL (8, numeric, no format). */
struct Table {
    HdfsColumnSpec cols[3] = {
        {L"AMOUNT", 6, L"Amount held", 11, 1, 0, 8, 0, L"F", 1, 12, 2, 0, 0},
        {L"NAME", 4, nullptr, 0, 2, 8, 20, 0, nullptr, 0, 0, 0, 0, 0},
        {L"LEVEL", 5, nullptr, 0, 1, 28, 8, 0, nullptr, 0, 0, 0, 0, 0},
    };
    HdfsTableLayout layout{};
    Table(int32_t flags = 0) {
        layout.rowLength = 36;
        layout.flags = flags;
        layout.blockSize = 8192;
        layout.columns = cols;
        layout.columnCount = 3;
        layout.allColumns = 1;
    }
    /* n rows: row r holds r * 1.5, "name<r>" and r % 7 */
    static std::vector<uint8_t> rows(int64_t n) {
        std::vector<uint8_t> out(static_cast<size_t>(n) * 36, ' ');
        for (int64_t r = 0; r < n; ++r) {
            uint8_t* p = out.data() + r * 36;
            const double a = static_cast<double>(r) * 1.5, l = static_cast<double>(r % 7);
            memcpy(p, &a, 8);
            const std::string name = "name" + std::to_string(r);
            memcpy(p + 8, name.data(), name.size());
            memcpy(p + 28, &l, 8);
        }
        return out;
    }
};

inline int32_t i32At(const std::vector<uint8_t>& b, size_t at) {
    int32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

inline int64_t i64At(const std::vector<uint8_t>& b, size_t at) {
    int64_t v = 0;
    memcpy(&v, b.data() + at, 8);
    return v;
}

/* The 4-byte characters of bytes [at, at + n) as narrow text. */
inline std::string textAt(const uint8_t* p, int32_t n) {
    std::string s;
    for (int32_t k = 0; k + 4 <= n; k += 4) s.push_back(static_cast<char>(p[k]));
    return s;
}

/* A 64-byte key of a password, made as readers and writers make it. */
inline std::vector<uint8_t> keyOf(const char* password) {
    std::string p = password;
    std::vector<uint8_t> key;
    EXPECT_EQ(convertPwdToBinary(&p, &key), QOV_OK);
    return key;
}

}  // namespace hdfst
