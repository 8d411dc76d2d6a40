/* A stand-in TNC for whole-process ratios of live reception: listens on the
   loopback, prints "port P", and sends FILE to each connection as fast as the
   socket takes it (1 MiB writes from memory), then closes it. It serves one
   connection after another until killed, or COUNT connections when given.
     bench_tnc_sender FILE [COUNT] */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: bench_tnc_sender FILE [COUNT]\n");
    return 2;
  }
  const long count = argc == 3 ? atol(argv[2]) : -1;
  const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0 || st.st_size == 0) return 1;
  const size_t size = (size_t)st.st_size;
  unsigned char* bytes = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file, 0);
  if (bytes == MAP_FAILED) return 1;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  if (bind(listener, (struct sockaddr*)&a, sizeof a) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, (struct sockaddr*)&a, &length) != 0) {
    return 1;
  }
  printf("port %u\n", (unsigned)ntohs(a.sin_port));
  fflush(stdout);
  for (long served = 0; count < 0 || served < count; ++served) {
    const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) continue;
    for (size_t sent = 0; sent < size;) {
      const size_t n = size - sent < (1u << 20) ? size - sent : (1u << 20);
      const ssize_t w = send(fd, bytes + sent, n, MSG_NOSIGNAL);
      if (w <= 0) break;
      sent += (size_t)w;
    }
    close(fd);
  }
  return 0;
}
