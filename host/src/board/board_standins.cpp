#include "board_standins.h"

namespace dxesim {

void ApplyBoardStandIns(Platform&, const Board&, HobListBuilder&) {}

}  // namespace dxesim
