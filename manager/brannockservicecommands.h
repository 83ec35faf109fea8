// The commands of the manager's pipe "BrannockService_Pipe": one row per command, its name and
// the handler that fills the reply. A command is added by one row in the table of the .cpp,
// which also holds the pipe's handler, CBrannockServiceApp::OnServicePipeCommand.
//
// A request is any root element whose "command" names the command; its other attributes carry
// the command's data (the mapping record's, for the mapping commands). A reply is the root
// "result" with "return_value" and, on failure (or always, for the commands that say so),
// "return_msg".
//
// The user and forwarding commands are relayed to the forwarding server through the global
// forwarding-server client (GetForwardingClient); those that need a session log in first with
// the stored options (EnsureLogin), and each waits at most the HTTP client's time limits.
#pragma once

#include <tinyxml2.h>

#include <string>

class CBrannockServiceApp;

// The command names of the manager's pipe that this unit serves.
inline constexpr const char *kServiceStatusCommand = "get_mapping_server_service_status";
inline constexpr const char *kAddMappingCommand = "add_mapping";
inline constexpr const char *kUpdateMappingCommand = "update_mapping";
inline constexpr const char *kReadMappingCommand = "read_mapping";
inline constexpr const char *kGetMappingsCommand = "get_mappings";
inline constexpr const char *kDeleteMappingsCommand = "delete_mappings";
inline constexpr const char *kLogoutCommand = "logout";
inline constexpr const char *kGetForwardingServerHostNameCommand = "get_forwarding_server_host_name";
// The commands relayed to the forwarding server.
inline constexpr const char *kRegisterUserPipeCommand = "register_user";
inline constexpr const char *kUpdateMyInfoPipeCommand = "update_my_info";
inline constexpr const char *kGetForwardingsPipeCommand = "get_forwardings";
inline constexpr const char *kReadForwardingPipeCommand = "read_forwarding";
inline constexpr const char *kAddForwardingPipeCommand = "add_forwarding";
inline constexpr const char *kUpdateForwardingPipeCommand = "update_forwarding";
inline constexpr const char *kDeleteForwardingsPipeCommand = "delete_forwardings";
inline constexpr const char *kGetAllowRegisterNewUserPipeCommand = "get_allow_register_new_user";
inline constexpr const char *kGetDefaultFreeForwardingDaysPipeCommand = "get_default_free_forwarding_days";
inline constexpr const char *kTestUserAccountPipeCommand = "test_user_account";
inline constexpr const char *kChangePasswordPipeCommand = "change_password";
// The reply's address of the forwarding server's web service.
inline constexpr const char *kHostAttribute = "host";
// The child element of a listed record.
inline constexpr const char *kListItemElement = "i";

// A command's handler: reads the request's root (null when the request has none) and writes its
// reply attributes and children on the reply's root "result". Listener thread.
using CBrannockServiceCommandHandler = void (*)(CBrannockServiceApp &app, const tinyxml2::XMLElement *request,
                                                tinyxml2::XMLElement *reply);

struct CBrannockServiceCommand {
  const char *name;
  CBrannockServiceCommandHandler handler;
};

// The reply's "return_value", then its "return_msg" (the message) when value is false or
// messageAlways is set.
void SetServiceReply(tinyxml2::XMLElement *reply, bool value, const std::string &message, bool messageAlways = false);
