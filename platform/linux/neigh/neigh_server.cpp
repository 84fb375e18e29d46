#include "platform/linux/neigh/neigh_server.h"

#include <linux/capability.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace neigh {

namespace {

// A client keeps one entry per active adapter; a bound keeps a client gone
// wrong from growing the server without end.  Past it a create is refused,
// since an entry the server cannot clean up must not be made.
constexpr size_t kMaxCreated = 1024;

}  // namespace

bool HoldsNetAdmin() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) !=
         0;
}

NeighAnswer NeighServer::Serve(const NeighRequest& r) {
  // A watch that is due ends here too, where no loop of the caller's own
  // ends it (the service serves in-process).
  if (watch_.MillisecondsLeft() == 0) watch_.Stop();
  NeighAnswer answer{r.type, 0, 0, {}};
  switch (r.type) {
    case neigh::kAnswersBegin:
      answer.error = watch_.Start(r.address);
      answer.value = answer.error == 0 ? 1 : 0;
      break;
    case neigh::kAnswersEnd:
      answer.value =
          static_cast<uint32_t>(watch_.Finish(r.address, answer.macs));
      break;
    case neigh::kRights:
      answer.value = HoldsNetAdmin() ? 1 : 0;
      break;
    case neigh::kCreate:
      answer.error = Create(r);
      break;
    case neigh::kDelete:
      answer.error = Delete(r);
      break;
    default:
      answer.error = EINVAL;
  }
  return answer;
}

void NeighServer::CleanUp() {
  if (created_.empty()) return;
  char buffer[rtnl::Channel::kRequestSize];
  std::vector<Created> still;
  ScanState scan{&created_, &still};
  nlmsghdr* request = rtnl::PutNeighbourDumpRequest(buffer, 0);
  for (int attempt = 0; attempt < 4; ++attempt) {
    still.clear();
    if (attempt > 0) channel_.Reopen();
    const int error = channel_.Dump(request, OnNeighbour, &scan);
    if (error != EINTR) break;
  }
  for (const Created& c : still) {
    channel_.Request(rtnl::PutNeighbourRequest(buffer, RTM_DELNEIGH, 0,
                                               c.ifindex, c.address));
  }
}

int NeighServer::OnNeighbour(const nlmsghdr* nlh, void* data) {
  auto* scan = static_cast<ScanState*>(data);
  if (nlh->nlmsg_type != RTM_NEWNEIGH ||
      nlh->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
    return MNL_CB_OK;
  }
  const auto* ndm = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(nlh));
  if (ndm->ndm_family != AF_INET || !(ndm->ndm_state & NUD_PERMANENT)) {
    return MNL_CB_OK;
  }
  const void* dst = nullptr;
  const void* lladdr = nullptr;
  const auto* end = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
  for (auto* attr = static_cast<const nlattr*>(
           mnl_nlmsg_get_payload_offset(nlh, sizeof(ndmsg)));
       mnl_attr_ok(attr,
                   static_cast<int>(end - reinterpret_cast<const char*>(attr)));
       attr = mnl_attr_next(attr)) {
    const uint16_t type = mnl_attr_get_type(attr);
    const uint16_t length = mnl_attr_get_payload_len(attr);
    if (type == NDA_DST && length == 4) dst = mnl_attr_get_payload(attr);
    if (type == NDA_LLADDR && length == 6) {
      lladdr = mnl_attr_get_payload(attr);
    }
  }
  if (dst == nullptr || lladdr == nullptr) return MNL_CB_OK;
  uint32_t address = 0;
  std::memcpy(&address, dst, sizeof(address));
  for (const Created& c : *scan->created) {
    if (c.ifindex == static_cast<uint32_t>(ndm->ndm_ifindex) &&
        c.address == address && std::memcmp(c.mac, lladdr, 6) == 0) {
      scan->still->push_back(c);
    }
  }
  return MNL_CB_OK;
}

NeighServer::Created* NeighServer::Find(uint32_t ifindex, uint32_t address) {
  for (Created& c : created_) {
    if (c.ifindex == ifindex && c.address == address) return &c;
  }
  return nullptr;
}

// The kernel itself refuses an interface index that its network
// namespace does not have, with ENODEV and no change, before it looks at
// anything else: one request a change, so that a repair waits on as few
// round trips as it can.
int NeighServer::Create(const NeighRequest& r) {
  Created* known = Find(r.ifindex, r.address);
  if (known == nullptr && created_.size() >= kMaxCreated) return ENOSPC;
  char buffer[rtnl::Channel::kRequestSize];
  const int error = channel_.Request(rtnl::PutPermanentEntryRequest(
      buffer, r.ifindex, r.address, r.mac, sizeof(r.mac)));
  if (channel_.Spoilt()) channel_.Reopen();
  if (error != 0) return error;
  if (known == nullptr) {
    created_.push_back(Created{r.ifindex, r.address, {}});
    known = &created_.back();
  }
  std::memcpy(known->mac, r.mac, sizeof(known->mac));
  return 0;
}

int NeighServer::Delete(const NeighRequest& r) {
  char buffer[rtnl::Channel::kRequestSize];
  const int error = channel_.Request(
      rtnl::PutNeighbourRequest(buffer, RTM_DELNEIGH, 0, r.ifindex, r.address));
  if (channel_.Spoilt()) channel_.Reopen();
  if (error == 0) {
    if (Created* c = Find(r.ifindex, r.address)) {
      *c = created_.back();
      created_.pop_back();
    }
  }
  return error;
}

}  // namespace neigh
