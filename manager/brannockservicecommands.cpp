#include "manager/brannockservicecommands.h"

#include <vector>

#include "foundation/jexxlist.h"
#include "foundation/jexxlocale.h"
#include "foundation/jexxmap.h"
#include "foundation/jexxsearchcondition.h"
#include "foundation/jexxtinyxmldoc.h"
#include "ipc/apppubdefs.h"
#include "ipc/jexxworkerlaunch.h"
#include "ipc/jexxxmlnamedpipe.h"
#include "manager/brannockserviceapp.h"
#include "manager/jexxtcpforwardingclient.h"
#include "storage/jexxbrannockdb.h"
#include "storage/jexxmappingitem.h"

namespace {

constexpr const char *kInvalidCommand = "Brannock->Invalid command.";
constexpr const char *kShutdownRefused =
    "Brannock->The command server of the service is not stopped by a command: stop the service.";
constexpr int64_t kNoId = -1;

// The reply attributes of the status command.
constexpr const char *kMappingProcessesAttribute = "mapping_processes_count";
constexpr const char *kForwardingMessageAttribute = "start_forwarding_extra_msg";
constexpr const char *kForwardingProcessesAttribute = "forwarding_processes_count";

// Attributes fail only without an element, and every handler has its reply's root.
void SetInt(tinyxml2::XMLElement *element, const char *name, int32_t value) {
  (void)CJexXTinyXmlDoc::SetAttributeInt(element, name, value);
}

// A mapping record read from the request, checked for what a worker can serve; false with the
// reply written when the check refuses it. A number past its field's range, which the record
// reads as 0, is refused first, under the text the request gave.
bool ReadCheckedMapping(const tinyxml2::XMLElement *request, CJexXMappingItem *mapping, tinyxml2::XMLElement *reply) {
  // Reading never writes into the element; the record's reader takes it as it takes any.
  (void)mapping->ReadFromXml(const_cast<tinyxml2::XMLElement *>(request));
  std::vector<std::string> invalid;
  if (CheckMappingNumberTexts(request, &invalid) && CheckMappingRecord(*mapping, &invalid)) return true;
  SetServiceReply(reply, false, JoinJobErrors(invalid));
  return false;
}

void GetServiceStatus(CBrannockServiceApp &app, const tinyxml2::XMLElement *, tinyxml2::XMLElement *reply) {
  int32_t mappingProcesses = 0, servers = 0, mappingClients = 0;
  // A worker that does not answer is skipped and logged; the others are summed.
  (void)app.GetWorkers().GetMappingWorkers().GetMappingServerStatus(&mappingProcesses, &servers, &mappingClients);
  int32_t forwardingProcesses = 0, clients = 0, clientsClients = 0, serverSide = 0, mappingSide = 0, ready = 0;
  (void)app.GetWorkers().GetForwardingWorkers().GetForwardingServerStatus(&forwardingProcesses, &clients, &clientsClients,
                                                             &serverSide, &mappingSide, &ready);
  SetInt(reply, kMappingProcessesAttribute, mappingProcesses);
  SetInt(reply, kMappingServersCountAttribute, servers);
  SetInt(reply, kMappingServerClientsCountAttribute, mappingClients);
  (void)CJexXTinyXmlDoc::SetAttributeText(reply, kForwardingMessageAttribute, app.GetForwardingStatusText());
  SetInt(reply, kForwardingProcessesAttribute, forwardingProcesses);
  SetInt(reply, kForwardingClientsCountAttribute, clients);
  SetInt(reply, kForwardingLiveCountAttribute, clientsClients);
  SetInt(reply, kForwardingServerSideCountAttribute, serverSide);
  SetInt(reply, kForwardingMappingSideCountAttribute, mappingSide);
  SetInt(reply, kForwardingReadyCountAttribute, ready);
  SetServiceReply(reply, true, std::string());
}

void AddMapping(CBrannockServiceApp &app, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  CJexXMappingItem mapping;
  if (!ReadCheckedMapping(request, &mapping, reply)) return;
  std::string error;
  if (!GetBrannockDb().AddMapping(true, &mapping, &error)) return SetServiceReply(reply, false, error);
  // A disabled mapping is stored and never relays.
  const bool started = !CJexXBaseAttributesItem::IsAttributeSet(kMappingEnabledBit, mapping.m_Attributes) ||
                       app.GetWorkers().StartMappingWorker(mapping, &error);
  (void)mapping.WriteToXml(reply);
  SetServiceReply(reply, started, error);
}

void UpdateMapping(CBrannockServiceApp &app, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  CJexXMappingItem mapping;
  if (!ReadCheckedMapping(request, &mapping, reply)) return;
  std::string error;
  if (!GetBrannockDb().UpdateMapping(true, &mapping, &error)) return SetServiceReply(reply, false, error);
  const bool applied = app.GetWorkers().ApplyMappingUpdate(mapping, &error);
  (void)mapping.WriteToXml(reply);
  SetServiceReply(reply, applied, error);
}

void ReadMapping(CBrannockServiceApp &, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  CJexXMappingItem mapping;
  std::string error;
  const bool read =
      GetBrannockDb().ReadMapping(&mapping, CJexXTinyXmlDoc::GetAttributeInt64(request, kIdAttribute, kNoId), &error);
  if (read) (void)mapping.WriteToXml(reply);
  SetServiceReply(reply, read, error);
}

void GetMappings(CBrannockServiceApp &app, const tinyxml2::XMLElement *, tinyxml2::XMLElement *reply) {
  CJexXSearchCondition condition;
  CJexXArray<CJexXMappingItem *> mappings;
  std::string error;
  bool listed = GetBrannockDb().GetMappings(&condition, &mappings, &error);
  // The state each worker reported at its start, or 1 once the watcher found it ended.
  CJexXIdMap running;
  if (listed && !app.GetWorkers().GetMappingWorkers().GetIdsByStatus(running, false, kProcessStatusServing, true))
    running.clear();  // without memory for the set no record is marked
  for (int i = 0; listed && i < mappings.GetCount(); ++i) {
    CJexXMappingItem *mapping = mappings.Get(i);
    mapping->SetAttribute(kMappingRunningBit, running.find(mapping->CJexXBaseIdItem::m_Id) != running.end());
    tinyxml2::XMLElement *child = reply->InsertNewChildElement(kListItemElement);
    if (child == nullptr) {
      error = GetLanguageText("Memory not enough.");
      listed = false;
      break;
    }
    (void)mapping->WriteToXml(child);
  }
  mappings.DeleteAll();
  SetServiceReply(reply, listed, error, true);
}

void DeleteMappings(CBrannockServiceApp &app, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  CJexXArray<int64_t> ids;
  (void)CJexXTinyXmlDoc::GetAttributeIds(request, kIdsAttribute, ids);  // always true: an unreadable list is empty
  std::string error;
  const bool deleted = GetBrannockDb().DeleteMappings(true, ids, &error);
  if (deleted) app.GetWorkers().StopMappingWorkers(ids);
  SetServiceReply(reply, deleted, error);
}

// The login on demand of a relayed command that needs a session: false with the login's error.
bool LoginFirst(std::string *error) {
  return EnsureLogin(GetForwardingClient(), GetBrannockDb(), GetAppSettings(), error);
}

// A record read from the request's root; reading never writes into the element.
template <typename Record>
void ReadRequestRecord(const tinyxml2::XMLElement *request, Record *record) {
  (void)record->ReadFromXml(const_cast<tinyxml2::XMLElement *>(request));
}

// A user record relayed (after the login when loginFirst); on success the server's record in the reply.
void RelayUser(bool loginFirst, bool (CJexXTcpForwardingClient::*call)(CJexXForwardingUserItem *, std::string *),
               const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  CJexXForwardingUserItem user;
  ReadRequestRecord(request, &user);
  std::string error;
  const bool done = (!loginFirst || LoginFirst(&error)) && (GetForwardingClient().*call)(&user, &error);
  if (done) (void)user.WriteToXml(reply);
  SetServiceReply(reply, done, error);
}

// A forwarding record relayed (not server side); on success the server's record in the reply and
// the forwarding workers to be rebuilt.
void RelayForwarding(CBrannockServiceApp &app,
                     bool (CJexXTcpForwardingClient::*call)(bool, CJexXForwardingItem *, std::string *),
                     const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  CJexXForwardingItem forwarding;
  ReadRequestRecord(request, &forwarding);
  std::string error;
  const bool done = LoginFirst(&error) && (GetForwardingClient().*call)(false, &forwarding, &error);
  if (done) {
    app.RequestForwardingRebuild();
    (void)forwarding.WriteToXml(reply);
  }
  SetServiceReply(reply, done, error);
}

void Logout(CBrannockServiceApp &, const tinyxml2::XMLElement *, tinyxml2::XMLElement *reply) {
  // The next command that needs a session logs in again with the stored options.
  GetForwardingClient().SetLoggedIn(false);
  SetServiceReply(reply, true, std::string());
}

void GetForwardingServerHostName(CBrannockServiceApp &, const tinyxml2::XMLElement *, tinyxml2::XMLElement *reply) {
  (void)CJexXTinyXmlDoc::SetAttributeText(reply, kHostAttribute, GetForwardingClient().GetHost());
  SetServiceReply(reply, true, std::string());
}

void RegisterUser(CBrannockServiceApp &, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  RelayUser(false, &CJexXTcpForwardingClient::RegisterUser, request, reply);
}

void UpdateMyInfo(CBrannockServiceApp &, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  RelayUser(true, &CJexXTcpForwardingClient::UpdateMyInfo, request, reply);
}

void GetForwardings(CBrannockServiceApp &app, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  CJexXSearchCondition condition;
  ReadRequestRecord(request, &condition);
  CJexXArray<CJexXForwardingItem *> forwardings;
  std::string error;
  bool listed = LoginFirst(&error) && GetForwardingClient().GetForwardings(&condition, &forwardings, &error);
  // Every worker is asked for its state: one that no longer answers does not count as running.
  CJexXIdMap running;
  if (listed && !app.GetWorkers().GetForwardingWorkers().GetIdsByStatus(running, true, kProcessStatusServing, true))
    running.clear();  // without memory for the set no record is marked
  (void)condition.WriteToXml(reply);
  tinyxml2::XMLElement *items = reply->InsertNewChildElement(kItemsElement);
  for (int i = 0; listed && i < forwardings.GetCount(); ++i) {
    CJexXForwardingItem *forwarding = forwardings.Get(i);
    forwarding->SetAttribute(kForwardingRunningBit, running.find(forwarding->CJexXBaseIdItem::m_Id) != running.end());
    tinyxml2::XMLElement *child = items == nullptr ? nullptr : items->InsertNewChildElement(kListItemElement);
    if (child == nullptr) {
      error = GetLanguageText("Memory not enough.");
      listed = false;
      break;
    }
    (void)forwarding->WriteToXml(child);
  }
  forwardings.DeleteAll();
  SetServiceReply(reply, listed, error, true);
}

void ReadForwarding(CBrannockServiceApp &, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  CJexXForwardingItem forwarding;
  std::string error;
  const bool read = LoginFirst(&error) &&
                    GetForwardingClient().ReadForwarding(
                        &forwarding, CJexXTinyXmlDoc::GetAttributeInt64(request, kIdAttribute, kNoId), &error);
  if (read) (void)forwarding.WriteToXml(reply);
  SetServiceReply(reply, read, error);
}

void AddForwarding(CBrannockServiceApp &app, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  RelayForwarding(app, &CJexXTcpForwardingClient::AddForwarding, request, reply);
}

void UpdateForwarding(CBrannockServiceApp &app, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  RelayForwarding(app, &CJexXTcpForwardingClient::UpdateForwarding, request, reply);
}

void DeleteForwardings(CBrannockServiceApp &app, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  std::string error;
  if (!LoginFirst(&error)) return SetServiceReply(reply, false, error);
  CJexXArray<int64_t> ids;
  (void)CJexXTinyXmlDoc::GetAttributeIds(request, kIdsAttribute, ids);  // always true: an unreadable list is empty
  const bool deleted = GetForwardingClient().DeleteForwardings(ids, &error);
  // Whatever the server answered, the workers follow what it now holds.
  app.RequestForwardingRebuild();
  SetServiceReply(reply, deleted, error);
}

void GetAllowRegisterNewUser(CBrannockServiceApp &, const tinyxml2::XMLElement *, tinyxml2::XMLElement *reply) {
  bool allow = false;
  std::string error;
  const bool read = GetForwardingClient().GetAllowRegisterNewUser(&allow, &error);
  SetServiceReply(reply, read, error, true);
  (void)CJexXTinyXmlDoc::SetAttributeBool(reply, kAllowRegisterNewUserAttribute, allow);
}

void GetDefaultFreeForwardingDays(CBrannockServiceApp &, const tinyxml2::XMLElement *, tinyxml2::XMLElement *reply) {
  int32_t days = 0;
  std::string error;
  const bool read = GetForwardingClient().GetDefaultFreeForwardingDays(&days, &error);
  SetInt(reply, kDefaultFreeForwardingDaysAttribute, days);
  SetServiceReply(reply, read, error);
}

void TestUserAccount(CBrannockServiceApp &, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  std::string error;
  const bool valid = GetForwardingClient().TestUserAccount(CJexXTinyXmlDoc::GetAttributeText(request, kUsernameAttribute),
                                                           CJexXTinyXmlDoc::GetAttributeText(request, kPasswordAttribute),
                                                           &error);
  SetServiceReply(reply, valid, error, true);
}

void ChangePassword(CBrannockServiceApp &, const tinyxml2::XMLElement *request, tinyxml2::XMLElement *reply) {
  std::string error;
  const bool changed =
      LoginFirst(&error) &&
      GetForwardingClient().ChangePassword(CJexXTinyXmlDoc::GetAttributeText(request, kUsernameAttribute),
                                           CJexXTinyXmlDoc::GetAttributeText(request, kOldPasswordAttribute),
                                           CJexXTinyXmlDoc::GetAttributeText(request, kNewPasswordAttribute), &error);
  SetServiceReply(reply, changed, error, true);
}

// Only the service's own stop ends its command server: a front end that could would leave a
// running service that nothing manages.
void RefuseShutdown(CBrannockServiceApp &, const tinyxml2::XMLElement *, tinyxml2::XMLElement *reply) {
  SetServiceReply(reply, false, GetLanguageText(kShutdownRefused));
}

constexpr CBrannockServiceCommand kCommands[] = {
    {kServiceStatusCommand, &GetServiceStatus},
    {kAddMappingCommand, &AddMapping},
    {kUpdateMappingCommand, &UpdateMapping},
    {kReadMappingCommand, &ReadMapping},
    {kGetMappingsCommand, &GetMappings},
    {kDeleteMappingsCommand, &DeleteMappings},
    {kLogoutCommand, &Logout},
    {kGetForwardingServerHostNameCommand, &GetForwardingServerHostName},
    {kRegisterUserPipeCommand, &RegisterUser},
    {kUpdateMyInfoPipeCommand, &UpdateMyInfo},
    {kGetForwardingsPipeCommand, &GetForwardings},
    {kReadForwardingPipeCommand, &ReadForwarding},
    {kAddForwardingPipeCommand, &AddForwarding},
    {kUpdateForwardingPipeCommand, &UpdateForwarding},
    {kDeleteForwardingsPipeCommand, &DeleteForwardings},
    {kGetAllowRegisterNewUserPipeCommand, &GetAllowRegisterNewUser},
    {kGetDefaultFreeForwardingDaysPipeCommand, &GetDefaultFreeForwardingDays},
    {kTestUserAccountPipeCommand, &TestUserAccount},
    {kChangePasswordPipeCommand, &ChangePassword},
    {kShutdownNamedPipeServer, &RefuseShutdown},
};

// The first row whose name equals the command exactly; none: the invalid-command reply.
void RunServiceCommand(CBrannockServiceApp &app, const std::string &command, const tinyxml2::XMLElement *request,
                       tinyxml2::XMLElement *reply) {
  for (const CBrannockServiceCommand &row : kCommands) {
    if (command == row.name) return row.handler(app, request, reply);
  }
  SetServiceReply(reply, false, GetLanguageText(kInvalidCommand));
}

}  // namespace

void CBrannockServiceApp::OnServicePipeCommand(void *context, CJexXTinyXmlDoc &request, CJexXTinyXmlDoc &reply) {
  auto *app = static_cast<CBrannockServiceApp *>(context);
  tinyxml2::XMLElement *requestRoot = request.GetRootElement();
  const std::string command = CJexXTinyXmlDoc::GetAttributeText(requestRoot, kPipeCommandAttribute);
  reply.Clear();
  (void)reply.SetDeclaration(kXmlCharsetUtf8);  // fails only for a document without storage, which prints nothing
  tinyxml2::XMLElement *root = reply.CreateRootElement(kPipeRootElement);
  if (root != nullptr) RunServiceCommand(*app, command, requestRoot, root);
  // The listener's connection goes back to the pool after every command.
  GetBrannockDb().ReleaseConnection();
}

void SetServiceReply(tinyxml2::XMLElement *reply, bool value, const std::string &message, bool messageAlways) {
  (void)CJexXTinyXmlDoc::SetAttributeBool(reply, kPipeReturnValueAttribute, value);
  if (!value || messageAlways) (void)CJexXTinyXmlDoc::SetAttributeText(reply, kPipeReturnMessageAttribute, message);
}
