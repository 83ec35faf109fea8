/*
 * Turns a mapping or forwarding job into enciphered launch parameters for a worker process, and
 * turns those parameters back into a checked job on the worker's side. Building checks the job,
 * writes its fields as keys into a key/value container, enciphers the saved container under a key
 * made from a digest of an identity plus the worker key, and stores the block and the digest,
 * joined, in the process item. Reading decrypts the block with the digest passed beside it, loads
 * the container, fills the job from the same keys, checks it again and unwraps bracketed IPv6
 * hosts for dialing. Each failed check adds one message, the passed value followed by what it must
 * be, and JoinJobErrors joins them. A refused or unenciphered job leaves the item with empty
 * parameters and the reason as its parameters error.
 */
#include "ipc/jexxworkerlaunch.h"

#include <algorithm>
#include <string_view>

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxknl.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxstrings.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/jexxhttpclient.h"
#include "platform/errortext.h"
#include "platform/netaddress.h"

namespace {

// StoreLaunchParameters sets this text again after any failure, so the caller sees it whether the
// keys could not be stored or the encipher step failed.
constexpr const char *kEncipherFailed = "CJexXProcess->Encipher launch parameters failed.";
// Given only for an empty block; every later failure of ReadLaunchParameterBlock gives
// kInvalidParametersPassed instead.
constexpr const char *kNoParametersPassed = "Brannock->No parameters passed.";
constexpr const char *kInvalidParametersPassed = "Brannock->Invalid parameters passed.";
// JoinQuoted wraps both the block and the digest in this, giving two quoted arguments.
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
// Takes two numbers: the highest time-out in milliseconds, then the same limit in seconds.
constexpr const char *kTimeoutRange = "Brannock->A time-out is a number of milliseconds from 0 to %d (%d seconds).";
constexpr const char *kNetTypeRange = "Brannock->A net type is %d (TCP) or %d (UDP).";
constexpr const char *kNetProtocolRange = "Brannock->A net protocol is %d (IPv4) or %d (IPv6).";
constexpr const char *kMaxConnectionsRange = "Brannock->Max connections is a number from 0 to %d.";
constexpr const char *kHostForm =
    "Brannock->A host is an IPv4 address, an IPv6 address (bare or in brackets) or a host name: labels of letters, "
    "digits and hyphens joined by dots, the last not a number, at most 253 characters.";
// Added by CheckMappingJob only when every other check passed.
constexpr const char *kInvalidDestination = "Brannock->Invalid destination \"%s\" port %d passed.";
constexpr const char *kDestinationIsListener =
    "Brannock->A mapping's destination must not be its own listen port on this host.";

// The limits of a host name in the resolver's text form.
constexpr size_t kHighestHostNameLength = 253;
constexpr size_t kHighestLabelLength = 63;
constexpr char kLabelSeparator = '.';
constexpr char kLabelHyphen = '-';
// IsLocalhostName compares the lowercased name with these; the leading dot makes "a.localhost"
// match and "notlocalhost" not.
constexpr std::string_view kLocalhost = "localhost";
constexpr std::string_view kUnderLocalhost = ".localhost";

// The number keys both jobs carry, with the field each fills.
struct NumberKey {
  const char *key;
  // A pointer to member, so WriteSharedKeys and ReadSharedKeys walk one table: a row added here is
  // written and read under the same key.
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
  // Collects the stored result of several keys so a writer can set all of them and check once.
  explicit LaunchBlock(CJexXKeyValueContainer &container) : m_Container(container) {}
  // SetValue runs before the && so every key is still attempted after a failure, while m_Stored
  // stays false once it is false.
  void Text(const char *key, const std::string &value) { m_Stored = m_Container.SetValue(key, value) && m_Stored; }
  void Number(const char *key, int64_t value) { Text(key, std::to_string(value)); }
  void AnsiText(const char *key, const std::string &value) {
    // Used only for the password key.
    m_Stored = m_Container.SetAnsiValue(key, value.c_str()) && m_Stored;
  }
  bool IsStored() const { return m_Stored; }

