/*
 * Defines the one state record that start-up steps and later notifications share.
 */
#include "southbridge.h"

namespace southbridge {

SOUTHBRIDGE_GLOBALS gSouthbridge;

}  // namespace southbridge
