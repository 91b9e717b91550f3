/*
 * Defines the wire layout of every RPC message and binds each message to a command path and a
 * numeric id. Each field table lists, for one message struct, the members the protocol carries and
 * the wire type of each. makeMessageTypeDescription pairs a struct with a message name and its
 * field table. Each RpcCommand then links a path, an optional request description, an optional
 * response description and an id. RpcCommandTable collects the commands, and findRpcCommand and
 * getRpcCommandPath search it by id. Everything is constinit, so all of it is initialised as
 * constants before any code runs, with no start-up order between these objects.
 */
#include "rpc/sources/global/rpc_commands.h"

#include <cstddef>

namespace quor
{
    namespace
    {
        // Each QUOR_PROTOCOL_FIELD entry names the struct, one of its members and the wire type
        // used for that member. The order of entries is the order of fields in the table.
        constinit const ProtocolMessageFieldDescription s_RpcNameRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcNameRequest, name, String ),
        };
        // Shared by requests that carry a name together with a textual value. Both members are
        // strings.
        constinit const ProtocolMessageFieldDescription s_RpcNameValueRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcNameValueRequest, name, String ),
            QUOR_PROTOCOL_FIELD( RpcNameValueRequest, value, String ),
        };
        // A request with no payload still lists one UInt8 member named dummy. An empty braced list
        // would declare a zero-length array, which C++ does not allow.
        constinit const ProtocolMessageFieldDescription s_RpcEmptyRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcEmptyRequest, dummy, UInt8 ),
        };
        // One Bool member. The same layout serves both the touch enable and the touch show
        // requests.
        constinit const ProtocolMessageFieldDescription s_RpcFlagRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcFlagRequest, enabled, Bool ),
        };
        // Shared by the begin, move and end touch requests. The touch id is UInt32 and the two
        // coordinates are Float32.
        constinit const ProtocolMessageFieldDescription s_RpcTouchRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcTouchRequest, touchId, UInt32 ),
            QUOR_PROTOCOL_FIELD( RpcTouchRequest, x, Float32 ),
            QUOR_PROTOCOL_FIELD( RpcTouchRequest, y, Float32 ),
        };
        // A key code as UInt32 plus a Bool for its down state.
        constinit const ProtocolMessageFieldDescription s_RpcKeyRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcKeyRequest, key, UInt32 ),
            QUOR_PROTOCOL_FIELD( RpcKeyRequest, down, Bool ),
        };
        // One UInt32 button value. The button-down and button-up commands both use it.
        constinit const ProtocolMessageFieldDescription s_RpcButtonRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcButtonRequest, button, UInt32 ),
        };
        // The delta is SInt32, so negative values can be carried.
        constinit const ProtocolMessageFieldDescription s_RpcWheelRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcWheelRequest, delta, SInt32 ),
        };
        // Two Float32 members, translation and rotation, both with the Float32 wire type.
        constinit const ProtocolMessageFieldDescription s_RpcSpaceNavigatorRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcSpaceNavigatorRequest, translation, Float32 ),
            QUOR_PROTOCOL_FIELD( RpcSpaceNavigatorRequest, rotation, Float32 ),
        };
        // A single path string. It serves the load and save ini-var, screenshot and profiling
        // requests.
        constinit const ProtocolMessageFieldDescription s_RpcPathRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcPathRequest, path, String ),
        };
        // A resource string plus a transform with the Float32 wire type. Every create-entity
        // request description below reuses this one table.
        constinit const ProtocolMessageFieldDescription s_RpcCreateEntityRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcCreateEntityRequest, resource, String ),
            QUOR_PROTOCOL_FIELD( RpcCreateEntityRequest, transform, Float32 ),
        };
        // Only an entity id. It serves the get-entity, reset-gizmo, stop-particle-effect and
        // animation-graph state queries.
        constinit const ProtocolMessageFieldDescription s_RpcEntityRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcEntityRequest, entityId, UInt32 ),
        };
        // An entity id and a Bool flag. It is used by the visibility request.
        constinit const ProtocolMessageFieldDescription s_RpcEntityFlagRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcEntityFlagRequest, entityId, UInt32 ),
            QUOR_PROTOCOL_FIELD( RpcEntityFlagRequest, flag, Bool ),
        };
        // An entity id and a transform member with the Float32 wire type.
        constinit const ProtocolMessageFieldDescription s_RpcEntityTransformRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcEntityTransformRequest, entityId, UInt32 ),
            QUOR_PROTOCOL_FIELD( RpcEntityTransformRequest, transform, Float32 ),
        };
        // An entity id and a string. The animated-model animation and the animation-graph sequence
        // and target-state requests use it.
        constinit const ProtocolMessageFieldDescription s_RpcEntityTextRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcEntityTextRequest, entityId, UInt32 ),
            QUOR_PROTOCOL_FIELD( RpcEntityTextRequest, text, String ),
        };
        // A time value in nanoseconds as UInt64. It is shared by set time, set time step and step
        // time.
        constinit const ProtocolMessageFieldDescription s_RpcTimeRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcTimeRequest, timeNs, UInt64 ),
        };
        // A single UInt32. It is used for both the scene fps and the time-control requests.
        constinit const ProtocolMessageFieldDescription s_RpcValueRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcValueRequest, value, UInt32 ),
        };
        // A name and a UInt32 process id. Game and tool registration use the same layout.
        constinit const ProtocolMessageFieldDescription s_RpcRegisterRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcRegisterRequest, name, String ),
            QUOR_PROTOCOL_FIELD( RpcRegisterRequest, processId, UInt32 ),
        };
        // A name and a UInt16 port. It is shared by connect-services and the two start-host
        // requests.
        constinit const ProtocolMessageFieldDescription s_RpcHostRequestFields[] = {
            QUOR_PROTOCOL_FIELD( RpcHostRequest, name, String ),
            QUOR_PROTOCOL_FIELD( RpcHostRequest, port, UInt16 ),
        };
        // A one-byte result. ResultResponseMessage and several command-specific responses are
        // built on it.
        constinit const ProtocolMessageFieldDescription s_RpcResultResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcResultResponse, result, UInt8 ),
        };
        // One string. It is the answer for single ini-var and animation-graph state queries.
        constinit const ProtocolMessageFieldDescription s_RpcTextResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcTextResponse, text, String ),
        };
        // The same single string field as the text response, declared on its own struct. Only the
        // ini-vars listing uses it.
        constinit const ProtocolMessageFieldDescription s_RpcLongTextResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcLongTextResponse, text, String ),
        };
        constinit const ProtocolMessageFieldDescription s_RpcFlagResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcFlagResponse, enabled, Bool ),
        };
        // A UInt64 handle, the widest integer field in these tables.
        constinit const ProtocolMessageFieldDescription s_RpcHandleResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcHandleResponse, handle, UInt64 ),
        };
        // The UInt32 id that every create-entity command returns.
        constinit const ProtocolMessageFieldDescription s_RpcEntityIdResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcEntityIdResponse, entityId, UInt32 ),
        };
        // A transform with the Float32 wire type, answering get_transform.
        constinit const ProtocolMessageFieldDescription s_RpcTransformResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcTransformResponse, transform, Float32 ),
        };
        constinit const ProtocolMessageFieldDescription s_RpcTimeResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcTimeResponse, timeNs, UInt64 ),
        };
        // A UInt32 id returned by game and tool registration.
        constinit const ProtocolMessageFieldDescription s_RpcIdResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcIdResponse, id, UInt32 ),
        };
        // A UInt16 port returned when a host is started.
        constinit const ProtocolMessageFieldDescription s_RpcPortResponseFields[] = {
            QUOR_PROTOCOL_FIELD( RpcPortResponse, port, UInt16 ),
        };
        // The peer address travels as a single UInt32 rather than as text.
        constinit const ProtocolMessageFieldDescription s_RpcSocketConnectionStartedResponseMessageFields[] = {
            QUOR_PROTOCOL_FIELD( RpcSocketConnectionStartedResponseMessage, ipAddress, UInt32 ),
        };
        // A stop notice carries no data beyond the dummy byte.
        constinit const ProtocolMessageFieldDescription s_RpcSocketConnectionStoppedResponseMessageFields[] = {
            QUOR_PROTOCOL_FIELD( RpcSocketConnectionStoppedResponseMessage, dummy, UInt8 ),
        };
        // The port the RPC server started on, as UInt16.
        constinit const ProtocolMessageFieldDescription s_RpcSocketServerStartedResponseMessageFields[] = {
            QUOR_PROTOCOL_FIELD( RpcSocketServerStartedResponseMessage, port, UInt16 ),
        };
        constinit const ProtocolMessageFieldDescription s_RpcSocketServerStoppedResponseMessageFields[] = {
            QUOR_PROTOCOL_FIELD( RpcSocketServerStoppedResponseMessage, dummy, UInt8 ),
        };
        // The command-list request carries nothing but the dummy byte.
        constinit const ProtocolMessageFieldDescription s_GetAvailableRpcCommandsRequestMessageFields[] = {
            QUOR_PROTOCOL_FIELD( GetAvailableRpcCommandsRequestMessage, dummy, UInt8 ),
        };
        // The available commands come back as one string field, not as a repeated field.
        constinit const ProtocolMessageFieldDescription s_GetAvailableRpcCommandsResponseMessageFields[] = {
            QUOR_PROTOCOL_FIELD( GetAvailableRpcCommandsResponseMessage, commands, String ),
        };
        // One entry of the games list: a name, a process id, an address and a port. It is used as
        // the element type of the repeated field further down.
        constinit const ProtocolMessageFieldDescription s_GetGamesGameDataResponseMessageFields[] = {
            QUOR_PROTOCOL_FIELD( GetGamesGameDataResponseMessage, name, String ),
            QUOR_PROTOCOL_FIELD( GetGamesGameDataResponseMessage, processId, UInt32 ),
            QUOR_PROTOCOL_FIELD( GetGamesGameDataResponseMessage, ipAddress, UInt32 ),
            QUOR_PROTOCOL_FIELD( GetGamesGameDataResponseMessage, port, UInt16 ),
        };
        // A one-byte error id reported when a connection attempt fails.
        constinit const ProtocolMessageFieldDescription s_RpcSocketConnectionAttemptFailedResponseMessageFields[] = {
            QUOR_PROTOCOL_FIELD( RpcSocketConnectionAttemptFailedResponseMessage, errorId, UInt8 ),
        };

        // Each description pairs a struct type with a message name and a field table whose members
        // must belong to that struct. The name is given separately from the struct, so one struct
        // can appear under several message names.
        constinit const ProtocolMessageTypeDescription ButtonControlRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcButtonRequest >( "ButtonControlRequestMessage", s_RpcButtonRequestFields );
        constinit const ProtocolMessageTypeDescription ConnectServicesRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcHostRequest >( "ConnectServicesRequestMessage", s_RpcHostRequestFields );
        // Same struct and fields as ResultResponseMessage, but registered under its own message
        // name.
        constinit const ProtocolMessageTypeDescription ConnectServicesResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcResultResponse >( "ConnectServicesResponseMessage", s_RpcResultResponseFields );
        // All create-entity request descriptions share RpcCreateEntityRequest and its table. They
        // differ only in message name and in the command that refers to them.
        constinit const ProtocolMessageTypeDescription CreateAnimatedModelEntityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcCreateEntityRequest >( "CreateAnimatedModelEntityRequestMessage", s_RpcCreateEntityRequestFields );
        constinit const ProtocolMessageTypeDescription CreateAnimationGraphEntityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcCreateEntityRequest >( "CreateAnimationGraphEntityRequestMessage", s_RpcCreateEntityRequestFields );
        constinit const ProtocolMessageTypeDescription CreateEntityResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityIdResponse >( "CreateEntityResponseMessage", s_RpcEntityIdResponseFields );
        constinit const ProtocolMessageTypeDescription CreateModelEntityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcCreateEntityRequest >( "CreateModelEntityRequestMessage", s_RpcCreateEntityRequestFields );
        constinit const ProtocolMessageTypeDescription CreateParticleEffectEntityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcCreateEntityRequest >( "CreateParticleEffectEntityRequestMessage", s_RpcCreateEntityRequestFields );
        constinit const ProtocolMessageTypeDescription CreateResourceEntityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcCreateEntityRequest >( "CreateResourceEntityRequestMessage", s_RpcCreateEntityRequestFields );
        constinit const ProtocolMessageTypeDescription CreateTextureEntityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcCreateEntityRequest >( "CreateTextureEntityRequestMessage", s_RpcCreateEntityRequestFields );
        constinit const ProtocolMessageTypeDescription CreateUiTextureEntityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcCreateEntityRequest >( "CreateUiTextureEntityRequestMessage", s_RpcCreateEntityRequestFields );
        // RpcEmptyRequest backs eight request descriptions here: disconnect services, focus lost,
        // get games, get memory allocations, get scene time, get window handle, reset ini-vars and
        // stop profiling.
        constinit const ProtocolMessageTypeDescription DisconnectServicesRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEmptyRequest >( "DisconnectServicesRequestMessage", s_RpcEmptyRequestFields );
        constinit const ProtocolMessageTypeDescription FocusLostControlRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEmptyRequest >( "FocusLostControlRequestMessage", s_RpcEmptyRequestFields );
        // Takes an entity id and is answered by a single text field.
        constinit const ProtocolMessageTypeDescription GetAnimationGraphCurrentStateRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityRequest >( "GetAnimationGraphCurrentStateRequestMessage", s_RpcEntityRequestFields );
        constinit const ProtocolMessageTypeDescription GetAnimationGraphCurrentStateResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcTextResponse >( "GetAnimationGraphCurrentStateResponseMessage", s_RpcTextResponseFields );
        // Used as the request of both /entity/get_transform and /entity/destroy, so a destroy
        // request goes out under the name GetEntityRequestMessage.
        constinit const ProtocolMessageTypeDescription GetEntityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityRequest >( "GetEntityRequestMessage", s_RpcEntityRequestFields );
        constinit const ProtocolMessageTypeDescription GetEntityWorldTransformResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcTransformResponse >( "GetEntityWorldTransformResponseMessage", s_RpcTransformResponseFields );
        constinit const ProtocolMessageTypeDescription GetGamesRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEmptyRequest >( "GetGamesRequestMessage", s_RpcEmptyRequestFields );
        // The single and plural ini-var queries take the same name request. Only the plural one is
        // answered with the long-text struct.
        constinit const ProtocolMessageTypeDescription GetIniVarRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcNameRequest >( "GetIniVarRequestMessage", s_RpcNameRequestFields );
        constinit const ProtocolMessageTypeDescription GetIniVarResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcTextResponse >( "GetIniVarResponseMessage", s_RpcTextResponseFields );
        constinit const ProtocolMessageTypeDescription GetIniVarsRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcNameRequest >( "GetIniVarsRequestMessage", s_RpcNameRequestFields );
        constinit const ProtocolMessageTypeDescription GetIniVarsResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcLongTextResponse >( "GetIniVarsResponseMessage", s_RpcLongTextResponseFields );
        constinit const ProtocolMessageTypeDescription GetMemoryAllocationsRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEmptyRequest >( "GetMemoryAllocationsRequestMessage", s_RpcEmptyRequestFields );
        constinit const ProtocolMessageTypeDescription GetSceneTimeRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEmptyRequest >( "GetSceneTimeRequestMessage", s_RpcEmptyRequestFields );
        constinit const ProtocolMessageTypeDescription GetSceneTimeResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcTimeResponse >( "GetSceneTimeResponseMessage", s_RpcTimeResponseFields );
        constinit const ProtocolMessageTypeDescription GetWindowHandleRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEmptyRequest >( "GetWindowHandleRequestMessage", s_RpcEmptyRequestFields );
        constinit const ProtocolMessageTypeDescription GetWindowHandleResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcHandleResponse >( "GetWindowHandleResponseMessage", s_RpcHandleResponseFields );
        // Key code plus down state, sent with no response description.
        constinit const ProtocolMessageTypeDescription KeyControlRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcKeyRequest >( "KeyControlRequestMessage", s_RpcKeyRequestFields );
        constinit const ProtocolMessageTypeDescription LoadIniVarsRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcPathRequest >( "LoadIniVarsRequestMessage", s_RpcPathRequestFields );
        constinit const ProtocolMessageTypeDescription MouseWheelControlRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcWheelRequest >( "MouseWheelControlRequestMessage", s_RpcWheelRequestFields );
        constinit const ProtocolMessageTypeDescription RegisterGameRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcRegisterRequest >( "RegisterGameRequestMessage", s_RpcRegisterRequestFields );
        constinit const ProtocolMessageTypeDescription RegisterGameResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcIdResponse >( "RegisterGameResponseMessage", s_RpcIdResponseFields );
        constinit const ProtocolMessageTypeDescription RegisterToolRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcRegisterRequest >( "RegisterToolRequestMessage", s_RpcRegisterRequestFields );
        constinit const ProtocolMessageTypeDescription RegisterToolResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcIdResponse >( "RegisterToolResponseMessage", s_RpcIdResponseFields );
        // Reset gizmo addresses one entity by id.
        constinit const ProtocolMessageTypeDescription ResetGizmoRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityRequest >( "ResetGizmoRequestMessage", s_RpcEntityRequestFields );
        constinit const ProtocolMessageTypeDescription ResetIniVarRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcNameRequest >( "ResetIniVarRequestMessage", s_RpcNameRequestFields );
        constinit const ProtocolMessageTypeDescription ResetIniVarsRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEmptyRequest >( "ResetIniVarsRequestMessage", s_RpcEmptyRequestFields );
        // The generic result reply, referenced as the response by most set, load, save and entity
        // commands.
        constinit const ProtocolMessageTypeDescription ResultResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcResultResponse >( "ResultResponseMessage", s_RpcResultResponseFields );
        // Saving ini-vars, saving a screenshot, loading ini-vars and starting profiling all send
        // the same single-path request.
        constinit const ProtocolMessageTypeDescription SaveIniVarsRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcPathRequest >( "SaveIniVarsRequestMessage", s_RpcPathRequestFields );
        constinit const ProtocolMessageTypeDescription SaveScreenshotRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcPathRequest >( "SaveScreenshotRequestMessage", s_RpcPathRequestFields );
        // The screenshot reply reuses the result layout under its own name.
        constinit const ProtocolMessageTypeDescription SaveScreenshotResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcResultResponse >( "SaveScreenshotResponseMessage", s_RpcResultResponseFields );
        // The three entity-plus-text requests share one table and differ only by name.
        constinit const ProtocolMessageTypeDescription SetAnimatedModelEntityAnimationRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityTextRequest >( "SetAnimatedModelEntityAnimationRequestMessage", s_RpcEntityTextRequestFields );
        constinit const ProtocolMessageTypeDescription SetAnimationGraphStateSequenceRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityTextRequest >( "SetAnimationGraphStateSequenceRequestMessage", s_RpcEntityTextRequestFields );
        constinit const ProtocolMessageTypeDescription SetAnimationGraphTargetStateRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityTextRequest >( "SetAnimationGraphTargetStateRequestMessage", s_RpcEntityTextRequestFields );
        // Entity id plus transform, answered by the generic result message.
        constinit const ProtocolMessageTypeDescription SetEntityWorldTransformRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityTransformRequest >( "SetEntityWorldTransformRequestMessage", s_RpcEntityTransformRequestFields );
        constinit const ProtocolMessageTypeDescription SetEntityVisibilityRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityFlagRequest >( "SetEntityVisibilityRequestMessage", s_RpcEntityFlagRequestFields );
        constinit const ProtocolMessageTypeDescription SetIniVarRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcNameValueRequest >( "SetIniVarRequestMessage", s_RpcNameValueRequestFields );
        // Fps and time control each send a single UInt32.
        constinit const ProtocolMessageTypeDescription SetSceneFpsRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcValueRequest >( "SetSceneFpsRequestMessage", s_RpcValueRequestFields );
        constinit const ProtocolMessageTypeDescription SetTimeControlRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcValueRequest >( "SetTimeControlRequestMessage", s_RpcValueRequestFields );
        // Set time, set time step and step time all carry one UInt64 nanosecond value.
        constinit const ProtocolMessageTypeDescription SetSceneTimeRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcTimeRequest >( "SetSceneTimeRequestMessage", s_RpcTimeRequestFields );
        constinit const ProtocolMessageTypeDescription SetSceneTimeStepRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcTimeRequest >( "SetSceneTimeStepRequestMessage", s_RpcTimeRequestFields );
        constinit const ProtocolMessageTypeDescription SpaceNavigatorControlRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcSpaceNavigatorRequest >( "SpaceNavigatorControlRequestMessage", s_RpcSpaceNavigatorRequestFields );
        // Both start-host requests send a name and a port and are answered with a port.
        constinit const ProtocolMessageTypeDescription StartFileSystemHostRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcHostRequest >( "StartFileSystemHostRequestMessage", s_RpcHostRequestFields );
        constinit const ProtocolMessageTypeDescription StartFileSystemHostResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcPortResponse >( "StartFileSystemHostResponseMessage", s_RpcPortResponseFields );
        constinit const ProtocolMessageTypeDescription StartGameHostRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcHostRequest >( "StartGameHostRequestMessage", s_RpcHostRequestFields );
        constinit const ProtocolMessageTypeDescription StartGameHostResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcPortResponse >( "StartGameHostResponseMessage", s_RpcPortResponseFields );
        constinit const ProtocolMessageTypeDescription StartProfilingRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcPathRequest >( "StartProfilingRequestMessage", s_RpcPathRequestFields );
        constinit const ProtocolMessageTypeDescription StepSceneTimeRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcTimeRequest >( "StepSceneTimeRequestMessage", s_RpcTimeRequestFields );
        constinit const ProtocolMessageTypeDescription StopParticleEffectRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEntityRequest >( "StopParticleEffectRequestMessage", s_RpcEntityRequestFields );
        constinit const ProtocolMessageTypeDescription StopProfilingRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcEmptyRequest >( "StopProfilingRequestMessage", s_RpcEmptyRequestFields );
        // Begin, move and end share the touch layout. Enable and show share the flag layout.
        constinit const ProtocolMessageTypeDescription TouchControlBeginRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcTouchRequest >( "TouchControlBeginRequestMessage", s_RpcTouchRequestFields );
        constinit const ProtocolMessageTypeDescription TouchControlEnableRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcFlagRequest >( "TouchControlEnableRequestMessage", s_RpcFlagRequestFields );
        // Enable is the only touch command that has a response, a Bool flag.
        constinit const ProtocolMessageTypeDescription TouchControlEnableResponseMessageDescription =
            protocol::makeMessageTypeDescription< RpcFlagResponse >( "TouchControlEnableResponseMessage", s_RpcFlagResponseFields );
        constinit const ProtocolMessageTypeDescription TouchControlEndRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcTouchRequest >( "TouchControlEndRequestMessage", s_RpcTouchRequestFields );
        constinit const ProtocolMessageTypeDescription TouchControlMoveRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcTouchRequest >( "TouchControlMoveRequestMessage", s_RpcTouchRequestFields );
        constinit const ProtocolMessageTypeDescription TouchControlShowRequestMessageDescription =
            protocol::makeMessageTypeDescription< RpcFlagRequest >( "TouchControlShowRequestMessage", s_RpcFlagRequestFields );

        // Each command is initialised as path, request description, response description and id,
        // in that order. The four /rpc/ notices have no request description, only a response. They
        // refer to the socket descriptions defined further down with external linkage, which
        // requires declarations of those names to be visible before this point.
        constinit const RpcCommand s_command42000001 = { "/rpc/connection_started", nullptr, &RpcSocketConnectionStartedResponseMessageDescription, 0x42000001u };
        constinit const RpcCommand s_command42000002 = { "/rpc/connection_stopped", nullptr, &RpcSocketConnectionStoppedResponseMessageDescription, 0x42000002u };
        constinit const RpcCommand s_command42000003 = { "/rpc/server_started", nullptr, &RpcSocketServerStartedResponseMessageDescription, 0x42000003u };
        constinit const RpcCommand s_command42000004 = { "/rpc/server_stopped", nullptr, &RpcSocketServerStoppedResponseMessageDescription, 0x42000004u };
        // Ids group by path prefix. /base/ uses 0x420001xx, /entity/ uses 0x420003xx and /scene/
        // uses 0x420004xx. The hex in each variable name repeats its id, so s_command42000101 has
        // id 0x42000101.
        constinit const RpcCommand s_command42000101 = { "/base/set_inivar", &SetIniVarRequestMessageDescription, &ResultResponseMessageDescription, 0x42000101u };
        constinit const RpcCommand s_command42000102 = { "/base/get_inivar", &GetIniVarRequestMessageDescription, &GetIniVarResponseMessageDescription, 0x42000102u };
        constinit const RpcCommand s_command42000103 = { "/base/get_inivars", &GetIniVarsRequestMessageDescription, &GetIniVarsResponseMessageDescription, 0x42000103u };
        constinit const RpcCommand s_command42000104 = { "/base/reset_inivar", &ResetIniVarRequestMessageDescription, &ResultResponseMessageDescription, 0x42000104u };
        // A null response description marks a command that defines no reply. This applies here and
        // to the touch, key, button, wheel, space navigator, focus, memory-allocation, scene-time
        // setting and profiling commands.
        constinit const RpcCommand s_command42000105 = { "/base/reset_inivars", &ResetIniVarsRequestMessageDescription, nullptr, 0x42000105u };
        constinit const RpcCommand s_command42000106 = { "/base/load_inivars", &LoadIniVarsRequestMessageDescription, &ResultResponseMessageDescription, 0x42000106u };
        constinit const RpcCommand s_command42000107 = { "/base/save_inivars", &SaveIniVarsRequestMessageDescription, &ResultResponseMessageDescription, 0x42000107u };
        // The only /base/ input command that has both a request and a response.
        constinit const RpcCommand s_command42000108 = { "/base/touch_control_enable", &TouchControlEnableRequestMessageDescription, &TouchControlEnableResponseMessageDescription, 0x42000108u };
        constinit const RpcCommand s_command4200010a = { "/base/touch_control_begin", &TouchControlBeginRequestMessageDescription, nullptr, 0x4200010au };
        constinit const RpcCommand s_command4200010b = { "/base/touch_control_move", &TouchControlMoveRequestMessageDescription, nullptr, 0x4200010bu };
        constinit const RpcCommand s_command4200010c = { "/base/touch_control_end", &TouchControlEndRequestMessageDescription, nullptr, 0x4200010cu };
        constinit const RpcCommand s_command4200010d = { "/base/touch_show", &TouchControlShowRequestMessageDescription, nullptr, 0x4200010du };
        constinit const RpcCommand s_command4200010e = { "/base/key_control", &KeyControlRequestMessageDescription, nullptr, 0x4200010eu };
        // Button down and button up share one request description and are told apart only by path
        // and id.
        constinit const RpcCommand s_command4200010f = { "/base/button_control_down", &ButtonControlRequestMessageDescription, nullptr, 0x4200010fu };
        constinit const RpcCommand s_command42000110 = { "/base/button_control_up", &ButtonControlRequestMessageDescription, nullptr, 0x42000110u };
        constinit const RpcCommand s_command42000111 = { "/base/mouse_wheel_control", &MouseWheelControlRequestMessageDescription, nullptr, 0x42000111u };
        constinit const RpcCommand s_command42000112 = { "/base/space_navigator_control", &SpaceNavigatorControlRequestMessageDescription, nullptr, 0x42000112u };
        constinit const RpcCommand s_command42000113 = { "/base/focus_lost_control", &FocusLostControlRequestMessageDescription, nullptr, 0x42000113u };
        // Requests nothing and answers with the UInt64 handle.
        constinit const RpcCommand s_command42000114 = { "/base/get_window_handle", &GetWindowHandleRequestMessageDescription, &GetWindowHandleResponseMessageDescription, 0x42000114u };
        // Has a request but no response description.
        constinit const RpcCommand s_command42000115 = { "/base/get_memory_allocations", &GetMemoryAllocationsRequestMessageDescription, nullptr, 0x42000115u };
        constinit const RpcCommand s_command42000116 = { "/base/save_screenshot", &SaveScreenshotRequestMessageDescription, &SaveScreenshotResponseMessageDescription, 0x42000116u };
        constinit const RpcCommand s_command42000301 = { "/entity/create_model", &CreateModelEntityRequestMessageDescription, &CreateEntityResponseMessageDescription, 0x42000301u };
        constinit const RpcCommand s_command42000302 = { "/entity/create_particle_effect", &CreateParticleEffectEntityRequestMessageDescription, &CreateEntityResponseMessageDescription, 0x42000302u };
        constinit const RpcCommand s_command42000303 = { "/entity/set_visible", &SetEntityVisibilityRequestMessageDescription, &ResultResponseMessageDescription, 0x42000303u };
        constinit const RpcCommand s_command42000304 = { "/entity/set_transform", &SetEntityWorldTransformRequestMessageDescription, &ResultResponseMessageDescription, 0x42000304u };
        constinit const RpcCommand s_command42000305 = { "/entity/get_transform", &GetEntityRequestMessageDescription, &GetEntityWorldTransformResponseMessageDescription, 0x42000305u };
        // Reuses the get-entity request description and answers with the generic result.
        constinit const RpcCommand s_command42000306 = { "/entity/destroy", &GetEntityRequestMessageDescription, &ResultResponseMessageDescription, 0x42000306u };
        constinit const RpcCommand s_command42000308 = { "/entity/reset_gizmo", &ResetGizmoRequestMessageDescription, &ResultResponseMessageDescription, 0x42000308u };
        constinit const RpcCommand s_command42000309 = { "/entity/create_animation_graph", &CreateAnimationGraphEntityRequestMessageDescription, &CreateEntityResponseMessageDescription, 0x42000309u };
        constinit const RpcCommand s_command4200030a = { "/entity/set_animation_graph_state_sequence", &SetAnimationGraphStateSequenceRequestMessageDescription, &ResultResponseMessageDescription, 0x4200030au };
        constinit const RpcCommand s_command4200030b = { "/entity/set_animation_graph_target_state", &SetAnimationGraphTargetStateRequestMessageDescription, &ResultResponseMessageDescription, 0x4200030bu };
        constinit const RpcCommand s_command4200030c = { "/entity/get_animation_graph_current_state", &GetAnimationGraphCurrentStateRequestMessageDescription, &GetAnimationGraphCurrentStateResponseMessageDescription, 0x4200030cu };
        constinit const RpcCommand s_command4200030d = { "/entity/stop_particle_effect", &StopParticleEffectRequestMessageDescription, &ResultResponseMessageDescription, 0x4200030du };
        constinit const RpcCommand s_command4200030e = { "/entity/create_texture", &CreateTextureEntityRequestMessageDescription, &CreateEntityResponseMessageDescription, 0x4200030eu };
        // Id 0x42000312 is declared here, before 0x4200030f and 0x42000310, and sits in the same
        // position in RpcCommandTable. Lookup compares ids one by one, so this order does not
        // affect which command is found.
        constinit const RpcCommand s_command42000312 = { "/entity/create_ui_texture", &CreateUiTextureEntityRequestMessageDescription, &CreateEntityResponseMessageDescription, 0x42000312u };
        constinit const RpcCommand s_command4200030f = { "/entity/create_animated_model", &CreateAnimatedModelEntityRequestMessageDescription, &CreateEntityResponseMessageDescription, 0x4200030fu };
        constinit const RpcCommand s_command42000310 = { "/entity/set_animated_model_animation", &SetAnimatedModelEntityAnimationRequestMessageDescription, &ResultResponseMessageDescription, 0x42000310u };
        constinit const RpcCommand s_command42000311 = { "/entity/create_resource_entity", &CreateResourceEntityRequestMessageDescription, &CreateEntityResponseMessageDescription, 0x42000311u };
        constinit const RpcCommand s_command42000401 = { "/scene/set_time", &SetSceneTimeRequestMessageDescription, nullptr, 0x42000401u };
        constinit const RpcCommand s_command42000402 = { "/scene/get_time", &GetSceneTimeRequestMessageDescription, &GetSceneTimeResponseMessageDescription, 0x42000402u };
        constinit const RpcCommand s_command42000403 = { "/scene/set_time_step", &SetSceneTimeStepRequestMessageDescription, nullptr, 0x42000403u };
        constinit const RpcCommand s_command42000404 = { "/scene/step_time", &StepSceneTimeRequestMessageDescription, nullptr, 0x42000404u };
        constinit const RpcCommand s_command42000405 = { "/scene/set_fps", &SetSceneFpsRequestMessageDescription, nullptr, 0x42000405u };
        constinit const RpcCommand s_command42000406 = { "/scene/set_time_control", &SetTimeControlRequestMessageDescription, nullptr, 0x42000406u };
        // The /qc/ registration commands send a name and a process id and get back a UInt32 id.
        constinit const RpcCommand s_command42000500 = { "/qc/register_game", &RegisterGameRequestMessageDescription, &RegisterGameResponseMessageDescription, 0x42000500u };
        constinit const RpcCommand s_command42000501 = { "/qc/register_tool", &RegisterToolRequestMessageDescription, &RegisterToolResponseMessageDescription, 0x42000501u };
        // Uses a 0x43 high byte, while its neighbours register_tool and get_games use 0x42.
        // findRpcCommand compares the whole 32-bit value, so both kinds are found the same way.
        constinit const RpcCommand s_command43000502 = { "/qc/start_game_host", &StartGameHostRequestMessageDescription, &StartGameHostResponseMessageDescription, 0x43000502u };
        constinit const RpcCommand s_command43000503 = { "/qc/start_filesystem_host", &StartFileSystemHostRequestMessageDescription, &StartFileSystemHostResponseMessageDescription, 0x43000503u };
        // Its response description is defined further down, outside the anonymous namespace, and
        // its value is a repeated list of game entries.
        constinit const RpcCommand s_command42000504 = { "/qc/get_games", &GetGamesRequestMessageDescription, &GetGamesResponseMessageDescription, 0x42000504u };
        // Connect services sends a name and port and answers with its own result-shaped response.
        constinit const RpcCommand s_command43000600 = { "/qc/connect_services", &ConnectServicesRequestMessageDescription, &ConnectServicesResponseMessageDescription, 0x43000600u };
        // Disconnect and the two profiling commands define no response.
        constinit const RpcCommand s_command43000601 = { "/qc/disconnect_services", &DisconnectServicesRequestMessageDescription, nullptr, 0x43000601u };
        constinit const RpcCommand s_command43000602 = { "/qc/start_profiling", &StartProfilingRequestMessageDescription, nullptr, 0x43000602u };
        constinit const RpcCommand s_command43000603 = { "/qc/stop_profiling", &StopProfilingRequestMessageDescription, nullptr, 0x43000603u };
    }

    // These descriptions have external linkage, unlike the tables above. The command-list and
    // socket commands refer to them by name.
    constinit const ProtocolMessageTypeDescription GetAvailableRpcCommandsRequestMessageDescription =
        protocol::makeMessageTypeDescription< GetAvailableRpcCommandsRequestMessage >( "GetAvailableRpcCommandsRequestMessage", s_GetAvailableRpcCommandsRequestMessageFields );
    constinit const ProtocolMessageTypeDescription GetAvailableRpcCommandsResponseMessageDescription =
        protocol::makeMessageTypeDescription< GetAvailableRpcCommandsResponseMessage >( "GetAvailableRpcCommandsResponseMessage", s_GetAvailableRpcCommandsResponseMessageFields );
    constinit const ProtocolMessageTypeDescription RpcSocketConnectionAttemptFailedResponseMessageDescription =
        protocol::makeMessageTypeDescription< RpcSocketConnectionAttemptFailedResponseMessage >( "RpcSocketConnectionAttemptFailedResponseMessage", s_RpcSocketConnectionAttemptFailedResponseMessageFields );
    // Referenced by s_command42000001 above, which names it before this definition.
    constinit const ProtocolMessageTypeDescription RpcSocketConnectionStartedResponseMessageDescription =
        protocol::makeMessageTypeDescription< RpcSocketConnectionStartedResponseMessage >( "RpcSocketConnectionStartedResponseMessage", s_RpcSocketConnectionStartedResponseMessageFields );
    constinit const ProtocolMessageTypeDescription RpcSocketConnectionStoppedResponseMessageDescription =
        protocol::makeMessageTypeDescription< RpcSocketConnectionStoppedResponseMessage >( "RpcSocketConnectionStoppedResponseMessage", s_RpcSocketConnectionStoppedResponseMessageFields );
    constinit const ProtocolMessageTypeDescription RpcSocketServerStartedResponseMessageDescription =
        protocol::makeMessageTypeDescription< RpcSocketServerStartedResponseMessage >( "RpcSocketServerStartedResponseMessage", s_RpcSocketServerStartedResponseMessageFields );
    constinit const ProtocolMessageTypeDescription RpcSocketServerStoppedResponseMessageDescription =
        protocol::makeMessageTypeDescription< RpcSocketServerStoppedResponseMessage >( "RpcSocketServerStoppedResponseMessage", s_RpcSocketServerStoppedResponseMessageFields );

    // Element description for the repeated games field in the table just below.
    constinit const ProtocolMessageTypeDescription GetGamesGameDataResponseMessageDescription =
        protocol::makeMessageTypeDescription< GetGamesGameDataResponseMessage >( "GetGamesGameDataResponseMessage", s_GetGamesGameDataResponseMessageFields );
    namespace
    {
        // The repeated entry names the array member games, the count member gameCount, the Message
        // wire type and the description each element is encoded with.
        constinit const ProtocolMessageFieldDescription s_GetGamesResponseMessageFields[] = {
            QUOR_PROTOCOL_REPEATED_FIELD( GetGamesResponseMessage, games, gameCount, Message, &GetGamesGameDataResponseMessageDescription ),
        };
    }
    // Answer to /qc/get_games, a list of game entries, each carrying a name, a process id, an
    // address and a port.
    constinit const ProtocolMessageTypeDescription GetGamesResponseMessageDescription =
        protocol::makeMessageTypeDescription< GetGamesResponseMessage >( "GetGamesResponseMessage", s_GetGamesResponseMessageFields );

    // The command-list command uses the named id RpcCommandId_GetCommands rather than a literal.
    // It is placed fifth in RpcCommandTable and is also returned directly by
    // getRpcGetCommandsCommand.
    constinit const RpcCommand GetAvailableRpcCommandsCommand = { "/rpc/get_commands", &GetAvailableRpcCommandsRequestMessageDescription,
                                                                  &GetAvailableRpcCommandsResponseMessageDescription, RpcCommandId_GetCommands };
    // Not placed in RpcCommandTable, so findRpcCommand and getRpcCommandPath never return this
    // object. Code that needs it must refer to it by name.
    constinit const RpcCommand RpcSocketConnectionAttemptFailedCommand = {
        "/rpc/connection_attempt_failed", nullptr, &RpcSocketConnectionAttemptFailedResponseMessageDescription,
        RpcCommandId_ConnectionAttemptFailed };

    // The internal commands and the command list first, then the tool commands.
    constinit const RpcCommand* const RpcCommandTable[ RpcCommandCount ] = {
        &s_command42000001,
        &s_command42000002,
        &s_command42000003,
        &s_command42000004,
        &GetAvailableRpcCommandsCommand,
        &s_command42000101,
        &s_command42000102,
        &s_command42000103,
        &s_command42000104,
        &s_command42000105,
        &s_command42000106,
        &s_command42000107,
        &s_command42000108,
        &s_command4200010a,
        &s_command4200010b,
        &s_command4200010c,
        &s_command4200010d,
        &s_command4200010e,
        &s_command4200010f,
        &s_command42000110,
        &s_command42000111,
        &s_command42000112,
        &s_command42000113,
        &s_command42000114,
        &s_command42000115,
        &s_command42000116,
        &s_command42000301,
        &s_command42000302,
        &s_command42000303,
        &s_command42000304,
        &s_command42000305,
        &s_command42000306,
        &s_command42000308,
        &s_command42000309,
        &s_command4200030a,
        &s_command4200030b,
        &s_command4200030c,
        &s_command4200030d,
        &s_command4200030e,
        &s_command42000312,
        &s_command4200030f,
        &s_command42000310,
        &s_command42000311,
        &s_command42000401,
        &s_command42000402,
        &s_command42000403,
        &s_command42000404,
        &s_command42000405,
        &s_command42000406,
        &s_command42000500,
        &s_command42000501,
        &s_command43000502,
        &s_command43000503,
        &s_command42000504,
        &s_command43000600,
        &s_command43000601,
        &s_command43000602,
        &s_command43000603,
    };

    // Walks RpcCommandTable in declaration order and returns the first entry whose id matches. If
    // two entries had the same id, the earlier one would win. An id with no entry gives nullptr.
    const RpcCommand* findRpcCommand( uint32_t id )
    {
        for( const RpcCommand* pCommand : RpcCommandTable )
        {
            // Matches the full 32-bit id, so 0x42000502 and 0x43000502 count as different ids.
            if( pCommand->id == id )
            {
                return pCommand;
            }
        }
        return nullptr;
    }

    const RpcCommand* getRpcGetCommandsCommand()
    {
        // Returns the object directly, with no table search, so the result never depends on the
        // value of RpcCommandId_GetCommands.
        return &GetAvailableRpcCommandsCommand;
    }

    // Returns the path of the first table entry with this id, or nullptr when the table has none.
    // For example, 0x4200010e resolves to "/base/key_control" unless an earlier entry shares that
    // id.
    const char* getRpcCommandPath( uint32_t id )
    {
        const RpcCommand* pCommand = findRpcCommand( id );
        return pCommand != nullptr ? pCommand->pPath : nullptr;
    }
}
