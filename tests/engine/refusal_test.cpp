// Table changes refused for want of the right: the engine remembers the
// refusal, and only that failure, while its procedures act exactly as they
// do on any other result.

#include <string>
#include <vector>

#include "tests/engine/fixture.h"

namespace {

class Refusal : public SimHost {
 protected:
  void SetUp() override {
    SimHost::SetUp();
    ForgetNeighbourChangeDenied();
  }
  void TearDown() override { ForgetNeighbourChangeDenied(); }
};

TEST_F(Refusal, OnlyAccessDeniedIsRemembered) {
  // The procedures that read the table again until their rows are gone ask
  // again while a delete does not take; the others ask the same whatever
  // the result.
  const struct {
    const char* name;
    void (*run)(const char* pszIp, const char* pszMac);
    bool bRereads;
  } procedures[] = {
      {"create",
       [](const char* ip, const char* mac) {
         AddStaticGatewayEntries(ip, mac);
       },
       false},
      {"delete", [](const char* ip, const char*) { DeleteGatewayEntries(ip); },
       false},
      {"delete own static entries",
       [](const char* ip, const char* mac) {
         DeleteStaticGatewayEntries(ip, mac);
       },
       true},
      {"delete every row of the address",
       [](const char* ip, const char*) { DeleteAllGatewayRows(ip); }, true},
  };
  const struct {
    DWORD dwError;
    int nRemembered;
  } results[] = {
      {NO_ERROR, 0},
      {ERROR_ACCESS_DENIED, 1},
      {ERROR_GEN_FAILURE, 0},
      {ERROR_NOT_FOUND, 0},
      {ERROR_INVALID_PARAMETER, 0},
  };
  for (const auto& p : procedures) {
    std::vector<std::string> callsWhenWell;
    for (const auto& r : results) {
      SCOPED_TRACE(std::string(p.name) + " gives " + std::to_string(r.dwError));
      SetUp();
      sim::S().neighbours = {
          sim::Row(7, kGw, kForged, MIB_IPNET_TYPE_DYNAMIC),
          sim::Row(3, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC)};
      sim::S().changeError = r.dwError;
      p.run(kGw, kGwMac);
      EXPECT_EQ(WasNeighbourChangeDenied(), r.nRemembered);
      // The result changes nothing about what the procedure asks for.
      if (r.dwError == NO_ERROR) callsWhenWell = sim::CallNames();
      if (!p.bRereads) {
        EXPECT_EQ(sim::CallNames(), callsWhenWell);
      }
    }
  }
}

TEST_F(Refusal, StaysUntilForgotten) {
  sim::S().changeError = ERROR_ACCESS_DENIED;
  ApplyGatewayBinding(kGw, kGwMac);
  EXPECT_EQ(WasNeighbourChangeDenied(), 1);
  // Later changes that succeed do not make the right come back.
  sim::S().changeError = NO_ERROR;
  CheckGatewayBinding(kGw, kGwMac);
  EXPECT_EQ(sim::RowsFor(kGw).size(), 2u);
  EXPECT_EQ(WasNeighbourChangeDenied(), 1);
  ForgetNeighbourChangeDenied();
  EXPECT_EQ(WasNeighbourChangeDenied(), 0);
}

}  // namespace
