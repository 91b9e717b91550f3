/*
 * Turns a folder of JSON content sources into a resource package. listSources collects the sorted
 * relative paths, buildContentPackage reads each source whole and adds it to a ContentCompiler,
 * then compiles everything into a ResourcePackageBuild and writes its package and section files.
 * Template formats and layout rules are set before any source is added. The first failing step
 * decides the result and skips the rest, and whatever was created is released on every path.
 */
#include "content_tool/sources/global/content_build.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "behaviortree/sources/global/behavior_tree.h"
#include "entity/sources/global/entity_reflection.h"
#include "gameplay_components/sources/global/game_content_layout.h"
#include "gameplay_components/sources/global/impact_component_reflection.h"
#include "enemy_behavior/sources/global/enemy_reflection_types.h"
#include "gameplay_components/sources/global/projectile_reflection.h"
#include "loot/sources/global/loot_reflection.h"
#include "os/sources/global/native_file.h"
#include "player_simulation/sources/global/player_bt_parameters.h"
#include "quest/sources/global/quest_reflection.h"
#include "vx_world/sources/global/item_attack.h"
#include "resource/sources/global/resource_content_compiler.h"
#include "resource/sources/global/resource_package_writer.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace quor
{
    namespace
    {
        // The sources below the folder as paths relative to it, '/'-separated, sorted bytewise.
        bool listSources( std::vector< std::string >* pPaths, const char* pContentFolder )
        {
            std::error_code error;
            const std::filesystem::path root( pContentFolder );
            std::filesystem::recursive_directory_iterator iterator( root, error );
            // increment( error ) rather than ++ keeps a failing step from throwing, and the error
            // is tested before the end comparison, so the first failure stops the walk.
            for( ; !error && iterator != std::filesystem::recursive_directory_iterator(); iterator.increment( error ) )
            {
                if( iterator->is_regular_file( error ) && iterator->path().extension() == ".json" )
                {
                    // Relative, '/'-separated paths give a sort key that is the same on every
                    // platform: root 'content' and file 'content/items/sword.json' give
                    // 'items/sword.json'.
                    pPaths->push_back( iterator->path().lexically_relative( root ).generic_string() );
                }
            }
            if( error )
            {
                traceError( "Could not list the content folder '%s': %s\n", pContentFolder, error.message().c_str() );
                return false;
            }
            // std::string compares characters as unsigned bytes, so 'B.json' sorts before
            // 'a.json', and 'items.json' before 'items/a.json' because '.' is 0x2E and '/' is
            // 0x2F.
            std::sort( pPaths->begin(), pPaths->end() );
            return true;
        }
    }

    // The && chain stops at the first registration that fails, so the modules after it stay
    // unregistered and the result is false.
    bool registerContentReflectionTypes()
    {
        // The component configurations are registered with the modules that read them (the player's with the trees).
        return registerComponentSystemReflectionTypes() && registerVxWorldReflectionTypes() &&
               registerServerComponentReflectionTypes() && registerBehaviorTreeReflectionTypes() &&
               registerPlayerSimulationReflectionTypes() && registerLootReflectionTypes() &&
               registerGameplayComponentReflectionTypes() && registerEnemyBehaviorReflectionTypes();
    }

    // A listing failure of any cause answers ErrorId_FileNotFound, a compiler that cannot be
    // created ErrorId_OutOfMemory, and rules that cannot be set ErrorId_InvalidArgument. Otherwise
    // the answer is the error of the first read, addSource, compile or write that fails.
    ErrorId buildContentPackage( MemoryAllocator* pAllocator, const char* pContentFolder, const char* pPackagePath,
                                 const char* pSectionFolder )
    {
        std::vector< std::string > paths;
        if( !listSources( &paths, pContentFolder ) )
        {
            return ErrorId_FileNotFound;
        }
        ContentCompiler compiler;
        if( !compiler.create( pAllocator ) )
        {
            return ErrorId_OutOfMemory;
        }
        // Templates are registered against the layout they share, not the type that names them.
        compiler.setContentFormat( EntityTemplateServerResourceType, EntityTemplateSignatureCrc );
        compiler.setContentFormat( EntityTemplateClientResourceType, EntityTemplateSignatureCrc );
        // Records that name their own layout: the server checks loaded data by the same rules.
        if( !setGameContentLayoutRules( &compiler.rules ) )
        {
            compiler.destroy();
            return ErrorId_InvalidArgument;
        }

        ErrorId error = ErrorId_Ok;
        for( const std::string& relativePath : paths )
        {
            // The full path goes to addSource, so every compiler message names the file as it lies
            // under the content folder.
            const std::string path = std::string( pContentFolder ) + "/" + relativePath;
            const MemoryRangeResult text = readWholeNativeFile( path.c_str(), pAllocator, 16u, "ContentSource" );
            if( !text.isOk() )
            {
                traceError( "Could not read '%s': %s\n", path.c_str(), getErrorText( text.error ) );
                error = text.error;
                break;
            }
            const char* pText = static_cast< const char* >( text.value.pData );
            error = compiler.addSource( path.c_str(), StringRange{ pText, pText + text.value.size } );
            MemoryAllocator::freeIfSet( pAllocator, text.value.pData );
            if( error != ErrorId_Ok )
            {
                break;
            }
        }
        // Constructed even after a failed source, so that the one release path below serves every
        // outcome.
        ResourcePackageBuild build;
        build.construct();
        if( error == ErrorId_Ok )
        {
            error = compiler.compile( &build );
        }
        if( error == ErrorId_Ok )
        {
            error = writeResourcePackageBuildFiles( build, pPackagePath, pSectionFolder );
        }
        build.destroy();
        compiler.destroy();
        return error;
    }
}
