#include "tests/support/build.h"

namespace pixelhort::test {

long SanitizerAllowanceKib() {
#if PIXELHORT_SANITIZED
    return 128 * 1024;
#else
    return 0;
#endif
}

}  // namespace pixelhort::test