 private:
  CJexXKeyValueContainer &m_Container;
  bool m_Stored = true;
};

// The keys both jobs carry: every number key, the time-out and the mapping host.
bool WriteSharedKeys(const CJexXMappingJob &job, const char *command, LaunchBlock &block) {
  // The command key tells the worker which job the block holds.
  block.Text(kLaunchCommandKey, command);
  for (const NumberKey &number : kNumberKeys) block.Number(number.key, job.*number.field);
  block.Number(kLaunchTimeoutMillisKey, job.timeoutMillis);
  block.Text(kLaunchMappingHostKey, job.mappingHost);
  return block.IsStored();
}

void ReadSharedKeys(const CJexXKeyValueContainer &container, CJexXMappingJob *job) {
  // A missing or unreadable key reads as 0 and is left for the check to judge.
  for (const NumberKey &number : kNumberKeys) job->*number.field = container.GetInt(number.key, 0);
  // Read wider than the worker keeps it, so that a value past its range is refused, not wrapped.
  job->timeoutMillis = ParseInt64(container.GetText(kLaunchTimeoutMillisKey), 0);
  job->mappingHost = container.GetText(kLaunchMappingHostKey);
}

// Each message is one sentence: the passed value, a space, then the allowed range or form.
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
  // Both limits are allowed: a port equal to kLowestLaunchPort or kHighestLaunchPort passes.
  if (port < kLowestLaunchPort || port > kHighestLaunchPort) Refuse(errors, FormatLanguageText(message, port), PortRange());
}

// A host a worker dials: present, and one that it can dial.
void CheckDialableHost(const std::string &host, std::vector<std::string> *errors) {
  // An empty host gets the "must not be empty" text rather than the longer form text, and only one
  // message.
  if (host.empty()) return Refuse(errors, FormatLanguageText(kInvalidHostName, host), GetLanguageText(kHostRequired));
  if (!IsDialableHost(host)) Refuse(errors, FormatLanguageText(kInvalidHostName, host), GetLanguageText(kHostForm));
}

// The name without the one dot that may end it, which the resolver ignores.
std::string_view WithoutFinalDot(std::string_view name) {
  // Only one dot is removed: "example.com.." keeps a final dot, its last label is then empty and
  // IsLabel refuses it.
  if (!name.empty() && name.back() == kLabelSeparator) name.remove_suffix(1);
  return name;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLabelCharacter(char c) {
  // ASCII letters only; no other byte is a label character.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == kLabelHyphen;
}

bool IsLabel(std::string_view label) {
  // A label has 1 to 63 characters and neither starts nor ends with a hyphen.
  return !label.empty() && label.size() <= kHighestLabelLength && label.front() != kLabelHyphen &&
         label.back() != kLabelHyphen && std::all_of(label.begin(), label.end(), IsLabelCharacter);
}

// A name ending in a number is a mistyped address: no top-level domain is one, and the resolver
// reads some of them ("127.1") as an IPv4 address without a lookup.
bool IsHostName(const std::string &host) {
  const std::string_view name = WithoutFinalDot(host);
  if (name.empty() || name.size() > kHighestHostNameLength || platform::IsOldStyleIPv4Text(std::string(name)))
    return false;
  // Walks the labels left to right; std::min turns npos from the last find into the name's end, so
  // the last label is checked too.
  for (size_t start = 0;;) {
    const size_t end = std::min(name.find(kLabelSeparator, start), name.size());
    const std::string_view label = name.substr(start, end - start);
    if (!IsLabel(label)) return false;
    // Only the last label may not be all digits: "host1.example" passes, "a.b.9" fails,
    // "9.example" passes.
    if (end == name.size()) return !std::all_of(label.begin(), label.end(), IsDigit);
    start = end + 1;
  }
}

// "localhost" and the names under it, which the resolver keeps on the loopback addresses.
bool IsLocalhostName(const std::string &host) {
  // "LocalHost." becomes "localhost" after the final dot is removed and ASCII letters are lowered,
  // and counts as local.
  std::string name(WithoutFinalDot(host));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return name == kLocalhost || name.ends_with(kUnderLocalhost);
}

// An address of this machine: one that a connect sends to itself.
bool IsThisHostAddress(const platform::IpAddress &address) {
  // A loopback or unspecified address counts without asking for the interface list.
  if (platform::IsLoopbackOrUnspecified(address)) return true;
  std::vector<platform::IpAddress> interfaces;
  // Without the list nothing more is known to be local.
  if (!platform::GetInterfaceAddresses(&interfaces, nullptr)) return false;
  // An address counts only when it equals one of the interface addresses exactly.
  return std::find(interfaces.begin(), interfaces.end(), address) != interfaces.end();
}

void CheckChoice(int32_t value, int32_t zero, int32_t one, const char *message, std::string (*range)(),
                 std::vector<std::string> *errors) {
  // The range text is built only when the value is neither of the two allowed ones.
  if (value != zero && value != one) Refuse(errors, FormatLanguageText(message, value), range());
}

// The checks both jobs make after their hosts and ports.
void CheckTimeoutAndNet(const CJexXMappingJob &job, std::vector<std::string> *errors) {
  // timeoutMillis is compared as read, before any narrowing, so 0 and kHighestTimeoutMillis both
  // pass.
  if (job.timeoutMillis < 0 || job.timeoutMillis > kHighestTimeoutMillis)
    Refuse(errors, FormatLanguageText(kInvalidTimeout, job.timeoutMillis), TimeoutRange());
  // The listen side and the destination side are checked separately, each against the same pair of
  // allowed values.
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
  // Builds the range text for the message; called only when the attribute is refused.
  std::string (*range)();
};
// The order of these rows is the order of the messages CheckMappingNumberTexts returns.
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
  // Stays empty when the keys were not all stored, because the && skips the encipher step.
  std::string block;
  if (!stored || !EncipherLaunchParameters(container, digest + GetWorkerKey(), &block, error)) {
    const std::string reason = GetLanguageText(kEncipherFailed);
    platform::SetError(error, reason);
    item->m_Parameters.clear();
    item->SetParametersError(reason);
    return false;
  }
  // The digest travels in the clear beside the block, so the worker can rebuild the same key from
  // it.
  item->m_Parameters = join(block, digest);
  item->SetParametersError(std::string());
  return true;
}

