// The start-up setup record, kept for the whole boot.
#include "southbridge.h"
#include "support/driver_support.h"
#include "support/pool.h"

namespace southbridge {

VOID BuildStartupSetupRecord() {
  gSouthbridge.SetupData = static_cast<SB_SETUP_DATA*>(support::AllocateBootPool(sizeof(SB_SETUP_DATA)));
  if (gSouthbridge.SetupData != nullptr)
    ReadSouthbridgeSetupData(support::gDriver.RuntimeServices, gSouthbridge.SetupData);
}

}  // namespace southbridge
