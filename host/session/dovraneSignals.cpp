/*
 * Blocks SIGINT and SIGTERM in the calling thread and leaves one detached thread to collect them
 * with sigwait, which stores the flag before it quits the main loop, so whoever sees that quit
 * finds it set.
 */
#include "host/session/dovraneSignals.h"

#include <pthread.h>

#include <csignal>
#include <thread>

#include "platform/threads/nsThreadUtils.h"

namespace {

std::atomic<bool> sInterrupted{false};

}  // namespace

void DovraneWatchSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) == 0) {
      sInterrupted.store(true);
      NS_QuitMainLoop();
    }
  }).detach();
}

const std::atomic<bool>& DovraneInterrupted() { return sInterrupted; }
