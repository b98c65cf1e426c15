/*
** Recording drivers of the export procedure's tests: the environment
** opener, the project-store writer (which also writes VERSION_INFO, so that
** a test sees the store reach its file) and the Monte Carlo writer record
** their calls as lines and answer with the results the test set.
*/
#include "recexport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "expitem.h"
#include "pellicor.h"
#include "qov/extension.h"

namespace {

std::string gEnvironments;
std::string gRecord;
int32_t gProjectResult = 0;
int32_t gMonteResult = -1;

}  // namespace

extern "C" {

QOV_EXPORT void recexport_fixture(const char* environments, int32_t projectResult, int32_t monteResult) {
    gEnvironments = std::string(" ") + (environments != nullptr ? environments : "") + " ";
    gRecord.clear();
    gProjectResult = projectResult;
    gMonteResult = monteResult;
}

QOV_EXPORT const char* recexport_record(void) { return gRecord.c_str(); }

int32_t pellicorOpenEnvironment(ExportContext*, const char* name, int32_t nameLen) {
    const std::string n(name, static_cast<size_t>(nameLen));
    gRecord += "open " + n + "\n";
    return gEnvironments.find(" " + n + " ") != std::string::npos ? 0 : 1;
}

int32_t exportRiskMetadata(ExportContext* ctx, const char* project, int32_t projectLen, int32_t mode) {
    gRecord += "project '" + std::string(project != nullptr ? project : "", static_cast<size_t>(projectLen)) +
               "' mode " + std::to_string(mode) + " stats";
    for (const UserStatDef* d = ctx->statsHead; d != nullptr; d = d->next) gRecord += std::string(" ") + d->name;
    gRecord += "\n";
    ExpLeaf leaf;
    if (expLeafOpen(ctx->items, ctx->projectStore, L"VERSION_INFO", -1, &leaf) == 0) {
        expLeafI32(&leaf, EXP_STORE_VERSION);
        expLeafClose(&leaf);
    }
    return gProjectResult;
}

int32_t veomonte(int32_t seeds, RiskSession*, const char* project, int32_t projectLen, const char* models,
                 int32_t modelsLen, const QOVChar* path, int32_t pathLen) {
    std::string m;
    for (int32_t i = 0; i < modelsLen; ++i) m += models[i] == '\0' ? '|' : models[i];
    std::string p;
    for (int32_t i = 0; i < pathLen; ++i) p += static_cast<char>(path[i]);
    gRecord += "monte " + std::to_string(seeds) + " '" +
               std::string(project != nullptr ? project : "", static_cast<size_t>(projectLen)) + "' models '" + m +
               "' " + p + "\n";
    return gMonteResult;
}

}  // extern "C"
