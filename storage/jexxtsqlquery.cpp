/*
 * Wraps the driver's query so that each parameter setter, field getter and execution step reports
 * failure as false plus an optional error text. Date-times are bound as ISO text and streams as
 * byte blobs. CJexXTPagerQuery runs its statement twice on open: first wrapped in COUNT(*) to fill
 * the pager's sum count, then with the order clause and the dialect's paging clause appended. When
 * the dialect cannot page in SQL, the pager query moves the cursor to the page's first row and
 * reports the end past the page's last row. CJexXSqlFields turns a list of column names into the
 * comma lists of INSERT and UPDATE texts.
 */
#include "storage/jexxtsqlquery.h"

#include <cmath>
#include <new>

#include "foundation/jexxlocale.h"
#include "storage/sqldatetime.h"

namespace {

constexpr const char *kNullPointer = "Null pointer assigned.";

// Every error pointer is optional, and a null one just drops the message.
void SetError(std::string *error, const std::string &text) {
  if (error != nullptr) *error = text;
}

}  // namespace

CJexXTSqlQuery::CJexXTSqlQuery(CJexXTSqlDialect *owner, CJexXTSqlConnection *connection) : m_Owner(owner) {
  SetConnection(connection);
}

CJexXTSqlQuery::~CJexXTSqlQuery() = default;

bool CJexXTSqlQuery::SetParamText(std::string_view name, const std::string &text, std::string *error) {
  return SetParam(name, sqldriver::Value::Text(text), error);
}

bool CJexXTSqlQuery::SetParamMemo(std::string_view name, const std::string &text, std::string *error) {
  return SetParam(name, sqldriver::Value::Text(text), error);
}

bool CJexXTSqlQuery::SetParamInt(std::string_view name, int32_t value, std::string *error) {
  return SetParam(name, sqldriver::Value::Integer(value), error);
}

bool CJexXTSqlQuery::SetParamInt64(std::string_view name, int64_t value, std::string *error) {
  return SetParam(name, sqldriver::Value::Integer(value), error);
}

bool CJexXTSqlQuery::SetParamLargeInt(std::string_view name, int64_t value, std::string *error) {
  return SetParam(name, sqldriver::Value::Integer(value), error);
}

// 45000.5 becomes "2023-03-15 12:00:00.000", while 1e9 fails because it lies past the year 9999.
bool CJexXTSqlQuery::SetParamDateTime(std::string_view name, double value, std::string *error) {
  std::string text;
  if (!DateTimeToSqlText(value, &text)) {
    SetError(error, "Parameter [" + std::string(name) + "] holds no date-time between the years 1 and 9999.");
    return false;
  }
  return SetParam(name, sqldriver::Value::Text(std::move(text)), error);
}

// The fraction is dropped, so 45000.75 binds as "2023-03-15".
bool CJexXTSqlQuery::SetParamDate(std::string_view name, double value, std::string *error) {
  std::string text;
  if (!DateToSqlText(value, &text)) {
    SetError(error, "Parameter [" + std::string(name) + "] holds no date between the years 1 and 9999.");
    return false;
  }
  return SetParam(name, sqldriver::Value::Text(std::move(text)), error);
}

bool CJexXTSqlQuery::SetParamBlob(std::string_view name, const CJexXSerializationStream *stream,
                                  std::string *error) {
  std::string bytes;
  // A null or empty stream leaves bytes empty, so an empty blob is bound. A failing copy is caught
  // and reported instead of throwing.
  if (stream != nullptr && stream->GetSize() > 0) {
    try {
      bytes.assign(reinterpret_cast<const char *>(stream->GetBuffer()), stream->GetSize());
    } catch (const std::bad_alloc &) {
      SetError(error, GetLanguageText("Memory not enough."));
      return false;
    }
  }
  return SetParam(name, sqldriver::Value::Blob(std::move(bytes)), error);
}

bool CJexXTSqlQuery::GetFieldByName(std::string_view name, sqldriver::Field *field, std::string *error) {
  return FieldByName(name, field, error);
}

bool CJexXTSqlQuery::GetFieldInt64(std::string_view name, int64_t *value, std::string *error) {
  sqldriver::Field field;
  // AsInt64 has no failure path; only the column lookup can fail here.
  if (!FieldByName(name, &field, error)) return false;
  *value = field.AsInt64();
  return true;
}

bool CJexXTSqlQuery::GetFieldInt(std::string_view name, int32_t *value, std::string *error) {
  sqldriver::Field field;
  // Unlike the 64-bit getter, AsInt32 can refuse a value that does not fit.
  return FieldByName(name, &field, error) && field.AsInt32(value, error);
}

bool CJexXTSqlQuery::GetFieldDateTime(std::string_view name, double *value, std::string *error) {
  sqldriver::Field field;
  return FieldByName(name, &field, error) && field.AsDateTime(value, error);
}

bool CJexXTSqlQuery::GetFieldDate(std::string_view name, double *value, std::string *error) {
  if (!GetFieldDateTime(name, value, error)) return false;
  *value = std::trunc(*value);
  return true;
}

bool CJexXTSqlQuery::GetFieldText(std::string_view name, std::string *value, std::string *error) {
  sqldriver::Field field;
  if (!FieldByName(name, &field, error)) return false;
  *value = field.AsText();
  return true;
}

