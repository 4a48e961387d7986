// CONTROLLER_POLICY_TRIGGER_PROTOCOL: a marker whose installation asks the
// south bridge to hand its controller entries to CONTROLLER_POLICY_PROTOCOL.
// It has no interface.
#pragma once

#include "uefi/base.h"

constexpr EFI_GUID CONTROLLER_POLICY_TRIGGER_PROTOCOL_GUID = MakeGuid("2AD8E2D2-2E91-4CD1-95F5-E78FE5EBE316");
