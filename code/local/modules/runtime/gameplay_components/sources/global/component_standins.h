#pragma once

// Stand-ins of the component updates whose components are not built yet. Each is the update entry point of its type
// and does nothing yet; the issue that builds the type replaces its stand-in here with the real update and removes the
// line. The do-nothing callbacks of the same types are server_component_types.cpp's.

#include "gameplay_components/sources/global/component_tick.h"

namespace quor::standin
{
    // Type, the update's name.
#define QUOR_STAND_IN_COMPONENT_UPDATES( UPDATE )                                                                      \
    UPDATE( NPCControlComponent, updateNpcControlComponents )

#define QUOR_DECLARE_STAND_IN_UPDATE( Type, name )                                                                     \
    void name( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    QUOR_STAND_IN_COMPONENT_UPDATES( QUOR_DECLARE_STAND_IN_UPDATE )
#undef QUOR_DECLARE_STAND_IN_UPDATE
}  // namespace quor::standin
