#pragma once

// Impact descriptions as resources ("IDRT"): generic resources whose root record is an ImpactDescription, read in
// place by every island that runs them. The walk follows their links and offsets as stored, so a resource is
// checked whole when it loads and refused when anything of it reaches outside the resource or would send the walk
// astray.

#include "base/sources/global/error.h"
#include "resource/sources/global/resource_package.h"

namespace quor
{
    struct ContentLayoutRules;
    struct ResourceSystem;

    // The layout rules of the records an impact description holds: its packed nodes, the collider shapes of its
    // selection nodes (with their value check) and the sequence events of its sequences. The program's rule set is
    // made of them and more; a check that finds no program rules loaded (a server started outside the program)
    // checks by these, never by the base records alone.
    bool addImpactContentLayoutRules( ContentLayoutRules* pRules );
    const ContentLayoutRules* getImpactContentLayoutRules();

    // The description record and everything it points to lie in the sections (arrays at their alignment, texts
    // with their zero); the node record block, 16-byte aligned, runs to the end of its section and every node header
    // lies inside it; links, counts and attribute descriptions are sound (validateImpactDescription,
    // measureAttributeDescription). Otherwise traces "[ImpactSystem] Impact description '%s' refused: %s.\n" and
    // answers 6 "corrupt data".
    ErrorId checkImpactDescriptionResource( const void* pRoot, const ResourceSectionBlocks& sections );

    // Registers "IDRT" as a generic type (format: the description's signature) whose resources pass the check
    // above before anything can reach them; a refused one resolves to no description. Registering again replaces
    // the registration while no resource of the type is loaded.
    ErrorId registerImpactDescriptionResourceType( ResourceSystem* pSystem );
}  // namespace quor
