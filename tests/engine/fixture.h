#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.h"
#include "tests/sim/iphlp_sim.h"

// A host with two active adapters (indexes 7 and 3, in that list order), one
// adapter without an IPv4 address (index 5) and the loopback interface (1).
class SimHost : public ::testing::Test {
 public:
  // The gateway and an attacker's MAC (tables of cases name them too).
  static constexpr const char* kGw = "192.168.1.1";
  static constexpr const char* kGwMac = "02-6C-3A-00-1B-2F";
  static inline const std::vector<BYTE> kGwOctets{0x02, 0x6C, 0x3A,
                                                  0x00, 0x1B, 0x2F};
  static inline const std::vector<BYTE> kForged{0xDE, 0xAD, 0xBE,
                                                0xEF, 0x00, 0x01};

 protected:
  void SetUp() override {
    sim::Reset();
    auto& s = sim::S();
    s.adapters = {
        {7, "192.168.1.20", kGw, {0x00, 0x1B, 0x2F, 0x0A, 0x11, 0x3C}},
        {5, "0.0.0.0", "", {0x00, 0x1B, 0x2F, 0x0A, 0x11, 0x3D}},
        {3, "10.0.0.5", "10.0.0.1", {0x00, 0x1B, 0x2F, 0x0A, 0x11, 0x3E}},
    };
    s.interfaces = {1, 3, 5, 7};
  }

  static std::vector<sim::Call> CallsOf(const char* op) {
    std::vector<sim::Call> out;
    for (const auto& c : sim::S().calls) {
      if (c.op == op) out.push_back(c);
    }
    return out;
  }
};
