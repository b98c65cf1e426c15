/*
** Least forms of the services the node steps reach before the subsystems
** that own them are built: each takes part in its step's exchange on the
** path where there is nothing to do (no objects, no rows, no tables) and
** refuses, with a message and a status, a run that needs more. Each file
** names the module that replaces it; that module's issue removes the file.
*/
#pragma once

#include "grid/node/ostrel.h"

/*
** Write "The <what> is not available on this grid yet." to the node's task
** journal and the host's default journal, and give QOV_S_UNSUPPORTED. Both
** sides of a step refuse at the same place, so the nodes stay in step.
*/
QovStatus standinRefuse(NodeState* ns, const QOVChar* what);

/* ------------------------------------------- Captain set-up (grid/pricing-setup) */

QovStatus UpdateInstance(CaptainNode* c);
QovStatus SetupQovRskInst(CaptainNode* c);
/* Loads the method extension by name into the node when it is not loaded. */
QovStatus SetupQovRskUtil(CaptainNode* c);
/* Captain side of step 5 for PRICE and STRESS: the General's description items. */
QovStatus PricingVarDescriptions(CaptainNode* c);
/* The imports of the environment images: kept by the node, not interpreted. */
QovStatus rsku_importMetadataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag);
QovStatus rsku_importDataFromMemory(CaptainNode* c, const char* image, int32_t length, int32_t flag);

/* ------------------------------------------------ Pricing engine (compute object) */

inline constexpr int32_t VALUESET_STATE_OFFSET = 9;
inline constexpr int32_t VALUESET_STATE_COUNT  = 11;
inline constexpr int32_t VALUESET_STATE_VECTOR = 16;
inline constexpr int32_t VALUESET_DRAWS        = 4;
/* Hands a value to the compute object; nothing to keep without one. */
QovStatus ValueSet(CaptainNode* c, int32_t code, int64_t value, void* address);
/* Risk-factor allocation of the pricing threads for count market states. */
QovStatus PerformTaskAllocateRfac(CaptainNode* c, int32_t count);
/* The scenario cash-flow key look-up of the runtime. */
QovStatus SetupScenCfKeyIdLkup(CaptainNode* c);

/* ------------------------------------------------ Data distribution (grid/distribution) */

QovStatus GeneralReceiveScenCfInfo(GeneralNode* g);
QovStatus CpnReceiveScenCfInfo(CaptainNode* c);
QovStatus GeneralReceiveSendScenCfData(GeneralNode* g);
QovStatus CpnReceiveSendScenCfData(CaptainNode* c);
QovStatus GeneralReceiveDataRef(GeneralNode* g);
QovStatus CaptainReceiveDataRef(CaptainNode* c);
QovStatus GenGetStatesFromCap(GeneralNode* g);
QovStatus ProcessAndSendStatesData(CaptainNode* c);
QovStatus PricePositions(CaptainNode* c);
QovStatus GeneralReceiveSchemas(GeneralNode* g);
QovStatus CpnReceiveSchemas(CaptainNode* c);
QovStatus GeneralSendFileNames(GeneralNode* g);
QovStatus CaptainSendFileNames(CaptainNode* c);
QovStatus GeneralSendFxSpots(GeneralNode* g);
QovStatus GeneralReceiveFxSpots(GeneralNode* g);
QovStatus CaptainReceiveFxSpots(CaptainNode* c);
QovStatus CaptainSendFxSpots(CaptainNode* c);

/* ------------------------------------------------ Query service and result delivery */

QovStatus GeneralReceiveUserFiles(GeneralNode* g);
QovStatus CpnReceiveUserFiles(CaptainNode* c);
QovStatus GeneralRemoveUserFiles(GeneralNode* g);
QovStatus CpnRemoveUserFiles(CaptainNode* c);
QovStatus GeneralReceiveParameters(GeneralNode* g);
QovStatus CpnShareParameters(CaptainNode* c);
QovStatus ReceivePmxTableInfoGen(GeneralNode* g);
QovStatus ReceivePmxTableInfoCpn(CaptainNode* c);
QovStatus GeneralQueries(GeneralNode* g);
QovStatus CaptainQueries(CaptainNode* c);

/* ------------------------------------------------ Output data sets and HDFS cubes */

QovStatus GenLoadHdfsCubeFiles(GeneralNode* g);
QovStatus CpnLoadHdfsCubeFiles(CaptainNode* c);
