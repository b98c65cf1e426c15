/*
** Factory of the density estimation extension, its extension record, the
** density instance with its four-slot operation table, the task dispatch
** and the value getter. The estimators live in dunmord.
*/
#include "density/dunmor.h"

#include <cstring>

#include "qov/ext/qoveavl.h"
#include "qovext.h"
#include "qovextrec.h"
#include "qovmtrack.h"

namespace {

// The tests compare these three with QOV_S_BADARG, QOV_S_OTHERTYPE and QOV_S_TOOSMALL, so the
// values have to stay equal to those codes.
constexpr QovStatus kBadArg = 0x803FC009u;
constexpr QovStatus kNoValue = 0x803FC264u;
constexpr QovStatus kTooSmall = 0x803FC268u;

QovStatus DestroyExtension(ExtensionRec* rec) { return RealDestroy(rec); }

// Each result record lives in a pool of its own, so destroying that pool frees the record and its
// arrays together. Clearing the pointers makes a second reset harmless and lets ValueGet report
// that no value exists. The instance itself stays usable for another task.
QovStatus ResetInstance(DensityInstance* inst) {
    if (inst == nullptr || inst->work == nullptr) return QOV_OK;
    DensityWork* w = inst->work;
    if (w->histResult != nullptr) w->histResult->pool->destroy(w->histResult->pool);
    if (w->densResult != nullptr) w->densResult->pool->destroy(w->densResult->pool);
    w->histResult = nullptr;
    w->densResult = nullptr;
    return QOV_OK;
}

QovStatus DestroyInstance(DensityInstance** ref) {
    if (ref == nullptr || *ref == nullptr) return QOV_OK;
    DensityInstance* inst = *ref;
    ResetInstance(inst);
    DensityWork* w = inst->work;
    // This reads w, which lies in the instance pool together with inst, so it must come before
    // that pool is destroyed.
    if (w->avl != nullptr) w->host->qovExtensionRelease(w->host, &w->avl->base);
    w->pool->destroy(w->pool);
    *ref = nullptr;
    return QOV_OK;
}

QovStatus PerformTask(DensityInstance* inst, DensityTask* task) {
    if (task == nullptr) return QOV_OK;
    DensityWork* w = inst->work;
    switch (task->type) {
    case DENS_TASK_HISTOGRAM:
        if (task->hist == nullptr || task->data == nullptr) return kBadArg;
        return Histogram(w, task);
    case DENS_TASK_KERNEL: {
        if (task->dens == nullptr || task->data == nullptr) return kBadArg;
        if (task->hist != nullptr) {
            const QovStatus st = SetHistParms(w, task);
            if (st != QOV_OK) return st;
            // Written into the caller's own DensParms, and only after SetHistParms has left a
            // histResult to read: for the values 1 to 100 the caller finds 20 here afterwards.
            task->dens->weightMult = w->histResult->binWidth;
        }
        return Density(w, task);
    }
    case DENS_TASK_HISTOGRAM_KERNEL: {
        if (task->dens == nullptr || task->data == nullptr) return kBadArg;
        const QovStatus st = Histogram(w, task);
        if (st != QOV_OK) return st;
        // The curve takes the edges of the bins just made. For 1 to 100, six bins of width 20 from
        // -9 give the bounds -9 and 111.
        task->dens->lowerBound = w->histResult->origin;
        task->dens->upperBound = w->histResult->upperEdge;
        task->dens->weightMult = w->histResult->binWidth;
        return Density(w, task);
    }
    case DENS_TASK_HISTPARMS:
        if (task->hist == nullptr) return kBadArg;
        return SetHistParms(w, task);
    case DENS_TASK_NORMAL:
        if (task->dens == nullptr) return kBadArg;
        return NormalDensity(w, task);
    default: return kBadArg;
    }
}

// A null buffer with *size at 0 asks for the size: 8 for the three known keys, even when no result
// exists yet, and 0 with QOV_OK for an unknown key. With a buffer, a null size skips the length
// check.
QovStatus ValueGet(DensityInstance* inst, int32_t key, void* buffer, int64_t* size) {
    DensityWork* w = inst->work;
    const int64_t need = key >= DENS_VALUE_CALLER_DATA && key <= DENS_VALUE_DENSITY ? 8 : 0;
    const void* source = nullptr;
    if (key == DENS_VALUE_CALLER_DATA) source = &w->callerData;
    if (key == DENS_VALUE_HISTOGRAM && w->histResult != nullptr) source = &w->histResult;
    if (key == DENS_VALUE_DENSITY && w->densResult != nullptr) source = &w->densResult;
    if (size != nullptr && buffer == nullptr) {
        if (*size != 0) return kNoValue;
        *size = need;
        return QOV_OK;
    }
    if (buffer == nullptr) return kNoValue;
    if (size != nullptr && *size < need) {
        *size = need;
        return kTooSmall;
    }
    if (source == nullptr) return kNoValue;
    // The source is the address of a pointer field, so the caller receives the pointer and not a
    // copy of the record; it dangles once the instance is reset or destroyed.
    std::memcpy(buffer, source, 8);
    return QOV_OK;
}

// The initialisers follow the slot order of DensityOps. The table is static, so a saved pointer to
// it outlives the instances.
constexpr DensityOps kOps{DestroyInstance, PerformTask, ValueGet, ResetInstance};

DensityInstance* CreateInstance(ExtensionRec* rec, const DensityCreate* create) {
    return DensCreateInstance(rec != nullptr ? reinterpret_cast<DunmorRecord*>(rec)->host : Exported_QOVHandle, create);
}

}  // namespace

