#pragma once

namespace quor
{
    using ExitFunction = void ( * )();

    // Registers a function to run at process exit, after main has returned; registered functions run in reverse
    // order of registration. Usable before main: it neither allocates nor traces for the first 32 registrations.
    // False when the runtime refuses the registration.
    bool registerExitFunction( ExitFunction pFunction );
}
