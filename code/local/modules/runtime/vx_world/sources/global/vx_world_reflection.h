#pragma once

namespace quor
{
    // Registers the world model's reflected types (the saved universe, planet and layout records and the game data
    // records); the program calls it with the other modules' registrations at start-up.
    bool registerVxWorldReflectionTypes();
}  // namespace quor
