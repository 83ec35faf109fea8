#include "ipc/jexxworkerlaunch.h"

#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxknl.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxstream.h"
#include "foundation/jexxstrings.h"
#include "ipc/jexxhttpclient.h"
#include "platform/errortext.h"

namespace {

constexpr const char *kEncipherFailed = "CJexXProcess->Encipher launch parameters failed.";
constexpr const char *kNoParametersPassed = "Brannock->No parameters passed.";
constexpr const char *kInvalidParametersPassed = "Brannock->Invalid parameters passed.";
constexpr const char kQuote = '"';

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

std::string JoinQuoted(const std::string &block, const std::string &digest) {
  return kQuote + block + kQuote + ' ' + kQuote + digest + kQuote;
}

std::string JoinPlain(const std::string &block, const std::string &digest) { return block + ' ' + digest; }

}  // namespace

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

bool BuildMappingServerLaunchParameters(const CJexXMappingLaunchValues &mapping, CJexXProcessItem *item,
                                        const std::string &workerPath, std::string *error) {
  item->m_Id = mapping.id;
  item->m_FileName = workerPath;
  CJexXKeyValueContainer container;
  LaunchBlock block(container);
  block.Text(kLaunchCommandKey, kStartMappingServerCommand);
  block.Number(kLaunchTimeoutMillisKey, int64_t{mapping.timeoutSeconds} * kMillisPerSecond);
  block.Number(kLaunchNetProtocolKey, mapping.netProtocol);
  block.Number(kLaunchNetTypeKey, mapping.netType);
  block.Number(kLaunchDestinationNetProtocolKey, mapping.destinationNetProtocol);
  block.Number(kLaunchDestinationNetTypeKey, mapping.destinationNetType);
  block.Number(kLaunchListenPortKey, mapping.listenPort);
  block.Text(kLaunchMappingHostKey, mapping.hostAddr);
  block.Number(kLaunchMappingPortKey, mapping.port);
  const std::string identity = mapping.hostAddr + std::to_string(mapping.port) + std::to_string(mapping.listenPort);
  return StoreLaunchParameters(container, block.IsStored(), identity, &JoinQuoted, item, error);
}

bool BuildForwardingClientLaunchParameters(const CJexXForwardingItem &forwarding, CJexXProcessItem *item,
                                           const std::string &workerPath, const std::string &loginHost,
                                           std::string *error) {
  item->m_Id = forwarding.CJexXBaseIdItem::m_Id;
  item->m_FileName = workerPath;
  CJexXKeyValueContainer container;
  LaunchBlock block(container);
  block.Text(kLaunchCommandKey, kStartForwardingClientCommand);
  block.Number(kLaunchTimeoutMillisKey, int64_t{forwarding.m_TimeoutSeconds} * kMillisPerSecond);
  block.Text(kLaunchUsernameKey, forwarding.m_Username);
  // The worker never uses the password, and its command line is public.
  block.AnsiText(kLaunchPasswordKey, std::string());
  // The login host is an address text that may carry a scheme and a port; the worker connects
  // to its host part.
  block.Text(kLaunchForwardingHostKey, forwarding.m_HostId == kForwardingHostIsLoginHost
                                           ? GetAddressHost(loginHost)
                                           : forwarding.m_ForwardingHostAddr);
  block.Number(kLaunchNetTypeKey, forwarding.m_NetType);
  block.Number(kLaunchNetProtocolKey, forwarding.m_NetProtocol);
  block.Number(kLaunchDestinationNetTypeKey, forwarding.m_DestinationNetType);
  block.Number(kLaunchDestinationNetProtocolKey, forwarding.m_DestinationNetProtocol);
  block.Number(kLaunchForwardingPortKey, forwarding.m_ForwardingListenPort);
  block.Number(kLaunchListenPortKey, forwarding.m_ListenPort);
  block.Text(kLaunchMappingHostKey, forwarding.m_HostAddr);
  block.Number(kLaunchMappingPortKey, forwarding.m_Port);
  return StoreLaunchParameters(container, block.IsStored(), forwarding.m_Username, &JoinPlain, item, error);
}
