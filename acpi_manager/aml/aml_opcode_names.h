// The ACPI name of an opcode row ("DeviceOp", "LeadNameChar"), for the tool
// and the tests; the driver images carry no opcode names.
#pragma once

#include "aml/aml_opcodes.h"

namespace aml {

// "?" for a null row.
const CHAR8* AmlOpcodeName(const AmlOpcodeRow* Row);

}  // namespace aml
