/*
** The library's version record `info` and qovvercn1, through which the host
** reads it. Compiled into each deliverable with its own build values.
*/
#include <cstring>

#include "qovext.h"

#ifndef TAVREL_SOURCE_AREA
#error "TAVREL_SOURCE_AREA must name the source area of the deliverable"
#endif

namespace {

/* Identity texts: opaque to the system, 6 and 22 characters. */
constexpr char kIdentity1[] = "TVR100";
constexpr char kIdentity2[] = "TAVREL-RISK-ENGINE-100";
static_assert(sizeof(kIdentity1) - 1 == 6);
static_assert(sizeof(kIdentity2) - 1 == 22);

constexpr char kHotfixSlot[] = "YXU_VERSION_HOTFIX_NUMBER=                                       ";
constexpr char kImageSlot[] = "TAVREL_IMAGE_DESCRIPTION=                                        ";
static_assert(sizeof(kHotfixSlot) - 1 == 65);
static_assert(sizeof(kImageSlot) - 1 == 65);
static_assert(sizeof("TAVREL_IMAGE_DESCRIPTION=") - 1 == 25);

/* The 208-byte record as the host reads it. */
struct VersionRecord {
    const char* release;        /* 0: release text of the build */
    const char* buildTree;      /* 8: source trees, ':'-separated */
    const char* empty16;        /* 16 */
    int64_t     buildTime;      /* 24: seconds since 1970-01-01 UTC */
    const char* component;      /* 32: "tavrelsvr" */
    const char* identity1;      /* 40: 6 characters */
    const char* sourceArea;     /* 48: "tavrel" or "qovtavrel" */
    const char* identity2;      /* 56: 22 characters */
    const char* empty64;        /* 64 */
    const char* versionWord;    /* 72: "version" */
    const char* separator;      /* 80: "::" */
    const char* empty88;        /* 88 */
    const char* hotfixSlot;     /* 96: 65 characters */
    const char* empty104;       /* 104 */
    const char* imageSlot;      /* 112: 65 characters */
    const char* platform;       /* 120: build platform tag */
    const char* buildDate;      /* 128: date text of the build time */
    uint8_t     zero[72];       /* 136..207 */
};
static_assert(sizeof(VersionRecord) == 208);
static_assert(offsetof(VersionRecord, buildTime) == 24);
static_assert(offsetof(VersionRecord, buildDate) == 128);
static_assert(offsetof(VersionRecord, zero) == 136);

constexpr char kEmpty[] = "";

const VersionRecord info = {
    TAVREL_RELEASE, TAVREL_BUILD_TREE, kEmpty, TAVREL_BUILD_EPOCH, "tavrelsvr", kIdentity1,
    TAVREL_SOURCE_AREA, kIdentity2, kEmpty, "version", "::", kEmpty, kHotfixSlot, kEmpty,
    kImageSlot, TAVREL_PLATFORM, TAVREL_BUILD_DATE, {},
};

}  // namespace

extern "C" QOV_EXPORT void qovvercn1(void* out) {
    if (out != nullptr) std::memcpy(out, &info, sizeof info);
}
