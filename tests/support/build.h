// What the build tells the tests about itself, compiled into one small file (build.cpp), as the
// paths are: the other test objects stay the same in every build of the same flags.
#pragma once

namespace pixelhort::test {

/// The memory the sanitizers add to a program's peak, which a test's limit on a program's
/// memory allows for beside its own figure; 0 in a build without them. AddressSanitizer keeps
/// freed blocks in quarantine (up to 256 MiB) rather than handing them out again, and adds an
/// eighth of the heap as shadow memory: a restore that lets a picture of 50 MiB go before its
/// key derivation peaks about 80 MiB higher under it (measured: 144 and 222 MiB; 166 MiB
/// without the quarantine; no leak).
long SanitizerAllowanceKib();

}  // namespace pixelhort::test
