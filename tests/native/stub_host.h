// The host the core's native tests run in, so that the core is tested
// without R: no interrupts, the console on standard output, a seeded
// uniform stream, and a k-means step that always fails.
#ifndef VORBEL_TESTS_STUB_HOST_H
#define VORBEL_TESTS_STUB_HOST_H

namespace stub_host {

// Restarts the uniform stream from `seed`.
void seed(unsigned seed);

// The number of uniform draws since the last seed().
long draws();

}  // namespace stub_host

#endif
