#include "futexhash.h"

#include <sys/prctl.h>

// The kernel's names, for C libraries whose headers predate them.
#ifndef PR_FUTEX_HASH
#define PR_FUTEX_HASH 78
#define PR_FUTEX_HASH_SET_SLOTS 1
#define PR_FUTEX_HASH_GET_SLOTS 2
#endif

bool useSystemFutexHash()
{
    // Zero buckets of its own: the system-wide hash.
    return prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_SET_SLOTS, 0, 0, 0) == 0;
}

int futexHashSlots()
{
    return prctl(PR_FUTEX_HASH, PR_FUTEX_HASH_GET_SLOTS, 0, 0, 0);
}
