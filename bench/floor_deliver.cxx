// The floor of a delivery program: one process per message that reads the
// message from standard input and delivers it into a Maildir with the
// least a durable delivery does (a file under tmp/, fsync, rename into
// new/, fsync of new/). Only C library calls, so that its start-up is
// that of a small C program.
//
//   floor_deliver MAILDIR NAME
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) return 64;
  char tmp[4096], dest[4096], folder[4096];
  snprintf(tmp, sizeof tmp, "%s/tmp/%s", argv[1], argv[2]);
  snprintf(dest, sizeof dest, "%s/new/%s", argv[1], argv[2]);
  snprintf(folder, sizeof folder, "%s/new", argv[1]);
  int out = open(tmp, O_CREAT | O_EXCL | O_WRONLY, 0600);
  if (out < 0) return 73;
  char buffer[65536];
  for (ssize_t n; (n = read(0, buffer, sizeof buffer)) > 0;)
    if (write(out, buffer, static_cast<size_t>(n)) != n) return 75;
  if (fsync(out) != 0 || close(out) != 0) return 75;
  if (rename(tmp, dest) != 0) return 75;
  int dir = open(folder, O_RDONLY | O_DIRECTORY);
  if (dir < 0 || fsync(dir) != 0) return 75;
  close(dir);
  return 0;
}
