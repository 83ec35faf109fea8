// The worker's command line: the manager hands each worker its one job there, and nothing else.
//
// The job is a key-value block (jexxkeyvalue.h, quoted form) that is compressed, enciphered and
// Base64-coded into the first parameter P; the second parameter D is the job digest, 32
// lower-case hexadecimal digits (MakePasswordDigest of the job's identifying text T). The cipher
// key text is D followed by the worker key (GetWorkerKey, 12 printable characters); its bytes
// are its UTF-16LE code units. The key is never stored or sent: each side builds it. The worker
// rebuilds it from its second parameter and reads the block back with DecryptText and a quoted
// load.
//
// The digest and the block can be read by every local user (a process's command line is public),
// so nothing secret travels in either: the forwarding job's "password" is always empty and its T
// is the user name alone.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/jexxforwardingitem.h"
#include "foundation/jexxkeyvalue.h"
#include "ipc/jexxprocessitem.h"

// The keys of the block and the job commands.
inline constexpr const char *kLaunchCommandKey = "cmd";
inline constexpr const char *kStartMappingServerCommand = "start_mapping_server";
inline constexpr const char *kStartForwardingClientCommand = "start_forwarding_client";
inline constexpr const char *kLaunchTimeoutMillisKey = "timeoutmillis";
inline constexpr const char *kLaunchNetProtocolKey = "net_protocol";
inline constexpr const char *kLaunchNetTypeKey = "net_type";
inline constexpr const char *kLaunchDestinationNetProtocolKey = "destination_net_protocol";
inline constexpr const char *kLaunchDestinationNetTypeKey = "destination_net_type";
inline constexpr const char *kLaunchListenPortKey = "listenport";
inline constexpr const char *kLaunchMappingHostKey = "mapping_host";
inline constexpr const char *kLaunchMappingPortKey = "mapping_port";
inline constexpr const char *kLaunchUsernameKey = "username";
inline constexpr const char *kLaunchPasswordKey = "password";
inline constexpr const char *kLaunchForwardingHostKey = "forwarding_host";
inline constexpr const char *kLaunchForwardingPortKey = "forwarding_port";
// A forwarding whose "host_id" is this runs against the manager's login host.
inline constexpr int64_t kForwardingHostIsLoginHost = -1;
inline constexpr int64_t kMillisPerSecond = 1000;
// The ports a job may name; the worker refuses any other.
inline constexpr int32_t kLowestLaunchPort = 1;
inline constexpr int32_t kHighestLaunchPort = 65535;

// The values of a mapping job, as the mapping record holds them.
struct CJexXMappingLaunchValues {
  int64_t id = -1;
  int32_t timeoutSeconds = 0;
  int32_t netProtocol = 0;
  int32_t netType = 0;
  int32_t destinationNetProtocol = 0;
  int32_t destinationNetType = 0;
  int32_t listenPort = 0;
  std::string hostAddr;
  int32_t port = 0;
};

// P: the container saved in quoted form, as UTF-8, through EncryptText with the key text's
// UTF-16LE bytes and no line breaks. False with "CJexXProcess->Encipher launch parameters
// failed." when the container cannot be saved or enciphered; *parameterBlock is then empty.
[[nodiscard]] bool EncipherLaunchParameters(CJexXKeyValueContainer &container, const std::string &keyText,
                                            std::string *parameterBlock, std::string *error);

// Sets the item's id to the mapping's and its file name to workerPath, and stores the mapping
// job as the item's parameters: a double quote, P, a double quote, a space, a double quote, D,
// a double quote. T is "host_addr", the decimal "port" and the decimal "listen_port" joined.
// False when the block cannot be made: the item's parameters are then empty and its parameters
// error holds the reason, so that no start of it starts anything.
[[nodiscard]] bool BuildMappingServerLaunchParameters(const CJexXMappingLaunchValues &mapping, CJexXProcessItem *item,
                                                      const std::string &workerPath, std::string *error);

// The same for a mapping record: any record with the mapping record's fields (the mixins of
// "id", "timeout_seconds", "net_protocol", "net_type", "destination_net_protocol",
// "destination_net_type", "listen_port", "host_addr" and "port").
template <typename MappingRecord>
[[nodiscard]] bool BuildMappingServerLaunchParameters(const MappingRecord &mapping, CJexXProcessItem *item,
                                                      const std::string &workerPath, std::string *error) {
  CJexXMappingLaunchValues values;
  values.id = mapping.CJexXBaseIdItem::m_Id;
  values.timeoutSeconds = mapping.m_TimeoutSeconds;
  values.netProtocol = mapping.m_NetProtocol;
  values.netType = mapping.m_NetType;
  values.destinationNetProtocol = mapping.m_DestinationNetProtocol;
  values.destinationNetType = mapping.m_DestinationNetType;
  values.listenPort = mapping.m_ListenPort;
  values.hostAddr = mapping.m_HostAddr;
  values.port = mapping.m_Port;
  return BuildMappingServerLaunchParameters(values, item, workerPath, error);
}

// The worker's side: deciphers the parameter block P (the worker's first parameter) with the key
// rebuilt from the digest D (its second parameter) and the worker key, and loads it into the
// container (quoted, not appended). False with "Brannock->No parameters passed." for an empty
// block and with "Brannock->Invalid parameters passed." when it cannot be deciphered or loaded. A
// wrong digest gives false or a container of other keys. Any thread.
[[nodiscard]] bool ReadLaunchParameterBlock(const std::string &block, const std::string &digest,
                                            CJexXKeyValueContainer &container, std::string *error);

// The same for a forwarding job, with the parameters P, one space, D, without quotes.
// "forwarding_host" is the host part of the login host's address text (GetAddressHost,
// jexxhttpclient.h) when the record's "host_id" is -1, else its "forwarding_host_addr";
// "password" is empty; T is "username".
[[nodiscard]] bool BuildForwardingClientLaunchParameters(const CJexXForwardingItem &forwarding, CJexXProcessItem *item,
                                                         const std::string &workerPath, const std::string &loginHost,
                                                         std::string *error);
