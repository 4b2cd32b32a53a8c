/* The game of bench_launch: writes the monotonic time at which its main()
   began, in nanoseconds, to the file named by its first argument. */
#include <stdio.h>
#include <time.h>

int main(int argc, char** argv) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (argc < 2) return 2;
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) return 1;
  fprintf(out, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  return fclose(out) == 0 ? 0 : 1;
}
