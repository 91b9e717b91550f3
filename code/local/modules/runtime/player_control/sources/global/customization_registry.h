#pragma once

// The registry of character customization elements (colours, textures, models, effect packages, classes): it turns
// an element's CRC into its index and back (save games store CRCs, characters indices) and loads the elements'
// resources on demand, counted by reference, a few per update, and unloads an unreferenced element only after it has
// stayed so for 10 seconds.

#include "base/sources/global/rate_limited_warnings.h"
#include "character/sources/global/character_document.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Loads the resources of the elements; the registry polls, never waits.
    class CustomizationResourceLoader
    {
      public:
        enum Poll : uint32_t
        {
            Poll_Pending = 0u,
            Poll_Loaded = 1u,
            Poll_Failed = 2u,  // also a canceled request
        };
        // The request; null (and the reason) when the load cannot start.
        virtual void* startLoad( ResourceReference reference, const char** ppError ) = 0;
        // Loaded and Failed end the request; Loaded hands out the resource (one reference of it): its generic
        // holder, whose first member points at the record.
        virtual Poll pollLoad( void* pRequest, const void** ppResource, const char** ppError ) = 0;
        virtual void cancelLoad( void* pRequest ) = 0;
        // False while the release is not finished (it is asked again).
        virtual bool releaseResource( const void* pResource ) = 0;

      protected:
        ~CustomizationResourceLoader() = default;
    };

    constexpr uint32_t CustomizationKindCount = 5u;
    constexpr uint32_t CustomizationLoadVisitsPerUpdate = 51u;
    constexpr uint64_t CustomizationUnloadDelayMs = 10000u;
    constexpr uint64_t CustomizationMaxStepMs = 250u;
    constexpr uint64_t CustomizationFirstRetryMs = 1000u;
    constexpr uint64_t CustomizationLastRetryMs = 60000u;

    struct CustomizationRegistryEntry
    {
        enum List : uint8_t
        {
            List_None = 0u,
            List_LoadQueue = 1u,
            List_Unload = 2u,
        };
        uint32_t customizationElementCRC;
        uint32_t oldSaveGameCRC;
        CustomizationRegistryEntry* pPrevious;  // in the list it is in
        CustomizationRegistryEntry* pNext;
        void* pRequest;  // the pending load
        uint8_t cancelIssued;
        uint8_t list;  // List
        uint8_t released;  // 1: the registry holds no reference of its own
        uint8_t kind;      // CharacterCustomizationKind
        uint32_t referenceCount;
        const void* resources[ CustomizationKindCount ];  // only the slot of its own kind is used
        ResourceReference resourceRef;
        uint64_t unloadTimerMs;
        // A load that failed (or could not start) is asked again only once the registry's clock reaches this; the
        // wait doubles with each failure in a row.
        uint64_t retryAtNs;
        uint32_t failedLoads;
        uint32_t reserved32;
        uint64_t reserved;
    };
    static_assert( sizeof( CustomizationRegistryEntry ) == 120u &&
                   offsetof( CustomizationRegistryEntry, resources ) == 40u );

    struct CustomizationRegistryParameters
    {
        const CharacterCustomizationRegistryData* pData = nullptr;
        bool preloadAll = false;
        bool preloadColors = false;  // what the server asks
    };

    class PlayerCustomizationRegistry final : public CharacterCustomizationRegistry
    {
      public:
        struct EntryList
        {
            CustomizationRegistryEntry* pHead = nullptr;
            CustomizationRegistryEntry* pTail = nullptr;
            uint64_t count = 0u;
        };

        // False (nothing kept) when an array cannot be had.
        bool create( MemoryAllocator* pAllocator, const CustomizationRegistryParameters& parameters,
                     CustomizationResourceLoader* pLoader );
        // Frees the arrays; releaseAll first gives the resources back.
        void destroy();

        // Linear over the kind (textures, models and effect packages also match their old save-game CRC); unknown:
        // an error line and 0.
        uint32_t findEntryIndex( uint32_t crc, uint32_t kind ) override;
        uint32_t getEntryCrc( uint32_t index, uint32_t kind ) override;
        // The loaded colour nearest to the values (sum of differences below 3; a tie keeps the earlier); none: the
        // first colour's CRC. While a colour is still to load the answer could be another colour than the nearest:
        // 0 then (not known yet), and readers keep what they had.
        uint32_t findNearestColor( float red, float green, float blue ) override;

        void acquire( uint32_t kind, uint32_t crc );
        void release( uint32_t kind, uint32_t crc );
        void setReleased( uint32_t kind, uint32_t crc, bool released );

        // Once per server update: the load queue (at most 51 entries visited), then the unload timers.
        void update( uint64_t elapsedNs );
        // Gives back the registry's own references and unloads every entry; true when all unloads finished.
        bool releaseAll();

        // The records of loaded elements; null when not loaded or out of range.
        const CustomizationColor* getColor( uint32_t crc );
        const CustomizationColor* getColorByIndex( uint32_t index ) const;
        const CharacterClass* getClass( uint32_t crc );
        const CharacterClass* getClassByIndex( uint32_t index ) const;
        const void* getModelByIndex( uint32_t index ) const;
        const void* getTextureByIndex( uint32_t index ) const;
        const void* getEffectPackageByIndex( uint32_t index ) const;

        // Inspection (tests, diagnostics).
        const CustomizationRegistryEntry* getEntry( uint32_t kind, uint32_t index ) const;
        uint64_t getEntryCount( uint32_t kind ) const { return kind < CustomizationKindCount ? counts[ kind ] : 0u; }
        const EntryList& getLoadQueue() const { return loadQueue; }
        const EntryList& getUnloadList() const { return unloadList; }

      private:
        CustomizationRegistryEntry* findByCrc( uint32_t kind, uint32_t crc );
        void appendTo( EntryList* pList, CustomizationRegistryEntry* pEntry, uint8_t list );
        void removeFrom( CustomizationRegistryEntry* pEntry );
        void releaseEntry( CustomizationRegistryEntry* pEntry );
        void acquireEntry( CustomizationRegistryEntry* pEntry );
        bool visitQueued( CustomizationRegistryEntry* pEntry );  // true: loaded, out of the queue
        void scheduleRetry( CustomizationRegistryEntry* pEntry );
        bool unloadEntry( CustomizationRegistryEntry* pEntry );

        MemoryAllocator* pAllocator = nullptr;
        CustomizationResourceLoader* pLoader = nullptr;
        const CharacterCustomizationRegistryData* pData = nullptr;
        CustomizationRegistryEntry* entries[ CustomizationKindCount ] = {};
        uint64_t counts[ CustomizationKindCount ] = {};
        EntryList loadQueue;
        EntryList unloadList;
        uint64_t nowNs = 0u;  // the sum of the updates' elapsed times
        RateLimitedWarnings warnings = { "[customization]", {}, 0u };
    };
}  // namespace quor
