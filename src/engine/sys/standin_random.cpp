// standin_random.cpp: STAND-IN for the system random source until the
// platform services provide it: reads /dev/urandom until every byte has
// arrived. Owns no state; never answers brtrue for a partial read.
#include "brcommon.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

brboolean Sys_RandomBytes(byte *string, int len) {
  if (len <= 0) return len == 0 ? brtrue : brfalse;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return brfalse;
  int got = 0;
  while (got < len) {
    ssize_t n = read(fd, string + got, (size_t)(len - got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (int)n;
  }
  close(fd);
  return got == len ? brtrue : brfalse;
}
