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

    // Which records are copied, and where a missing target is reported.
    struct AttributeCopyRequest
    {
        // Include form: only records whose full name id is listed.
        const uint32_t* pIncludedFullNames = nullptr;
        uint64_t includedCount = 0u;
        bool useIncludeList = false;
        // Exclude form (the default): every record but those whose full name id is the fullname of a listed
        // declaration; no list copies everything.
        const AttributeDecleration* pExcluded = nullptr;
        uint64_t excludedCount = 0u;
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
}  // namespace quor
