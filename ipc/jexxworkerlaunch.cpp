#include "ipc/jexxworkerlaunch.h"

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxknl.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxhttpclient.h"
#include "platform/errortext.h"

namespace {

constexpr const char *kEncipherFailed = "CJexXProcess->Encipher launch parameters failed.";
constexpr const char *kNoParametersPassed = "Brannock->No parameters passed.";
constexpr const char *kInvalidParametersPassed = "Brannock->Invalid parameters passed.";
constexpr const char kQuote = '"';

// What a failed check says: what was passed, then what it must be.
constexpr const char *kInvalidListenPort = "Brannock->Invalid listen port %d passed.";
constexpr const char *kInvalidHostName = "Brannock->Invalid host name \"%s\" passed.";
constexpr const char *kInvalidMappingPort = "Brannock->Invalid mapping port %d passed.";
constexpr const char *kInvalidForwardingPort = "Brannock->Invalid forwarding port %d passed.";
constexpr const char *kInvalidTimeout = "Brannock->Invalid time-out %d milliseconds passed.";
constexpr const char *kInvalidTimeoutSeconds = "Brannock->Invalid time-out %d seconds passed.";
constexpr const char *kInvalidNetType = "Brannock->Invalid net type %d passed.";
constexpr const char *kInvalidNetProtocol = "Brannock->Invalid net protocol %d passed.";
constexpr const char *kInvalidDestinationNetType = "Brannock->Invalid destination net type %d passed.";
constexpr const char *kInvalidDestinationNetProtocol = "Brannock->Invalid destination net protocol %d passed.";
constexpr const char *kInvalidMaxConnections = "Brannock->Invalid max connections %d passed.";
constexpr const char *kPortRange = "Brannock->A port is a number from %d to %d.";
constexpr const char *kHostRequired = "Brannock->A host name must not be empty.";
constexpr const char *kTimeoutRange = "Brannock->A time-out is a number of milliseconds from 0 to %d (%d seconds).";
constexpr const char *kNetTypeRange = "Brannock->A net type is %d (TCP) or %d (UDP).";
constexpr const char *kNetProtocolRange = "Brannock->A net protocol is %d (IPv4) or %d (IPv6).";
constexpr const char *kMaxConnectionsRange = "Brannock->Max connections is a number from 0 to %d.";

// The number keys both jobs carry, with the field each fills.
struct NumberKey {
  const char *key;
  int32_t CJexXMappingJob::*field;
};
constexpr NumberKey kNumberKeys[] = {
    {kLaunchNetTypeKey, &CJexXMappingJob::netType},
    {kLaunchNetProtocolKey, &CJexXMappingJob::netProtocol},
    {kLaunchDestinationNetTypeKey, &CJexXMappingJob::destinationNetType},
    {kLaunchDestinationNetProtocolKey, &CJexXMappingJob::destinationNetProtocol},
    {kLaunchListenPortKey, &CJexXMappingJob::listenPort},
    {kLaunchMappingPortKey, &CJexXMappingJob::mappingPort},
};

// Sets the keys; false when one cannot be stored for want of memory.
class LaunchBlock {
 public:
  explicit LaunchBlock(CJexXKeyValueContainer &container) : m_Container(container) {}
  void Text(const char *key, const std::string &value) { m_Stored = m_Container.SetValue(key, value) && m_Stored; }
  void Number(const char *key, int64_t value) { Text(key, std::to_string(value)); }
  void AnsiText(const char *key, const std::string &value) {
    m_Stored = m_Container.SetAnsiValue(key, value.c_str()) && m_Stored;
  }
  bool IsStored() const { return m_Stored; }

