#include "vx_island/sources/global/island_quest_access.h"

#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <vector>

// A player's class quests come from the server bundle's character class of the player's class CRC.
namespace quor
{
    TEST( IslandQuestAccess, ClassQuestsAreTheLastMatchingClasssDefaultQuests )
    {
        uint32_t fighterQuests[] = { 0x101u, 0x102u };
        uint32_t laterFighterQuests[] = { 0x103u };
        CharacterClass fighter{};
        fighter.guidCRC = 0xf1u;
        fighter.pDbgName = "fighter";
        fighter.defaultQuests = { fighterQuests, 2u };
        CharacterClass reader{};
        reader.guidCRC = 0xf2u;
        reader.pDbgName = "reader";
        CharacterClass laterFighter{};
        laterFighter.guidCRC = 0xf1u;
        laterFighter.pDbgName = "fighter again";
        laterFighter.defaultQuests = { laterFighterQuests, 1u };
        const CharacterClassGenericResource resources[] = { { &fighter }, { &reader }, { &laterFighter }, { nullptr } };
        std::vector< CharacterClassGenericResourceHandle > handles;
        for( const CharacterClassGenericResource& resource : resources )
        {
            handles.push_back( CharacterClassGenericResourceHandle{ &resource } );
        }
        // An empty handle too: it matches nothing.
        handles.push_back( CharacterClassGenericResourceHandle{ nullptr } );
        ServerBundle bundle = {};
        bundle.characterClasses = { handles.data(), uint32_t( handles.size() ) };

        IslandQuestRuntimeAccess access;
        uint32_t count = 7u;
        EXPECT_EQ( nullptr, access.getClassDefaultQuests( 0xf1u, &count ) );  // no bundle bound
        EXPECT_EQ( 0u, count );

        access.setServerBundle( &bundle );
        const struct
        {
            uint32_t classCrc;
            const uint32_t* pQuests;
            uint32_t count;
        } cases[] = {
            { 0xf1u, laterFighterQuests, 1u },  // the last match wins
            { 0xf2u, nullptr, 0u },             // a class without quests
            { 0xf3u, nullptr, 0u },             // a class the bundle does not know
            { 0u, nullptr, 0u },                // a character without class
        };
        for( const auto& entry : cases )
        {
            count = 7u;
            EXPECT_EQ( entry.pQuests, access.getClassDefaultQuests( entry.classCrc, &count ) ) << entry.classCrc;
            EXPECT_EQ( entry.count, count ) << entry.classCrc;
        }
    }
}  // namespace quor
