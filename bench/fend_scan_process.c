/* The floor of a whole process that reads a log: start, read the file in
   1 MiB chunks, count FEND bytes, print the count. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  static unsigned char buf[1 << 20];
  if (argc != 2) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL) return 1;
  setvbuf(f, NULL, _IONBF, 0);
  unsigned long fends = 0;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    for (size_t i = 0; i < n; ++i) fends += buf[i] == 0xC0;
  }
  fclose(f);
  printf("%lu\n", fends);
  return 0;
}
