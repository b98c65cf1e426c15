/*
** Dates of the calendar: day numbers and month/day/year, Julian dates with
** and without checks, ISO and retail week dates, time of day, the year
** cut-off of two-digit years, and the missing-value and text helpers the
** other calendar modules share. Interval stepping and counting call these.
*/
#include "calbuild.h"

#include "qovext.h"
#include "skmem.h"

namespace ZCAL_NS {

/* --------------------------------------------------- Shared helpers */

double calMiss() { return skMissVal('.'); }

double calSpecial(char letter) { return skMissVal(letter); }

/*
** The letter of a special missing value A to Z, '.' for any other NaN
** (the standard one included), 0 for a number.
*/
char calMissKind(double x) {
    if (x == x) return 0;
    for (char c = 'A'; c <= 'Z'; ++c) {
        double s = skMissVal(c);
        if (std::memcmp(&s, &x, sizeof x) == 0) return c;
    }
    return '.';
}

int32_t calPut(CalChar* out, const char* s, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = calCh(s[i]);
    return n;
}

/* ------------------------------------------------------ The calendar */

static const int32_t dbm[13]  = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
static const int32_t dpm[13]  = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
static const int32_t dpml[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

/* Retail calendars: weeks before each month, months 1 to 12. */
static const int32_t r445[12] = {0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47};
static const int32_t r454[12] = {0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48};
static const int32_t r544[12] = {0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48};

bool calLeap(int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || (y % 400 == 0 && y % 4000 != 0));
}

/* Leap year of ISO weeks and of the actual/actual count: no 4000-year rule. */
static bool isoLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

/* Days before 1 January of year y, in the count where 1960-01-01 is 715875 + 1. */
static int64_t daysBeforeYear(int64_t y) {
    int64_t c = y - 1;
    return y * 365 + c / 4 - c / 100 + c / 400 - c / 4000;
}

int64_t calDayNumber(int64_t y, int32_t m, int32_t d) {
    return daysBeforeYear(y) + dbm[m] + ((calLeap(y) && m > 2) ? 1 : 0) + d - 715875;
}

int32_t calWeekday(int64_t day) { return static_cast<int32_t>(calMod(day + 5, 7)) + 1; }

/* The year of a day and its day of the year (1-based). */
static void yearOfDay(int64_t day, int64_t* year, int64_t* doy) {
    int64_t a = day + 715875;
    int64_t a2 = a - a / 1461 + a / 36525 - a / 146100 + a / 1461000 - 1;
    int64_t y = a2 / 365;
    *year = y;
    *doy = a - daysBeforeYear(y);
}

/* Walks day of year e through the month table of year y. */
static void walkMonths(int64_t y, int64_t e, int32_t* month, int32_t* day) {
    const int32_t* t = calLeap(y) ? dpml : dpm;
    int32_t m = 1;
    while (m < 12 && e > t[m]) { e -= t[m]; ++m; }
    *month = m;
    *day = static_cast<int32_t>(e);
}

/*
** The year cut-off: the kernel setting "QOV_NAME_YEARCUTOFF" read anew at
** each call; 1926 when it cannot be read.
*/
static int64_t yearCutoff() {
    QOVHandle* h = Exported_QOVHandle;
    if (h == nullptr || h->qovNameValueGet == nullptr) return 1926;
    static const QOVChar name[] = L"QOV_NAME_YEARCUTOFF";
    int64_t value = 0;
    int64_t size = sizeof value;
    QovStatus st = h->qovNameValueGet(h, name, 19, QOV_NV_INT64, &value, &size);
    return st == 0 ? value : 1926;
}

/* Widens a year of 99 or less into the hundred years that start at the cut-off. */
static int64_t widen(int64_t y) {
    if (y > 99) return y;
    int64_t k = yearCutoff();
    int64_t km = calMod(k, 100);
    return y + k - km + (y < km ? 100 : 0);
}

/* ------------------------------------------- Conversions without checks */

/* The date of month, day and year; widens a two-digit year; month must be 1 to 12. */
ZCAL_XW double qovziddmdy(int32_t month, int32_t day, int32_t year) {
    return static_cast<double>(calDayNumber(widen(year), month, day));
}

/* Month, day and year of a date (truncated toward zero). Returns 0. */
ZCAL_XW int32_t qovzidmdyd(int32_t* month, int32_t* day, int32_t* year, double date) {
    int64_t y, e;
    yearOfDay(static_cast<int64_t>(date), &y, &e);
    walkMonths(y, e, month, day);
    *year = static_cast<int32_t>(y);
    return 0;
}

ZCAL_XW int64_t qovzidjymd(int32_t year, int32_t month, int32_t day) {
    int64_t y = widen(year);
    return y * 1000 + dbm[month] + ((calLeap(y) && month > 2) ? 1 : 0) + day;
}

ZCAL_XW double qovziddjul(int64_t julian) {
    int64_t y = julian / 1000;
    if (y < 100) y = widen(y);
    return static_cast<double>(daysBeforeYear(y) + julian % 1000 - 715875);
}

ZCAL_XW int32_t qovzidymdj(int32_t* year, int32_t* month, int32_t* day, int64_t julian) {
    int64_t y = widen(julian / 1000);
    walkMonths(y, julian % 1000, month, day);
    *year = static_cast<int32_t>(y);
    return 0;
}

ZCAL_XW int64_t qovzidjdt(double date) {
    int64_t y, e;
    yearOfDay(static_cast<int64_t>(date), &y, &e);
    return y * 1000 + e;
}

/* 0 a valid date, 1 missing, 2 outside 1 January 1582 to 31 December 20000. */
ZCAL_XW int32_t qovziddtck(double date) {
    if (calIsMiss(date)) return 1;
    double t = std::trunc(date);
    return (t < ZCAL_FIRST_DAY || t > ZCAL_LAST_DAY) ? 2 : 0;
}

/* ---------------------------------------------- Conversions with checks */

/* Julian date of year, month, day; missing for anything outside the calendar. */
ZCAL_XW double qovfmtzjulymd(double year, double month, double day) {
    if (calIsMiss(year) || calIsMiss(month) || calIsMiss(day)) return calMiss();
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 0) return calMiss();
    if (year > 99 && (year < 1582 || year > 20000)) return calMiss();
    int64_t y = widen(static_cast<int64_t>(year));
    int32_t m = static_cast<int32_t>(month);
    int32_t d = static_cast<int32_t>(day);
    if (d > (calLeap(y) ? dpml : dpm)[m]) return calMiss();
    return static_cast<double>(y * 1000 + dbm[m] + ((calLeap(y) && m > 2) ? 1 : 0) + d);
}

