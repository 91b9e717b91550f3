/*
 * Builds at compile time the wire descriptions of the session's protocol messages. Each nested
 * record gets a field table and a type description, and the tables of outer records point at the
 * descriptions of the records they contain. The top-level SessionProtocolMessage has four optional
 * parts, each present only when its has-flag is set, so one message may carry bandwidth
 * statistics, a join request, a kick, session information or several of these. Each description is
 * defined before any table that refers to it, which the constinit definitions need.
 */
#include "session/sources/global/session_messages.h"

namespace quor
{
    namespace
    {
        // Bandwidth statistics: the maximum and average incoming bit rates, both as 64-bit
        // unsigned values.
        constinit const ProtocolMessageFieldDescription s_bandwidthFields[] = {
            QUOR_PROTOCOL_FIELD( SessionMessageBandwidthStatsData, maxIncomingBitsPerSecond, UInt64 ),
            QUOR_PROTOCOL_FIELD( SessionMessageBandwidthStatsData, averageIncomingBitsPerSecond, UInt64 ) };
        constinit const ProtocolMessageTypeDescription s_bandwidthDescription =
            protocol::makeMessageTypeDescription< SessionMessageBandwidthStatsData >( "SessionMessageBandwidthStatsData",
                                                                                      s_bandwidthFields );

        // An account: a repeated byte field whose length is providerDataCount, plus a validity
        // flag; the join and player descriptions below reuse it.
        constinit const ProtocolMessageFieldDescription s_accountFields[] = {
            QUOR_PROTOCOL_REPEATED_FIELD( SessionMessageAccountId, providerData, providerDataCount, UInt8 ),
            QUOR_PROTOCOL_FIELD( SessionMessageAccountId, isValid, Bool ) };
        constinit const ProtocolMessageTypeDescription s_accountDescription =
            protocol::makeMessageTypeDescription< SessionMessageAccountId >( "SessionMessageAccountId", s_accountFields );

        // A join request: the joining machine's id and its players, as a repeated list of account
        // messages counted by playerCount.
        constinit const ProtocolMessageFieldDescription s_joinFields[] = {
            QUOR_PROTOCOL_FIELD( SessionMessageJoinGameData, machineId, UInt32 ),
            QUOR_PROTOCOL_REPEATED_FIELD( SessionMessageJoinGameData, players, playerCount, Message, &s_accountDescription ) };
        constinit const ProtocolMessageTypeDescription s_joinDescription =
            protocol::makeMessageTypeDescription< SessionMessageJoinGameData >( "SessionMessageJoinGameData", s_joinFields );

        // A kick names only the machine id to remove.
        constinit const ProtocolMessageFieldDescription s_kickFields[] = {
            QUOR_PROTOCOL_FIELD( SessionMessageKickPeerData, machineId, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_kickDescription =
            protocol::makeMessageTypeDescription< SessionMessageKickPeerData >( "SessionMessageKickPeerData", s_kickFields );

        // Player information ties a player handle and a machine id to that player's account.
        constinit const ProtocolMessageFieldDescription s_playerFields[] = {
            QUOR_PROTOCOL_FIELD( SessionMessagePlayerInformation, playerHandle, UInt32 ),
            QUOR_PROTOCOL_FIELD( SessionMessagePlayerInformation, machineId, UInt32 ),
            QUOR_PROTOCOL_FIELD( SessionMessagePlayerInformation, accountId, Message, &s_accountDescription ) };
        constinit const ProtocolMessageTypeDescription s_playerDescription =
            protocol::makeMessageTypeDescription< SessionMessagePlayerInformation >( "SessionMessagePlayerInformation",
                                                                                     s_playerFields );

        // Machine information pairs a machine's handle with its id.
        constinit const ProtocolMessageFieldDescription s_machineFields[] = {
            QUOR_PROTOCOL_FIELD( SessionMessageMachineInformation, machineHandle, UInt32 ),
            QUOR_PROTOCOL_FIELD( SessionMessageMachineInformation, machineId, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_machineDescription =
            protocol::makeMessageTypeDescription< SessionMessageMachineInformation >( "SessionMessageMachineInformation",
                                                                                      s_machineFields );

        // Session information lists players and machines, each list with its own count, and is
        // built from the two descriptions above.
        constinit const ProtocolMessageFieldDescription s_sessionInformationFields[] = {
            QUOR_PROTOCOL_REPEATED_FIELD( SessionMessageSessionInformationData, players, playerCount, Message, &s_playerDescription ),
            QUOR_PROTOCOL_REPEATED_FIELD( SessionMessageSessionInformationData, machines, machineCount, Message,
                                          &s_machineDescription ) };
        constinit const ProtocolMessageTypeDescription s_sessionInformationDescription =
            protocol::makeMessageTypeDescription< SessionMessageSessionInformationData >(
                "SessionMessageSessionInformationData", s_sessionInformationFields );

        // The top-level fields; each one is written only when its has-flag is set.
        constinit const ProtocolMessageFieldDescription s_messageFields[] = {
            QUOR_PROTOCOL_OPTIONAL_FIELD( SessionProtocolMessage, bandwidthStatsData, hasBandwidthStatsData, Message,
                                          &s_bandwidthDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( SessionProtocolMessage, joinGameData, hasJoinGameData, Message, &s_joinDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( SessionProtocolMessage, kickPeerData, hasKickPeerData, Message, &s_kickDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( SessionProtocolMessage, sessionInformationData, hasSessionInformationData, Message,
                                          &s_sessionInformationDescription ) };
    }

    // The only description visible outside this file; the others sit in the anonymous namespace
    // and are reached through its field table.
    constinit const ProtocolMessageTypeDescription SessionProtocolMessageDescription =
        protocol::makeMessageTypeDescription< SessionProtocolMessage >( "SessionProtocolMessage", s_messageFields );
}
