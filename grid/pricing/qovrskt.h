/*
** The operations of the pricing threads of a Captain (qovrskt.cpp): the
** pool, the fork-join tasks and the thread loop. The pricing core's header
** qovrsk.h includes it after its records, so that every module of the
** pricing engine sees them.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskconst.h"
#include "grid/pricing/qovrskfwd.h"
#include "qov/kernel.h"

struct ThreadTask;

QovStatus HandleThreads(QovrskPrivate* q);
QovStatus PerformTask(QovrskPrivate* q, const ThreadTask* task);
/*
** PerformTask in two halves, so that the caller can do its own work while
** the threads run: StartTask hands the task to every thread (a status
** other than 0 means nothing was started, and is PerformTask's), and
** FinishTask waits for them and gives PerformTask's status. The task must
** stay as it is until FinishTask returns; one task runs at a time, but for
** a kind-3 batch started beside another (qovrskMayStartBeside).
*/
QovStatus StartTask(QovrskPrivate* q, const ThreadTask* task);
QovStatus FinishTask(QovrskPrivate* q);
/*
** Whether StartTask would take a kind-3 batch of positions first ..
** first+positions-1 while a batch still runs: the threads then take it as
** soon as each is through the running one, and FinishTask ends the two in
** the order they were started. Only without mitigation, when the position
** flags need no growth, and for prices that go to base cells once the
** threads' row stores hold two batches. A batch begun so beside one that fails prices no further
** position and its FinishTask fails without adding anything.
*/
bool qovrskMayStartBeside(const QovrskPrivate* q, int32_t positions, int32_t first);
/*
** Asks the methods running on every pricing thread to end: safe from any
** thread. The fork-join in progress, and every later one, ends with
** DVX_S_STOPPED once its threads have stopped.
*/
void qovrskAskStop(QovrskPrivate* q);
QovStatus KillThreads(QovrskPrivate* q);
uint32_t ThreadMain(ThreadCtx* t);
QovStatus InputMethodsTask(ThreadCtx* t); /* kind 26 */