/* Splits a checked Julian date; false when it is refused. */
static bool checkJulian(double julian, int64_t* year, int64_t* doy) {
    if (calIsMiss(julian) || !(julian > 0) || julian > 20000365) return false;
    int64_t j = static_cast<int64_t>(julian);
    int64_t y = j / 1000, r = j % 1000;
    if (!(y < 100 || y > 1581)) return false;
    y = widen(y);
    if (r > (calLeap(y) ? 366 : 365)) return false;
    *year = y;
    *doy = r;
    return true;
}

ZCAL_XW double qovfmtzdatjul(double julian) {
    int64_t y, r;
    if (!checkJulian(julian, &y, &r)) return calMiss();
    return static_cast<double>(daysBeforeYear(y) + r - 715875);
}

ZCAL_XW int32_t qovfmtzymdjul(double* year, double* month, double* day, double julian) {
    int64_t y, r;
    if (!checkJulian(julian, &y, &r)) {
        *year = *month = *day = calMiss();
        return 0;
    }
    int32_t m, d;
    walkMonths(y, r, &m, &d);
    *year = static_cast<double>(y);
    *month = m;
    *day = d;
    return 0;
}

ZCAL_XW double qovfmtzjuldat(double date) {
    if (calIsMiss(date)) return date;
    if (date < ZCAL_FIRST_DAY || date >= ZCAL_LAST_DAY + 1) return calMiss();
    int64_t y, e;
    yearOfDay(static_cast<int64_t>(std::floor(date)), &y, &e);
    return static_cast<double>(y * 1000 + e);
}

/* The date of month, day and year given as doubles; missing when refused. */
ZCAL_XW double qovzmdy(double month, double day, double year) {
    double j = qovfmtzjulymd(year, month, day);
    return calIsMiss(j) ? calMiss() : qovfmtzdatjul(j);
}

/* ------------------------------------------------------ Week dates */

/* One ISO week offset: the week-start rule of an ordinal day e with weekday index h. */
static int64_t isoOffset(int64_t e, int64_t h) { return e - calMod(e - h + 382, 7) + 3; }

/*
** Week date of a date. Letter V: ISO 8601 week-year, week and weekday
** (1 Monday); U: the Sunday-based fraction (e - h + 7) / 7 and weekday 1
** Sunday; W: the Monday-based fraction and ISO weekday; any other letter
** leaves the week at -1. Returns 0, or -1 when 1 January of the date's year
** lies outside the calendar.
*/
extern "C" int32_t ZCAL(idywdd)(int32_t letter, double* year, double* week, double* weekday,
                     double date) {
    *year = *week = *weekday = -1;
    int32_t m, d, y;
    qovzidmdyd(&m, &d, &y, date);
    double j1 = qovzmdy(1, 1, y);
    if (calIsMiss(j1)) return -1;
    int32_t g = calWeekday(static_cast<int64_t>(date));
    int64_t h = g - 1;
    int64_t e = 0;
    double frac = 0;
    diff_actact(1, 1, y, m, d, y, &e, &frac);
    if (letter == 'V') {
        int64_t wy = y;
        int64_t o = isoOffset(e, h);
        if (o < 0) {
            o = isoOffset(e + 365 + (isoLeap(y - 1) ? 1 : 0), h);
            wy = y - 1;
        } else {
            int64_t o2 = isoOffset(e - 365 - (isoLeap(y) ? 1 : 0), h);
            if (o2 >= 0) { o = o2; wy = y + 1; }
        }
        *year = static_cast<double>(wy);
        *week = static_cast<double>(o / 7 + 1);
        *weekday = static_cast<double>(h == 0 ? 7 : h);
    } else if (letter == 'U') {
        *year = y;
        *week = (static_cast<double>(e) - h + 7) / 7;
        *weekday = g;
    } else if (letter == 'W') {
        *year = y;
        *week = (static_cast<double>(e) - calMod(g + 5, 7) + 7) / 7;
        *weekday = static_cast<double>(h == 0 ? 7 : h);
    } else {
        *weekday = static_cast<double>(calMod(e + 2, 7) + 1);
    }
    return 0;
}