// A job that fails its check leaves the item without parameters: its worker would refuse it.
bool RefuseJob(const std::vector<std::string> &errors, CJexXProcessItem *item, std::string *error) {
  // The item gets every failed check's message, not only the first.
  const std::string reason = JoinJobErrors(errors);
  platform::SetError(error, reason);
  item->m_Parameters.clear();
  item->SetParametersError(reason);
  return false;
}

std::string JoinQuoted(const std::string &block, const std::string &digest) {
  // With block B and digest D this gives "B" "D" with the quotes, separated by one space.
  return kQuote + block + kQuote + ' ' + kQuote + digest + kQuote;
}

// With block B and digest D this gives B D: no quotes.
std::string JoinPlain(const std::string &block, const std::string &digest) { return block + ' ' + digest; }

}  // namespace

bool CheckMappingJob(const CJexXMappingJob &job, std::vector<std::string> *errors) {
  // Cleared first, so the list holds only this job's messages.
  errors->clear();
  CheckPort(job.listenPort, kInvalidListenPort, errors);
  CheckDialableHost(job.mappingHost, errors);
  CheckPort(job.mappingPort, kInvalidMappingPort, errors);
  CheckTimeoutAndNet(job, errors);
  // The own-listener test runs only on a job whose ports, host, time-out and net choices all
  // passed.
  if (errors->empty() && IsOwnListenSocket(job))
    Refuse(errors, FormatLanguageText(kInvalidDestination, job.mappingHost, job.mappingPort),
           GetLanguageText(kDestinationIsListener));
  return errors->empty();
}

bool CheckForwardingJob(const CJexXForwardingJob &job, std::vector<std::string> *errors) {
  // Forwarding host and port are checked before the mapping pair, and no own-listener test is
  // made.
  errors->clear();
  CheckDialableHost(job.forwardingHost, errors);
  CheckPort(job.forwardingPort, kInvalidForwardingPort, errors);
  CheckDialableHost(job.mappingHost, errors);
  CheckPort(job.mappingPort, kInvalidMappingPort, errors);
  CheckTimeoutAndNet(job, errors);
  return errors->empty();
}

bool CheckMaxConnections(int32_t maxConnections, std::vector<std::string> *errors) {
  // Refuses only negative values, and appends to errors without clearing them first.
  if (maxConnections >= 0) return true;
  Refuse(errors, FormatLanguageText(kInvalidMaxConnections, maxConnections), MaxConnectionsRange());
  return false;
}

bool IsDialableHost(const std::string &host) {
  platform::IpAddress address;
  // Accepts an address, with a bracketed IPv6 address unwrapped first, or else a name IsHostName
  // accepts.
  return platform::ParseIpAddress(GetDialHost(host), &address) || IsHostName(host);
}

std::string GetDialHost(const std::string &host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return host;
  const std::string inside = host.substr(1, host.size() - 2);
  platform::IpAddress address;
  return platform::ParseIpAddress(inside, &address) && address.ipv6 ? inside : host;
}

