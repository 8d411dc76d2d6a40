/* The floor of a whole process that reads a log: start, read the file in
   1 MiB chunks, count FEND bytes with memchr as a C program would, print the
   count. */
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
    const unsigned char* p = buf;
    const unsigned char* end = buf + n;
    const unsigned char* hit;
    while ((hit = memchr(p, 0xC0, (size_t)(end - p))) != NULL) {
      ++fends;
      p = hit + 1;
    }
  }
  fclose(f);
  printf("%lu\n", fends);
  return 0;
}
