// Table changes refused for want of the right: the procedures report the
// refusal, and only that failure, while they act exactly as they do on any
// other result; the guard keeps it for the rest of its life.

#include <string>
#include <vector>

#include "engine/guard.h"
#include "tests/engine/fixture.h"

namespace {

class Refusal : public SimHost {};

TEST_F(Refusal, OnlyAccessDeniedIsRemembered) {
  // The procedures that read the table again until their rows are gone ask
  // again while a delete does not take, and a create that fails is tried
  // again; the others ask the same whatever the result.
  const struct {
    const char* name;
    void (*run)(const char* pszIp, const char* pszMac, int* pnDenied);
    bool bRereads;
  } procedures[] = {
      {"create",
       [](const char* ip, const char* mac, int* pnDenied) {
         AddStaticGatewayEntries(ip, mac, pnDenied);
       },
       true},
      {"delete",
       [](const char* ip, const char*, int* pnDenied) {
         DeleteGatewayEntries(ip, pnDenied);
       },
       false},
      {"delete own static entries",
       [](const char* ip, const char* mac, int* pnDenied) {
         DeleteStaticGatewayEntries(ip, mac, pnDenied);
       },
       true},
      {"delete every row of the address",
       [](const char* ip, const char*, int* pnDenied) {
         DeleteAllGatewayRows(ip, pnDenied);
       },
       true},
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
      int nDenied = 0;
      p.run(kGw, kGwMac, &nDenied);
      EXPECT_EQ(nDenied, r.nRemembered);
      // The result changes nothing about what the procedure asks for.
      if (r.dwError == NO_ERROR) callsWhenWell = sim::CallNames();
      if (!p.bRereads) {
        EXPECT_EQ(sim::CallNames(), callsWhenWell);
      }
    }
  }
}

TEST_F(Refusal, StaysForTheGuardsLife) {
  CGatewayGuard guard;
  guard.SetBinding(kGw, kGwMac);
  EXPECT_EQ(guard.CanGuard(), 1);
  sim::S().changeError = ERROR_ACCESS_DENIED;
  guard.GuardBinding();
  EXPECT_EQ(guard.WasDenied(), 1);
  EXPECT_EQ(guard.CanGuard(), 0);
  // Later changes that succeed do not make the right come back.
  sim::S().changeError = NO_ERROR;
  guard.Check();
  EXPECT_EQ(sim::RowsFor(kGw).size(), 2u);
  EXPECT_EQ(guard.WasDenied(), 1);
  EXPECT_EQ(guard.CanGuard(), 0);
  // Another guard (a new start) begins without it.
  CGatewayGuard next;
  EXPECT_EQ(next.WasDenied(), 0);
}

}  // namespace
