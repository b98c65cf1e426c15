/*
** quvirel: the host's session program. `quvirel --versions` loads every
** deliverable of the system by name through the kernel and prints its
** version record; for the extensions it also prints the versions their
** extension record reports.
*/
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "qov/hostapi.h"

namespace {

/* The version record as a library's qovvercn1 copies it (208 bytes). */
struct VersionRecord {
    const char* release;
    const char* buildTree;
    const char* empty16;
    int64_t     buildTime;
    const char* component;
    const char* identity1;
    const char* sourceArea;
    const char* identity2;
    const char* empty64;
    const char* versionWord;
    const char* separator;
    const char* empty88;
    const char* hotfixSlot;
    const char* empty104;
    const char* imageSlot;
    const char* platform;
    const char* buildDate;
    uint8_t     zero[72];
};
static_assert(sizeof(VersionRecord) == 208);

struct Deliverable {
    const char*    name;
    const QOVChar* wideName;
    bool           extension;   /* loaded with qovExtensionLoad */
};

constexpr Deliverable kDeliverables[] = {
    {"morvane", L"morvane", false}, {"pellicor", L"pellicor", false},
    {"ostrel", L"ostrel", true},    {"sefrane", L"sefrane", true},
    {"andrith", L"andrith", true},  {"dunmor", L"dunmor", true},
    {"lomith", L"lomith", true},
};

/* Prints one library's version record; returns false when it cannot be read. */
bool printVersion(QOVHandle* h, const Deliverable& d) {
    void* lib = qovh_library_open(h, d.name);
    if (lib == nullptr) {
        std::printf("%-9s not found on the extension path\n", d.name);
        return false;
    }
    auto vercn1 = reinterpret_cast<QovVercn1Fn>(qovh_library_symbol(lib, "qovvercn1"));
    if (vercn1 == nullptr) {
        std::printf("%-9s has no version record\n", d.name);
        qovh_library_close(lib);
        return false;
    }
    VersionRecord rec{};
    vercn1(&rec);
    std::printf("%-9s %s %s %s::%s built %s (%lld) on %s\n", d.name, rec.component,
                rec.versionWord, rec.sourceArea, rec.release, rec.buildDate,
                static_cast<long long>(rec.buildTime), rec.platform);
    bool ok = true;
    if (d.extension) {
        ExtensionRec* ext = h->qovExtensionLoad(h, d.wideName, -1, h->defaultJournal, nullptr);
        if (ext == nullptr) {
            std::printf("%-9s could not be loaded as an extension\n", d.name);
            ok = false;
        } else {
            int64_t a = 0, b = 0, c = 0, ra = 0, rb = 0, rc = 0;
            ext->GetVersion(ext, &a, &b, &c);
            ext->GetReqVersion(ext, &ra, &rb, &rc);
            std::printf("%-9s extension version %lld.%lld.%lld, requires host %lld.%lld.%lld\n",
                        d.name, (long long)a, (long long)b, (long long)c, (long long)ra,
                        (long long)rb, (long long)rc);
            ext->release(ext);
        }
    }
    qovh_library_close(lib);
    return ok;
}

int runVersions() {
    QovhKernelConfig cfg{};
    QOVHandle* h = qovh_kernel_create(&cfg);
    if (h == nullptr) {
        std::fprintf(stderr, "quvirel: the kernel could not be created\n");
        return 2;
    }
    int failures = 0;
    for (const Deliverable& d : kDeliverables) {
        if (!printVersion(h, d)) ++failures;
    }
    qovh_kernel_destroy(h);
    return failures == 0 ? 0 : 1;
}

void usage() {
    std::fprintf(stderr, "usage: quvirel --versions\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--versions") == 0) return runVersions();
    usage();
    return 2;
}
