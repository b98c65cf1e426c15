/*
** The grid function-slot table of the grid tests: the handles the tests
** give the data types and the world communicator, the in-place marker,
** and a table filled with a test's own transfer and client functions.
*/
#pragma once

#include "qov/grid.h"

namespace gridtest {

enum : QovGridHandle { kByte = 1, kInt32, kInt64, kChar, kDouble, kUint64 };
constexpr QovGridHandle kWorld = 0x10;
inline constexpr char kInPlace = 0;

/*
** Fills t for a grid whose General is rank general: the handles above, the
** in-place marker, the MPI back end and the given functions. The other
** slots keep what they hold.
*/
inline void fillSlots(GridFunctionSlots& t, int32_t general, QovGridSendFn send, QovGridRecvFn recv, QovGridBcastFn bcast,
                      QovGridAllreduceFn allreduce, QovGridClientReadFn read, QovGridClientWriteFn write) {
    t.generalRank = general;
    t.typeByte = kByte;
    t.typeInt32 = kInt32;
    t.typeInt64 = kInt64;
    t.typeChar = kChar;
    t.typeDouble = kDouble;
    t.typeUint64 = kUint64;
    t.commWorld = kWorld;
    t.inPlace = &kInPlace;
    t.send = send;
    t.recv = recv;
    t.bcast = bcast;
    t.allreduce = allreduce;
    t.clientRead = read;
    t.clientWrite = write;
    t.backEnd = QOVG_BACKEND_MPI;
}

}  // namespace gridtest
