#pragma once

// The updates and callbacks of the small components whose whole behaviour is the tick step that drives them: the
// day-time values, the transform history, the square and quest triggers, the manual loot trigger, the island's
// metadata bits and the transport buffers.

#include "gameplay_components/sources/global/component_tick.h"

namespace quor
{
    class SaveDataStream;

    // Create callbacks that keep the configuration.
    int32_t keepSqrTriggerConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    int32_t keepQuestTriggerConfig( ComponentHeader* pInstance, const void* pInitData,
                                    const EntityTemplate* pTemplate );
    int32_t keepIsValueConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    // The map's entries and default index, from the configuration.
    int32_t keepMapCrcConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    // Keeps the marker's configured type where the position provider's marker scans read it.
    int32_t keepMarkerConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    int32_t keepIslandMetaDataConfig( ComponentHeader* pInstance, const void* pInitData,
                                      const EntityTemplate* pTemplate );

    // Every DayTimeComponent shows the island's time: NormalizedDayTime the phase, IsNight and IsDay.
    void updateDayTimeComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    // The history advances one frame, then keeps the Position and Orientation of every HistoryBufferComponent.
    void updateHistoryBufferComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    // Active is cleared, then set when a player's Position lies at a squared distance below the configured one.
    void updateSqrTriggerComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    // Triggered is set when the configured quest is in the awaited state in the island's quest context; the tick
    // never clears it.
    void updateQuestTriggerComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    // The OR of the metadata bits of every component whose IsActive is unbound or true.
    uint32_t computeIslandMetaDataMask( const ComponentUpdateRange& range );
    // That mask becomes the island's metadata mask in its planet.
    void updateIslandMetaDataComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    // The world blocking callbacks on an island: the shape goes into the island's voxels at initialize (one made
    // again from the island's save takes the voxels of its own block type as its own) and out at shutdown. Without
    // the island's voxels (a context of another kind) a shape writes nothing and stays inactive.
    int32_t createWorldBlockingComponent( ComponentHeader* pInstance, const void* pInitData,
                                          const EntityTemplate* pTemplate );
    int32_t initializeWorldBlockingComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t );
    void shutdownWorldBlockingComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    // The active configuration is saved with the entity, and a load starts initialize with it: a restart gives back
    // the blocking the island had.
    void saveWorldBlockingComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadWorldBlockingComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                     uint32_t phase );
    // The blocking shapes of the world blocking components.
    void updateWorldBlockingComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    // The bound values of replicated entities into their send transport buffers.
    void updateTransportBuffers( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
