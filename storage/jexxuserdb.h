// The user table of the library's user database: its name, select list and list columns.
// The operations on it are members of CJexXSqlDb (jexxsqldb.h), defined in jexxuserdb.cpp;
// jexxuserschema.h creates the table.
#pragma once

inline constexpr const char *kUsersTable = "tbl_users";

// The select list of every read of a user (CJexXSqlDb::GetUserColumns).
inline constexpr const char *kUserColumns =
    "id,username,password,realname,nickname,addr,tel,fax,mobile,email,homepage,weixin,alipay,qq,im,iccard_password,"
    "fingerprint_password,iris_password,attributes,postcode,citizen_id,birthday,validity,ip,created,remark";
inline constexpr const char *kUserOrderColumns = "id DESC";
inline constexpr const char *kUserKeywordColumns = "username,realname";
// The filter of every user list: the row of id -1 is never listed.
inline constexpr const char *kUserListFilter = "id<>-1";
