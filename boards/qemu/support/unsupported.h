// A member of a protocol this board does not provide: a function of the
// member's own type that reports EFI_UNSUPPORTED.
#pragma once

#include "uefi/base.h"

namespace qemu_board {

template <typename Member>
struct Unsupported;

template <typename... Arguments>
struct Unsupported<EFI_STATUS(EFIAPI*)(Arguments...)> {
  static EFI_STATUS EFIAPI Member(Arguments...) { return EFI_UNSUPPORTED; }
};

// Sets Slot to the unsupported member of its type.
template <typename Member>
void SetUnsupported(Member& Slot) {
  Slot = Unsupported<Member>::Member;
}

}  // namespace qemu_board
