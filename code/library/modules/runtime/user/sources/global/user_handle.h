#pragma once

#include <cstdint>

namespace quor
{
    // Bits 0-1 the player slot, bits 2-31 the generation; 0 is no player. A local player's handle is also the
    // handle of its user (UserHandle).
    using PlayerHandle = uint32_t;
    using UserHandle = uint32_t;

    // The players that sit at this machine; the user system, the LAN layer and the save-data system keep one slot
    // for each.
    constexpr uint32_t LocalPlayerSlotCount = 2u;
}
