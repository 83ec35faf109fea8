/*
 * Tests of the worker launch block. Each test builds process items from mapping and forwarding
 * records or jobs and splits their parameters into words the way the worker receives them. It then
 * reads the block back two ways: on its own with DecryptText and a line reader, and through the
 * worker's reader ReadLaunchParameterBlock with ReadMappingJob or ReadForwardingJob. A pinned
 * block fixes the bytes of the whole chain. Further tests cover the check messages of every value
 * a worker cannot serve, which hosts are dialable and how they are dialled, mappings that point
 * back at their own listener, record-level checks and worker key texts. The fixture first asserts
 * that the worker key and cipher fill are the defaults, which the expected digests and pinned
 * block assume.
 */
#include "ipc/jexxworkerlaunch.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "foundation/jexxbaseitem.h"
#include "foundation/jexxbuiltinkeys.h"
#include "foundation/jexxknl.h"
#include "platform/childprocess.h"
#include "platform/netaddress.h"

namespace {

using KeyValues = std::map<std::string, std::string>;

// What the check says after a host no worker can dial, and after a mapping to itself.
constexpr const char *kHostForm =
    " A host is an IPv4 address, an IPv6 address (bare or in brackets) or a host name: labels of letters, digits and "
    "hyphens joined by dots, the last not a number, at most 253 characters.";
// Appended after "Invalid destination ... passed." when a mapping's destination is the socket it
// listens on.
constexpr const char *kOwnListener = " A mapping's destination must not be its own listen port on this host.";

// A record with the mapping record's fields, as the storage layer's mapping record has them.
struct TestMappingRecord : CJexXBaseIdItem,
                           CJexXBaseTitleItem,
                           CJexXBaseTimeoutSecondsItem,
                           CJexXBaseNetProtocolItem,
                           CJexXBaseNetTypeItem,
                           CJexXBaseDestinationNetProtocolItem,
                           CJexXBaseDestinationNetTypeItem,
                           CJexXBaseListenPortItem,
                           CJexXBaseMaxConnectionsItem,
                           CJexXBaseHostAddrItem,
                           CJexXBasePortItem {};

// The two parameters of a worker's command line as the worker receives them: the words of
// the process item's command line after the program's name.
struct Parameters {
  // P: the enciphered, Base64-coded container, the second word of the command line.
  std::string block;
  // D: the 32-digit job digest, the third word, from which the worker rebuilds the cipher key.
  std::string digest;
};

// Builds the command line from the stored parameters and splits it as a process's argument list
// would be split. This holds whether P and D were quoted (mapping) or bare (forwarding). Exactly
// three words are expected, and the first one is skipped. On any other count the failure is
// recorded and empty parameters are returned, so a later decipher fails instead of indexing past
// the vector.
Parameters WorkerParameters(const CJexXProcessItem &item) {
  const std::vector<std::string> words =
      platform::SplitCommandLine(CJexXProcessItem::BuildCommandLine(item.m_Parameters, ""));
  EXPECT_EQ(words.size(), 3u) << item.m_Parameters;
  if (words.size() != 3) return {};
  return {words[1], words[2]};
}

// Reads a block back as the format says, without the writer's code: Base64, the enciphered
// container under the UTF-16LE bytes of the digest and the worker key, then the lines
// "key"="value" ended by CR LF. A line of another shape is kept under "<bad line>".
std::string DecipherText(const Parameters &parameters) {
  // Left empty when DecryptText fails, so the caller's comparison also fails and shows the
  // difference.
  std::string text;
  // The key text is D followed by the current worker key; kKeyModeUtf16 takes its UTF-16LE code
  // units as the key bytes, as the header describes.
  EXPECT_TRUE(DecryptText(parameters.block, kKeyModeUtf16, parameters.digest + GetWorkerKey(), text));
  return text;
}

// Splits the text at each CR LF and keeps lines of the form "key"="value" in a sorted map. Every
// other line, including a value holding a quote or backslash, is concatenated under "<bad line>",
// so a comparison with the expected map names it.
KeyValues ReadLines(const std::string &text) {
  KeyValues values;
  // Neither key nor value may contain a double quote or a backslash, so an escaped value never
  // matches and lands under "<bad line>".
  const std::regex line("\"([^\"\\\\]*)\"=\"([^\"\\\\]*)\"");
  size_t at = 0;
  while (at < text.size()) {
    // For "\"a\"=\"1\"\r\n", end is 7, the line is the first 7 characters and at becomes 9, the
    // text's size, so the loop stops without reading an empty line after the final CR LF.
    const size_t end = text.find("\r\n", at);
    const std::string one = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::smatch match;
    if (std::regex_match(one, match, line))
      values[match[1]] = match[2];
    else
      values["<bad line>"] += one;
    // A last line without CR LF is still read once, then the loop ends.
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return values;
}

// A host name of 253 characters, the most there may be.
std::string LongestHostName() {
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters, and the last label is letters, so it is not
  // all digits.
  const std::string label(63, 'a');
  return label + "." + label + "." + label + "." + std::string(61, 'z');
}

// Every test in the fixture depends on the default worker key and cipher fill.
class WorkerLaunch : public testing::Test {
 protected:
  void SetUp() override {
    // When the variable named by kWorkerKeyVariable changes the worker key, the expected digests
    // and decipherings no longer hold, so the test stops here with that name.
    ASSERT_STREQ(GetWorkerKey().c_str(), kDefaultWorkerKey) << kWorkerKeyVariable << " is set";
    // The pinned block below is only reproducible with the default cipher fill.
    ASSERT_EQ(GetCipherFill(), kDefaultCipherFill) << kCipherFillVariable << " is set";
  }
};

// A mapping record built with a title and a connection limit, neither of which the worker
// receives.
TEST_F(WorkerLaunch, AMappingJobCarriesExactlyItsKeysBehindItsDigest) {
  // Title and max connections are set so that their absence from the block is checked as well.
  TestMappingRecord mapping;
  mapping.CJexXBaseIdItem::m_Id = 42;
  mapping.m_Title = "not passed";
  mapping.m_TimeoutSeconds = 30;
  mapping.m_NetProtocol = 1;
  mapping.m_NetType = 0;
  mapping.m_DestinationNetProtocol = 0;
  mapping.m_DestinationNetType = 1;
  mapping.m_ListenPort = 8080;
  mapping.m_MaxConnections = 99;
  mapping.m_HostAddr = "10.0.0.1";
  mapping.m_Port = 80;
  CJexXProcessItem item;
  std::string error;
  ASSERT_TRUE(BuildMappingServerLaunchParameters(mapping, &item, "/opt/app/bin/BrannockDaemon", &error)) << error;
  // The item takes the record's id, here 42.
  EXPECT_EQ(item.m_Id, 42);
  EXPECT_EQ(item.m_FileName, "/opt/app/bin/BrannockDaemon");
  // A successful build leaves no parameters error.
  EXPECT_EQ(item.GetParametersError(), "");

  // T = "10.0.0.1808080", 14 code units: the digest of "2" T "4".
  EXPECT_TRUE(std::regex_match(item.m_Parameters,
                               std::regex("\"[A-Za-z0-9+/]+=*\" \"48f12e45a0d874817be3c5add0545d45\"")))
      << item.m_Parameters;
  // The digest seen by the worker is the one inside the quotes of m_Parameters.
  const Parameters parameters = WorkerParameters(item);
  EXPECT_EQ(parameters.digest, "48f12e45a0d874817be3c5add0545d45");
  // Deciphered without ReadLaunchParameterBlock, so this check does not depend on the worker's
  // reader.
  const std::string text = DecipherText(parameters);
  // The saved text lists the keys in alphabetical order, each line ended by CR LF; the 30-second
  // time-out arrives as 30000 milliseconds.
  EXPECT_EQ(text,
            "\"cmd\"=\"start_mapping_server\"\r\n"
            "\"destination_net_protocol\"=\"0\"\r\n"
            "\"destination_net_type\"=\"1\"\r\n"
            "\"listenport\"=\"8080\"\r\n"
            "\"mapping_host\"=\"10.0.0.1\"\r\n"
            "\"mapping_port\"=\"80\"\r\n"
            "\"net_protocol\"=\"1\"\r\n"
            "\"net_type\"=\"0\"\r\n"
            "\"timeoutmillis\"=\"30000\"\r\n");
  // Repeats the check through the line reader, which also shows that no line falls under "<bad
  // line>".
  EXPECT_EQ(ReadLines(text), (KeyValues{{"cmd", "start_mapping_server"},
                                        {"destination_net_protocol", "0"},
                                        {"destination_net_type", "1"},
                                        {"listenport", "8080"},
                                        {"mapping_host", "10.0.0.1"},
                                        {"mapping_port", "80"},
                                        {"net_protocol", "1"},
                                        {"net_type", "0"},
                                        {"timeoutmillis", "30000"}}));
}

// One forwarding record is built under eight login hosts. The stored password, encryption
// algorithm and connection limit must never reach the block.
TEST_F(WorkerLaunch, AForwardingJobCarriesItsKeysAnEmptyPasswordAndTheRightHost) {
  CJexXForwardingItem forwarding;
  forwarding.CJexXBaseIdItem::m_Id = 7;
  forwarding.m_Username = "alice";
  // Must come out as an empty "password" value in every case.
  forwarding.m_Password = "secret";
  forwarding.m_ForwardingHostAddr = "fwd.example.net";
  forwarding.m_TimeoutSeconds = 45;
  forwarding.m_NetType = 1;
  forwarding.m_NetProtocol = 0;
  forwarding.m_DestinationNetType = 0;
  forwarding.m_DestinationNetProtocol = 1;
  forwarding.m_ForwardingListenPort = 9001;
  forwarding.m_ListenPort = 22;
  forwarding.m_HostAddr = "192.168.1.5";
  forwarding.m_Port = 2222;
  forwarding.m_MaxConnections = 5;
  forwarding.m_EncryptAlgorithm = 3;
  // The login host is an address text; the worker gets its host part, which a connect takes.
  const struct {
    int64_t hostId;
    const char *loginHost;
    const char *host;
  } cases[] = {
      {-1, "login.example.org", "login.example.org"},
      {-1, "login.example.org:9990", "login.example.org"},
      {-1, "https://login.example.org", "login.example.org"},
      {-1, "HTTP://login.example.org:8080/any/path", "login.example.org"},
      {-1, "[::1]:9990", "::1"},
      {-1, "https://[2001:db8::7]:8443/any/path", "2001:db8::7"},
      {-1, "::1", "::1"},
      {12, "https://login.example.org:8443", "fwd.example.net"},
  };
  // host_id -1 takes the host part of the login address, stripping scheme, port, path and IPv6
  // brackets; any other host_id, here 12, takes the record's forwarding host and ignores the login
  // address.
  for (const auto &c : cases) {
    forwarding.m_HostId = c.hostId;
    CJexXProcessItem item;
    std::string error;
    // loginHost is passed per case; for host_id 12 it has no effect on the block.
    ASSERT_TRUE(BuildForwardingClientLaunchParameters(forwarding, &item, "/w", c.loginHost, &error)) << error;
    EXPECT_EQ(item.m_Id, 7);
    // T is the user name alone: the digest travels where every local user can read it. "alice"
    // has 5 code units: the digest of "2alice0".
    EXPECT_TRUE(std::regex_match(item.m_Parameters, std::regex("[A-Za-z0-9+/]+=* [0-9a-f]{32}")))
        << item.m_Parameters;
    const Parameters parameters = WorkerParameters(item);
    // The same digest in every case: T holds the user name alone, so neither host affects D.
    EXPECT_EQ(parameters.digest, "4db515dd30b7729ecee900e9c3eff9d9");
    // The listen port 22 is carried even though the worker only logs it; the forwarding port is
    // the record's forwarding listen port, 9001.
    EXPECT_EQ(ReadLines(DecipherText(parameters)), (KeyValues{{"cmd", "start_forwarding_client"},
                                                              {"destination_net_protocol", "1"},
                                                              {"destination_net_type", "0"},
                                                              {"forwarding_host", c.host},
                                                              {"forwarding_port", "9001"},
                                                              {"listenport", "22"},
                                                              {"mapping_host", "192.168.1.5"},
                                                              {"mapping_port", "2222"},
                                                              {"net_protocol", "0"},
                                                              {"net_type", "1"},
                                                              {"password", ""},
                                                              {"timeoutmillis", "45000"},
                                                              {"username", "alice"}}))
        << "host_id " << c.hostId << ", login host " << c.loginHost;
  }
}

// The whole chain pinned by its bytes: the block of a fixed container under a fixed key.
TEST_F(WorkerLaunch, TheEncipheredBlockOfAFixedJobIsStable) {
  // A container of two keys, set directly rather than by WriteMappingJob, so only the enciphering
  // is pinned.
  CJexXKeyValueContainer container;
  ASSERT_TRUE(container.SetValue("cmd", CJexXVariant("start_mapping_server")));
  ASSERT_TRUE(container.SetValue("listenport", CJexXVariant("8080")));
  std::string block, error;
  // The key text begins with the digest of the first mapping test; the same block is read back in
  // the next test from that digest alone.
  ASSERT_TRUE(EncipherLaunchParameters(container, "48f12e45a0d874817be3c5add0545d45k4Rm-Wz8!pQe", &block, &error))
      << error;
  // Any change to compression, cipher, key bytes or Base64 coding changes these characters.
  EXPECT_EQ(block,
            "TFpXQzAxAAANAAAAAAAAADMAAAAAAAAAAQAAAAAAAABoiWmmG1f1Q6caaJm10OLESkfc9XJ8KWyx40N7YLsGKhPlW6SmYrMEj9EnpH1Jo8a4YOB/"
            "UJHjBQ==");
  std::string text;
  // Deciphering with the same key text gives back the container's quoted text, keys in order and
  // lines ended by CR LF.
  ASSERT_TRUE(DecryptText(block, kKeyModeUtf16, "48f12e45a0d874817be3c5add0545d45k4Rm-Wz8!pQe", text));
  EXPECT_EQ(text, "\"cmd\"=\"start_mapping_server\"\r\n\"listenport\"=\"8080\"\r\n");
}

// The worker's reader takes the pinned block above back, and what either builder writes.
TEST_F(WorkerLaunch, TheWorkersReaderTakesBackTheBlocksTheBuildersWrite) {
  // The same pinned block as above.
  const std::string golden =
      "TFpXQzAxAAANAAAAAAAAADMAAAAAAAAAAQAAAAAAAABoiWmmG1f1Q6caaJm10OLESkfc9XJ8KWyx40N7YLsGKhPlW6SmYrMEj9EnpH1Jo8a4YOB/"
      "UJHjBQ==";
  CJexXKeyValueContainer read;
  std::string error;
  // The worker's reader is given only the digest and rebuilds the rest of the key itself.
  ASSERT_TRUE(ReadLaunchParameterBlock(golden, "48f12e45a0d874817be3c5add0545d45", read, &error)) << error;
  EXPECT_EQ(read.GetCount(), 2);
  EXPECT_EQ(read.GetText("cmd"), "start_mapping_server");
  // The value is stored as the text "8080" and GetInt reads it as a number; -1 would show a
  // missing or unreadable key.
  EXPECT_EQ(read.GetInt("listenport", -1), 8080);

  // Every field left unset keeps its default: TCP, IPv4 and no time-out.
  TestMappingRecord mapping;
  mapping.m_HostAddr = "relay-7.example";
  // Not ASCII, and quotes: the user name of the forwarding below.
  mapping.m_Port = 443;
  mapping.m_ListenPort = 8443;
  CJexXForwardingItem forwarding;
  forwarding.m_Username = "J\xC3\xBCrgen \"the\" user";
  // A host_id other than -1, so the empty login address passed below is never used.
  forwarding.m_HostId = 3;
  forwarding.m_ForwardingHostAddr = "fwd.example.net";
  forwarding.m_ForwardingListenPort = 9000;
  // The service's host is loopback, but this is a forwarding, so the mapping's own-listener check
  // does not apply here.
  forwarding.m_HostAddr = "127.0.0.1";
  forwarding.m_Port = 22;
  CJexXProcessItem mappingItem, forwardingItem;
  // Both builds write into error; a failure stops the test with that text.
  ASSERT_TRUE(BuildMappingServerLaunchParameters(mapping, &mappingItem, "/w", &error)) << error;
  ASSERT_TRUE(BuildForwardingClientLaunchParameters(forwarding, &forwardingItem, "/w", "", &error)) << error;
  const Parameters mappingWords = WorkerParameters(mappingItem);
  const Parameters forwardingWords = WorkerParameters(forwardingItem);
  // The container still holds the two keys of the pinned block.
  ASSERT_TRUE(ReadLaunchParameterBlock(mappingWords.block, mappingWords.digest, read, &error)) << error;
  EXPECT_EQ(read.GetText("mapping_host"), mapping.m_HostAddr);
  EXPECT_EQ(read.GetInt("mapping_port", -1), 443);
  // Nine keys, not eleven: a load replaces the container's contents instead of adding to them.
  EXPECT_EQ(read.GetCount(), 9) << "loading replaces what the container held";
  ASSERT_TRUE(ReadLaunchParameterBlock(forwardingWords.block, forwardingWords.digest, read, &error)) << error;
  // The non-ASCII bytes and the double quotes of the user name come back unchanged.
  EXPECT_EQ(read.GetText("username"), forwarding.m_Username);
  EXPECT_EQ(read.GetText("forwarding_host"), "fwd.example.net");
}

// Inputs the worker's reader must refuse, each with its message.
TEST_F(WorkerLaunch, TheWorkersReaderRefusesWhatItCannotRead) {
  const std::string golden =
      "TFpXQzAxAAANAAAAAAAAADMAAAAAAAAAAQAAAAAAAABoiWmmG1f1Q6caaJm10OLESkfc9XJ8KWyx40N7YLsGKhPlW6SmYrMEj9EnpH1Jo8a4YOB/"
      "UJHjBQ==";
  // The right digest, so every failure below comes from the block itself.
  const std::string digest = "48f12e45a0d874817be3c5add0545d45";
  const struct {
    const char *name;
    std::string block;
    std::string digest;
    const char *error;
  } cases[] = {
      {"empty block", "", digest, "No parameters passed."},
      {"no Base64 at all", "%%% -- %%%", digest, "Invalid parameters passed."},
      {"cut short", golden.substr(0, 60), digest, "Invalid parameters passed."},
      {"one character changed", "X" + golden.substr(1), digest, "Invalid parameters passed."},
  };
  for (const auto &c : cases) {
    CJexXKeyValueContainer read;
    std::string error;
    // A fresh container in each case, so no result depends on a previous case.
    EXPECT_FALSE(ReadLaunchParameterBlock(c.block, c.digest, read, &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
  // A wrong key is not detected as such: it gives a failure or other keys, never the job.
  for (const std::string &wrong : {std::string(), std::string("48f12e45a0d874817be3c5add0545d46")}) {
    CJexXKeyValueContainer read;
    std::string error;
    if (ReadLaunchParameterBlock(golden, wrong, read, &error)) {
      // Checked only when the reader succeeds; a failure is an acceptable outcome as well.
      EXPECT_NE(read.GetText("cmd"), "start_mapping_server");
    }
  }
}

// The job passes every check, but a user name of kKeyValueLineLimit characters makes a line too
// long to be saved, so the block cannot be made.
TEST_F(WorkerLaunch, AJobThatCannotBeEncipheredLeavesAnItemThatStartsNothing) {
  // Hosts that long are refused by the check long before; a forwarding's user name is not checked.
  CJexXForwardingJob forwarding;
  forwarding.username = std::string(kKeyValueLineLimit, 'u');  // a line the reader would cut
  forwarding.forwardingHost = "10.0.0.2";
  forwarding.forwardingPort = 9000;
  forwarding.mappingHost = "10.0.0.1";
  forwarding.mappingPort = 80;
  CJexXProcessItem item;
  // A stale value that a failed build must clear.
  item.m_Parameters = "stale";
  std::string error;
  EXPECT_FALSE(BuildForwardingClientLaunchParameters(forwarding, 3, &item, "/w", &error));
  // The text carries no "CJexXProcess->" prefix.
  EXPECT_EQ(error, "Encipher launch parameters failed.");
  // Parameters are emptied rather than left stale.
  EXPECT_EQ(item.m_Parameters, "");
  // The reason is kept on the item itself, where a later start can report it.
  EXPECT_EQ(item.GetParametersError(), "Encipher launch parameters failed.");
  std::string startError;
  // Starting the item is refused with the stored reason, and no process is made (process id 0).
  EXPECT_FALSE(item.Start(false, false, 0, &startError));
  EXPECT_EQ(startError, "Encipher launch parameters failed.");
  EXPECT_EQ(item.GetProcessId(), 0u);

  // A later good build clears the mark.
  forwarding.username = "u";
  ASSERT_TRUE(BuildForwardingClientLaunchParameters(forwarding, 3, &item, "/w", &error)) << error;
  // A successful build clears the stored reason.
  EXPECT_EQ(item.GetParametersError(), "");
}

// Every job a worker can serve comes back from its block as it was built.
TEST_F(WorkerLaunch, EveryJobComesBackFromItsBlockAsItWasBuilt) {
  // The lowest values: ports 1, a one-letter host, time-out 0, and all four net values 0 (TCP,
  // IPv4).
  CJexXMappingJob lowest;
  lowest.listenPort = kLowestLaunchPort;
  lowest.mappingHost = "h";
  lowest.mappingPort = kLowestLaunchPort;
  // The highest values: ports 65535, the largest time-out, UDP and IPv6 everywhere, and a host
  // name of 253 characters.
  CJexXMappingJob highest;
  highest.netType = kJobNetTypeUdp;
  highest.netProtocol = kJobNetProtocolIPv6;
  highest.destinationNetType = kJobNetTypeUdp;
  highest.destinationNetProtocol = kJobNetProtocolIPv6;
  highest.listenPort = kHighestLaunchPort;
  highest.timeoutMillis = kHighestTimeoutMillis;
  highest.mappingHost = LongestHostName();
  highest.mappingPort = kHighestLaunchPort;
  // Each job goes through the builder, the worker's split, the worker's reader and ReadMappingJob,
  // and must compare equal field by field.
  for (const CJexXMappingJob &job : {lowest, highest}) {
    CJexXProcessItem item;
    std::string error;
    ASSERT_TRUE(BuildMappingServerLaunchParameters(job, 9, &item, "/w", &error)) << error;
    EXPECT_EQ(item.m_Id, 9);
    const Parameters words = WorkerParameters(item);
    CJexXKeyValueContainer block;
    // The same container is never reused here; each loop iteration reads into a fresh one.
    ASSERT_TRUE(ReadLaunchParameterBlock(words.block, words.digest, block, &error)) << error;
    // The command key tells the worker which reader to call.
    EXPECT_EQ(block.GetText(kLaunchCommandKey), kStartMappingServerCommand);
    CJexXMappingJob read;
    std::vector<std::string> errors;
    EXPECT_TRUE(ReadMappingJob(block, &read, &errors)) << JoinJobErrors(errors);
    // Hosts without brackets come back unchanged, because GetDialHost leaves them as they are.
    EXPECT_EQ(read, job) << job.mappingHost;
  }

  CJexXForwardingJob forwarding;
  // Copies every mapping field of the highest job into the forwarding's base part.
  static_cast<CJexXMappingJob &>(forwarding) = highest;
  // Multi-byte UTF-8 and double quotes in the user name, which no check limits.
  forwarding.username = "J\xC3\xBCrgen \xE6\x9C\x8D \"quoted\"";
  // A bracketed IPv6 address, which the block keeps and the reader removes.
  forwarding.forwardingHost = "[::1]";
  forwarding.forwardingPort = 9000;
  CJexXProcessItem item;
  std::string error;
  ASSERT_TRUE(BuildForwardingClientLaunchParameters(forwarding, 4, &item, "/w", &error)) << error;
  const Parameters words = WorkerParameters(item);
  CJexXKeyValueContainer block;
  ASSERT_TRUE(ReadLaunchParameterBlock(words.block, words.digest, block, &error)) << error;
  EXPECT_EQ(block.GetText(kLaunchCommandKey), kStartForwardingClientCommand);
  CJexXForwardingJob read;
  std::vector<std::string> errors;
  EXPECT_TRUE(ReadForwardingJob(block, &read, &errors)) << JoinJobErrors(errors);
  // The expected job is the built one with its forwarding host in the dialled form; the password
  // is empty on both sides.
  CJexXForwardingJob dialled = forwarding;
  dialled.forwardingHost = "::1";
  EXPECT_EQ(read, dialled);
}

// Each value a worker cannot serve: the check, the builder and the worker's reader of a block
// that carries it all refuse it with the same message.
TEST_F(WorkerLaunch, EachValueAWorkerCannotServeIsRefusedWithItsMessage) {
  // A job that passes every check; each case spoils one part of it.
  CJexXMappingJob good;
  good.listenPort = 8080;
  good.mappingHost = "10.0.0.1";
  good.mappingPort = 80;
  // The suffixes each message ends with, after the invalid value.
  const std::string port = " A port is a number from 1 to 65535.";
  // 2147483647 milliseconds is INT32_MAX; 2147483 seconds is that divided by 1000, rounded down.
  const std::string timeout = " A time-out is a number of milliseconds from 0 to 2147483647 (2147483 seconds).";
  const std::string netType = " A net type is 0 (TCP) or 1 (UDP).";
  const std::string netProtocol = " A net protocol is 0 (IPv4) or 1 (IPv6).";
  const struct {
    const char *name;
    void (*spoil)(CJexXMappingJob &);
    std::vector<std::string> messages;
  } cases[] = {
      {"listen port 0", [](CJexXMappingJob &j) { j.listenPort = 0; }, {"Invalid listen port 0 passed." + port}},
      {"listen port 65536", [](CJexXMappingJob &j) { j.listenPort = 65536; }, {"Invalid listen port 65536 passed." + port}},
      {"no host", [](CJexXMappingJob &j) { j.mappingHost.clear(); },
       {"Invalid host name \"\" passed. A host name must not be empty."}},
      {"a host no worker can dial", [](CJexXMappingJob &j) { j.mappingHost = "127.0.0.1:22"; },
       {"Invalid host name \"127.0.0.1:22\" passed." + std::string(kHostForm)}},
      {"its own listen port", [](CJexXMappingJob &j) { j.mappingHost = "127.0.0.1", j.mappingPort = 8080; },
       {"Invalid destination \"127.0.0.1\" port 8080 passed." + std::string(kOwnListener)}},
      {"mapping port -1", [](CJexXMappingJob &j) { j.mappingPort = -1; }, {"Invalid mapping port -1 passed." + port}},
      {"negative time-out", [](CJexXMappingJob &j) { j.timeoutMillis = -1000; },
       {"Invalid time-out -1000 milliseconds passed." + timeout}},
      {"time-out past 32 bits", [](CJexXMappingJob &j) { j.timeoutMillis = kHighestTimeoutMillis + 1; },
       {"Invalid time-out 2147483648 milliseconds passed." + timeout}},
      {"net type 2", [](CJexXMappingJob &j) { j.netType = 2; }, {"Invalid net type 2 passed." + netType}},
      {"net protocol -1", [](CJexXMappingJob &j) { j.netProtocol = -1; }, {"Invalid net protocol -1 passed." + netProtocol}},
      {"destination net type 5", [](CJexXMappingJob &j) { j.destinationNetType = 5; },
       {"Invalid destination net type 5 passed." + netType}},
      {"destination net protocol 6", [](CJexXMappingJob &j) { j.destinationNetProtocol = 6; },
       {"Invalid destination net protocol 6 passed." + netProtocol}},
      {"all of them, in order",
       [](CJexXMappingJob &j) {
         // Starts from all defaults: ports 0, no host, net values 0. The own-listener check is not
         // run here because other checks failed.
         j = CJexXMappingJob();
         j.timeoutMillis = -1;
         j.netType = j.netProtocol = j.destinationNetType = j.destinationNetProtocol = 2;
       },
       {"Invalid listen port 0 passed." + port, "Invalid host name \"\" passed. A host name must not be empty.",
        "Invalid mapping port 0 passed." + port, "Invalid time-out -1 milliseconds passed." + timeout,
        "Invalid net type 2 passed." + netType, "Invalid net protocol 2 passed." + netProtocol,
        "Invalid destination net type 2 passed." + netType, "Invalid destination net protocol 2 passed." + netProtocol}},
  };
  // Reused across cases: each check empties it before adding messages.
  std::vector<std::string> errors;
  ASSERT_TRUE(CheckMappingJob(good, &errors));
  for (const auto &c : cases) {
    // A fresh copy of the good job per case, so spoilings never accumulate.
    CJexXMappingJob job = good;
    c.spoil(job);
    EXPECT_FALSE(CheckMappingJob(job, &errors)) << c.name;
    EXPECT_EQ(errors, c.messages) << c.name;

    CJexXProcessItem item;
    std::string error;
    EXPECT_FALSE(BuildMappingServerLaunchParameters(job, 1, &item, "/w", &error)) << c.name;
    // The builder's error is the check's messages joined by one blank.
    EXPECT_EQ(error, JoinJobErrors(c.messages)) << c.name;
    EXPECT_EQ(item.m_Parameters, "") << c.name;
    // A refused job leaves the same text as the item's parameters error.
    EXPECT_EQ(item.GetParametersError(), error) << c.name;

    // A block written past the check, as a worker may get it from elsewhere.
    CJexXKeyValueContainer block;
    // Writing does not check, so a block can carry a value the check refuses.
    ASSERT_TRUE(WriteMappingJob(job, block));
    CJexXMappingJob read;
    // The worker's reader runs the same check on what it read and gives the same messages in the
    // same order.
    EXPECT_FALSE(ReadMappingJob(block, &read, &errors)) << c.name;
    EXPECT_EQ(errors, c.messages) << c.name;
  }

  // A forwarding job checks its server first; its listen port is only shown in the log.
  CJexXForwardingJob forwarding;
  // Reuses the good mapping fields; the forwarding host stays empty.
  static_cast<CJexXMappingJob &>(forwarding) = good;
  // Port 0 would fail a mapping job but is not checked for a forwarding.
  forwarding.listenPort = 0;
  // Only two messages: the empty forwarding host first, then the forwarding port; the mapping
  // fields are all valid.
  forwarding.forwardingPort = 70000;
  EXPECT_FALSE(CheckForwardingJob(forwarding, &errors));
  EXPECT_EQ(errors, (std::vector<std::string>{"Invalid host name \"\" passed. A host name must not be empty.",
                                              "Invalid forwarding port 70000 passed." + port}));
}

// Each host is checked by IsDialableHost and by CheckMappingJob as the mapping host. The ports
// differ (listen 8080, mapping 80), so the own-listener check can never be what refuses a host
// here.
TEST_F(WorkerLaunch, AMappingHostIsAnAddressOrAHostNameThatAWorkerCanDial) {
  const std::string longest = LongestHostName();
  const struct {
    std::string host;
    bool dialable;
  } cases[] = {
      {"10.0.0.1", true},
      {"::1", true},
      {"[::1]", true},
      {"[2001:db8::7]", true},
      {"::ffff:10.0.0.1", true},
      {"h", true},
      {"example.org", true},
      {"example.org.", true},
      {"Mixed-Case.Example", true},
      {"xn--bcher-kva.example", true},
      {"3com.example", true},
      {longest, true},
      {longest + ".", true},
      {std::string(63, 'a') + ".example", true},
      // Taken before, and never dialled: the worker then asked for "[127.0.0.1:22]:80" and "[[::1]]:80".
      {"host with spaces", false},
      {"127.0.0.1:22", false},
      {"[::1]:80", false},
      {"[[::1]]", false},
      {"[127.0.0.1]", false},
      {"[example.org]", false},
      {"[::1", false},
      {"::1]", false},
      {"fe80::1%eth0", false},
      {std::string(300, 'a'), false},
      {longest + "z", false},
      {std::string(64, 'a') + ".example", false},
      {"-a.example", false},
      {"a-.example", false},
      {"a..example", false},
      {".example", false},
      {".", false},
      {"under_score.example", false},
      {"h\xC3\xB4te.example", false},
      {"example.org\n", false},
      // Numbers that only look like names: the resolver reads some as addresses, the others never resolve.
      {"127.1", false},
      {"2130706433", false},
      {"0x7f000001", false},
      {"127.0.0.0x1", false},
      {"010.0.0.1", false},
      {"256.1.1.1", false},
      {"1.2.3.4.5", false},
  };
  // Only the host changes between cases; net values stay TCP and IPv4.
  CJexXMappingJob job;
  job.listenPort = 8080;
  job.mappingPort = 80;
  for (const auto &c : cases) {
    EXPECT_EQ(IsDialableHost(c.host), c.dialable) << c.host;
    job.mappingHost = c.host;
    std::vector<std::string> errors;
    // A dialable host makes the whole job valid, since all other fields are good.
    EXPECT_EQ(CheckMappingJob(job, &errors), c.dialable) << c.host;
    if (!c.dialable) {
      // A refused host gives exactly one message, the host-form message.
      EXPECT_EQ(errors, std::vector<std::string>{"Invalid host name \"" + c.host + "\" passed." + std::string(kHostForm)});
    }
  }
}

// A mapping keeps its host as given; the worker dials an IPv6 address in brackets as the address.
TEST_F(WorkerLaunch, TheWorkerReadsABracketedIPv6HostAsTheAddress) {
  // Only an IPv6 address inside brackets loses them. A bracketed IPv4 address, a bracketed name,
  // empty brackets or a lone bracket come back as given.
  const struct {
    const char *host;
    const char *dialled;
  } cases[] = {
      {"[::1]", "::1"},       {"[2001:db8::7]", "2001:db8::7"}, {"::1", "::1"}, {"h", "h"},
      {"[127.0.0.1]", "[127.0.0.1]"}, {"[h]", "[h]"}, {"[]", "[]"},  {"[", "["},
  };
  for (const auto &c : cases) EXPECT_EQ(GetDialHost(c.host), c.dialled) << c.host;

  // A mapping job with a bracketed IPv6 destination, written without a check.
  CJexXMappingJob job;
  job.listenPort = 8080;
  job.mappingHost = "[::1]";
  job.mappingPort = 80;
  job.destinationNetProtocol = kJobNetProtocolIPv6;
  CJexXKeyValueContainer block;
  ASSERT_TRUE(WriteMappingJob(job, block));
  // The block keeps the host as the job gave it.
  EXPECT_EQ(block.GetText(kLaunchMappingHostKey), "[::1]");
  CJexXMappingJob read;
  std::vector<std::string> errors;
  // The reader applies GetDialHost, so the job it returns holds the bare address.
  ASSERT_TRUE(ReadMappingJob(block, &read, &errors)) << JoinJobErrors(errors);
  EXPECT_EQ(read.mappingHost, "::1");
}

// A forwarding's two hosts, the tunnels' (from the server's record or the login address) and the
// local service's, are checked and dialled as a mapping's host is; the block carries them as the
// record holds them.
TEST_F(WorkerLaunch, AForwardingsHostsAreCheckedAndDialledAsAMappingsHostIs) {
  // The same host cases are tried in each of the forwarding's two host fields, with the other
  // field left valid.
  const struct {
    std::string host;
    const char *dialled;  // null: refused
  } cases[] = {
      {"[::1]", "::1"},
      {"[2001:db8::7]", "2001:db8::7"},
      {"::1", "::1"},
      {"fwd.example.net", "fwd.example.net"},
      {"10.0.0.1", "10.0.0.1"},
      {"host with spaces", nullptr},
      {"127.0.0.1:22", nullptr},
      {"[127.0.0.1]", nullptr},
      {std::string(300, 'a'), nullptr},
      {LongestHostName() + "z", nullptr},
  };
  // Pointer to the job's field, pointer to the record's field, and the block key that carries that
  // host.
  const struct {
    const char *name;
    std::string CJexXForwardingJob::*field;
    std::string CJexXForwardingItem::*recordField;
    const char *key;
  } hosts[] = {
      {"tunnels' host", &CJexXForwardingJob::forwardingHost, &CJexXForwardingItem::m_ForwardingHostAddr,
       kLaunchForwardingHostKey},
      {"local service's host", &CJexXForwardingJob::mappingHost, &CJexXForwardingItem::m_HostAddr,
       kLaunchMappingHostKey},
  };
  for (const auto &h : hosts) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(h.name) + " " + c.host);
      CJexXForwardingItem forwarding;
      forwarding.CJexXBaseIdItem::m_Id = 3;
      forwarding.m_Username = "alice";
      // A host_id other than -1, so the forwarding host comes from the record rather than from the
      // login address.
      forwarding.m_HostId = 12;
      forwarding.m_ForwardingHostAddr = "fwd.example.net";
      forwarding.m_ForwardingListenPort = 9001;
      forwarding.m_HostAddr = "10.0.0.1";
      forwarding.m_Port = 22;
      // Replaces just one of the two hosts with the case's text.
      forwarding.*h.recordField = c.host;
      const CJexXForwardingJob job = MakeForwardingJob(forwarding, "login.example.org");
      std::vector<std::string> errors;
      // The check and the builder must agree on every host.
      EXPECT_EQ(CheckForwardingJob(job, &errors), c.dialled != nullptr);
      CJexXProcessItem item;
      std::string error;
      EXPECT_EQ(BuildForwardingClientLaunchParameters(forwarding, &item, "/w", "login.example.org", &error),
                c.dialled != nullptr);
      if (c.dialled == nullptr) {
        const std::string refusal = "Invalid host name \"" + c.host + "\" passed." + std::string(kHostForm);
        // A single message, because the other host and both ports are valid.
        EXPECT_EQ(errors, std::vector<std::string>{refusal});
        EXPECT_EQ(error, refusal);
        EXPECT_EQ(item.m_Parameters, "");
        continue;
      }
      // Read through the independent decipher, the block keeps the record's text, brackets
      // included.
      EXPECT_EQ(ReadLines(DecipherText(WorkerParameters(item)))[h.key], c.host);
      CJexXKeyValueContainer block;
      // Written again without the builder, so ReadForwardingJob can be checked on its own; errors
      // is emptied by the reader.
      ASSERT_TRUE(WriteForwardingJob(job, block));
      CJexXForwardingJob read;
      ASSERT_TRUE(ReadForwardingJob(block, &read, &errors)) << JoinJobErrors(errors);
      // The reader returns the dialled form; other hosts come back unchanged.
      EXPECT_EQ(read.*h.field, c.dialled);
    }
  }
  // The login address gives its host without brackets; one that holds no host a worker can dial
  // is refused as a record's host is.
  CJexXForwardingItem forwarding;
  // host_id -1: the forwarding host comes from the login address, so the record's forwarding host,
  // left empty here, is not used.
  forwarding.m_HostId = kForwardingHostIsLoginHost;
  forwarding.m_ForwardingListenPort = 9001;
  forwarding.m_HostAddr = "10.0.0.1";
  forwarding.m_Port = 22;
  std::vector<std::string> errors;
  EXPECT_TRUE(CheckForwardingJob(MakeForwardingJob(forwarding, "https://[::1]:8443"), &errors))
      << JoinJobErrors(errors);
  // The host part "login host" contains a space, so the check refuses it with the host-form
  // message.
  EXPECT_FALSE(CheckForwardingJob(MakeForwardingJob(forwarding, "http://login host:8080"), &errors));
  EXPECT_EQ(errors, std::vector<std::string>{"Invalid host name \"login host\" passed." + std::string(kHostForm)});
}

// The addresses of this machine's interfaces in their text forms, IPv4 and IPv6.
std::vector<std::pair<std::string, bool>> InterfaceAddressTexts() {
  std::vector<platform::IpAddress> addresses;
  std::string error;
  // A failure to read the interfaces is recorded, and the list is then whatever was filled in.
  EXPECT_TRUE(platform::GetInterfaceAddresses(&addresses, &error)) << error;
  std::vector<std::pair<std::string, bool>> texts;
  for (const platform::IpAddress &address : addresses) {
    // Stays empty if inet_ntop fails, which is also recorded.
    char text[INET6_ADDRSTRLEN] = "";
    // The family passed to inet_ntop follows the address's own flag, so the byte count read
    // matches it.
    EXPECT_NE(inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text), nullptr);
    texts.emplace_back(text, address.ipv6);
  }
  return texts;
}

// A worker that relays to its own listener connects to itself again with every connection it
// gets, until it holds all the connections it may have and serves nobody.
TEST_F(WorkerLaunch, AMappingWhoseDestinationIsItsOwnListenerIsRefused) {
  // Short names for the transport and family values used in the table.
  constexpr int32_t kTcp = kJobNetTypeTcp, kUdp = kJobNetTypeUdp;
  constexpr int32_t kV4 = kJobNetProtocolIPv4, kV6 = kJobNetProtocolIPv6;
  struct Case {
    std::string host;
    int32_t transport;          // of both sides, or of the listener when the destination's differs
    int32_t family;             // the same
    int32_t destinationTransport;
    int32_t destinationFamily;
    int32_t port;
    bool refused;
  };
  // The listener is always on port 8080; a case is refused only when transport, family and port
  // all match on both sides and the host belongs to this machine in that family.
  std::vector<Case> cases = {
      {"127.0.0.1", kTcp, kV4, kTcp, kV4, 8080, true},
      {"127.7.7.7", kTcp, kV4, kTcp, kV4, 8080, true},
      {"0.0.0.0", kTcp, kV4, kTcp, kV4, 8080, true},
      {"localhost", kTcp, kV4, kTcp, kV4, 8080, true},
      {"LocalHost.", kTcp, kV4, kTcp, kV4, 8080, true},
      {"relay.localhost", kTcp, kV4, kTcp, kV4, 8080, true},
      {"127.0.0.1", kUdp, kV4, kUdp, kV4, 8080, true},
      {"::1", kTcp, kV6, kTcp, kV6, 8080, true},
      {"[::1]", kTcp, kV6, kTcp, kV6, 8080, true},
      {"::", kUdp, kV6, kUdp, kV6, 8080, true},
      {"localhost", kTcp, kV6, kTcp, kV6, 8080, true},
      // Another port, another transport, another family, another host: another socket.
      {"127.0.0.1", kTcp, kV4, kTcp, kV4, 8081, false},
      {"127.0.0.1", kTcp, kV4, kUdp, kV4, 8080, false},
      {"127.0.0.1", kUdp, kV4, kTcp, kV4, 8080, false},
      {"::1", kTcp, kV4, kTcp, kV6, 8080, false},
      {"localhost", kTcp, kV6, kTcp, kV4, 8080, false},
      {"::ffff:127.0.0.1", kTcp, kV6, kTcp, kV6, 8080, false},
      {"192.0.2.1", kTcp, kV4, kTcp, kV4, 8080, false},
      {"example.org", kTcp, kV4, kTcp, kV4, 8080, false},
      {"localhost.example", kTcp, kV4, kTcp, kV4, 8080, false},
  };
  // Each interface address is refused in its own family and allowed when the listener uses the
  // other family.
  for (const auto &[text, ipv6] : InterfaceAddressTexts()) {
    const int32_t family = ipv6 ? kV6 : kV4, other = ipv6 ? kV4 : kV6;
    cases.push_back({text, kTcp, family, kTcp, family, 8080, true});
    cases.push_back({text, kTcp, other, kTcp, family, 8080, false});
  }
  for (const Case &c : cases) {
    CJexXMappingJob job;
    job.listenPort = 8080;
    job.mappingHost = c.host;
    job.mappingPort = c.port;
    job.netType = c.transport;
    job.netProtocol = c.family;
    job.destinationNetType = c.destinationTransport;
    job.destinationNetProtocol = c.destinationFamily;
    const std::string name = c.host + " " + std::to_string(c.port) + " " + std::to_string(c.transport) +
                             std::to_string(c.family) + std::to_string(c.destinationTransport) +
                             std::to_string(c.destinationFamily);
    EXPECT_EQ(IsOwnListenSocket(job), c.refused) << name;
    std::vector<std::string> errors;
    // A refused destination makes the job invalid; every other case is valid, since its host is
    // dialable and its ports are in range.
    EXPECT_EQ(CheckMappingJob(job, &errors), !c.refused) << name;
    if (c.refused) {
      // Every refused case uses port 8080, so the expected message can be built with that number.
      EXPECT_EQ(errors, std::vector<std::string>{"Invalid destination \"" + c.host + "\" port 8080 passed." +
                                                 std::string(kOwnListener)})
          << name;
    }
  }
}

// What the manager asks of a mapping record before it stores it.
TEST_F(WorkerLaunch, AMappingRecordIsCheckedInItsOwnUnitsAndForItsConnectionLimit) {
  // Record fields are in their own units: the time-out is in seconds and MakeMappingJob multiplies
  // it by 1000.
  TestMappingRecord mapping;
  mapping.m_ListenPort = 8080;
  mapping.m_HostAddr = "10.0.0.1";
  mapping.m_Port = 80;
  // 2147483 seconds, the most that still fits once converted to milliseconds.
  mapping.m_TimeoutSeconds = static_cast<int32_t>(kHighestTimeoutSeconds);
  std::vector<std::string> errors;
  EXPECT_TRUE(CheckMappingRecord(mapping, &errors)) << JoinJobErrors(errors);
  // 2147483 × 1000 = 2147483000, under INT32_MAX, so the check passes.
  EXPECT_EQ(MakeMappingJob(mapping).timeoutMillis, 2147483000);

  // 2147484 seconds gives 2147484000 milliseconds, which is past INT32_MAX.
  mapping.m_TimeoutSeconds = static_cast<int32_t>(kHighestTimeoutSeconds + 1);
  mapping.m_MaxConnections = -1;
  // CheckMappingRecord runs the job check before the connection-limit check and runs both even
  // when the first fails. CheckMaxConnections appends, so the time-out message comes before the
  // limit message.
  EXPECT_FALSE(CheckMappingRecord(mapping, &errors));
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "Invalid time-out 2147484000 milliseconds passed. A time-out is a number of milliseconds "
                        "from 0 to 2147483647 (2147483 seconds).",
                        "Invalid max connections -1 passed. Max connections is a number from 0 to 2147483647."}));
}

// A key must be exactly 12 bytes, each printable ASCII: space, quotes and braces are allowed. 11
// or 13 characters, a tab, or "abcdefghij" followed by the two bytes of é (12 bytes, not ASCII)
// are refused, as are empty and null.
TEST(WorkerKey, OnlyTwelvePrintableAsciiCharactersMakeAWorkerKey) {
  const struct {
    const char *text;
    bool valid;
  } cases[] = {
      {kDefaultWorkerKey, true},  {"abcdefghijkl", true},   {"a b~c!d\"e{f}", true}, {"abcdefghijk", false},
      {"abcdefghijklm", false},   {"abcdefghijk\t", false}, {"abcdefghij\xc3\xa9", false}, {"", false},
      {nullptr, false},
  };
  // A null text is printed as "null" in the failure message.
  for (const auto &c : cases) EXPECT_EQ(IsWorkerKeyText(c.text), c.valid) << (c.text ? c.text : "null");
}

}  // namespace
