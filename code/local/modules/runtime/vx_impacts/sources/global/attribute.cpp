/*
 * Reads and writes attribute records through self-relative links, copies values between a tree and
 * flat lists, and validates a description before building its tree into arrays the caller
 * provides. Building has two phases: measureAttributeDescription checks the data and gives the
 * record and link counts, and buildAttributeRecords fills arrays of those sizes in pre-order and
 * evaluates them. Every setValue and evaluate climbs to the root. When the changed record is the
 * max of a parent that keeps its percentage, the parent's fraction is read before the change and
 * applied again afterwards through setValueFromFraction.
 */
#include "vx_impacts/sources/global/attribute.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Signed byte distance from pFrom to pTo, cut to 16 bits; records are 64 bytes, so the
        // 512-record limit keeps the farthest distance at 511 × 64 = 32,704. A record never links
        // to itself, which keeps 0 free to mean "none".
        int16_t makeAttributeLink( const Attribute* pFrom, const Attribute* pTo )
        {
            return int16_t( reinterpret_cast< const uint8_t* >( pTo ) - reinterpret_cast< const uint8_t* >( pFrom ) );
        }

        // Whether changing this record must keep the parent's percentage: it is the max of a parent that asks for
        // it. The fraction has to be taken before anything changes.
        Attribute* findKeepPercentageParent( Attribute* pAttribute )
        {
            Attribute* pParent = pAttribute->getParent();
            if( pParent != nullptr && pParent->hasKeepPercentage() && pAttribute->nameId == AttributeRoleMax )
            {
                return pParent;
            }
            return nullptr;
        }

        // Shared by the recursive applyToRecord calls: passed counts the records that took part so
        // far, both as the stop condition and, without names, as the index of the next value.
        struct ApplyWalk
        {
            const float* pValues;
            const uint32_t* pFullNames;  // null: the values in order
            uint64_t count;
            uint64_t passed;
            uint8_t flagMask;
            bool filter;
        };

        // False once as many attributes have passed as there are values.
        bool applyToRecord( Attribute* pAttribute, ApplyWalk* pWalk )
        {
            if( pWalk->passed >= pWalk->count )
            {
                return false;
            }
            // A record that fails the filter takes no value and does not count, but its children
            // are still visited.
            if( !pWalk->filter || ( pAttribute->flags & pWalk->flagMask ) != 0u )
            {
                if( pWalk->pFullNames != nullptr )
                {
                    // Linear search per record, so the first matching entry wins; an id that is
                    // not listed keeps the record's own value but still counts toward passed.
                    for( uint64_t index = 0u; index < pWalk->count; ++index )
                    {
                        if( pWalk->pFullNames[ index ] == pAttribute->fullNameId )
                        {
                            pAttribute->value = pWalk->pValues[ index ];
                            break;
                        }
                    }
                }
                else
                {
                    pAttribute->value = pWalk->pValues[ pWalk->passed ];
                }
                ++pWalk->passed;
            }
            // The record is handled before its children, which gives the pre-order that matches
            // collectRecord and the initial values.
            for( uint64_t index = 0u; index < pAttribute->childCount; ++index )
            {
                if( !applyToRecord( pAttribute->getChild( index ), pWalk ) )
                {
                    return false;
                }
            }
            return true;
        }

        bool collectRecord( BoundedList< float >* pValues, BoundedList< uint32_t >* pFullNames,
                            const Attribute* pAttribute, uint8_t flagMask, bool filter )
        {
            if( !filter || ( pAttribute->flags & flagMask ) != 0u )
            {
                // Both lists are checked before either append, so with names the two lists always
                // stay the same length.
                if( pValues->isFull() || ( pFullNames != nullptr && pFullNames->isFull() ) )
                {
                    return false;
                }
                pValues->append( pAttribute->value );
                if( pFullNames != nullptr )
                {
                    pFullNames->append( pAttribute->fullNameId );
                }
            }
            for( uint64_t index = 0u; index < pAttribute->childCount; ++index )
            {
                if( !collectRecord( pValues, pFullNames, pAttribute->getChild( index ), flagMask, filter ) )
                {
                    return false;
                }
            }
            return true;
        }

        // Once pFault is non-null the walk stops; declarations counts every visit, including the
        // one that went over the limit.
        struct TreeCount
        {
            uint32_t declarations;
            const char* pFault;
        };

        // Counting stops past the limit, so a cycle of children arrays ends there too. keepRun counts the maxima
        // that keep their parent's percentage, one directly below the other, down to this declaration.
        void countDeclarations( const AttributeDecleration& declaration, uint32_t keepRun, TreeCount* pCount )
        {
            // Incremented before the check, so the 513th declaration sets the fault and returns
            // without descending; a cycle of children arrays ends there as well.
            if( ++pCount->declarations > AttributeTreeMaxRecords )
            {
                pCount->pFault = "its tree holds more than 512 attributes";
                return;
            }
            if( keepRun > AttributeMaxKeepPercentageRun )
            {
                pCount->pFault = "more than 8 maxima keep their parents' percentage one below the other";
                return;
            }
            // Checked before the loop reads pData, so a bad array is never dereferenced.
            if( declaration.children.count != 0u && declaration.children.pData == nullptr )
            {
                pCount->pFault = "a children array has no data";
                return;
            }
            const bool keeps = ( declaration.flags & AttributeFlags_KeepPercentage ) != 0u;
            for( uint32_t index = 0u; index < declaration.children.count && pCount->pFault == nullptr; ++index )
            {
                const AttributeDecleration& child = declaration.children.pData[ index ];
                // The run grows only for a max child under a keeping parent; any other child
                // starts again at 0. For example, a keeping root, its keeping max and that max's
                // max give runs 0, 1 and 2.
                countDeclarations( child, keeps && child.name == AttributeRoleMax ? keepRun + 1u : 0u, pCount );
            }
        }

        // Moves forward through the caller's arrays as buildRecord recurses; index stays in step
        // with pNextRecord because records and initial values are both in pre-order.
        struct BuildCursor
        {
            Attribute* pNextRecord;
            int16_t* pNextLink;
            const float* pInitialValues;
            uint32_t index;
        };

        void setRoleLink( Attribute* pParent, const Attribute* pChild )
        {
            // A later child of the same role replaces the earlier one's link.
            const int16_t link = makeAttributeLink( pParent, pChild );
            // A child whose name matches no role gets only its entry in pChildLinks.
            switch( pChild->nameId )
            {
            case AttributeRoleMax:
                pParent->maxLink = link;
                break;
            case AttributeRoleMin:
                pParent->minLink = link;
                break;
            case AttributeRoleBase:
                pParent->baseLink = link;
                break;
            case AttributeRoleMultiplier:
                pParent->multiplierLink = link;
                break;
            case AttributeRoleAdditive:
                pParent->additiveLink = link;
                break;
            default:
                break;
            }
        }

        Attribute* buildRecord( const AttributeDecleration& declaration, Attribute* pParent, BuildCursor* pCursor )
        {
            // Records are taken in call order, so a parent comes before its whole subtree and each
            // child comes after the subtree of the child before it.
            Attribute* pRecord = pCursor->pNextRecord++;
            pRecord->nameId = declaration.name;
            pRecord->fullNameId = declaration.fullname;
            pRecord->value = pCursor->pInitialValues[ pCursor->index++ ];
            pRecord->childCount = declaration.children.count;
            // The parent's link list is reserved before any child is built, so the children's own
            // lists follow it in pLinks; a leaf takes no slots.
            pRecord->pChildLinks = declaration.children.count != 0u ? pCursor->pNextLink : nullptr;
            pCursor->pNextLink += declaration.children.count;
            // The root keeps parentLink 0, which follow reads as no parent; this ends the climbs
            // in evaluate and getRootDescription.
            pRecord->parentLink = pParent != nullptr ? makeAttributeLink( pRecord, pParent ) : int16_t( 0 );
            pRecord->maxLink = 0;
            pRecord->minLink = 0;
            pRecord->baseLink = 0;
            pRecord->additiveLink = 0;
            pRecord->multiplierLink = 0;
            pRecord->flags = declaration.flags;
            // Only the root's description is set, by buildAttributeRecords after the build.
            pRecord->pDescription = nullptr;
            pRecord->pDebugName = declaration.dbgName;
            for( uint32_t index = 0u; index < declaration.children.count; ++index )
            {
                const Attribute* pChild = buildRecord( declaration.children.pData[ index ], pRecord, pCursor );
                pRecord->pChildLinks[ index ] = makeAttributeLink( pRecord, pChild );
                setRoleLink( pRecord, pChild );
            }
            return pRecord;
        }
    }  // namespace

    // ---- reading

    float Attribute::getMaxValue() const
    {
        const Attribute* pMax = getMax();
        return pMax != nullptr ? pMax->value : value;
    }

    float Attribute::getMinValue() const
    {
        const Attribute* pMin = getMin();
        return pMin != nullptr ? pMin->value : 0.0f;
    }

    float Attribute::getBaseValue() const
    {
        const Attribute* pBase = getBase();
        return pBase != nullptr ? pBase->value : 0.0f;
    }

    float Attribute::getAdditiveValue() const
    {
        const Attribute* pAdditive = getAdditive();
        return pAdditive != nullptr ? pAdditive->value : 0.0f;
    }

    float Attribute::getMultiplierValue() const
    {
        const Attribute* pMultiplier = getMultiplier();
        return pMultiplier != nullptr ? pMultiplier->value : 1.0f;
    }

    float Attribute::getFraction() const
    {
        const Attribute* pMax = getMax();
        if( pMax == nullptr )
        {
            return 1.0f;
        }
        // Example: min 10, max 50, value 30 gives a range of 40 and a fraction of (30 − 10) / 40 =
        // 0.5.
        const float minimum = getMinValue();
        const float range = pMax->value - minimum;
        // An empty or inverted range would divide by zero or flip the sign.
        if( !( range > 0.0f ) )
        {
            // Example: min 50 and max 50 read 1 for a value of 50 and 0 for a value of 49.
            return value >= pMax->value ? 1.0f : 0.0f;
        }
        const float fraction = ( value - minimum ) / range;
        if( fraction >= 1.0f )
        {
            return 1.0f;
        }
        return fraction > 0.0f ? fraction : 0.0f;  // a value that is not a number reads as 0
    }

    const char* Attribute::getDebugName() const
    {
        return pDebugName != nullptr ? pDebugName : "UNKNOWN_ATTRIBUTE";
    }

    const AttributeDescription* Attribute::getRootDescription() const
    {
        const Attribute* pRecord = this;
        // Records below the root hold a null description, so the climb ends at the root;
        // parentLink 0 stops it even when the root's description is null.
        while( pRecord->pDescription == nullptr && pRecord->parentLink != 0 )
        {
            pRecord = pRecord->getParent();
        }
        return pRecord->pDescription;
    }

    uint64_t Attribute::getSubtreeRecordCount() const
    {
        uint64_t count = 1u;
        for( uint64_t index = 0u; index < childCount; ++index )
        {
            count += getChild( index )->getSubtreeRecordCount();
        }
        return count;
    }

    Attribute* Attribute::findChild( uint32_t key )
    {
        return const_cast< Attribute* >( static_cast< const Attribute* >( this )->findChild( key ) );
    }

    const Attribute* Attribute::findChild( uint32_t key ) const
    {
        // The first child in declaration order that matches either id is returned.
        for( uint64_t index = 0u; index < childCount; ++index )
        {
            const Attribute* pChild = getChild( index );
            if( pChild->nameId == key || pChild->fullNameId == key )
            {
                return pChild;
            }
        }
        return nullptr;
    }

    Attribute* Attribute::findDescendant( const uint32_t* pNameIds, uint64_t count )
    {
        return const_cast< Attribute* >( static_cast< const Attribute* >( this )->findDescendant( pNameIds, count ) );
    }

    const Attribute* Attribute::findDescendant( const uint32_t* pNameIds, uint64_t count ) const
    {
        const Attribute* pRecord = this;
        for( uint64_t level = 0u; level < count && pRecord != nullptr; ++level )
        {
            const Attribute* pNext = nullptr;
            for( uint64_t index = 0u; index < pRecord->childCount && pNext == nullptr; ++index )
            {
                const Attribute* pChild = pRecord->getChild( index );
                // Only nameId is compared here, unlike findChild, and the first child with that
                // name wins.
                pNext = pChild->nameId == pNameIds[ level ] ? pChild : nullptr;
            }
            pRecord = pNext;
        }
        return pRecord;
    }

    // ---- writing

    void Attribute::setValue( float newValue )
    {
        // The fraction has to be read before value changes. evaluate below also rescales, but it
        // reads the fraction after the new max is already in place, so this later call with the
        // earlier fraction decides. Example: parent 50 with max 100 and no min gives 0.5; setting
        // the max to 200 leaves the parent at 0 + 200 × 0.5 = 100.
        Attribute* pKeeping = findKeepPercentageParent( this );
        const float fraction = pKeeping != nullptr ? pKeeping->getFraction() : 0.0f;
        value = newValue;
        evaluate();
        if( pKeeping != nullptr )
        {
            pKeeping->setValueFromFraction( fraction );
        }
    }

    void Attribute::setValueFromFraction( float fraction )
    {
        const Attribute* pMax = getMax();
        if( pMax == nullptr )
        {
            return;
        }
        const float minimum = getMinValue();
        // Goes through setValue, so the result is clamped and the chain above is evaluated again.
        // Example: fraction 0.25, min 20, max 60 gives 20 + 40 × 0.25 = 30.
        setValue( minimum + ( pMax->value - minimum ) * fraction );
    }

    void Attribute::setMaxValue( float newValue )
    {
        if( Attribute* pChild = getMax() )
        {
            pChild->setValue( newValue );
        }
    }

    void Attribute::setMinValue( float newValue )
    {
        if( Attribute* pChild = getMin() )
        {
            pChild->setValue( newValue );
        }
    }

    void Attribute::setBaseValue( float newValue )
    {
        if( Attribute* pChild = getBase() )
        {
            pChild->setValue( newValue );
        }
    }

    void Attribute::setAdditiveValue( float newValue )
    {
        if( Attribute* pChild = getAdditive() )
        {
            pChild->setValue( newValue );
        }
    }

    void Attribute::setMultiplierValue( float newValue )
    {
        if( Attribute* pChild = getMultiplier() )
        {
            pChild->setValue( newValue );
        }
    }

    void Attribute::resetToMax()
    {
        if( const Attribute* pMax = getMax() )
        {
            value = pMax->value;
        }
    }

    void Attribute::resetToMin()
    {
        value = getMinValue();
    }

    void Attribute::evaluate()
    {
        Attribute* pKeeping = findKeepPercentageParent( this );
        // Read at entry, before this record or its parent changes, for the rescale after the
        // parent's evaluation.
        const float fraction = pKeeping != nullptr ? pKeeping->getFraction() : 0.0f;

        // Without a base child the value is kept as it is and only clamped; multiplier and
        // additive count only under a base.
        if( const Attribute* pBase = getBase() )
        {
            value = pBase->value;
            if( const Attribute* pMultiplier = getMultiplier() )
            {
                // Example: base 10, multiplier 1.5, additive 2 gives 10 × 1.5 + 2 = 17, which is
                // then clamped.
                value = value * pMultiplier->value;
            }
            if( const Attribute* pAdditive = getAdditive() )
            {
                value = value + pAdditive->value;
            }
        }
        if( const Attribute* pMax = getMax() )
        {
            // A value equal to max also takes max.
            if( value - pMax->value >= 0.0f )
            {
                value = pMax->value;
            }
        }
        if( const Attribute* pMin = getMin() )
        {
            if( value - pMin->value < 0.0f )
            {
                value = pMin->value;
            }
        }
        else if( ( flags & AttributeFlags_Clamp_Min_To_0 ) != 0u && value < 0.0f )
        {
            value = 0.0f;
        }

        // The recursion re-evaluates every ancestor up to the root. The rescale comes after the
        // parent's evaluation, so it uses the parent's updated range.
        if( Attribute* pParent = getParent() )
        {
            pParent->evaluate();
            if( pKeeping != nullptr )
            {
                pKeeping->setValueFromFraction( fraction );
            }
        }
    }

    void Attribute::evaluateTree()
    {
        // Only leaves call evaluate; each inner record is evaluated through the climbs, once for
        // every leaf below it.
        if( childCount == 0u )
        {
            evaluate();
            return;
        }
        for( uint64_t index = 0u; index < childCount; ++index )
        {
            getChild( index )->evaluateTree();
        }
    }

    void Attribute::applyTree( const float* pValues, const uint32_t* pFullNames, uint64_t count, uint8_t flagMask,
                               bool filter, bool evaluateAfterwards )
    {
        ApplyWalk walk = { pValues, pFullNames, count, 0u, flagMask, filter };
        // The false result (count reached) only stops the walk early; nothing else depends on it.
        applyToRecord( this, &walk );
        if( evaluateAfterwards )
        {
            evaluateTree();
        }
    }

    void Attribute::applyTreeNoCollect( const float* pValues, uint64_t count, uint8_t flagMask, bool filter,
                                        bool evaluateAfterwards )
    {
        // Null names select the in-order mode of applyToRecord, where value i goes to the i-th
        // record that passes.
        applyTree( pValues, nullptr, count, flagMask, filter, evaluateAfterwards );
    }

    bool collectAttributeTree( BoundedList< float >* pValues, BoundedList< uint32_t >* pFullNames,
                               const Attribute& root, uint8_t flagMask, bool filter )
    {
        return collectRecord( pValues, pFullNames, &root, flagMask, filter );
    }

    // ---- building

    ErrorId measureAttributeDescription( AttributeTreeSize* pSize, const AttributeDescription& description,
                                         const char** ppFault )
    {
        *pSize = AttributeTreeSize{ 0u, 0u };
        // The walk starts the root with a run of 0. Each later check requires pFault to be null,
        // so only the first fault is reported.
        TreeCount count = { 0u, nullptr };
        countDeclarations( description.attribute, 0u, &count );
        // This also catches an empty value array, since the root alone counts one declaration.
        if( count.pFault == nullptr && description.initialValues.count != count.declarations )
        {
            count.pFault = "it has not one initial value per attribute";
        }
        if( count.pFault == nullptr && description.initialValues.pData == nullptr )
        {
            count.pFault = "its initial values have no data";
        }
        for( uint32_t index = 0u; count.pFault == nullptr && index < description.initialValues.count; ++index )
        {
            if( std::isnan( description.initialValues.pData[ index ] ) )
            {
                count.pFault = "an initial value is not a number";
            }
        }
        if( count.pFault != nullptr )
        {
            *ppFault = count.pFault;
            return ErrorId_IncompatibleData;
        }
        *ppFault = nullptr;
        *pSize = AttributeTreeSize{ count.declarations, count.declarations - 1u };
        return ErrorId_Ok;
    }

    void buildAttributeRecords( Attribute* pRecords, int16_t* pLinks, const AttributeDescription& description )
    {
        // pRecords and pLinks must hold the counts measureAttributeDescription gave for this
        // description; the build writes exactly that many of each.
        BuildCursor cursor = { pRecords, pLinks, description.initialValues.pData, 0u };
        Attribute* pRoot = buildRecord( description.attribute, nullptr, &cursor );
        pRoot->pDescription = &description;
        if( pRoot->childCount == 0u )
        {
            pRoot->evaluate();
            return;
        }
        // Each leaf's climb passes through the root, so the root is evaluated too; this is the
        // same as pRoot->evaluateTree().
        for( uint64_t index = 0u; index < pRoot->childCount; ++index )
        {
            pRoot->getChild( index )->evaluateTree();
        }
    }
}  // namespace quor
