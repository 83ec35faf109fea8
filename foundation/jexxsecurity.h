// The access that the system's pipes get.
#pragma once

#include <string>

#include "platform/pipeaccess.h"

// Who may open a pipe: the socket file's mode and group, and the rule a server checks each
// connected client's credentials against.
using CJexXSecurityAttributes = platform::PipeAccess;

// Fills the attributes with the access of every pipe this process creates: the socket file
// only for this process's user (mode 0600), or also for the group that BRANNOCK_PIPE_GROUP
// names (mode 0660 and that group); a connected client is served only when it runs as this
// user, as root, or as a member of that group. No other account may open the pipe.
// False with the reason in *error (may be null) when the variable names no known group; the
// attributes then hold the private form. Any thread.
[[nodiscard]] bool InitNullDaclSecurityAttributes(CJexXSecurityAttributes *attributes, std::string *error);