 private:
  CJexXKeyValueContainer &m_Container;
  bool m_Stored = true;
};

// The keys both jobs carry: every number key, the time-out and the mapping host.
bool WriteSharedKeys(const CJexXMappingJob &job, const char *command, LaunchBlock &block) {
  block.Text(kLaunchCommandKey, command);
  for (const NumberKey &number : kNumberKeys) block.Number(number.key, job.*number.field);
  block.Number(kLaunchTimeoutMillisKey, job.timeoutMillis);
  block.Text(kLaunchMappingHostKey, job.mappingHost);
  return block.IsStored();
}

void ReadSharedKeys(const CJexXKeyValueContainer &container, CJexXMappingJob *job) {
  for (const NumberKey &number : kNumberKeys) job->*number.field = container.GetInt(number.key, 0);
  // Read wider than the worker keeps it, so that a value past its range is refused, not wrapped.
  job->timeoutMillis = ParseInt64(container.GetText(kLaunchTimeoutMillisKey), 0);
  job->mappingHost = container.GetText(kLaunchMappingHostKey);
}

void Refuse(std::vector<std::string> *errors, const std::string &passed, const std::string &needed) {
  errors->push_back(passed + " " + needed);
}

// What each kind of value must be.
std::string PortRange() { return FormatLanguageText(kPortRange, kLowestLaunchPort, kHighestLaunchPort); }
std::string TimeoutRange() { return FormatLanguageText(kTimeoutRange, kHighestTimeoutMillis, kHighestTimeoutSeconds); }
std::string NetTypeRange() { return FormatLanguageText(kNetTypeRange, kJobNetTypeTcp, kJobNetTypeUdp); }
std::string NetProtocolRange() {
  return FormatLanguageText(kNetProtocolRange, kJobNetProtocolIPv4, kJobNetProtocolIPv6);
}
std::string MaxConnectionsRange() { return FormatLanguageText(kMaxConnectionsRange, kHighestMaxConnections); }

void CheckPort(int32_t port, const char *message, std::vector<std::string> *errors) {
  if (port < kLowestLaunchPort || port > kHighestLaunchPort) Refuse(errors, FormatLanguageText(message, port), PortRange());
}

void CheckHost(const std::string &host, std::vector<std::string> *errors) {
  if (host.empty()) Refuse(errors, FormatLanguageText(kInvalidHostName, host), GetLanguageText(kHostRequired));
}

void CheckChoice(int32_t value, int32_t zero, int32_t one, const char *message, std::string (*range)(),
                 std::vector<std::string> *errors) {
  if (value != zero && value != one) Refuse(errors, FormatLanguageText(message, value), range());
}

// The checks both jobs make after their hosts and ports.
void CheckTimeoutAndNet(const CJexXMappingJob &job, std::vector<std::string> *errors) {
  if (job.timeoutMillis < 0 || job.timeoutMillis > kHighestTimeoutMillis)
    Refuse(errors, FormatLanguageText(kInvalidTimeout, job.timeoutMillis), TimeoutRange());
  CheckChoice(job.netType, kJobNetTypeTcp, kJobNetTypeUdp, kInvalidNetType, &NetTypeRange, errors);
  CheckChoice(job.netProtocol, kJobNetProtocolIPv4, kJobNetProtocolIPv6, kInvalidNetProtocol, &NetProtocolRange,
              errors);
  CheckChoice(job.destinationNetType, kJobNetTypeTcp, kJobNetTypeUdp, kInvalidDestinationNetType, &NetTypeRange,
              errors);
  CheckChoice(job.destinationNetProtocol, kJobNetProtocolIPv4, kJobNetProtocolIPv6, kInvalidDestinationNetProtocol,
              &NetProtocolRange, errors);
}

// A mapping record's number attribute, in the order of CheckMappingRecord's checks, with what
// its check says.
struct NumberAttribute {
  const char *name;
  const char *invalid;
  std::string (*range)();
};
const NumberAttribute kMappingNumberAttributes[] = {
    {CJexXBaseListenPortItem::kAttributeName, kInvalidListenPort, &PortRange},
    {CJexXBasePortItem::kAttributeName, kInvalidMappingPort, &PortRange},
    {CJexXBaseTimeoutSecondsItem::kAttributeName, kInvalidTimeoutSeconds, &TimeoutRange},
    {CJexXBaseNetTypeItem::kAttributeName, kInvalidNetType, &NetTypeRange},
    {CJexXBaseNetProtocolItem::kAttributeName, kInvalidNetProtocol, &NetProtocolRange},
    {CJexXBaseDestinationNetTypeItem::kAttributeName, kInvalidDestinationNetType, &NetTypeRange},
    {CJexXBaseDestinationNetProtocolItem::kAttributeName, kInvalidDestinationNetProtocol, &NetProtocolRange},
    {CJexXBaseMaxConnectionsItem::kAttributeName, kInvalidMaxConnections, &MaxConnectionsRange},
};

// Enciphers the block under the digest of identity and stores the parameters in the item, joined
// by join; on failure the item gets no parameters and the reason as its parameters error.
bool StoreLaunchParameters(CJexXKeyValueContainer &container, bool stored, const std::string &identity,
                           std::string (*join)(const std::string &, const std::string &), CJexXProcessItem *item,
                           std::string *error) {
  // A digest that fails is empty; the worker, rebuilding the key from the empty parameter,
  // still reads the block.
  const std::string digest = MakePasswordDigest(identity);
  std::string block;
  if (!stored || !EncipherLaunchParameters(container, digest + GetWorkerKey(), &block, error)) {
    const std::string reason = GetLanguageText(kEncipherFailed);
    platform::SetError(error, reason);
    item->m_Parameters.clear();
    item->SetParametersError(reason);
    return false;
  }
  item->m_Parameters = join(block, digest);
  item->SetParametersError(std::string());
  return true;
}

// A job that fails its check leaves the item without parameters: its worker would refuse it.
bool RefuseJob(const std::vector<std::string> &errors, CJexXProcessItem *item, std::string *error) {
  const std::string reason = JoinJobErrors(errors);
  platform::SetError(error, reason);
  item->m_Parameters.clear();
  item->SetParametersError(reason);
  return false;
}

std::string JoinQuoted(const std::string &block, const std::string &digest) {
  return kQuote + block + kQuote + ' ' + kQuote + digest + kQuote;
}

std::string JoinPlain(const std::string &block, const std::string &digest) { return block + ' ' + digest; }

}  // namespace

