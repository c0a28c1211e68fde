// A library whose constructor opens a file while the dynamic loader holds its
// lock for it, once another thread has begun the process's first fopen and
// waits for that lock: as a system library's constructor that reads a file
// in /proc may, while start-up's other threads run.
//
// It takes two variables of the environment: the descriptor of a pipe on
// which that thread waits to begin, and that thread's id.
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// Whether the thread waits in a futex call: for the loader's lock, once it
// is inside fopen. Read without stdio, so that this library's only fopen is
// the one that finds the other thread waiting.
static int waitsOnAFutex(const char* thread) {
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%s/syscall", thread);
  const int file = open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char line[32] = {0};
  const ssize_t got = read(file, line, sizeof line - 1);
  close(file);
  char futex[16];
  snprintf(futex, sizeof futex, "%ld ", (long)SYS_futex);
  return got > 0 && strncmp(line, futex, strlen(futex)) == 0;
}

__attribute__((constructor)) static void openWhileLoading(void) {
  const char* pipe = getenv("VEK_TEST_BEGIN_PIPE");
  const char* thread = getenv("VEK_TEST_OPENING_THREAD");
  if (pipe == NULL || thread == NULL) return;
  if (write(atoi(pipe), "b", 1) != 1) return;
  // Polled until it holds; the test's hang guard ends a wait that never would.
  while (!waitsOnAFutex(thread)) sched_yield();
  FILE* file = fopen("/proc/self/stat", "r");
  if (file != NULL) fclose(file);
}
