// The worker's command line: the manager hands each worker its one job there, and nothing else.
// This unit is the whole launch block: the two job records, the keys that carry them, their
// writer, their reader and the check of every value a worker can serve.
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

#include <tinyxml2.h>

#include <cstdint>
#include <string>
#include <vector>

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

// The values a worker can serve. Ports: 1 to 65535. Idle time-outs: 0 (none) to the largest
// number of milliseconds the worker's 32-bit reading holds. Transports: 0 TCP, 1 UDP. Address
// families: 0 IPv4, 1 IPv6. A mapping's connection limit: 0 to the largest 32-bit number.
inline constexpr int32_t kLowestLaunchPort = 1;
inline constexpr int32_t kHighestLaunchPort = 65535;
inline constexpr int64_t kHighestTimeoutMillis = INT32_MAX;
inline constexpr int64_t kHighestTimeoutSeconds = kHighestTimeoutMillis / kMillisPerSecond;
inline constexpr int32_t kJobNetTypeTcp = 0;
inline constexpr int32_t kJobNetTypeUdp = 1;
inline constexpr int32_t kJobNetProtocolIPv4 = 0;
inline constexpr int32_t kJobNetProtocolIPv6 = 1;
inline constexpr int32_t kHighestMaxConnections = INT32_MAX;

// A mapping job: the worker listens on listenPort (transport netType, family netProtocol) and
// relays each connection to mappingHost:mappingPort (destinationNetType,
// destinationNetProtocol); connections idle for timeoutMillis end (0: never).
struct CJexXMappingJob {
  int32_t netType = 0;
  int32_t netProtocol = 0;
  int32_t destinationNetType = 0;
  int32_t destinationNetProtocol = 0;
  int32_t listenPort = 0;
  int64_t timeoutMillis = 0;
  std::string mappingHost;
  int32_t mappingPort = 0;

  bool operator==(const CJexXMappingJob &) const = default;
};

// A forwarding job: the above, where the net values are those towards the forwarding server
// forwardingHost:forwardingPort, the destination ones those towards mappingHost:mappingPort (the
// service behind the tunnel), and listenPort is only shown in the worker's log.
struct CJexXForwardingJob : CJexXMappingJob {
  std::string username;
  std::string password;
  std::string forwardingHost;
  int32_t forwardingPort = 0;

  bool operator==(const CJexXForwardingJob &) const = default;
};

// The checks, every one run: false when one fails, with one message per failed value in
// *errors (emptied first), each naming the value and what it must be. A mapping job, in this
// order: listenPort, mappingHost not empty and dialable (IsDialableHost), mappingPort,
// timeoutMillis, netType, netProtocol, destinationNetType, destinationNetProtocol; then, when all
// of them passed, that the destination is not the job's own listen socket
// (IsOwnListenSocket). Any thread.
[[nodiscard]] bool CheckMappingJob(const CJexXMappingJob &job, std::vector<std::string> *errors);
// A forwarding job: forwardingHost not empty and dialable, forwardingPort, mappingHost not empty
// and dialable, mappingPort, then the time-out and the four net values as above.
[[nodiscard]] bool CheckForwardingJob(const CJexXForwardingJob &job, std::vector<std::string> *errors);
// A mapping's connection limit; the message is appended to *errors when it fails.
[[nodiscard]] bool CheckMaxConnections(int32_t maxConnections, std::vector<std::string> *errors);

// Whether a worker can dial the host (a mapping's, or either host of a forwarding): an IPv4 address (a dotted quad), an IPv6 address,
// bare or in brackets, or a host name of at most 253 characters: labels of 1 to 63 letters,
// digits and hyphens, none beginning or ending with a hyphen, joined by dots, with perhaps one dot
// at the end; the last label is not all digits, and the resolver does not read the name as an
// IPv4 number ("0x7f000001"). Any thread.
bool IsDialableHost(const std::string &host);
// The host as a worker dials it: an IPv6 address in brackets without them, any other host as it
// is. Any thread.
std::string GetDialHost(const std::string &host);
// Whether the job's destination is the socket it listens on itself, where every connection it
// makes would come back to it: the same transport, family and port, and a host of this machine
// in that family (a loopback or unspecified address, an address of one of its interfaces, or
// "localhost" and the names under it, in any letter case). When the interfaces cannot be read,
// only the loopback and unspecified addresses and the names count. Any thread.
bool IsOwnListenSocket(const CJexXMappingJob &job);
// The number attributes of a mapping record in a document ("listen_port", "port",
// "timeout_seconds", the four net values, "max_connections") that hold a number past the 32-bit
// range, in any form ("4294967376", "4294967376.0"): the record reads such a value as 0, which
// the checks above may take for a valid one. False with one message per such attribute, in the
// order of CheckMappingRecord, naming the text as the document gave it and what the value must
// be; *errors is emptied first. Any thread.
[[nodiscard]] bool CheckMappingNumberTexts(const tinyxml2::XMLElement *element, std::vector<std::string> *errors);