bool CheckMappingJob(const CJexXMappingJob &job, std::vector<std::string> *errors) {
  errors->clear();
  CheckPort(job.listenPort, kInvalidListenPort, errors);
  CheckHost(job.mappingHost, errors);
  CheckPort(job.mappingPort, kInvalidMappingPort, errors);
  CheckTimeoutAndNet(job, errors);
  return errors->empty();
}

bool CheckForwardingJob(const CJexXForwardingJob &job, std::vector<std::string> *errors) {
  errors->clear();
  CheckHost(job.forwardingHost, errors);
  CheckPort(job.forwardingPort, kInvalidForwardingPort, errors);
  CheckHost(job.mappingHost, errors);
  CheckPort(job.mappingPort, kInvalidMappingPort, errors);
  CheckTimeoutAndNet(job, errors);
  return errors->empty();
}

bool CheckMaxConnections(int32_t maxConnections, std::vector<std::string> *errors) {
  if (maxConnections >= 0) return true;
  Refuse(errors, FormatLanguageText(kInvalidMaxConnections, maxConnections), MaxConnectionsRange());
  return false;
}

bool CheckMappingNumberTexts(const tinyxml2::XMLElement *element, std::vector<std::string> *errors) {
  errors->clear();
  for (const NumberAttribute &number : kMappingNumberAttributes) {
    const std::string text = CJexXTinyXmlDoc::GetAttributeText(element, number.name);
    if (IsIntOutOfRange(text)) Refuse(errors, FormatLanguageText(number.invalid, text), number.range());
  }
  return errors->empty();
}

CJexXForwardingJob MakeForwardingJob(const CJexXForwardingItem &forwarding, const std::string &loginHost) {
  CJexXForwardingJob job;
  // The forwarding record names its shared values as the mapping record does.
  static_cast<CJexXMappingJob &>(job) = MakeMappingJob(forwarding);
  job.username = forwarding.m_Username;
  // The worker never uses the password, and its command line is public. The login host is an
  // address text that may carry a scheme and a port; the worker connects to its host part.
  job.forwardingHost =
      forwarding.m_HostId == kForwardingHostIsLoginHost ? GetAddressHost(loginHost) : forwarding.m_ForwardingHostAddr;
  job.forwardingPort = forwarding.m_ForwardingListenPort;
  return job;
}

bool WriteMappingJob(const CJexXMappingJob &job, CJexXKeyValueContainer &container) {
  LaunchBlock block(container);
  return WriteSharedKeys(job, kStartMappingServerCommand, block);
}

