// The tests that need Qt's event loop (the dataset's timers: live view, idle work) without a window: one
// QCoreApplication for the whole test program, made on first need and kept until it exits.
#pragma once

namespace velmo::test {

void ensureCoreApplication();

} // namespace velmo::test
