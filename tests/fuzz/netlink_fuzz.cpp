// The rtnetlink provider with the kernel replaced by the fuzzer's input: the
// provider's own receive loops, dump filter, retries and message parsers
// take every answer from the input.
//
// Input: one selector byte (see netlink_ops.h), then the answers to the
// provider's reads, each as a 16-bit little-endian length, a control byte
// and that many bytes.  Control bit 0: address each well-formed message in
// the answer to the request just sent (port and sequence number), as the
// kernel would; without it the bytes arrive as they are.  Control bit 1:
// the read fails (EINTR for bit 2 set, else ENOBUFS) and the bytes are
// skipped.  When the input runs out every read fails.
#include <errno.h>
#include <libmnl/libmnl.h>
#include <linux/netlink.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fuzz/netlink_ops.h"

namespace {

constexpr unsigned kPortId = 4242;

struct FakeKernel {
  const uint8_t* data = nullptr;
  size_t left = 0;
  std::vector<uint32_t> seqs;  // of the messages last sent, in order
  size_t next_seq = 0;
} g_kernel;

alignas(8) char g_socket_storage[64];

void Address(void* buffer, size_t length) {
  auto* p = static_cast<char*>(buffer);
  while (length >= sizeof(nlmsghdr)) {
    auto* nlh = reinterpret_cast<nlmsghdr*>(p);
    if (nlh->nlmsg_len < sizeof(nlmsghdr) || nlh->nlmsg_len > length) return;
    nlh->nlmsg_pid = kPortId;
    if (!g_kernel.seqs.empty()) {
      const size_t i = std::min(g_kernel.next_seq, g_kernel.seqs.size() - 1);
      nlh->nlmsg_seq = g_kernel.seqs[i];
      // A dump's answers all carry its one number; a batch's answers one
      // each, in order.
      if (nlh->nlmsg_type == NLMSG_ERROR) ++g_kernel.next_seq;
    }
    const size_t step = NLMSG_ALIGN(nlh->nlmsg_len);
    if (step >= length) return;
    p += step;
    length -= step;
  }
}

}  // namespace

extern "C" {

mnl_socket* __wrap_mnl_socket_open2(int, int) {
  return reinterpret_cast<mnl_socket*>(g_socket_storage);
}

int __wrap_mnl_socket_setsockopt(const mnl_socket*, int, void*, socklen_t) {
  return 0;
}

int __wrap_mnl_socket_bind(mnl_socket*, unsigned int, pid_t) { return 0; }

unsigned int __wrap_mnl_socket_get_portid(const mnl_socket*) { return kPortId; }

int __wrap_mnl_socket_close(mnl_socket*) { return 0; }

ssize_t __wrap_mnl_socket_sendto(const mnl_socket*, const void* buf,
                                 size_t len) {
  // The provider's own requests, well formed.
  g_kernel.seqs.clear();
  g_kernel.next_seq = 0;
  const auto* nlh = static_cast<const nlmsghdr*>(buf);
  int left = static_cast<int>(len);
  while (mnl_nlmsg_ok(nlh, left)) {
    g_kernel.seqs.push_back(nlh->nlmsg_seq);
    nlh = mnl_nlmsg_next(nlh, &left);
  }
  return static_cast<ssize_t>(len);
}

ssize_t __wrap_mnl_socket_recvfrom(const mnl_socket*, void* buf,
                                   size_t bufsiz) {
  if (g_kernel.left < 3) {
    errno = ENOBUFS;
    return -1;
  }
  size_t length = g_kernel.data[0] | (size_t{g_kernel.data[1]} << 8);
  const uint8_t control = g_kernel.data[2];
  g_kernel.data += 3;
  g_kernel.left -= 3;
  length = std::min(length, g_kernel.left);
  const uint8_t* bytes = g_kernel.data;
  g_kernel.data += length;
  g_kernel.left -= length;
  if (control & 2) {
    errno = (control & 4) ? EINTR : ENOBUFS;
    return -1;
  }
  length = std::min(length, bufsiz);
  std::memcpy(buf, bytes, length);
  if (control & 1) Address(buf, length);
  return static_cast<ssize_t>(length);
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  g_kernel = FakeKernel();
  g_kernel.data = data + 1;
  g_kernel.left = size - 1;
  netlink_ops::Run(data[0], 2);
  return 0;
}

}  // extern "C"
