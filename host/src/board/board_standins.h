// The other firmware drivers a board has, as stand-ins on the platform.
#pragma once

#include "dxesim/board.h"
#include "dxesim/boot.h"
#include "dxesim/hob_builder.h"

namespace dxesim {

// Installs the board's stand-ins; those that hand data over in HOBs add them
// to `hobs`, which the caller installs afterwards; those the board installs
// only after the images have started go to options->after_start.
void ApplyBoardStandIns(Platform& platform, const Board& board, HobListBuilder& hobs, BootOptions* options);

}  // namespace dxesim
