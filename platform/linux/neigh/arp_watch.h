// Every ARP packet that claims one IPv4 address, for Search: who answers
// for the gateway while its probe is out.
//
// The neighbour table cannot show it: the kernel keeps the first answer and
// drops a differing second one within its lock time.  A packet socket would
// see every answer but needs CAP_NET_RAW, which nothing in the product
// holds.  CAP_NET_ADMIN suffices for this: an nftables table of the ARP
// family whose one rule copies every incoming ARP packet with the watched
// sender address to an nflog group, which the watch reads.  The rule only
// copies (the packet goes on to the kernel as before), the table is owned
// by the watch's socket (the kernel removes it when the socket closes, so a
// process that dies leaves nothing behind), and a watch ends by itself
// after kMaxWatchMs.
#pragma once

#include <stdint.h>

#include <chrono>
#include <vector>

namespace neigh {

class ArpWatch {
 public:
  // The longest a watch may last, whether or not it is ended.
  static constexpr int kMaxWatchMs = 3000;
  // MACs kept; more are counted only.
  static constexpr int kMacsKept = 4;

  ArpWatch() = default;
  ~ArpWatch() { Stop(); }
  ArpWatch(const ArpWatch&) = delete;
  ArpWatch& operator=(const ArpWatch&) = delete;

  // Starts watching for claims of `address` (IPv4, network byte order),
  // ending any watch before.  0, or the errno value of the failure (the
  // kernel without nftables' ARP family, nflog or owned tables; no right).
  int Start(uint32_t address);

  // Reads what has come, stops the watch and gives every distinct sender
  // MAC seen for `address` (none when no watch of that address runs).
  // The count of distinct MACs, which may exceed kMacsKept.
  int Finish(uint32_t address, uint8_t (*macs)[6]);

  // Whether a watch runs, and the milliseconds left until it must end
  // (0 when it is due); -1 when none runs.
  int MillisecondsLeft() const;

  // Ends the watch, if one runs, dropping what it heard.
  void Stop();

 private:
  // Reads every packet queued on the log socket.
  void Drain();

  int rules_ = -1;  // the nftables socket that owns the table
  int log_ = -1;    // the nflog socket
  uint32_t address_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::vector<std::vector<uint8_t>> macs_;
};

}  // namespace neigh
