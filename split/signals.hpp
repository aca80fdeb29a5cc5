// Interrupts (SIGINT, SIGTERM, SIGHUP): noted, never acted on inside the
// handler. The run loop sees the note (its poll wakes on a pipe the handler
// writes to), stops the chunks, cleans up, and ends the program by the same
// signal.
#pragma once

namespace split {

// Installs the handlers; calls made before it leave the defaults.
void catch_interrupts();
// The signal noted, or 0.
int interrupt_noted();
// The descriptor that becomes readable when an interrupt is noted.
int interrupt_fd();
// The descriptor that becomes readable when a child process has ended
// (SIGCHLD); drain_children empties it.
int child_fd();
void drain_children();
// Cleans up and ends the program by the noted signal (never returns).
[[noreturn]] void end_by_interrupt();
// Ends by the noted signal when there is one.
void check_interrupt();

}  // namespace split
