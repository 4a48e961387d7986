/*
 * Turns an unsuccessful status into one fixed progress code.
 */
#include "southbridge.h"
#include "support/status_code.h"

namespace southbridge {

VOID ReportIfFailed(EFI_STATUS Status) {
  // Unlike EFI_ERROR, this also catches warnings.
  if (Status != EFI_SUCCESS) support::ReportProgressCode(support::kSouthbridgeErrorCode);
}

}  // namespace southbridge
