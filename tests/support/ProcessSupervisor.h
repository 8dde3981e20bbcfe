#pragma once

namespace lumentide::test
{
// Runs the rest of this test program in a child process and waits for it here, so that whatever way
// the tests end (a crash, an exit from deep inside a library, a failed assertion that skips a
// destructor), nothing they started outlives them: this process adopts the tests' orphans, ends
// every process left once the tests have ended, and removes the program's temporary folder, which
// TMPDIR names for the tests and every program they start. It exits as the tests did.
// Call it first thing, while the process has one thread.
void superviseTests();
} // namespace lumentide::test
