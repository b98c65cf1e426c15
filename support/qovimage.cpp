/*
** Image and procedure records of the procedure libraries, and the anchors
** their mcn_main keeps.
*/
#include "qovimage.h"

#include <cstring>

#include "qovcmp.h"
#include "qovext.h"

void* v_global_pidb_anchor = nullptr;

namespace {

/* Copies text into a fixed field, cut to fit and NUL-padded. */
void fill(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    if (text == nullptr) return;
    size_t n = std::strlen(text);
    std::memcpy(field, text, n < size ? n : size);
}

}  // namespace

void qovImageInit(QovImageInfo* info, const QovProcDesc* const* procs, const char* notice) {
    std::memset(info, 0, sizeof *info);
    fill(info->key, sizeof info->key, "YXU_Image_Information=");
    info->magic = QOV_IMAGE_MAGIC;
    info->eight = 8;
    fill(info->version, sizeof info->version, TAVREL_RELEASE);
    fill(info->release, sizeof info->release, "Tavrel " TAVREL_RELEASE);
    fill(info->buildDate, sizeof info->buildDate, TAVREL_BUILD_DATE);
    info->procs = procs;
    info->notice = notice;
    fill(info->tail, sizeof info->tail, "001");
}

void qovProcDescInit(QovProcDesc* pcn, const char* name, void (*entry)()) {
    std::memset(pcn, 0, sizeof *pcn);
    std::memset(pcn->ones, 0xFF, sizeof pcn->ones);
    pcn->size1 = 1024;
    pcn->size2 = 1024;
    fill(pcn->name, sizeof pcn->name, name);
    pcn->entry = entry;
    pcn->word48 = 3;
    pcn->word56 = 9683;
    pcn->buildStamp = static_cast<uint64_t>(TAVREL_BUILD_EPOCH);
    pcn->word72 = 15;
}

void qovBindAnchors(void* globalAnchor, void* processAnchor) {
    v_global_gcb_anchor = static_cast<QovsGlobalAnchor*>(globalAnchor);
    v_global_pidb_anchor = processAnchor;
    if (globalAnchor != nullptr) {
        void* handle = nullptr;
        std::memcpy(&handle, static_cast<char*>(globalAnchor) + QOV_ANCHOR_HANDLE_OFFSET,
                    sizeof handle);
        Exported_QOVHandle = static_cast<QOVHandle*>(handle);
    }
}
