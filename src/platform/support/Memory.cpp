/*
 * Asks glibc to trim the heap, keeping no padding at its top.
 */
#include "platform/support/Memory.h"

#include <malloc.h>

void ReleaseFreeMemory() {
    malloc_trim(0);
}
