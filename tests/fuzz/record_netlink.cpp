// Records seed inputs for fuzz_netlink: runs each provider operation against
// the real kernel and writes what the provider read, in the fuzzer's input
// format, to OUTDIR/<operation>.  Run it as root in a throwaway network
// namespace with a few links, addresses, routes and neighbours:
//   record_netlink OUTDIR INTERFACE-INDEX
#include <errno.h>
#include <libmnl/libmnl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/fuzz/netlink_ops.h"

namespace {
std::string g_input;
}

extern "C" {

ssize_t __real_mnl_socket_recvfrom(const mnl_socket*, void*, size_t);
mnl_socket* __real_mnl_socket_open2(int, int);
int __real_mnl_socket_setsockopt(const mnl_socket*, int, void*, socklen_t);
int __real_mnl_socket_bind(mnl_socket*, unsigned int, pid_t);
unsigned int __real_mnl_socket_get_portid(const mnl_socket*);
int __real_mnl_socket_close(mnl_socket*);
ssize_t __real_mnl_socket_sendto(const mnl_socket*, const void*, size_t);

mnl_socket* __wrap_mnl_socket_open2(int bus, int flags) {
  return __real_mnl_socket_open2(bus, flags);
}
int __wrap_mnl_socket_setsockopt(const mnl_socket* nl, int type, void* buf,
                                 socklen_t len) {
  return __real_mnl_socket_setsockopt(nl, type, buf, len);
}
int __wrap_mnl_socket_bind(mnl_socket* nl, unsigned int groups, pid_t pid) {
  return __real_mnl_socket_bind(nl, groups, pid);
}
unsigned int __wrap_mnl_socket_get_portid(const mnl_socket* nl) {
  return __real_mnl_socket_get_portid(nl);
}
int __wrap_mnl_socket_close(mnl_socket* nl) {
  return __real_mnl_socket_close(nl);
}
ssize_t __wrap_mnl_socket_sendto(const mnl_socket* nl, const void* buf,
                                 size_t len) {
  return __real_mnl_socket_sendto(nl, buf, len);
}

ssize_t __wrap_mnl_socket_recvfrom(const mnl_socket* nl, void* buf,
                                   size_t bufsiz) {
  const ssize_t got = __real_mnl_socket_recvfrom(nl, buf, bufsiz);
  if (got >= 0) {
    const size_t n = static_cast<size_t>(got);
    g_input += static_cast<char>(n & 0xff);
    g_input += static_cast<char>((n >> 8) & 0xff);
    g_input += '\x01';
    g_input.append(static_cast<const char*>(buf), n);
  }
  return got;
}

}  // extern "C"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s OUTDIR INTERFACE-INDEX\n", argv[0]);
    return 2;
  }
  const DWORD index = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  const char* names[] = {"adapters", "interfaces",    "neighbours",
                         "flush",    "create-delete", "all"};
  for (uint8_t op = 0; op < netlink_ops::kOpCount; ++op) {
    g_input.assign(1, static_cast<char>(op));
    netlink_ops::Run(op, index);
    const std::string path = std::string(argv[1]) + "/" + names[op];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(g_input.data(), 1, g_input.size(), f);
    std::fclose(f);
  }
  return 0;
}