DensityInstance* DensCreateInstance(QOVHandle* h, const DensityCreate* create) {
    if (h == nullptr) return nullptr;
    QOVPoolParams pp{};
    pp.flags = QOV_POOL_SERIAL;
    QOVPool* pool = h->qovPoolCreate(h, &pp, L"DensityInstance", nullptr);
    if (pool == nullptr) return nullptr;
    // Zeroed memory matters: ResetInstance and ValueGet take a null histResult or densResult to
    // mean that there is none.
    auto* inst = static_cast<DensityInstance*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(DensityInstance), QOV_ALLOC_ZERO));
    auto* w = static_cast<DensityWork*>(qovmAllocTracker(__FILE__, __LINE__, pool, sizeof(DensityWork), QOV_ALLOC_ZERO));
    if (inst == nullptr || w == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    inst->work = w;
    inst->ops = &kOps;
    w->pool = pool;
    w->host = h;
    if (create != nullptr) {
        w->threadCount = create->threadCount;
        w->callerData = create->callerData;
    }
    // Without a positive count from the creation block the host is asked; a failed query or a
    // number outside 1 to INT32_MAX gives 1.
    if (w->threadCount < 1) {
        static const QOVChar kName[] = L"host.cpucount";
        int64_t n = 1;
        int64_t bytes = sizeof n;
        if (h->qovNameValueGet(h, kName, sizeof kName / sizeof kName[0] - 1, QOV_NV_INT64, &n, &bytes) != QOV_OK) n = 1;
        w->threadCount = n >= 1 && n <= INT32_MAX ? static_cast<int32_t>(n) : 1;
    }
    w->avl = reinterpret_cast<QoveavlExt*>(h->qovExtensionLoad(h, L"qoveavl", 7, nullptr, nullptr));
    if (w->avl == nullptr) {
        pool->destroy(pool);
        return nullptr;
    }
    return inst;
}

// Returns null when the record cannot be created. The host is stored because CreateInstance builds
// each instance's pool from it.
extern "C" QOV_EXPORT ExtensionRec* dunmor(QOVHandle* h, QOVJournal* j, void*) {
    ExtensionRec* rec = qovExtRecordCreate(h, j, L"DUNMOR Pool", sizeof(DunmorRecord), 0, qovExtVersionOf<7, 1, 1>,
                                           qovExtVersionOf<1, 0, 0>, DestroyExtension);
    if (rec != nullptr) {
        auto* d = reinterpret_cast<DunmorRecord*>(rec);
        d->CreateInstance = CreateInstance;
        d->host = h;
    }
    return rec;
}
