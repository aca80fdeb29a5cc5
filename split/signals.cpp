/*
 * Turns signals into a flag and pipe bytes that a poll loop can wait on. The interrupt handler
 * records the signal, while the child handler only wakes the loop, which must reap by itself.
 * Until catch_interrupts has run, both descriptors are -1.
 */
#include "split/signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "split/fail.hpp"

namespace split {

namespace {

volatile std::sig_atomic_t g_signal = 0;
int g_pipe[2] = {-1, -1};
int g_child_pipe[2] = {-1, -1};

extern "C" void note_child(int) {
  const char byte = 0;
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(g_child_pipe[1], &byte, 1);
  errno = saved;
}

extern "C" void note_signal(int signal) {
  // The first signal is kept; later ones do not change how the program ends.
  if (g_signal == 0) g_signal = signal;
  const char byte = 0;
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void catch_interrupts() {
  // Made before the handlers that write to it, and non-blocking so that a full pipe cannot stall a
  // handler.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) die_errno("cannot make a pipe");
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: a blocking call returns, and the note is seen
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
  if (::pipe2(g_child_pipe, O_CLOEXEC | O_NONBLOCK) != 0) die_errno("cannot make a pipe");
  struct sigaction child {};
  child.sa_handler = note_child;
  sigemptyset(&child.sa_mask);
  child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &child, nullptr);
}

int child_fd() { return g_child_pipe[0]; }

void drain_children() {
  char buf[64];
  // At an empty pipe the non-blocking read fails, which ends the loop.
  while (::read(g_child_pipe[0], buf, sizeof buf) > 0) {
  }
}

int interrupt_noted() { return g_signal; }

int interrupt_fd() { return g_pipe[0]; }

void end_by_interrupt() {
  const int signal = g_signal;
  run_cleanup();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  (void)::raise(signal);  // where it fails, the status below says the same
  // For SIGINT, number 2, this is 130.
  std::_Exit(128 + signal);
}

void check_interrupt() {
  if (g_signal != 0) end_by_interrupt();
}

}  // namespace split