bool IsOwnListenSocket(const CJexXMappingJob &job) {
  // A listener takes only its own transport and family: an IPv6 socket of ours never takes IPv4.
  if (job.destinationNetType != job.netType || job.destinationNetProtocol != job.netProtocol ||
      job.mappingPort != job.listenPort)
    return false;
  // Any localhost name counts as this host whatever the protocol; an address counts only when its
  // family matches netProtocol and it belongs to this machine.
  const std::string host = GetDialHost(job.mappingHost);
  if (IsLocalhostName(host)) return true;
  platform::IpAddress address;
  return platform::ParseIpAddress(host, &address) && address.ipv6 == (job.netProtocol == kJobNetProtocolIPv6) &&
         IsThisHostAddress(address);
}

// Checks the attribute texts before they are read as numbers, so a value IsIntOutOfRange flags is
// refused rather than wrapped.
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
  // Returns false when any key could not be stored; the container may then hold some of them.
  return WriteSharedKeys(job, kStartMappingServerCommand, block);
}

bool WriteForwardingJob(const CJexXForwardingJob &job, CJexXKeyValueContainer &container) {
  LaunchBlock block(container);
  // These keys go into the same block before the shared ones, and the one IsStored result from
  // WriteSharedKeys covers all of them.
  block.Text(kLaunchUsernameKey, job.username);
  block.AnsiText(kLaunchPasswordKey, job.password);
  block.Text(kLaunchForwardingHostKey, job.forwardingHost);
  block.Number(kLaunchForwardingPortKey, job.forwardingPort);
  return WriteSharedKeys(job, kStartForwardingClientCommand, block);
}

bool ReadMappingJob(const CJexXKeyValueContainer &container, CJexXMappingJob *job, std::vector<std::string> *errors) {
  ReadSharedKeys(container, job);
  // The check runs on the host as written, brackets included.
  const bool valid = CheckMappingJob(*job, errors);
  // The host is unwrapped even when the check failed; the caller must look at the returned result.
  job->mappingHost = GetDialHost(job->mappingHost);
  return valid;
}

bool ReadForwardingJob(const CJexXKeyValueContainer &container, CJexXForwardingJob *job,
                       std::vector<std::string> *errors) {
  ReadSharedKeys(container, job);
  job->username = container.GetText(kLaunchUsernameKey);
  job->password = container.GetText(kLaunchPasswordKey);
  job->forwardingHost = container.GetText(kLaunchForwardingHostKey);
  job->forwardingPort = container.GetInt(kLaunchForwardingPortKey, 0);
  // Both hosts are checked as written and then unwrapped for dialing.
  const bool valid = CheckForwardingJob(*job, errors);
  job->forwardingHost = GetDialHost(job->forwardingHost);
  job->mappingHost = GetDialHost(job->mappingHost);
  return valid;
}

bool EncipherLaunchParameters(CJexXKeyValueContainer &container, const std::string &keyText,
                              std::string *parameterBlock, std::string *error) {
  // Cleared first, so a failure leaves the caller an empty block.
  parameterBlock->clear();
  CJexXSerializationStream stream;
  std::string text;
  std::string enciphered;
  // Saving, taking the text and enciphering run in order, and the first failure stops the rest
  // with the same message.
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
  // An empty block is refused before any decrypt is tried.
  if (block.empty()) {
    platform::SetError(error, GetLanguageText(kNoParametersPassed));
    return false;
  }
  // The block is Base64 text, so the ANSI conversion keeps it as it is; an unconvertible
  // character becomes "?", which the decoder skips like any character outside its alphabet.
  std::string text;
  CJexXSerializationStream stream;
  // The digest passed beside the block plus the worker key rebuilds the key used by
  // StoreLaunchParameters.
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
  // Id and path are set before the check, so a refused item still carries them.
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
  // The user name is the identity here, and the parameters are joined without quotes.
  return StoreLaunchParameters(container, stored, job.username, &JoinPlain, item, error);
}

bool BuildForwardingClientLaunchParameters(const CJexXForwardingItem &forwarding, CJexXProcessItem *item,
                                           const std::string &workerPath, const std::string &loginHost,
                                           std::string *error) {
  // The id comes from the record's CJexXBaseIdItem part.
  return BuildForwardingClientLaunchParameters(MakeForwardingJob(forwarding, loginHost),
                                               forwarding.CJexXBaseIdItem::m_Id, item, workerPath, error);
}

std::string JoinJobErrors(const std::vector<std::string> &errors) {
  std::string joined;
  // Messages are joined with one space and no leading space; an empty list gives an empty text.
  for (const std::string &message : errors) joined += (joined.empty() ? "" : " ") + message;
  return joined;
}
