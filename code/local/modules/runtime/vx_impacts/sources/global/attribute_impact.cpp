/*
 * Provides the attribute lookups, the initial-value search, the value copy across an impact's
 * ancestor chain, and the gathering, measuring and building of the root descriptions an impact's
 * records are laid out from. Lookups are linear scans by full name id that return the first match
 * in record order. The copy and the inherited gather reach other impacts only through an
 * ImpactAttributeSource, following parent ids until one fails to resolve or a chain bound is
 * reached. A gathered list is measured by measureAttributeDescriptionList before
 * buildAttributeRecordList lays its records and links out back to back.
 */
#include "vx_impacts/sources/global/attribute_impact.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // Takes the debug name and then the full name id, in the order reportMissingTarget passes
        // them.
        constexpr const char* CouldNotCopyFormat =
            "[ImpactSystem] copyAttributeValues could not copy Attribute '%s 0x%08x'.\n";

        // State shared across the recursive pre-order walk; on a hit, position is the number of
        // declarations visited before the match, which is the match's index into the description's
        // initial values.
        struct InitialValueSearch
        {
            uint32_t fullNameId;
            uint32_t position;  // pre-order position of the next declaration
            bool found;
        };

        // Stops at the first match, and past the most records a tree may hold (a description that was never
        // measured cannot run it in circles).
        void searchInitialValue( const AttributeDecleration& declaration, InitialValueSearch* pSearch )
        {
            if( pSearch->position >= AttributeTreeMaxRecords )
            {
                return;
            }
            if( declaration.fullname == pSearch->fullNameId )
            {
                pSearch->found = true;
                return;
            }
            // Counted only after a mismatch. Example: for root A with children B and C, searching
            // C gives A→1, B→2, then C matches with position 2, so initialValues[2] is used.
            ++pSearch->position;
            if( declaration.children.pData == nullptr )
            {
                return;
            }
            // Stops once found, so later sibling subtrees cannot advance position past the match.
            for( uint32_t index = 0u; index < declaration.children.count && !pSearch->found; ++index )
            {
                searchInitialValue( declaration.children.pData[ index ], pSearch );
            }
        }

        // Compares each gathered description's root declaration fullname; the inherited gather
        // uses it so a root already contributed by a nearer impact is not added again.
        bool isGathered( const AttributeDescriptionList& list, uint32_t fullNameId )
        {
            for( uint64_t index = 0u; index < list.count; ++index )
            {
                if( list.pEntries[ index ]->attribute.fullname == fullNameId )
                {
                    return true;
                }
            }
            return false;
        }

        // With a warnings table the trace is rate limited and keyed by the record's full name id;
        // without one every miss is traced. A record with no debug name is reported under a fixed
        // placeholder.
        void reportMissingTarget( const AttributeCopyRequest& request, const Attribute& record )
        {
            const char* pName = record.pDebugName != nullptr ? record.pDebugName : "Unknown Attribute";
            if( request.pWarnings != nullptr )
            {
                traceRateLimited( request.pWarnings, request.now, TraceLevel_Warning, record.fullNameId,
                                  CouldNotCopyFormat, pName, record.fullNameId );
                return;
            }
            traceLevel( TraceLevel_Warning, CouldNotCopyFormat, pName, record.fullNameId );
        }
    }  // namespace

    // The include form ignores the exclude list entirely, and an empty include list selects
    // nothing; in the exclude form, an empty list selects every id.
    bool AttributeSelection::selects( uint32_t fullNameId ) const
    {
        if( useIncludeList )
        {
            for( uint64_t index = 0u; index < includedCount; ++index )
            {
                if( pIncludedFullNames[ index ] == fullNameId )
                {
                    return true;
                }
            }
            return false;
        }
        for( uint64_t index = 0u; index < excludedCount; ++index )
        {
            if( pExcluded[ index ].fullname == fullNameId )
            {
                return false;
            }
        }
        return true;
    }

    Attribute* findAttribute( Attribute* pRecords, uint64_t count, uint32_t fullNameId )
    {
        const int64_t index = findAttributeIndex( pRecords, count, fullNameId );
        return index >= 0 ? &pRecords[ index ] : nullptr;
    }

    const Attribute* findConstAttribute( const Attribute* pRecords, uint64_t count, uint32_t fullNameId )
    {
        const int64_t index = findAttributeIndex( pRecords, count, fullNameId );
        return index >= 0 ? &pRecords[ index ] : nullptr;
    }

    // Returns -1 both when no record matches and when count is zero.
    int64_t findAttributeIndex( const Attribute* pRecords, uint64_t count, uint32_t fullNameId )
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( pRecords[ index ].fullNameId == fullNameId )
            {
                return int64_t( index );
            }
        }
        return -1;
    }

    bool hasAttribute( const Attribute* pRecords, uint64_t count, uint32_t fullNameId )
    {
        return findAttributeIndex( pRecords, count, fullNameId ) >= 0;
    }

    bool hasAttribute( const Attribute* pRecords, uint64_t count, const AttributeDecleration& declaration )
    {
        return hasAttribute( pRecords, count, declaration.fullname );
    }

    // A match counts only if its pre-order position has an entry in initialValues; a null or
    // shorter array yields false, and *pValue is written only on success.
    bool findInitialAttributeValue( float* pValue, const AttributeDescription& description, uint32_t fullNameId )
    {
        InitialValueSearch search = { fullNameId, 0u, false };
        searchInitialValue( description.attribute, &search );
        if( !search.found || description.initialValues.pData == nullptr ||
            search.position >= description.initialValues.count )
        {
            return false;
        }
        *pValue = description.initialValues.pData[ search.position ];
        return true;
    }

    // Descriptions are tried in list order, and the first one that both declares the id and has
    // its value wins.
    bool findInitialAttributeValue( float* pValue, const AttributeDescription* pDescriptions, uint64_t count,
                                    uint32_t fullNameId )
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( findInitialAttributeValue( pValue, pDescriptions[ index ], fullNameId ) )
            {
                return true;
            }
        }
        return false;
    }

    void copyAttributeValues( Attribute* pTargetRecords, uint64_t targetCount, uint32_t sourceId,
                              const ImpactAttributeSource& source, const AttributeCopyRequest& request )
    {
        // The chain is collected first, because values must be applied from the farthest ancestor
        // down. If sourceId does not resolve, chainLength stays 0 and nothing is copied; ancestors
        // beyond AttributeCopyMaxChain are never read.
        ImpactAttributeView chain[ AttributeCopyMaxChain ];
        uint32_t chainLength = 0u;
        uint32_t impactId = sourceId;
        while( chainLength < AttributeCopyMaxChain && source.getImpactAttributes( &chain[ chainLength ], impactId ) )
        {
            impactId = chain[ chainLength ].parentId;
            ++chainLength;
        }

        // From the farthest ancestor down, so that nearer impacts overwrite farther ones.
        for( uint32_t link = chainLength; link-- > 0u; )
        {
            const ImpactAttributeView& view = chain[ link ];
            for( uint64_t index = 0u; index < view.count; ++index )
            {
                const Attribute& record = view.pRecords[ index ];
                if( !request.selection.selects( record.fullNameId ) )
                {
                    continue;
                }
                // Example: if an ancestor holds 1 for id X and the source holds 3, the target ends
                // at 3. A missing target is reported once for each chain link that carries the
                // record.
                Attribute* pTarget = findAttribute( pTargetRecords, targetCount, record.fullNameId );
                if( pTarget == nullptr )
                {
                    reportMissingTarget( request, record );
                    continue;
                }
                // Only the value is written; the target's other fields are left as they were.
                pTarget->value = record.value;
            }
        }
    }

    // Records without a description are skipped. On false, the entries appended before the list
    // filled stay in it.
    bool gatherRootAttributeDescriptions( AttributeDescriptionList* pList, const Attribute* pRecords, uint64_t count )
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( pRecords[ index ].pDescription != nullptr && !pList->append( pRecords[ index ].pDescription ) )
            {
                return false;
            }
        }
        return true;
    }

    bool gatherInheritedAttributeDescriptions( AttributeDescriptionList* pList, uint32_t parentId,
                                               const ImpactAttributeSource& source,
                                               const AttributeSelection& selection )
    {
        // Unlike the copy, a parent that does not resolve is a failure here, and nothing is
        // appended.
        ImpactAttributeView view = {};
        if( !source.getImpactAttributes( &view, parentId ) )
        {
            return false;
        }
        // Ids resolve only for live impacts, and a parent is older than its child, so a chain cannot loop; the
        // bound is the impact table's size all the same.
        for( uint32_t link = 0u; link < AttributeInheritMaxChain; ++link )
        {
            for( uint64_t index = 0u; index < view.count; ++index )
            {
                const AttributeDescription* pDescription = view.pRecords[ index ].pDescription;
                // Descriptions already gathered (from the child's own description or a nearer
                // ancestor) are skipped before the selection is asked, so the nearest impact's
                // root is the one kept for each fullname.
                if( pDescription == nullptr || isGathered( *pList, pDescription->attribute.fullname ) ||
                    !selection.selects( pDescription->attribute.fullname ) )
                {
                    continue;
                }
                if( !pList->append( pDescription ) )
                {
                    return false;
                }
            }
            // Reading view.parentId before the call overwrites view is fine because the id is
            // passed by value. A stop here is the normal end of the walk and returns true.
            if( !source.getImpactAttributes( &view, view.parentId ) )
            {
                break;
            }
        }
        return true;
    }

    bool gatherAttributeDescriptionsToAdd( AttributeDescriptionList* pList, const Attribute* pRecords, uint64_t count,
                                           const AttributeDescription* pAdded, uint64_t addedCount )
    {
        if( !gatherRootAttributeDescriptions( pList, pRecords, count ) )
        {
            return false;
        }
        for( uint64_t index = 0u; index < addedCount; ++index )
        {
            // Added entries are checked against the impact's existing records, not against the
            // list, so two added descriptions with the same fullname are both appended.
            if( hasAttribute( pRecords, count, pAdded[ index ].attribute ) )
            {
                continue;
            }
            if( !pList->append( &pAdded[ index ] ) )
            {
                return false;
            }
        }
        return true;
    }

    // Example: sizes {3, 2} and {1, 0} give a total of {4, 2}. On the first refusal the total is
    // reset to zero and pFaultIndex names that entry; on success the fault is cleared.
    ErrorId measureAttributeDescriptionList( AttributeTreeSize* pTotal, const AttributeDescription* const* ppList,
                                             uint64_t count, const char** ppFault, uint64_t* pFaultIndex )
    {
        *pTotal = AttributeTreeSize{ 0u, 0u };
        for( uint64_t index = 0u; index < count; ++index )
        {
            AttributeTreeSize size = {};
            const ErrorId error = measureAttributeDescription( &size, *ppList[ index ], ppFault );
            if( error != ErrorId_Ok )
            {
                *pTotal = AttributeTreeSize{ 0u, 0u };
                *pFaultIndex = index;
                return error;
            }
            pTotal->recordCount += size.recordCount;
            pTotal->linkCount += size.linkCount;
        }
        *ppFault = nullptr;
        *pFaultIndex = 0u;
        return ErrorId_Ok;
    }

    // pRecords and pLinks must be sized for the measured total and the list must be the one that
    // was measured, since each entry's slice is found by summing the sizes before it.
    void buildAttributeRecordList( Attribute* pRecords, int16_t* pLinks, const AttributeDescription* const* ppList,
                                   uint64_t count )
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            const AttributeDescription& description = *ppList[ index ];
            buildAttributeRecords( pRecords, pLinks, description );
            // A measured description has one initial value per record and one link per record below its root.
            pRecords += description.initialValues.count;
            // Example: a description with 3 records advances the records by 3 and the links by 2;
            // a single-record description advances the links by 0.
            pLinks += description.initialValues.count - 1u;
        }
    }
}  // namespace quor
