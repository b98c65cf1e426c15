/*
** The test item store: the host's own qoveitem record with its store and
** item opens and its item writes answering the statuses a test chose.
*/
#include "itemfaults.h"

#include "qov/ext/qoveitem.h"

extern "C" ExtensionRec* qovh_qoveitem_factory(QOVHandle* h, QOVJournal* j, void* callerData);

namespace qovt {

namespace {

// Owned by the caller and shared by all the wrappers below, so it must live until
// removeItemStoreFaults.
ItemStoreFaults* gFaults = nullptr;
decltype(QoveitemExt::openStore) gOpenStore = nullptr;
decltype(QoveitemExt::openItem) gOpenItem = nullptr;
decltype(QoveitemItem::write) gWrite = nullptr;

int32_t faultyWrite(QoveitemItem* it, const void* src, int32_t count, int32_t* status) {
    // Counts writes over all items together. From writes = 0 with failWriteAt = 3, two writes
    // pass, the third returns 0 with writeStatus, and the fourth passes again.
    if (gFaults != nullptr && ++gFaults->writes == gFaults->failWriteAt) {
        if (status != nullptr) *status = gFaults->writeStatus;
        return 0;
    }
    return gWrite(it, src, count, status);
}

QoveitemStore* faultyOpenStore(QoveitemExt* x, QoveitemStore* parent, const QOVChar* name, int32_t nameLen,
                               int32_t mode, int32_t* status) {
    // Only opens without a parent are affected; nested stores go straight to the real open.
    if (gFaults != nullptr && parent == nullptr) {
        const int32_t chosen = mode == QOVEITEM_CREATE ? gFaults->createStatus : gFaults->openStatus;
        // A chosen status of 0 normally means no fault. With openNullOk, a read open instead
        // returns null along with status 0.
        if (chosen != 0 || (mode == QOVEITEM_READ && gFaults->openNullOk)) {
            if (status != nullptr) *status = chosen;
            return nullptr;
        }
    }
    return gOpenStore(x, parent, name, nameLen, mode, status);
}

QoveitemItem* faultyOpenItem(QoveitemExt* x, QoveitemStore* store, const QOVChar* name, int32_t nameLen, int32_t mode,
                             int32_t* status) {
    // Read opens are never failed here, and the name must match failItem in full, over nameLen
    // characters.
    if (gFaults != nullptr && mode != QOVEITEM_READ && !gFaults->failItem.empty() &&
        gFaults->failItem == std::wstring(name, static_cast<size_t>(nameLen))) {
        if (status != nullptr) *status = QOVEITEM_S_OPENFILE;
        return nullptr;
    }
    QoveitemItem* it = gOpenItem(x, store, name, nameLen, mode, status);
    if (it != nullptr) {
        // Kept from the first item only; taking it again from an item already wrapped would make
        // faultyWrite call itself.
        if (gWrite == nullptr) gWrite = it->write;
        it->write = faultyWrite;
    }
    return it;
}

ExtensionRec* faultyFactory(QOVHandle* h, QOVJournal* j, void* callerData) {
    ExtensionRec* rec = qovh_qoveitem_factory(h, j, callerData);
    if (rec == nullptr) return nullptr;
    auto* x = reinterpret_cast<QoveitemExt*>(rec);
    // The real functions are saved before being replaced, as the wrappers forward to them.
    gOpenStore = x->openStore;
    gOpenItem = x->openItem;
    x->openStore = faultyOpenStore;
    x->openItem = faultyOpenItem;
    return rec;
}

}  // namespace

void installItemStoreFaults(QOVHandle* h, ItemStoreFaults* faults) {
    gFaults = faults;
    qovh_register_extension(h, L"qoveitem", faultyFactory);
}

void removeItemStoreFaults(QOVHandle* h) {
    // Records and items already wrapped keep their wrappers, but with a null gFaults these just
    // pass calls on; the registration restores the plain factory.
    gFaults = nullptr;
    qovh_register_extension(h, L"qoveitem", qovh_qoveitem_factory);
}

}  // namespace qovt
