/*
** Tests of the version labels: the edge rules shared by the five
** numberings and the second series of the protocol and server versions.
*/
#include <gtest/gtest.h>

#include <string>

#include "versionlabels.h"

namespace {

// The five label functions share one signature, so a single table of cases can run the common edge
// rules over all of them through this pointer type. The other tests call the functions by name for
// what differs: listed numbers, gaps and the series from 1200.
typedef const char* (*LabelFn)(int32_t);

TEST(VersionLabels, EdgeRulesOfEveryNumbering) {
    // current must equal the numbering's own current version and first its lowest listed number,
    // so both change when the tables do.
    struct Case { LabelFn fn; int32_t current; int32_t first; };
    const Case cases[] = {{GetGridFileVersionName, 113, 29}, {GetCubeDescVersionName, 175, 22},
                          {GetExportVersionName, 131, 17}, {GetProtocolVersionName, 724, 313},
                          {GetServerVersionName, 502, 100}};
    for (const Case& c : cases) {
        EXPECT_STREQ(c.fn(0), "Unknown");
        EXPECT_STREQ(c.fn(1), "older than 1.0");
        EXPECT_STREQ(c.fn(c.first - 1), "older than 1.0");
        EXPECT_STREQ(c.fn(c.first), "1.0");
        std::string cur = c.fn(c.current);
        EXPECT_EQ(std::string(c.fn(c.current + 1)), cur + "+");
        // 1199 is the last number before the second series; numberings without one give the same
        // label here.
        EXPECT_EQ(std::string(c.fn(1199)), cur + "+");
    }
}

TEST(VersionLabels, ListedNumbersRangesAndGaps) {
    EXPECT_STREQ(GetExportVersionName(59), "4.0");
    EXPECT_STREQ(GetExportVersionName(60), "4.0+");
    EXPECT_STREQ(GetExportVersionName(130), "5.1");
    // 131 is not in the export list; its label comes from the check against the current version.
    EXPECT_STREQ(GetExportVersionName(131), "5.2");
    // These numbers lie between listed entries and below the current 724, so neither an entry nor
    // the plus label applies.
    for (int32_t v : {388, 414, 576, 720, 721, 722}) EXPECT_STREQ(GetProtocolVersionName(v), "Unknown") << v;
    EXPECT_STREQ(GetServerVersionName(500), "Unknown");
    EXPECT_STREQ(GetProtocolVersionName(724), "5.1");
    EXPECT_STREQ(GetProtocolVersionName(725), "5.1+");
}

TEST(VersionLabels, SecondSeriesOfProtocolAndServer) {
    EXPECT_STREQ(GetProtocolVersionName(1200), "6.0");
    EXPECT_STREQ(GetServerVersionName(1250), "6.0+");
    EXPECT_STREQ(GetProtocolVersionName(1300), "6.1 development");
    EXPECT_STREQ(GetProtocolVersionName(1301), "6.1 development");
    EXPECT_STREQ(GetProtocolVersionName(1302), "6.1");
    // 1302 is the last listed number, so anything above it gets the plus label.
    EXPECT_STREQ(GetProtocolVersionName(1303), "6.1+");
    EXPECT_STREQ(GetServerVersionName(1300), "6.1 development");
    EXPECT_STREQ(GetServerVersionName(1301), "6.1");
    EXPECT_STREQ(GetServerVersionName(1302), "6.1+");
    // The two series part at 1301, already the 6.1 release for the server but still development
    // for the protocol.
    EXPECT_STRNE(GetServerVersionName(1301), GetProtocolVersionName(1301));
}

}  // namespace
