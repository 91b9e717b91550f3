#pragma once

#include <cstdint>

namespace quor
{
    // The most players one server holds. A player's client slot on the server is also its entity's id on every
    // island (0 to 3), so every table kept per client, per player slot or per player entity has this many entries.
    constexpr uint32_t MaxPlayerCount = 4u;
}  // namespace quor
