#pragma once

// The attribute operations of a live impact: lookups by full name id over its records, the initial value of a full
// name in a description, and the copy of attribute values from an impact and its ancestors. The impact system
// forwards to them; they see an impact only as its records and its parent id.

#include "base/sources/global/rate_limited_warnings.h"
#include "vx_impacts/sources/global/attribute.h"

#include <cstdint>

namespace quor
{
    // The first record in record order with the full name id; null (or -1) when there is none.
    Attribute* findAttribute( Attribute* pRecords, uint64_t count, uint32_t fullNameId );
    const Attribute* findConstAttribute( const Attribute* pRecords, uint64_t count, uint32_t fullNameId );
    int64_t findAttributeIndex( const Attribute* pRecords, uint64_t count, uint32_t fullNameId );
    bool hasAttribute( const Attribute* pRecords, uint64_t count, uint32_t fullNameId );
    // Whether a record carries the declaration's fullname.
    bool hasAttribute( const Attribute* pRecords, uint64_t count, const AttributeDecleration& declaration );

    // The initial value of the first declaration with the full name id in pre-order of the description's tree (its
    // position there indexes the initial values); false when the tree has none or its value is missing.
    bool findInitialAttributeValue( float* pValue, const AttributeDescription& description, uint32_t fullNameId );
    // The same over a list of descriptions (an impact description's attributes), the first that has it.
    bool findInitialAttributeValue( float* pValue, const AttributeDescription* pDescriptions, uint64_t count,
                                    uint32_t fullNameId );

    // ---- copying values from an impact and its ancestors

    // What the copy needs of one live impact.
    struct ImpactAttributeView
    {
        const Attribute* pRecords;
        uint64_t count;
        uint32_t parentId;  // 0xFFFFFFFF: none
    };

    // The impact system resolves ids for the copy.
    class ImpactAttributeSource
    {
      public:
        // False for an invalid or stale id.
        virtual bool getImpactAttributes( ImpactAttributeView* pView, uint32_t impactId ) const = 0;

      protected:
        ~ImpactAttributeSource() = default;
    };

    // The impacts a copy reads from: the source and its nearest ancestors, this many at most.
    constexpr uint32_t AttributeCopyMaxChain = 16u;
    // A parent chain longer than the impact table would be a loop.
    constexpr uint32_t AttributeInheritMaxChain = 8192u;

    // Which attributes an operation takes, by full name id.
    struct AttributeSelection
    {
        // Include form: only the listed full name ids.
        const uint32_t* pIncludedFullNames = nullptr;
        uint64_t includedCount = 0u;
        bool useIncludeList = false;
        // Exclude form (the default): all but those whose full name id is the fullname of a listed declaration; no
        // list takes everything.
        const AttributeDecleration* pExcluded = nullptr;
        uint64_t excludedCount = 0u;

        bool selects( uint32_t fullNameId ) const;
    };

    // Which records are copied, and where a missing target is reported.
    struct AttributeCopyRequest
    {
        AttributeSelection selection;
        // A table that limits the could-not-copy warnings (the full name id is the source), and its time; null
        // traces every one.
        RateLimitedWarnings* pWarnings = nullptr;
        uint64_t now = 0u;
    };

    // Copies attribute values into the target records from the source impact and its ancestors (while their ids
    // resolve, at most AttributeCopyMaxChain impacts), walking from the farthest ancestor down to the source so that
    // nearer impacts overwrite farther ones. Each copied record goes to the first target record with its full name
    // id; a target without one is reported (warning) and the copy goes on. Only values are copied; nothing is
    // evaluated. Nothing happens when the source id does not resolve.
    void copyAttributeValues( Attribute* pTargetRecords, uint64_t targetCount, uint32_t sourceId,
                              const ImpactAttributeSource& source, const AttributeCopyRequest& request );

    // ---- the root descriptions an impact is built from

    // The descriptions are gathered as pointers, in the order their records are laid out; an impact takes at most
    // the list's capacity (128) of them.
    using AttributeDescriptionList = BoundedList< const AttributeDescription* >;

    // The root descriptions of an impact's records, in record order. False when the list is full first.
    bool gatherRootAttributeDescriptions( AttributeDescriptionList* pList, const Attribute* pRecords, uint64_t count );

    // For a child impact, after its own description's: from the parent up its chain (while the ids resolve), each
    // root description whose full name is not gathered yet and that the selection takes. False when the list is
    // full first, or when the parent does not resolve.
    bool gatherInheritedAttributeDescriptions( AttributeDescriptionList* pList, uint32_t parentId,
                                               const ImpactAttributeSource& source,
                                               const AttributeSelection& selection );

    // For a rebuild with more attributes: the impact's own root descriptions, then each added one whose
    // declaration's fullname is not an attribute of the impact yet. False when the list is full first.
    bool gatherAttributeDescriptionsToAdd( AttributeDescriptionList* pList, const Attribute* pRecords, uint64_t count,
                                           const AttributeDescription* pAdded, uint64_t addedCount );

    // Measures every description of the list (measureAttributeDescription) and sums their sizes; the fault and the
    // index of the first refused one.
    ErrorId measureAttributeDescriptionList( AttributeTreeSize* pTotal, const AttributeDescription* const* ppList,
                                             uint64_t count, const char** ppFault, uint64_t* pFaultIndex );
    // Builds the records of a measured list back to back, in list order.
    void buildAttributeRecordList( Attribute* pRecords, int16_t* pLinks, const AttributeDescription* const* ppList,
                                   uint64_t count );
}  // namespace quor
