#pragma once

// The evaluation of written commands on one worker's pose stack; the command buffer calls it for a task or for all
// its commands.

#include <cstdint>

namespace quor
{
    struct AnimationCommand;
    struct AnimationWorker;

    // Runs the commands in order. A command that would take the stack past the worker's block or below its bottom
    // ends the run with a trace: the remaining commands of the run write nothing.
    void interpretAnimationCommands( const AnimationCommand* pCommands, uint64_t count, const AnimationWorker& worker );
}
