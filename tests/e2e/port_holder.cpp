// Test driver for the end-to-end check of the single-instance guard against another program on
// its command port: it listens on 127.0.0.1 at the port the program computes for the settings
// file of this environment (APPDATA) and answers every line it reads with "OK\n", as the
// program's own command server would, so that a launch cannot tell it from a running copy by
// its answers. It prints "LISTENING <port>" once it listens and "GOT <line>" for every line it
// receives, and runs until it is ended.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/single_instance.h"

int main() {
  const int port = app::instance::_instance_compute_port();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 5) != 0) {
    std::fprintf(stderr, "port_holder: cannot listen on %d\n", port);
    return 1;
  }
  std::printf("LISTENING %d\n", port);
  std::fflush(stdout);
  for (;;) {
    const int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::string line;
    char ch;
    while (::recv(c, &ch, 1, 0) == 1 && ch != '\n') line += ch;
    std::printf("GOT %s\n", line.c_str());
    std::fflush(stdout);
    (void)::send(c, "OK\n", 3, MSG_NOSIGNAL);
    ::close(c);
  }
}