bool CJexXTSqlQuery::ExecuteSql(int64_t *rowsAffected, std::string *error) { return Execute(rowsAffected, error); }

bool CJexXTSqlQuery::ExecuteSqlText(const std::string &text, std::string *error) {
  ClearSql();
  AddSql(text);
  return ExecuteSql(nullptr, error);
}

bool CJexXTSqlQuery::OpenRows(std::string *error) {
  std::string message;
  if (!Open(&message)) {
    // The prefixed driver message goes through GetLanguageString before it reaches the caller.
    SetError(error, GetLanguageString("FireDAC->" + message));
    return false;
  }
  return true;
}

bool CJexXTSqlQuery::OpenAndMoveFirst(std::string *error) {
  if (!OpenRows(error)) return false;
  // An empty result counts as success, and the cursor is left at the end.
  if (sqldriver::Query::IsEof()) return true;
  // MoveFirst is virtual, so a pager query lands on its page's first row here.
  return MoveFirst(error);
}

bool CJexXTSqlQuery::OpenSql(std::string *error) { return OpenAndMoveFirst(error); }

bool CJexXTSqlQuery::MoveNext(std::string *error) { return Next(error); }

bool CJexXTSqlQuery::IsEof() { return sqldriver::Query::IsEof(); }

bool CJexXTSqlQuery::MoveFirst(std::string *error) { return First(error); }

CJexXTPagerQuery::CJexXTPagerQuery(CJexXTSqlDialect *owner, CJexXTSqlConnection *connection, CJexXPager *pager)
    : CJexXTSqlQuery(owner, connection), m_Pager(pager) {}

CJexXTPagerQuery::~CJexXTPagerQuery() = default;

// With paging off the whole result is wanted anyway. Otherwise the statement is cut only if the
// dialect has LIMIT paging.
bool CJexXTPagerQuery::IsPagedInSql() const { return m_Pager->IsPagingOff() || GetOwner()->SupportsLimitPaging(); }

bool CJexXTPagerQuery::OpenSql(std::string *error) {
  if (m_Pager == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  std::string statement = GetSql();
  // The order clause is not added yet, so the count runs without ORDER BY. Parameters bound before
  // the call serve this text too.
  SetSql("SELECT COUNT(*) AS sum_count FROM(" + statement + ") TMP_CURSOR");
  int64_t count = 0;
  if (!OpenRows(error) || !GetFieldInt64("sum_count", &count, error)) {
    // The original text is restored so the query can be opened again, and the sum count is left
    // untouched.
    SetSql(std::move(statement));
    return false;
  }
  // Counts above INT32_MAX are clamped, so 3,000,000,000 becomes 2147483647.
  m_Pager->SetSumCount(count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count));
  // The order clause goes before the paging clause, because OFFSET and LIMIT must follow ORDER BY.
  if (!m_OrderClause.empty()) statement += " " + m_OrderClause;
  statement += " " + GetOwner()->GetPagingSql(*m_Pager);
  SetSql(std::move(statement));
  return OpenAndMoveFirst(error);
}

bool CJexXTPagerQuery::MoveFirst(std::string *error) {
  if (!HasConnection() || m_Pager == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  if (IsPagedInSql()) return First(error);
  // A dialect that cannot page in SQL returns every row: skip to the page's first one.
  return MoveToRecNo(m_Pager->GetFirstRow() + 1, error);
}

bool CJexXTPagerQuery::IsEof() {
  if (sqldriver::Query::IsEof() || !HasConnection() || m_Pager == nullptr) return true;
  // A result that is not cut in SQL ends past the pager's end row even though more rows remain.
  return !IsPagedInSql() && GetRecNo() > m_Pager->GetEndRow();
}

bool CJexXTPagerQuery::MoveNext(std::string *error) {
  if (!HasConnection() || m_Pager == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  return Next(error);
}

std::string CJexXSqlFields::GetColumnList() const {
  std::string list;
  // An empty list gives an empty string.
  for (int i = 0; i < m_Fields.GetCount(); ++i) list += (i == 0 ? "" : ",") + m_Fields.Get(i);
  return list;
}

std::string CJexXSqlFields::GetParamList() const {
  std::string list;
  for (int i = 0; i < m_Fields.GetCount(); ++i) list += (i == 0 ? ":" : ",:") + m_Fields.Get(i);
  return list;
}

std::string CJexXSqlFields::GetSetList() const {
  std::string list;
  for (int i = 0; i < m_Fields.GetCount(); ++i) {
    const std::string name = m_Fields.Get(i);
    list += (i == 0 ? "" : ",") + name + "=:" + name;
  }
  return list;
}

bool CJexXSqlFields::BuildInsertSql(CJexXTSqlQuery *query, const std::string &table, std::string *error) const {
  if (query == nullptr) {
    SetError(error, GetLanguageText(kNullPointer));
    return false;
  }
  // Any earlier text is replaced, and the table name is pasted in unchecked.
  query->ClearSql();
  query->AddSql("INSERT INTO " + table + "(" + GetColumnList() + ") VALUES(" + GetParamList() + ")");
  return true;
}
