/*
** A method and metadata loader of the tests' own, built as libsefrane.so in
** a directory of its own so that a test can put it first on the extension
** search path. Its instance answers the loader slots the client procedure
** calls from a fixed fixture; settings "FAKESEFRANE.SLOT<n>" (integers)
** replace the integer answers, "FAKESEFRANE.INSTANCE" = "FAIL" makes
** CreateInstance fail. A new instance writes a note and a warning to the
** holder's journal.
*/
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "qov/extension.h"

namespace {

QOVHandle* gHandle = nullptr;

/* The extension record: the common part, caller data, the instance entries. */
struct FakeRec {
    ExtensionRec base;                                       /* 0 */
    void* callerData;                                        /* 80 */
    void** (*CreateInstance)(ExtensionRec*, void*);          /* 88 */
    QovStatus (*DestroyInstance)(ExtensionRec*, void*);      /* 96 */
};
static_assert(sizeof(FakeRec) == 104);

constexpr int kWords = 202;
constexpr int kJournalSlot = 200;

/* The fixture: integer answers by slot. */
struct Answer {
    int slot;
    int value;
};
constexpr Answer kFixture[] = {
    {49, 131},   /* export version of the loaded store */
    {50, 20},    /* its encoding number */
    {107, 0},    /* project net type */
    {155, 0},    /* no dynamic transition-matrix specifications */
    {180, 0},    /* GBM flag */
};

/* A text setting of the kernel as UTF-8 (ASCII), empty when unset. */
std::string setting(const char* name) {
    if (gHandle == nullptr || gHandle->qovNameValueGet == nullptr) return std::string();
    std::wstring wname(name, name + std::strlen(name));
    QOVChar buf[64] = {};
    int64_t size = sizeof buf - sizeof(QOVChar);
    if (gHandle->qovNameValueGet(gHandle, wname.c_str(), static_cast<int64_t>(wname.size()), QOV_NV_TEXT, buf,
                                 &size) != QOV_OK) {
        return std::string();
    }
    std::string out;
    for (int64_t i = 0; i < size / static_cast<int64_t>(sizeof(QOVChar)); ++i) out += static_cast<char>(buf[i]);
    return out;
}

/* The integer answer of a slot: the setting when present, else the fixture, else 0. */
int answer(int slot) {
    std::string s = setting(("FAKESEFRANE.SLOT" + std::to_string(slot)).c_str());
    if (!s.empty()) return std::atoi(s.c_str());
    for (const Answer& a : kFixture) {
        if (a.slot == slot) return a.value;
    }
    return 0;
}

template <int Slot>
int32_t intSlot(void**) {
    return answer(Slot);
}

double runDate(void**, int32_t) {
    return answer(171);
}

template <int Slot>
int32_t setDate(void**, double) {
    return 0;
}

/* setProjectByName (99): 0 for the fixture project "TESTPROJ", else 1. */
int32_t setProject(void**, const char* name) {
    return name != nullptr && std::strcmp(name, "TESTPROJ") == 0 ? 0 : 1;
}

int32_t setNumeraire(void**, const char*) {
    return 0;
}

void** createInstance(ExtensionRec*, void* journal) {
    if (setting("FAKESEFRANE.INSTANCE") == "FAIL") return nullptr;
    auto** inst = new (std::nothrow) void*[kWords]();
    if (inst == nullptr) return nullptr;
    inst[49] = reinterpret_cast<void*>(&intSlot<49>);
    inst[50] = reinterpret_cast<void*>(&intSlot<50>);
    inst[99] = reinterpret_cast<void*>(&setProject);
    inst[101] = reinterpret_cast<void*>(&setNumeraire);
    inst[107] = reinterpret_cast<void*>(&intSlot<107>);
    inst[155] = reinterpret_cast<void*>(&intSlot<155>);
    inst[171] = reinterpret_cast<void*>(&runDate);
    inst[172] = reinterpret_cast<void*>(&setDate<172>);
    inst[174] = reinterpret_cast<void*>(&setDate<174>);
    inst[180] = reinterpret_cast<void*>(&intSlot<180>);
    inst[kJournalSlot] = journal;
    auto* j = static_cast<QOVJournal*>(journal);
    if (j != nullptr && j->writeLine != nullptr) {
        static const QOVChar kNote[] = L"Loader instance of the test fixture created.";
        static const QOVChar kWarn[] = L"The test fixture has no market data.";
        j->writeLine(j, QOV_LVL_NOTE, kNote, static_cast<int64_t>(std::wcslen(kNote)));
        j->writeLine(j, QOV_LVL_WARN, kWarn, static_cast<int64_t>(std::wcslen(kWarn)));
    }
    return inst;
}

QovStatus destroyInstance(ExtensionRec*, void* instance) {
    delete[] static_cast<void**>(instance);
    return QOV_OK;
}

QovStatus version(ExtensionRec*, int64_t* major, int64_t* minor, int64_t* patch) {
    *major = 1;
    *minor = 0;
    *patch = 0;
    return QOV_OK;
}

QovStatus destroyRec(ExtensionRec* rec) {
    delete reinterpret_cast<FakeRec*>(rec);
    return QOV_OK;
}

}  // namespace

extern "C" QOV_EXPORT QovStatus qovextver(QOVHandle* h, int64_t* major, int64_t* minor) {
    gHandle = h;
    *major = 7;
    *minor = 1;
    return QOV_OK;
}

extern "C" QOV_EXPORT ExtensionRec* sefrane(QOVHandle* h, QOVJournal*, void* callerData) {
    gHandle = h;
    auto* rec = new (std::nothrow) FakeRec{};
    if (rec == nullptr) return nullptr;
    rec->base.tag = QOV_TAG_NEVO;
    rec->base.GetReqVersion = version;
    rec->base.GetVersion = version;
    rec->base.destroy = destroyRec;
    rec->callerData = callerData;
    rec->CreateInstance = createInstance;
    rec->DestroyInstance = destroyInstance;
    return &rec->base;
}
