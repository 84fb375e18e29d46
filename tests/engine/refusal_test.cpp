// Table changes refused for want of the right: the procedures report the
// refusal, and only that failure, while they act exactly as they do on any
// other result; the guard keeps it for the rest of its life.

#include <string>
#include <tuple>
#include <vector>

#include "engine/guard.h"
#include "tests/engine/fixture.h"
#include "tests/named_cases.h"

namespace {

class Refusal : public SimHost {};

// The procedures that read the table again until their rows are gone ask
// again while a delete does not take, and a create that fails is tried
// again; the others ask the same whatever the result.
struct Procedure {
  const char* name;
  void (*run)(const char* pszIp, const char* pszMac, int* pnDenied);
  bool bRereads;
};
const Procedure kProcedures[] = {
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
struct Result {
  const char* name;
  DWORD dwError;
  int nRemembered;
};
const Result kResults[] = {
    {"no error", NO_ERROR, 0},
    {"access denied", ERROR_ACCESS_DENIED, 1},
    {"general failure", ERROR_GEN_FAILURE, 0},
    {"not found", ERROR_NOT_FOUND, 0},
    {"invalid parameter", ERROR_INVALID_PARAMETER, 0},
};
using ProcedureAndResult = std::tuple<Procedure, Result>;
using ProcedureGives = WithCases<Refusal, ProcedureAndResult>;

TEST_P(ProcedureGives, OnlyAccessDeniedIsReported) {
  const Procedure& p = std::get<0>(GetParam());
  const Result& r = std::get<1>(GetParam());
  int nDenied = 0;
  auto run = [&](DWORD dwError) {
    SetUp();
    sim::S().neighbours = {sim::Row(7, kGw, kForged, MIB_IPNET_TYPE_DYNAMIC),
                           sim::Row(3, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC)};
    sim::S().changeError = dwError;
    nDenied = 0;
    p.run(kGw, kGwMac, &nDenied);
  };
  // What the procedure asks for when all goes well.
  run(NO_ERROR);
  const std::vector<std::string> callsWhenWell = sim::CallNames();

  run(r.dwError);
  EXPECT_EQ(nDenied, r.nRemembered);
  // The result changes nothing about what the procedure asks for.
  if (!p.bRereads) {
    EXPECT_EQ(sim::CallNames(), callsWhenWell);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusal, ProcedureGives,
    ::testing::Combine(::testing::ValuesIn(kProcedures),
                       ::testing::ValuesIn(kResults)),
    [](const ::testing::TestParamInfo<ProcedureAndResult>& caseInfo) {
      return CaseName(std::string(std::get<0>(caseInfo.param).name) +
                      " gives " + std::get<1>(caseInfo.param).name);
    });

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