bool WriteForwardingJob(const CJexXForwardingJob &job, CJexXKeyValueContainer &container) {
  LaunchBlock block(container);
  block.Text(kLaunchUsernameKey, job.username);
  block.AnsiText(kLaunchPasswordKey, job.password);
  block.Text(kLaunchForwardingHostKey, job.forwardingHost);
  block.Number(kLaunchForwardingPortKey, job.forwardingPort);
  return WriteSharedKeys(job, kStartForwardingClientCommand, block);
}

bool ReadMappingJob(const CJexXKeyValueContainer &container, CJexXMappingJob *job, std::vector<std::string> *errors) {
  ReadSharedKeys(container, job);
  return CheckMappingJob(*job, errors);
}

bool ReadForwardingJob(const CJexXKeyValueContainer &container, CJexXForwardingJob *job,
                       std::vector<std::string> *errors) {
  ReadSharedKeys(container, job);
  job->username = container.GetText(kLaunchUsernameKey);
  job->password = container.GetText(kLaunchPasswordKey);
  job->forwardingHost = container.GetText(kLaunchForwardingHostKey);
  job->forwardingPort = container.GetInt(kLaunchForwardingPortKey, 0);
  return CheckForwardingJob(*job, errors);
}

bool EncipherLaunchParameters(CJexXKeyValueContainer &container, const std::string &keyText,
                              std::string *parameterBlock, std::string *error) {
  parameterBlock->clear();
  CJexXSerializationStream stream;
  std::string text;
  std::string enciphered;
  if (!container.SaveToStream(stream, true) || !stream.GetText(text) ||
      !EncryptText(false, text, kKeyModeUtf16, enciphered, keyText)) {
    platform::SetError(error, GetLanguageText(kEncipherFailed));
    return false;
  }
  *parameterBlock = std::move(enciphered);
  return true;
}

bool ReadLaunchParameterBlock(const std::string &block, const std::string &digest, CJexXKeyValueContainer &container,
                              std::string *error) {
  if (block.empty()) {
    platform::SetError(error, GetLanguageText(kNoParametersPassed));
    return false;
  }
  // The block is Base64 text, so the ANSI conversion keeps it as it is; an unconvertible
  // character becomes "?", which the decoder skips like any character outside its alphabet.
  std::string text;
  CJexXSerializationStream stream;
  if (!DecryptText(ConvertToAnsi(block), kKeyModeUtf16, digest + GetWorkerKey(), text) ||
      !stream.WriteUtf8(text) ||
      !container.LoadFromStreamQuoted(false, stream, true)) {
    platform::SetError(error, GetLanguageText(kInvalidParametersPassed));
    return false;
  }
  return true;
}

bool BuildMappingServerLaunchParameters(const CJexXMappingJob &job, int64_t id, CJexXProcessItem *item,
                                        const std::string &workerPath, std::string *error) {
  item->m_Id = id;
  item->m_FileName = workerPath;
  std::vector<std::string> errors;
  if (!CheckMappingJob(job, &errors)) return RefuseJob(errors, item, error);
  CJexXKeyValueContainer container;
  const bool stored = WriteMappingJob(job, container);
  const std::string identity = job.mappingHost + std::to_string(job.mappingPort) + std::to_string(job.listenPort);
  return StoreLaunchParameters(container, stored, identity, &JoinQuoted, item, error);
}

bool BuildForwardingClientLaunchParameters(const CJexXForwardingJob &job, int64_t id, CJexXProcessItem *item,
                                           const std::string &workerPath, std::string *error) {
  item->m_Id = id;
  item->m_FileName = workerPath;
  std::vector<std::string> errors;
  if (!CheckForwardingJob(job, &errors)) return RefuseJob(errors, item, error);
  CJexXKeyValueContainer container;
  const bool stored = WriteForwardingJob(job, container);
  return StoreLaunchParameters(container, stored, job.username, &JoinPlain, item, error);
}

bool BuildForwardingClientLaunchParameters(const CJexXForwardingItem &forwarding, CJexXProcessItem *item,
                                           const std::string &workerPath, const std::string &loginHost,
                                           std::string *error) {
  return BuildForwardingClientLaunchParameters(MakeForwardingJob(forwarding, loginHost),
                                               forwarding.CJexXBaseIdItem::m_Id, item, workerPath, error);
}

std::string JoinJobErrors(const std::vector<std::string> &errors) {
  std::string joined;
  for (const std::string &message : errors) joined += (joined.empty() ? "" : " ") + message;
  return joined;
}
