/*
** The exported item stores of a run (LoadJQXItemStore, HandleEncoding),
** input tables (TwvOpenDataSet, TwvOpenDataSet2), registration of output
** tables (TwvRegisterTable), name-info records read from the grid channel
** (TwvGridReadNameInfo) and the computed-variable search (TwvFindCompvar).
** Implemented in twvstore.cpp; called by the task-kind set-up, the PRICE
** and STRESS handlers and the grid client.
*/
#pragma once

#include <cstdint>

#include "rgrdstr.h"

/* The kernel's answer that the session encoding is kept in "QOVNLS.QEL_SESSION_CEI". */
inline constexpr QovStatus TWV_S_SESSION_CEI = 0x803FE830u;

/* Export version below which note 2034 is written. */
inline constexpr int32_t TWV_EXPORT_VERSION_CURRENT = 131;

/* Results of TwvOpenDataSet2. */
inline constexpr int32_t TWV_OPEN_NOLIB   = 1;
inline constexpr int32_t TWV_OPEN_REFUSED = 1020;

/*
** Locate and load the exported stores under the state's store libref: 0,
** 1 when the project store cannot be loaded, else the status of setting
** the project. A data store that is needed but cannot be imported also
** gives 1 (the run must not price without its data).
*/
int32_t LoadJQXItemStore(RGRDStr* state);
/*
** Load the run's project-override store, when it names one, over the
** loaded environment. An override the environment refuses writes 758
** with the override library's name and is forgotten; the run goes on.
*/
void TwvLoadProjectOverride(RGRDStr* state);
/* text (len bytes of the session encoding) in the kernel's wide text into out (cap characters); characters made. */
int32_t TwvToWide(const char* text, int32_t len, QOVChar* out, int32_t cap);
/* Report the stores' encoding and export version against the session (mode 0 own stores, 1 a cube's). */
void HandleEncoding(RGRDStr* state, int32_t mode);
/* The open block that reads the table a statement names (ref's libref and member). */
void TwvReadBlock(const QovpTableRef* ref, XoOpenBlock* ob);
/* The table of ref opened to be written into *handle (a table still there closed first); failure ends the run (1012). */
void TwvOpenOutputHandle(RGRDStr* state, const QovpTableRef* ref, void** handle);
/* The table of ref opened to be written into output slot slot (a table still there closed first); failure ends the run. */
void TwvKeepOutputTable(RGRDStr* state, const QovpTableRef* ref, int32_t slot);
/* Open libref.member (lengths measured) for input with the open option; path assigns the library. */
int32_t TwvOpenDataSet(const char* libref, const char* member, XoTable** out, const char* path);
/*
** Open member of libref: 0, TWV_OPEN_NOLIB when the library cannot be used
** (notes 193 or 748), TWV_OPEN_REFUSED when the host refuses the open. The
** host option GENERIC is as it was found on return.
*/
int32_t TwvOpenDataSet2(const char* libref, int32_t memberLen, const char* member, XoTable** out,
                        int32_t pathLen, const char* path, int32_t input, int32_t openOption);
/* Register table in the metadata repository of *connection; 0, 0x803FC009 or the failing step's status. */
QovStatus TwvRegisterTable(RGRDStr* state, TwvVzqReg** connection, XoTable* table, int32_t flag);
/*
** Read count name-info records from the grid channel in channel order.
** 0; QOV_S_NOMEM when a label cannot be had; QOV_S_BADARG for a label
** length below 0 or above 65535 (nothing allocated, later records unread);
** the channel's status when a read fails.
*/
QovStatus TwvGridReadNameInfo(RGRDStr* state, NameInfo* records, int32_t count);
/* A computed-variable list node: the name, then the next node. */
struct TwvCompvar {
    const char* name;
    TwvCompvar* next;
};
/* The first node whose name equals name without regard to case (same length), or null. */
TwvCompvar* TwvFindCompvar(TwvCompvar* first, const char* name);
