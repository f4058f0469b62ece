#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace zuvo::test {

// Under the sanitizer build every program a test starts is built with the sanitizers too: the
// peers, the helper a private bus starts, the probes. Their reports go into a folder of the test
// program's own run, not to their standard error, which a test may throw away or read only up
// to a result line; a report found there fails the test that was running when it is found, also
// one a program wrote as it ended. The test programs' own mains look after it.
namespace SanitizerReports {

// Whether this program was built with the sanitizers; so were the programs built beside it.
bool enabled();

// Makes the folder and sets the sanitizers' options in this process's environment, keeping the
// ones it had, so that every program it starts takes them, and what a bus or a script it starts
// starts in turn. Once, at the start of a test program, before it starts a thread; then each
// test that ends with a report fails. Nothing outside the sanitizer build.
void install();

// Adds the options to an environment made from scratch; nothing outside the sanitizer build.
void addTo(QProcessEnvironment& environment);

// The reports written since the last call, each headed by the file it came from.
QStringList take();

// The exit status of a test program whose tests ended with `status`: a failure also when a
// report came after the last test. Removes the folder.
int finish(int status);

} // namespace SanitizerReports

} // namespace zuvo::test
