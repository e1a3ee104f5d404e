#include "tlsthreadstate.h"

#include <openssl/crypto.h>

void releaseTlsThreadState()
{
    // The same library Qt's TLS uses (one per process); without state for
    // this thread it does nothing.
    OPENSSL_thread_stop();
}