/*
** Month, day and year of a date in a calendar: pattern 0 the civil one,
** 445, 454 or 544 the retail one (the year is the ISO week-year and the
** day runs from the Monday of the month's first week). -2 for another
** pattern, after the year has been filled in.
*/
extern "C" int32_t ZCAL(idmdydf)(int32_t* month, int32_t* day, int32_t* year, int32_t pattern,
                      double date) {
    if (pattern == 0) return qovzidmdyd(month, day, year, date);
    double Y, W, U;
    if (ZCAL(idywdd)('V', &Y, &W, &U, date) != 0) return -1;
    *year = static_cast<int32_t>(Y);
    const int32_t* t = pattern == 445 ? r445 : pattern == 454 ? r454 : pattern == 544 ? r544
                                                                                       : nullptr;
    if (t == nullptr) return -2;
    int32_t w = static_cast<int32_t>(W);
    int32_t m = 12;
    for (int32_t k = 1; k <= 11; ++k)
        if (t[k] >= w) { m = k; break; }
    *month = m;
    *day = (w - 1 - t[m - 1]) * 7 + static_cast<int32_t>(U);
    return 0;
}

/* The date of an ISO week date; nothing is checked. */
ZCAL_XW double qovziddywd(int32_t isoYear, int32_t week, int32_t isoWeekday) {
    int64_t j4 = calDayNumber(widen(isoYear), 1, 4);
    int32_t g = calWeekday(j4);
    int32_t u4 = g == 1 ? 7 : g - 1;
    return static_cast<double>(j4 + (1 - u4) + static_cast<int64_t>(week - 1) * 7 +
                               (isoWeekday - 1));
}

/* Sunday on or before 4 January of year y. */
static int64_t sundayBefore4Jan(int64_t y) {
    int64_t j4 = calDayNumber(widen(y), 1, 4);
    return j4 - (calWeekday(j4) - 1);
}

/* Date of a Sunday-based week date (weekday 1 Sunday); missing when refused. */
ZCAL_XW double qovziddywds(int32_t year, int32_t week, int32_t weekday) {
    if (weekday < 1 || weekday > 7 || week < 1 || week > 53) return calMiss();
    int64_t date = sundayBefore4Jan(year) + static_cast<int64_t>(week - 1) * 7 + (weekday - 1);
    if (week == 53 && sundayBefore4Jan(widen(year) + 1) < date) return calMiss();
    return static_cast<double>(date);
}

/* Seconds since midnight of a datetime in the valid range, else missing. */
ZCAL_XW double qovztimprt(double datetime) {
    if (calIsMiss(datetime) || datetime < -11928470400.0 || datetime >= 569318630400.0)
        return calMiss();
    double x = datetime > 0 ? datetime : datetime + 11928470400.0;
    return std::fmod(x, 86400.0);
}

/* --------------------------------------------- Actual/actual day count */

static int64_t actN(int64_t y, int64_t m, int64_t d) {
    int64_t yp = m > 2 ? y : y - 1;
    auto fl = [](int64_t a, int64_t b) { return calFloorDiv(a, b); };
    int64_t q = fl(yp, 4) - fl(yp, 100) + fl(yp, 400);
    int64_t p = m > 2 ? static_cast<int64_t>(std::floor(0.4 * m + 2.3)) : 0;
    return 365 * y + 31 * (m - 1) + d + q - p;
}

/*
** Days from the first date to the second (not earlier) and their
** actual/actual year fraction: days in common years / 365 plus days in
** leap years / 366, leap years without the 4000-year rule.
*/
ZCAL_XW void diff_actact(int32_t month1, int32_t day1, int32_t year1, int32_t month2,
                         int32_t day2, int32_t year2, int64_t* days, double* years) {
    int64_t common = 0, leap = 0;
    auto add = [&](int64_t y, int64_t n) { (isoLeap(y) ? leap : common) += n; };
    if (year1 == year2) {
        add(year1, actN(year2, month2, day2) - actN(year1, month1, day1));
    } else {
        add(year1, actN(year1 + 1, 1, 1) - actN(year1, month1, day1));
        for (int64_t y = year1 + 1; y < year2; ++y) add(y, isoLeap(y) ? 366 : 365);
        add(year2, actN(year2, month2, day2) - actN(year2, 1, 1));
    }
    *days = common + leap;
    *years = static_cast<double>(common) / 365.0 + static_cast<double>(leap) / 366.0;
}

}  // namespace ZCAL_NS
