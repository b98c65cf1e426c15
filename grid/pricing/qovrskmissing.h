/*
** The positions whose base-case value came out missing (qovrskmissing.cpp):
** each pricing thread counts them in the compute object and notes the
** lowest-numbered ones with the inputs they lacked, so that the pricing
** pass can name them. The pricing core's header qovrsk.h includes it after
** its records.
*/
#pragma once

#include <cstdint>

#include "grid/pricing/qovrskfwd.h"

/* The blank-stripped id of the thread's current position (not terminated) and its length; "" and 0 without one. */
int32_t qovrskPositionId(const ThreadCtx* t, const char** id);

/*
** Count position number (its task's index) as one without a base-case value
** and note it on the thread with its id (null: the current position row's);
** the inputs are looked for in the thread's current position row and in
** the base case state (null: no market state).
*/
void qovrskNoteMissingBase(ThreadCtx* t, int64_t number, const char* id, int32_t idLength, const double* baseState);

/*
** The note of all threads: the ids of the lowest-numbered positions without
** a base-case value, blank-separated, into ids (capacity bytes with the
** terminator), and the inputs the lowest-numbered one lacked into inputs.
** Returns the ids written; 0 leaves both texts empty. The threads must
** be idle.
*/
int32_t qovrskMissingBaseIds(const QovrskPrivate* q, char* ids, int32_t capacity, char* inputs, int32_t inputsCapacity);

/*
** The operation of the pricing method that gave the lowest-numbered of
** those positions no value, as the method compiler names it ("a division
** by zero in method BOND at line 4") into cause (capacity bytes
** with the terminator); its length, 0 when its method's operations all
** gave values (a missing input, or no value assigned). The threads must be
** idle.
*/
int32_t qovrskMissingBaseCause(const QovrskPrivate* q, char* cause, int32_t capacity);
