/*
** Test helpers: one traits type per calendar build, so that every table of
** cases runs over the wide and the narrow build alike.
*/
#pragma once

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "calendar.h"
#include "qovext.h"
#include "skmem.h"
#include "testkit.h"

namespace caltest {

// Puts one static interface over the wide and narrow calendar functions, so that a typed test
// written against B::parse, B::nx3 or B::fmt runs over both. Wide and Narrow only adapt arguments,
// converting strings and supplying buffers; statuses and numbers pass through unchanged. Cal
// publishes its kernel's handle in the global Exported_QOVHandle for the length of each test, and
// day() gives expected dates worked out apart from the calendar code.
inline double miss() { return skMissVal('.'); }
// Only a NaN is unequal to itself. This does not tell one kind of missing from another, so a case
// expecting .I or .M needs a further check.
inline bool isMiss(double x) { return x != x; }

/* The wide build. */
struct Wide {
    using D = IntervalDesc;
    using C = QOVChar;
    static constexpr const char* name = "wide";
    static int32_t parse(const std::string& s, D* d) {
        // Each byte becomes one wide character without decoding, so s should be plain ASCII.
        std::wstring w(s.begin(), s.end());
        return qovzintstr(w.c_str(), static_cast<int64_t>(w.size()), d);
    }
    // Text and length go through as given, so a case can pass a length that does not match the
    // text, which parse cannot.
    static int32_t parseZ(const C* t, int64_t n, D* d) { return qovzintstr(t, n, d); }
    static int32_t intic(int32_t c, D* d) { return qovzintic(c, d); }
    static double nx3(D* d, char a, D* cache, double x, double n) {
        // The function takes the letter by address as an int32_t, so it is widened into a local
        // first; the address of a char would cover one byte only.
        int32_t al = a;
        return qovzintnx3(d, &al, cache, x, n);
    }
    static double nx2(D* d, double x, double n) { return qovzintnx2(d, x, n); }
    static double ck2(D* d, double a, double b) { return qovzintck2(d, a, b); }
    static int32_t shft(const D* d, D* out) { return qovzintshft(d, out); }
    static int32_t i2s(std::string* out, int32_t* cap, const D* d) {
        C buf[64] = {};
        // After status 0, *cap is read as the length of the text and must not exceed the 64
        // characters of buf. On any other status *out keeps its old value.
        int32_t st = qovzinti2s(buf, cap, d);
        if (st == 0) out->assign(buf, buf + *cap);
        return st;
    }
    using FmtFn = int32_t (*)(D*, C*, int16_t*, int16_t*, int16_t*);
    static int32_t fmt(D* d, std::string* name, int16_t* w, int16_t* sw) {
        // len starts at 0 so that a call that sets no length yields an empty name instead of
        // reading the uninitialised buf.
        C buf[32]; int16_t len = 0;
        int32_t st = qovzintfmt(d, buf, &len, w, sw);
        // Assigned whatever the status, so a failing call replaces the old name too. Each wide
        // character is narrowed to a char, which keeps ASCII intact.
        name->assign(buf, buf + len);
        return st;
    }
    static int32_t fmm(D* d, std::string* name, int16_t* w, int16_t* sw, double v) {
        C buf[32]; int16_t len = 0;
        int32_t st = qovzintfmm(d, buf, &len, w, sw, v);
        name->assign(buf, buf + len);
        return st;
    }
    static int32_t fmp(D* d, std::string* name, int16_t* w, int16_t* sw, double a, double b) {
        C buf[32]; int16_t len = 0;
        int32_t st = qovzintfmp(d, buf, &len, w, sw, a, b);
        name->assign(buf, buf + len);
        return st;
    }
    static int32_t fmd(D* d, std::string* name, int16_t* w, int16_t* sw) {
        C buf[32]; int16_t len = 0;
        int32_t st = qovzintfmd(d, buf, &len, w, sw);
        name->assign(buf, buf + len);
        return st;
    }
    static int32_t ywd(double* y, double* w, double* u, double date) {
        return qovzidywdd('V', y, w, u, date);
    }
    static int32_t mdydf(int32_t* m, int32_t* d, int32_t* y, int32_t p, double date) {
        return qovzidmdydf(m, d, y, p, date);
    }
    // The length comes from nameLen, so no terminator is needed.
    static std::string text(const D& d) { return std::string(d.name, d.name + d.nameLen); }
};

/* The narrow build. */
struct Narrow {
    using D = NarrowIntervalDesc;
    using C = char;
    static constexpr const char* name = "narrow";
    // Signatures match those of Wide, since typed tests compile against both; change them
    // together.
    static int32_t parse(const std::string& s, D* d) {
        return zintstr(s.c_str(), static_cast<int64_t>(s.size()), d);
    }
    static int32_t parseZ(const C* t, int64_t n, D* d) { return zintstr(t, n, d); }
    static int32_t intic(int32_t c, D* d) { return zintic(c, d); }
    static double nx3(D* d, char a, D* cache, double x, double n) {
        int32_t al = a;
        return zintnx3(d, &al, cache, x, n);
    }
    static double nx2(D* d, double x, double n) { return zintnx2(d, x, n); }
    static double ck2(D* d, double a, double b) { return zintck2(d, a, b); }
    static int32_t shft(const D* d, D* out) { return zintshft(d, out); }
    static int32_t i2s(std::string* out, int32_t* cap, const D* d) {
        C buf[64] = {};
        int32_t st = zinti2s(buf, cap, d);
        if (st == 0) out->assign(buf, buf + *cap);
        return st;
    }
    static int32_t fmt(D* d, std::string* name, int16_t* w, int16_t* sw) {
        C buf[32]; int16_t len = 0;
        int32_t st = zintfmt(d, buf, &len, w, sw);
        name->assign(buf, buf + len);
        return st;
    }
    static int32_t fmm(D* d, std::string* name, int16_t* w, int16_t* sw, double v) {
        C buf[32]; int16_t len = 0;
        int32_t st = zintfmm(d, buf, &len, w, sw, v);
        name->assign(buf, buf + len);
        return st;
    }
    static int32_t fmp(D* d, std::string* name, int16_t* w, int16_t* sw, double a, double b) {
        C buf[32]; int16_t len = 0;
        int32_t st = zintfmp(d, buf, &len, w, sw, a, b);
        name->assign(buf, buf + len);
        return st;
    }
    static int32_t fmd(D* d, std::string* name, int16_t* w, int16_t* sw) {
        C buf[32]; int16_t len = 0;
        int32_t st = zintfmd(d, buf, &len, w, sw);
        name->assign(buf, buf + len);
        return st;
    }
    static int32_t ywd(double* y, double* w, double* u, double date) {
        return zidywdd('V', y, w, u, date);
    }
    static int32_t mdydf(int32_t* m, int32_t* d, int32_t* y, int32_t p, double date) {
        return zidmdydf(m, d, y, p, date);
    }
    static std::string text(const D& d) { return std::string(d.name, d.name + d.nameLen); }
};

/* A fixture per build with a kernel bound as the deliverable's handle. */
template <class B>
class Cal : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no kernel state carries over.
    qovt::Kernel k;
    void SetUp() override { Exported_QOVHandle = k.h; }
    // Runs before k is destroyed, so the global never points at a dead kernel.
    void TearDown() override { Exported_QOVHandle = nullptr; }
    /* Parses s, failing the test when it does not parse. */
    typename B::D desc(const std::string& s) {
        typename B::D d{};
        // A failure is recorded but does not stop the test; the caller still gets d.
        EXPECT_EQ(B::parse(s, &d), 0) << s;
        return d;
    }
};

using Builds = ::testing::Types<Wide, Narrow>;

struct BuildName {
    // Names the typed suites by build, as in Cal/wide, instead of by index.
    template <class T> static std::string GetName(int) { return T::name; }
};

/* Day number of a civil date from the standard library (valid before the year 4000). */
inline double day(int y, unsigned m, unsigned d) {
    using namespace std::chrono;
    // std::chrono::day is spelt out because plain day finds this function first.
    sys_days t = year_month_day{year{y}, month{m}, std::chrono::day{d}};
    // 1 January 1960 is day 0, so 31 December 1959 gives -1 and 1 January 1961 gives 366, 1960
    // being a leap year.
    return static_cast<double>((t - sys_days{year{1960} / 1 / 1}).count());
}

}  // namespace caltest
