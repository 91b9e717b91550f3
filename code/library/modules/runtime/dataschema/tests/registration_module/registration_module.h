#pragma once

namespace quor
{
    // The registration function of the tests' stand-alone module (a static library of its own).
    bool registerRegistrationModuleTypes();
}  // namespace quor