// The job of a mapping record: any record with the mapping record's fields (the mixins of
// "timeout_seconds", "net_protocol", "net_type", "destination_net_protocol",
// "destination_net_type", "listen_port", "host_addr" and "port"). The time-out is the record's
// seconds times 1000.
template <typename MappingRecord>
CJexXMappingJob MakeMappingJob(const MappingRecord &mapping) {
  CJexXMappingJob job;
  job.netType = mapping.m_NetType;
  job.netProtocol = mapping.m_NetProtocol;
  job.destinationNetType = mapping.m_DestinationNetType;
  job.destinationNetProtocol = mapping.m_DestinationNetProtocol;
  job.listenPort = mapping.m_ListenPort;
  job.timeoutMillis = int64_t{mapping.m_TimeoutSeconds} * kMillisPerSecond;
  job.mappingHost = mapping.m_HostAddr;
  job.mappingPort = mapping.m_Port;
  return job;
}

// Whether a worker can serve the mapping record: CheckMappingJob of its job, then its
// "max_connections" (which the worker does not get, but the manager stores and compares).
template <typename MappingRecord>
[[nodiscard]] bool CheckMappingRecord(const MappingRecord &mapping, std::vector<std::string> *errors) {
  const bool jobValid = CheckMappingJob(MakeMappingJob(mapping), errors);
  return CheckMaxConnections(mapping.m_MaxConnections, errors) && jobValid;
}

// The job of a forwarding record: "forwardingHost" is the host part of the login host's address
// text (GetAddressHost, jexxhttpclient.h) when the record's "host_id" is -1, else its
// "forwarding_host_addr"; "password" is empty; listenPort is the record's
// "listen_port", forwardingPort its "forwarding_listen_port".
CJexXForwardingJob MakeForwardingJob(const CJexXForwardingItem &forwarding, const std::string &loginHost);

// Writes the job's keys ("cmd" included) into the container, whose other entries stay. False
// when one cannot be stored for want of memory.
[[nodiscard]] bool WriteMappingJob(const CJexXMappingJob &job, CJexXKeyValueContainer &container);
[[nodiscard]] bool WriteForwardingJob(const CJexXForwardingJob &job, CJexXKeyValueContainer &container);
// Reads the job's keys as the block carries them (a missing key is empty or 0; a number key
// whose value is no integer reads as 0), then checks the job (CheckMappingJob,
// CheckForwardingJob). Every host is read as the worker dials it (GetDialHost). "cmd" is not
// looked at: the caller chose the reader by it.
[[nodiscard]] bool ReadMappingJob(const CJexXKeyValueContainer &container, CJexXMappingJob *job,
                                  std::vector<std::string> *errors);
[[nodiscard]] bool ReadForwardingJob(const CJexXKeyValueContainer &container, CJexXForwardingJob *job,
                                     std::vector<std::string> *errors);

// P: the container saved in quoted form, as UTF-8, through EncryptText with the key text's
// UTF-16LE bytes and no line breaks. False with "CJexXProcess->Encipher launch parameters
// failed." when the container cannot be saved or enciphered; *parameterBlock is then empty.
[[nodiscard]] bool EncipherLaunchParameters(CJexXKeyValueContainer &container, const std::string &keyText,
                                            std::string *parameterBlock, std::string *error);

// The worker's side: deciphers the parameter block P (the worker's first parameter) with the key
// rebuilt from the digest D (its second parameter) and the worker key, and loads it into the
// container (quoted, not appended). False with "Brannock->No parameters passed." for an empty
// block and with "Brannock->Invalid parameters passed." when it cannot be deciphered or loaded. A
// wrong digest gives false or a container of other keys. Any thread.
[[nodiscard]] bool ReadLaunchParameterBlock(const std::string &block, const std::string &digest,
                                            CJexXKeyValueContainer &container, std::string *error);

// Sets the item's id and its file name to workerPath, and stores the mapping job as the item's
// parameters: a double quote, P, a double quote, a space, a double quote, D, a double quote. T
// is the host, the decimal mapping port and the decimal listen port joined. False when the job
// fails its check (*error: its messages joined by a blank) or the block cannot be made: the
// item's parameters are then empty and its parameters error holds the reason, so that no start
// of it starts anything.
[[nodiscard]] bool BuildMappingServerLaunchParameters(const CJexXMappingJob &job, int64_t id, CJexXProcessItem *item,
                                                      const std::string &workerPath, std::string *error);

// The same for a mapping record (see MakeMappingJob), under the record's "id".
template <typename MappingRecord>
[[nodiscard]] bool BuildMappingServerLaunchParameters(const MappingRecord &mapping, CJexXProcessItem *item,
                                                      const std::string &workerPath, std::string *error) {
  return BuildMappingServerLaunchParameters(MakeMappingJob(mapping), mapping.CJexXBaseIdItem::m_Id, item,
                                            workerPath, error);
}

// The same for a forwarding job, with the parameters P, one space, D, without quotes; T is the
// user name.
[[nodiscard]] bool BuildForwardingClientLaunchParameters(const CJexXForwardingJob &job, int64_t id,
                                                         CJexXProcessItem *item, const std::string &workerPath,
                                                         std::string *error);
// The same for a forwarding record (see MakeForwardingJob), under the record's "id".
[[nodiscard]] bool BuildForwardingClientLaunchParameters(const CJexXForwardingItem &forwarding, CJexXProcessItem *item,
                                                         const std::string &workerPath, const std::string &loginHost,
                                                         std::string *error);

// The messages joined by one blank, as one error text.
std::string JoinJobErrors(const std::vector<std::string> &errors);
